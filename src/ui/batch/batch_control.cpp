// The batch: the checks before it starts, one conversion worker after another, the outcome of each
// item as the event loop receives it, progress, and the end with its summary.

#include "ui/batch/batch_control.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

#include "engine/termination_signals.h"
#include "engine/tool_paths.h"
#include "model/batch_refusal.h"
#include "model/queue_rules.h"
#include "tk/poster.h"
#include "ui/common/action_button.h"
#include "ui/common/dialogs.h"

namespace trelvane {
namespace {

// The pause after a completed or failed item before the next one starts. A cancelled item is
// followed without it.
constexpr int NEXT_ITEM_DELAY_MS = 150;
// How long the full bar stays visible after the end of a batch.
constexpr int HIDE_PROGRESS_DELAY_MS = 750;
// How often a worker waiting for the overwrite answer looks whether the application is closing.
constexpr auto ANSWER_CHECK_INTERVAL = std::chrono::milliseconds(100);

constexpr std::string_view ALL_COMPLETE_WARNING =
    "All videos are converted and downloaded. Select another conversion range or change advanced audio "
    "settings to continue with the conversion.";
constexpr std::string_view COMPLETE_SELECTED_ADVICE =
    "selected. Deselect them or select another conversion range or change advanced audio settings to enable "
    "conversion";

std::string file_name(const QueueItem& item) { return item.file_path.filename().string(); }

// The native handle of the main window's frame, which owns its taskbar button; 0 when unknown.
std::uintptr_t main_window_handle(tk::Interp& tk) {
    try {
        // "wm frame" gives the handle as hexadecimal text. Both a Tcl error and text that is no
        // number end in the catch and give 0.
        return static_cast<std::uintptr_t>(std::stoull(tk.call("wm", "frame", ROOT_WINDOW), nullptr, 16));
    } catch (const std::exception&) {
        return 0;
    }
}

// The person clicked the announcement of a batch's end: the window comes to the front with the
// focus where it was last.
void raise_main_window(tk::Interp& tk) {
    // This runs as a post, possibly after the root window has been destroyed, and the commands
    // below would then fail.
    if (!tk.has_root_window()) return;
    tk.call("wm", "deiconify", ROOT_WINDOW);
    tk.call("raise", ROOT_WINDOW);
    const std::string last = tk.call("focus", "-lastfor", ROOT_WINDOW);
    // -force takes the focus even while another application has it, which is the usual case when
    // an announcement is clicked.
    tk.call("focus", "-force", last.empty() ? std::string(ROOT_WINDOW) : last);
}

std::unique_ptr<DesktopSession> open_desktop_session_of(tk::Interp& tk) {
    return open_desktop_session({
        .main_window = [&tk] { return main_window_handle(tk); },
        // Called on a thread of the session's: the raise comes to the event loop as a post.
        .activate = [&tk, poster = tk.poster()] { poster->post([&tk] { raise_main_window(tk); }); },
    });
}

// The line under the status: what to do about completed videos that are still selected.
std::string warning_text(const Queue& queue) {
    const std::int64_t complete_selected =
        static_cast<std::int64_t>(get_selected_complete_items(queue).size());
    // This test comes before the count so that a queue with nothing left to convert gets its own
    // text, even when none of its videos is selected.
    if (all_items_complete(queue)) return std::string(ALL_COMPLETE_WARNING);
    if (complete_selected == 0) return "";
    const std::string phrase = complete_selected == 1 ? "completed video is" : "completed videos are";
    const std::string remaining = remaining_categories_for_warning(queue);
    // With two completed videos selected the text starts "2 completed videos are selected." and
    // ends in "to enable conversion". The next line extends that last sentence when other
    // categories remain, and the full stop is added at the very end.
    std::string text =
        std::to_string(complete_selected) + " " + phrase + " " + std::string(COMPLETE_SELECTED_ADVICE);
    if (!remaining.empty()) text += " of the completed videos and the remaining " + remaining;
    return text + ".";
}

}  // namespace

BatchControl::BatchControl(Shell& shell, VideoQueue& queue, AdvancedSettings& settings, VideoIntake& intake,
                           OutputFolder& output, const std::filesystem::path& application_directory)
    : shell_(shell),
      window_(shell.window()),
      tk_(window_.tk),
      queue_(queue),
      settings_(settings),
      intake_(intake),
      output_(output),
      ffmpeg_(get_ffmpeg_path(application_directory, window_.platform)),
      ffprobe_(get_ffprobe_path(application_directory, window_.platform)),
      desktop_(open_desktop_session_of(tk_)),
      status_var(tk_, "status_var", "Select one or more videos to begin.") {
    // The widgets are built before the listeners are registered: queue_refreshed configures
    // warning_label and the Convert button, so their paths have to be set by then.
    build_status_section(shell);
    build_buttons(shell);
    shell.on_close_request([this] { close_application(); });
    queue.add_listener(*this);
    intake.add_listener(*this);
}

void BatchControl::build_status_section(Shell& shell) {
    tk::Interp& tk = tk_;
    const std::string status_frame = child_path(shell.content(), "status_frame");
    tk.call("ttk::frame", status_frame);
    shell.place(Shell::Region::status, status_frame, {"-fill", "x", "-pady", window_.scaled_pair(0, 8)});
    main_status_label = child_path(status_frame, "status");
    tk.call("label", main_status_label, "-textvariable", status_var.name(), "-anchor", "w", "-justify",
            "left", "-wraplength", window_.scaled(920), "-font",
            tk::list_text({"TkDefaultFont", 11, "bold"}));
    tk.call("pack", main_status_label, "-fill", "x");
    // The bar is created but not packed. start_batch_conversion packs it, and the timer set in
    // finish_batch_conversion takes it away again.
    progress = child_path(status_frame, "progress");
    tk.call("ttk::progressbar", progress, "-orient", "horizontal", "-mode", "determinate", "-maximum", 100);

    warning_label = child_path(shell.content(), "warning");
    tk.call("label", warning_label, "-text", "", "-anchor", "w", "-justify", "left", "-wraplength",
            window_.scaled(920), "-padx", window_.scaled(10), "-pady", window_.scaled(8), "-font",
            tk::list_text({"TkDefaultFont", 11, "bold"}));
    shell.place(Shell::Region::warning, warning_label, {"-fill", "x", "-pady", window_.scaled_pair(0, 8)});
    for (const std::string& label : {main_status_label, warning_label}) shell.wrap_with_window(label);
}

void BatchControl::build_buttons(Shell& shell) {
    tk::Interp& tk = tk_;
    convert_button = create_action_button(
        window_, shell.bottom_row(), "convert", "Convert to MP3",
        tk.create_action("start_batch_conversion", [this] { start_batch_conversion(); }));
    shell.place_button(Shell::BottomButton::convert, convert_button);
    cancel_button = create_action_button(
        window_, shell.bottom_row(), "cancel", "Cancel Current",
        tk.create_action("cancel_current_conversion", [this] { cancel_current_conversion(); }));
    shell.place_button(Shell::BottomButton::cancel, cancel_button, /*shown=*/false);
    close_button =
        create_action_button(window_, shell.bottom_row(), "close", "Close",
                             tk.create_action("close_application", [this] { close_application(); }));
    shell.place_button(Shell::BottomButton::close, close_button);
}

// Leaves the status alone while a batch runs, since the line then tells the position, and while
// the last summary still stands for these items. The warning is emptied during a batch because its
// advice concerns the next start.
void BatchControl::queue_refreshed() {
    const Queue& items = queue_.items();
    if (!batch.summary_stands(items) && !batch.running()) {
        status_var.set(items.empty() ? "Select one or more videos to begin." : "");
    }
    tk_.call(warning_label, "configure", "-text", batch.running() ? "" : warning_text(items));
    update_convert_button_state();
}

void BatchControl::durations_arrived(const Queue& items) {
    // Durations can arrive for videos that the batch is not waiting for; only the awaited one sets
    // it going again.
    if (!batch.awaited() || std::ranges::find(items, batch.awaited()) == items.end()) return;
    // run_next_candidate returns at once outside the converting phase, so the wait has to end
    // before the call.
    batch.stop_awaiting();
    run_next_candidate();
}

void BatchControl::update_convert_button_state() {
    set_action_button_state(tk_, convert_button, control_state(!batch.running()));
}

void BatchControl::start_batch_conversion() {
    if (batch.running() || batch.closing()) return;
    // What is converted is what the time fields show, also when no click or focus change has
    // committed them yet (Convert pressed from the keyboard).
    queue_.commit_typed_ranges();

    const std::optional<std::filesystem::path>& output_directory = output_.output_directory();
    // Both callbacks let the check ask about each item without knowing the settings or the time
    // fields. Nothing of the batch has been touched yet, so a refusal below can simply return.
    const BatchStartCheck check = check_batch_start(
        queue_.items(), output_directory, window_.platform,
        [this](const QueueItem& item) { return settings_.get_advanced_settings_error(&item); },
        [this](const QueueItem& item) { return queue_.range_invalid(item); });
    if (!check.problems.empty()) {
        show_warning(tk_, ROOT_WINDOW, "Cannot Start Conversion", refusal_text(check.problems));
        return;
    }
    for (const QueueItemPtr& candidate : check.candidates) {
        // The dereference depends on check_batch_start reporting an unset folder as a problem. The
        // paths of all candidates are settled here, before the first conversion begins.
        candidate->output_path = output_file_for(*output_directory, candidate->file_path);
    }
    // The batch has to be started before run_next_candidate is called, which does nothing unless
    // the phase is converting.
    batch.start(check.candidates);
    desktop_->batch_started();

    show_cancel_button();
    set_batch_controls_locked(true);
    // The bar of an earlier batch may still be waiting to be hidden.
    if (_hide_progress_timer) tk_.cancel(*std::exchange(_hide_progress_timer, std::nullopt));
    tk_.call("pack", progress, "-fill", "x", "-pady", window_.scaled_pair(8, 0));
    tk_.call(progress, "configure", "-value", 0);

    run_next_candidate();
}

// Looks for the next candidate that can be converted. A candidate that cannot be is dropped and
// the loop goes on at once; otherwise the method returns to the event loop, after ending the
// batch, starting to wait for a duration or scheduling a worker. The mark_item methods and
// durations_arrived call it again, so the batch advances without ever blocking the window.
void BatchControl::run_next_candidate() {
    while (true) {
        // Calls come from timers and idle callbacks, and the batch may have ended or begun to
        // close since they were set.
        if (batch.phase() != BatchPhase::converting) return;
        const QueueItemPtr item = batch.candidate();
        if (!item) {
            finish_batch_conversion();
            return;
        }
        // The object found is compared, not just the id, so an item that was replaced in the queue
        // counts as gone too.
        if (queue_.find(item->item_id) != item || (!item->duration_ms && item->duration_unreadable)) {
            // Gone from the queue, or failed already while its duration was read: its card says why.
            batch.skip_candidate();
            continue;
        }
        if (duration_being_read(*item)) {
            // durations_arrived goes on from here.
            batch.await_duration_of(item);
            status_var.set(position_text(*item) + " — waiting for its duration");
            return;
        }
        // A video deleted since it was added, or one whose newly read duration does not suit its
        // range or the fades, fails here with the reason; the batch goes on.
        std::optional<std::string> problem = validate_item(*item);
        // The settings are checked only when the item itself passed, so the card shows one reason,
        // the first one found.
        if (!problem) problem = settings_.get_advanced_settings_error(item.get());
        if (problem) {
            finish_item(*item, ItemStatus::failed, *problem);
            queue_.render_item(item);
            // No worker was started, so the candidate is skipped without begin_item and end_item.
            // The skip comes before the desktop is told, because the progress sent there is
            // computed from batch.position().
            batch.skip_candidate();
            tell_desktop_item_ended(true);
            continue;
        }

        batch.begin_item(item);
        show_cancel_button();
        // An item may have been converted before. The marks of that run are cleared so that they
        // do not show beside the new one.
        item->overwrote_existing_output = false;
        item->status = ItemStatus::converting;
        item->status_detail.clear();
        queue_.render_queue();
        status_var.set(position_text(*item));
        // The worker starts once Tk is idle, after this call has returned. The generation is
        // captured now and not read later, so the worker carries the number that held when this
        // item was begun.
        tk_.after_idle([this, item, generation = batch.active_generation()] {
            start_conversion_worker(item, generation);
        });
        return;
    }
}

std::string BatchControl::position_text(const QueueItem& item) const {
    // The position counts from zero: position 0 of 3 candidates reads "Converting 1 of 3: " and
    // the file name.
    return "Converting " + std::to_string(batch.position() + 1) + " of " +
           std::to_string(batch.candidate_count()) + ": " + file_name(item);
}

void BatchControl::start_conversion_worker(const QueueItemPtr& item, std::uint64_t generation) {
    // What the worker needs is gathered here, on the event loop's thread, so the new thread does
    // not have to query the widgets or settings for it.
    WorkerSetup setup{batch.signals(), generation,       output_.output_directory(), ffmpeg_,
                      ffprobe_,        window_.platform, worker_reports(generation),
                      /*reached=*/{}};
    // Counted before the thread exists. If the thread counted itself, there would be a moment in
    // which it was under way but not yet counted.
    batch.signals()->worker_started();
    try {
        std::thread([setup = std::move(setup), item] {
            // The destructor counts the worker out after convert_item_worker has returned. The
            // reference it uses comes from setup, which belongs to the lambda and outlasts this
            // guard.
            struct Finished {
                BatchSignals& signals;
                ~Finished() { signals.worker_finished(); }
            } finished{*setup.signals};
            convert_item_worker(setup, item);
        }).detach();
    } catch (...) {
        // std::thread throws when the system cannot provide a thread. The guard inside the lambda
        // never runs then, so the count is taken back here.
        batch.signals()->worker_finished();
        throw;
    }
}

WorkerReports BatchControl::worker_reports(std::uint64_t generation) {
    // Each report only posts; the posted call runs on the event loop, where this object lives as
    // long as the poster accepts posts. An outcome of an earlier start of the same item (a worker
    // that was slow to notice its cancel) must not decide the item's new run.
    std::shared_ptr<tk::Poster> poster = tk_.poster();
    // The three outcomes are compared with the generation given to this method. Progress, the
    // waiting notice and the overwrite question use the generation that the worker passes with the
    // report.
    WorkerReports reports;
    reports.complete = [this, poster, generation](QueueItemPtr item, bool overwrote, std::string shortfall) {
        poster->post([this, item, overwrote, shortfall, generation] {
            if (generation == batch.active_generation()) mark_item_complete(item, overwrote, shortfall);
        });
    };
    reports.cancelled = [this, poster, generation](QueueItemPtr item, std::string message) {
        poster->post([this, item, message, generation] {
            if (generation == batch.active_generation()) mark_item_cancelled(item, message);
        });
    };
    reports.failed = [this, poster, generation](QueueItemPtr item, std::string message) {
        poster->post([this, item, message, generation] {
            if (generation == batch.active_generation()) mark_item_failed(item, message);
        });
    };
    // The generation is not compared here because update_progress_for_item passes it to
    // takes_progress.
    reports.progress = [this, poster](QueueItemPtr item, double percentage, std::uint64_t generation) {
        poster->post(
            [this, item, percentage, generation] { update_progress_for_item(item, percentage, generation); });
    };
    reports.waiting_for_output = [this, poster](QueueItemPtr item, std::uint64_t generation,
                                                std::filesystem::path output) {
        poster->post([this, item, generation, output] {
            // The notice is dropped if the item has ended in the meantime; it would otherwise
            // overwrite the status of whatever came after it.
            if (generation != batch.active_generation() || !batch.converting(item)) return;
            status_var.set(position_text(*item) + " — waiting while another conversion writes " +
                           output.filename().string());
        });
    };
    // The one report that makes the worker wait. The question is posted to the event loop, which
    // fulfils a promise with the answer, while the worker's thread waits on the matching future.
    // False keeps the existing MP3.
    reports.ask_overwrite = [this, poster, signals = batch.signals()](
                                QueueItemPtr item, std::uint64_t generation, std::filesystem::path output) {
        // std::function needs a callable that can be copied, and a promise can only be moved, so
        // the callable holds it through a shared_ptr.
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> answered = answer->get_future();
        const bool posted = poster->post([this, answer, item, generation, output] {
            bool overwrite = false;
            try {
                overwrite = ask_overwrite(item, generation, output);
            } catch (const tk::TclError&) {
                // The dialog could not be shown (the window is going): the MP3 is kept.
            }
            // Reached after a TclError as well, with overwrite still false, so the waiting worker
            // gets an answer in that case too.
            answer->set_value(overwrite);
        });
        // A refused post means that the interpreter is gone and nobody will answer, so waiting
        // would be pointless.
        if (!posted) return false;
        // The wait is cut into steps because a question still queued when the application closes
        // may never be put. The worker sees the closing flag after about 100 ms at the latest,
        // where a plain get() could block for good.
        while (answered.wait_for(ANSWER_CHECK_INTERVAL) != std::future_status::ready) {
            if (signals->closing) return false;
        }
        try {
            return answered.get();
        } catch (const std::future_error&) {
            return false;  // the question was dropped with the window
        }
    };
    return reports;
}

bool BatchControl::ask_overwrite(const QueueItemPtr& item, std::uint64_t generation,
                                 const std::filesystem::path& output) {
    // The question may have stood in the queue for a while. No dialog is shown for an item
    // cancelled since then or for a batch that has moved on.
    if (item->cancel_requested || batch.generation() != generation) return false;
    return ask_yes_no(tk_, ROOT_WINDOW, "File Already Exists",
                      "The following MP3 already exists:\n\n" + output.filename().string() +
                          "\n\nDo you want to overwrite it?");
}

void BatchControl::mark_item_complete(const QueueItemPtr& item, bool overwrote,
                                      const std::string& shortfall) {
    // A completion no longer counts once a cancel has been requested for the item. The cancelled
    // and failed outcomes have no such test.
    if (!batch.converting(item) || item->cancel_requested) return;
    std::string detail = overwrote ? std::string(EXISTING_MP3_OVERWRITTEN_DETAIL) : "";
    if (!shortfall.empty()) {
        // The space is added only between two sentences, so a shortfall on its own starts without
        // one.
        detail += (detail.empty() ? "" : " ") + shortfall;
        batch.count_shorter_result();
    }
    finish_item(*item, ItemStatus::complete, std::move(detail));
    // The item is ended before the desktop is told, because tell_desktop_item_ended computes its
    // progress from the batch's position.
    batch.end_item();
    tell_desktop_item_ended(false);
    queue_.render_queue();
    queue_.update_selection_ui();
    tk_.after(NEXT_ITEM_DELAY_MS, [this] { run_next_candidate(); });
}

void BatchControl::mark_item_cancelled(const QueueItemPtr& item, const std::string& message) {
    if (!batch.converting(item)) return;
    finish_item(*item, ItemStatus::cancelled, message);
    batch.end_item();
    // A cancel is the person's own choice and is not reported to the desktop as a failure.
    tell_desktop_item_ended(false);
    // The bar shows the share of a single item, so what the cancelled one had reached is wiped.
    tk_.call(progress, "configure", "-value", 0);
    queue_.render_queue();
    queue_.update_selection_ui();
    show_cancel_button();
    // Goes on as soon as Tk is idle, without the pause that follows a completed or failed item. A
    // cancel ends this item and not the batch.
    tk_.after_idle([this] { run_next_candidate(); });
}

// One failure does not stop the batch: the reason goes to the item's card and the next candidate
// follows after the pause.
void BatchControl::mark_item_failed(const QueueItemPtr& item, const std::string& message) {
    if (!batch.converting(item)) return;
    finish_item(*item, ItemStatus::failed, message);
    batch.end_item();
    tell_desktop_item_ended(true);
    queue_.render_queue();
    queue_.update_selection_ui();
    show_cancel_button();
    tk_.after(NEXT_ITEM_DELAY_MS, [this] { run_next_candidate(); });
}

// Enables the button as well as showing it, so each item begins with a usable Cancel, whatever
// state the previous one left it in.
void BatchControl::show_cancel_button() {
    shell_.show_button(Shell::BottomButton::cancel, true);
    set_action_button_state(tk_, cancel_button, ControlState::enabled);
}

void BatchControl::set_batch_controls_locked(bool locked) {
    // The parts are told in both directions, but Convert is only disabled here.
    // finish_batch_conversion calls update_convert_button_state at its end to set it again.
    lock_parts(locked ? BatchActivity::running : BatchActivity::none);
    // Unlocked, Convert follows the selection (update_convert_button_state).
    if (locked) set_action_button_state(tk_, convert_button, ControlState::disabled);
    // Close stays usable all through a batch, as About does.
    set_action_button_state(tk_, close_button, ControlState::enabled);
}

void BatchControl::lock_parts(BatchActivity activity) {
    settings_.set_batch_activity(activity);
    intake_.set_batch_activity(activity);
    output_.set_batch_activity(activity);
    queue_.set_batch_activity(activity);
}

void BatchControl::finish_batch_conversion() {
    // Read before finish(), so that the sentence in the summary does not depend on what finish()
    // leaves of the count.
    const std::int64_t shorter_results = batch.shorter_results();
    batch.finish();

    set_action_button_state(tk_, cancel_button, ControlState::disabled);
    shell_.show_button(Shell::BottomButton::cancel, false);
    set_batch_controls_locked(false);
    // The bar ends full even when the last item failed or was cancelled; it stands for the batch
    // being over.
    tk_.call(progress, "configure", "-value", 100);

    queue_.render_queue();
    queue_.update_selection_ui();
    const Queue& items = queue_.items();
    const std::string summary = (all_items_complete(items) ? "All videos are converted and downloaded. "
                                                           : "All selected conversion completed. ") +
                                summary_text(items) + shorter_results_sentence(shorter_results);
    // Set after the two queue calls above: batch no longer counts as running and this summary is
    // not kept yet, so a queue_refreshed coming from them could blank the status.
    status_var.set(summary);
    // Tk names no focus window while another application has the focus.
    desktop_->batch_finished(summary, !tk_.call("focus").empty());
    // From here on queue_refreshed leaves the status alone for as long as summary_stands accepts
    // the items.
    batch.keep_summary_for(items);
    // The timer's handle is kept so that a batch started within the delay can cancel it. The
    // callback clears the handle first, so that no later start cancels a timer that has already
    // fired.
    _hide_progress_timer = tk_.after(HIDE_PROGRESS_DELAY_MS, [this] {
        _hide_progress_timer.reset();
        tk_.call("pack", "forget", progress);
    });
    update_convert_button_state();
}

double BatchControl::batch_fraction(double item_percentage) const {
    // Without candidates the division below would be by zero.
    if (batch.candidate_count() == 0) return 0;
    // Finished items count in full and the current one by its share: position 1 of 4 at 50 percent
    // gives (1 + 0.5) / 4 = 0.375.
    return (static_cast<double>(batch.position()) + item_percentage / 100.0) /
           static_cast<double>(batch.candidate_count());
}

void BatchControl::tell_desktop_item_ended(bool failed) {
    desktop_->item_ended(failed);
    // With 0 for the current item, only the candidates already passed count: after the first of
    // four, position 1 gives 0.25.
    desktop_->batch_progress(batch_fraction(0));
}

void BatchControl::update_progress_for_item(const QueueItemPtr& item, double percentage,
                                            std::uint64_t generation) {
    // Progress is posted from the worker's thread and can arrive after its item has ended; such a
    // late report must not move the bar of the next item.
    if (!batch.takes_progress(item, generation)) return;
    // The bar in the window shows this item's percentage, while the desktop gets the share of the
    // entire batch.
    tk_.call(progress, "configure", "-value", percentage);
    desktop_->batch_progress(batch_fraction(percentage));
    // The default rounding mode sends a tie to the even neighbour: 50.5 shows 50, 51.5 shows 52.
    const long percent = std::lrint(percentage);
    status_var.set(position_text(*item) + " — " + std::to_string(percent) + "%");
}

}  // namespace trelvane
