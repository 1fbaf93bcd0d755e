// The batch: the checks before it starts, one conversion worker after another, the outcome of each
// item as the event loop receives it, progress, and the end with its summary.

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

#include "engine/conversion_worker.h"
#include "engine/tool_paths.h"
#include "model/batch_refusal.h"
#include "model/queue_rules.h"
#include "tk/interp.h"
#include "tk/poster.h"
#include "ui/dialogs.h"
#include "ui/trelvane.h"

namespace trelvane {
namespace {

constexpr int NEXT_ITEM_DELAY_MS = 150;
constexpr int HIDE_PROGRESS_DELAY_MS = 750;
// How often a worker waiting for the overwrite answer looks whether the application is closing.
constexpr auto ANSWER_CHECK_INTERVAL = std::chrono::milliseconds(100);

std::string file_name(const QueueItem& item) { return item.file_path.filename().string(); }

}  // namespace

void Trelvane::start_batch_conversion() {
    if (batch.running() || batch.closing()) return;
    // What is converted is what the time fields show, also when no click or focus change has
    // committed them yet (Convert pressed from the keyboard).
    normalize_all_pending_time_fields(std::nullopt);

    const BatchStartCheck check = check_batch_start(
        queue_items, output_directory, platform,
        [this](const QueueItem& item) { return get_advanced_settings_error(&item); },
        [this](const QueueItem& item) { return duration_being_read(item); });
    if (!check.problems.empty()) {
        show_warning(*interp, root, "Cannot Start Conversion", refusal_text(check.problems));
        return;
    }
    for (const QueueItemPtr& candidate : check.candidates) {
        candidate->output_path = output_file_for(*output_directory, candidate->file_path);
    }
    batch.start(check.candidates);

    show_cancel_button();
    set_batch_controls_locked(true);
    // The bar of an earlier batch may still be waiting to be hidden.
    if (_hide_progress_timer) interp->cancel(*std::exchange(_hide_progress_timer, std::nullopt));
    interp->call("pack", progress, "-fill", "x", "-pady", scaled_pair(8, 0));
    interp->call(progress, "configure", "-value", 0);

    run_next_candidate();
}

void Trelvane::run_next_candidate() {
    while (true) {
        if (batch.phase() != BatchPhase::converting) return;
        const QueueItemPtr item = batch.candidate();
        if (!item) {
            finish_batch_conversion();
            return;
        }
        if (!is_queued(item) || (!item->duration_ms && duration_reads_failed.contains(item->item_id))) {
            // Gone from the queue, or failed already while its duration was read: its card says why.
            batch.skip_candidate();
            continue;
        }
        if (duration_being_read(*item)) {
            // apply_metadata or apply_error goes on from here.
            batch.await_duration_of(item);
            status_var.set(position_text(*item) + " — waiting for its duration");
            return;
        }
        // A video deleted since it was added, or one whose newly read duration does not suit its
        // range or the fades, fails here with the reason; the batch goes on.
        std::optional<std::string> problem = validate_item(*item);
        if (!problem) problem = get_advanced_settings_error(item.get());
        if (problem) {
            const int height_before = card_height(*item);
            finish_item(*item, ItemStatus::failed, *problem);
            render_queue_item(item, height_before);
            batch.skip_candidate();
            continue;
        }

        batch.begin_item(item);
        show_cancel_button();
        item->overwrote_existing_output = false;
        item->status = ItemStatus::converting;
        item->status_detail.clear();
        render_queue();
        status_var.set(position_text(*item));
        interp->after_idle([this, item, generation = batch.active_generation()] {
            start_conversion_worker(item, generation);
        });
        return;
    }
}

std::string Trelvane::position_text(const QueueItem& item) const {
    return "Converting " + std::to_string(batch.position() + 1) + " of " +
           std::to_string(batch.candidate_count()) + ": " + file_name(item);
}

bool Trelvane::duration_being_read(const QueueItem& item) const {
    return !item.duration_ms && duration_reads_pending.contains(item.item_id);
}

void Trelvane::resume_batch_after_duration_of(const QueueItemPtr& item) {
    if (!batch.awaited() || item != batch.awaited()) return;
    batch.stop_awaiting();
    run_next_candidate();
}

void Trelvane::start_conversion_worker(const QueueItemPtr& item, std::uint64_t generation) {
    WorkerSetup setup{batch.signals(),
                      generation,
                      output_directory,
                      get_ffmpeg_path(application_directory, platform),
                      get_ffprobe_path(application_directory, platform),
                      platform,
                      worker_reports(generation),
                      /*reached=*/{}};
    batch.signals()->worker_started();
    try {
        std::thread([setup = std::move(setup), item] {
            struct Finished {
                BatchSignals& signals;
                ~Finished() { signals.worker_finished(); }
            } finished{*setup.signals};
            convert_item_worker(setup, item);
        }).detach();
    } catch (...) {
        batch.signals()->worker_finished();
        throw;
    }
}

WorkerReports Trelvane::worker_reports(std::uint64_t generation) {
    // Each report only posts; the posted call runs on the event loop, where this object lives as
    // long as the poster accepts posts. An outcome of an earlier start of the same item (a worker
    // that was slow to notice its cancel) must not decide the item's new run.
    std::shared_ptr<tk::Poster> poster = interp->poster();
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
    reports.progress = [this, poster](QueueItemPtr item, double percentage, std::uint64_t generation) {
        poster->post(
            [this, item, percentage, generation] { update_progress_for_item(item, percentage, generation); });
    };
    reports.waiting_for_output = [this, poster](QueueItemPtr item, std::uint64_t generation,
                                                std::filesystem::path output) {
        poster->post([this, item, generation, output] {
            if (generation != batch.active_generation() || !outcome_applies(item)) return;
            status_var.set(position_text(*item) + " — waiting while another conversion writes " +
                           output.filename().string());
        });
    };
    reports.ask_overwrite = [this, poster, signals = batch.signals()](
                                QueueItemPtr item, std::uint64_t generation, std::filesystem::path output) {
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> answered = answer->get_future();
        const bool posted = poster->post([this, answer, item, generation, output] {
            bool overwrite = false;
            try {
                overwrite = ask_overwrite(item, generation, output);
            } catch (const tk::TclError&) {
                // The dialog could not be shown (the window is going): the MP3 is kept.
            }
            answer->set_value(overwrite);
        });
        if (!posted) return false;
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

bool Trelvane::ask_overwrite(const QueueItemPtr& item, std::uint64_t generation,
                             const std::filesystem::path& output) {
    if (item->cancel_requested || batch.generation() != generation) return false;
    return ask_yes_no(*interp, root, "File Already Exists",
                      "The following MP3 already exists:\n\n" + output.filename().string() +
                          "\n\nDo you want to overwrite it?");
}

bool Trelvane::outcome_applies(const QueueItemPtr& item) const {
    return batch.running() && item && item == batch.active_item() && item->status == ItemStatus::converting;
}

void Trelvane::mark_item_complete(const QueueItemPtr& item, bool overwrote, const std::string& shortfall) {
    if (!outcome_applies(item) || item->cancel_requested) return;
    std::string detail = overwrote ? std::string(EXISTING_MP3_OVERWRITTEN_DETAIL) : "";
    if (!shortfall.empty()) {
        detail += (detail.empty() ? "" : " ") + shortfall;
        batch.count_shorter_result();
    }
    finish_item(*item, ItemStatus::complete, std::move(detail));
    batch.end_item();
    render_queue();
    update_selection_ui();
    interp->after(NEXT_ITEM_DELAY_MS, [this] { run_next_candidate(); });
}

void Trelvane::mark_item_cancelled(const QueueItemPtr& item, const std::string& message) {
    if (!outcome_applies(item)) return;
    finish_item(*item, ItemStatus::cancelled, message);
    batch.end_item();
    interp->call(progress, "configure", "-value", 0);
    render_queue();
    update_selection_ui();
    show_cancel_button();
    interp->after_idle([this] { run_next_candidate(); });
}

void Trelvane::mark_item_failed(const QueueItemPtr& item, const std::string& message) {
    if (!outcome_applies(item)) return;
    finish_item(*item, ItemStatus::failed, message);
    batch.end_item();
    render_queue();
    update_selection_ui();
    show_cancel_button();
    interp->after(NEXT_ITEM_DELAY_MS, [this] { run_next_candidate(); });
}

void Trelvane::show_cancel_button() {
    interp->call("pack", cancel_button, "-side", "left");
    set_action_button_state(cancel_button, ControlState::enabled);
}

void Trelvane::set_batch_controls_locked(bool locked) {
    const ControlState state = control_state(!locked);
    set_advanced_controls_state(state);
    for (const std::string& button : {choose_videos_button, output_folder_button, open_output_button}) {
        set_action_button_state(button, state);
    }
    interp->call(select_all_checkbutton, "configure", "-state", state_option(state));
    // Unlocked, these two follow the selection (update_selection_ui, update_convert_button_state).
    if (locked) {
        for (const std::string& button : {convert_button, remove_button})
            set_action_button_state(button, ControlState::disabled);
    }
    // About and Close stay usable all through a batch.
    for (const std::string& button : {about_button, close_button})
        set_action_button_state(button, ControlState::enabled);
}

void Trelvane::finish_batch_conversion() {
    const std::int64_t shorter_results = batch.shorter_results();
    batch.finish();

    set_action_button_state(cancel_button, ControlState::disabled);
    interp->call("pack", "forget", cancel_button);
    set_batch_controls_locked(false);
    interp->call(progress, "configure", "-value", 100);

    render_queue();
    update_selection_ui();
    status_var.set((all_items_complete(queue_items) ? "All videos are converted and downloaded. "
                                                    : "All selected conversion completed. ") +
                   summary_text(queue_items) + shorter_results_sentence(shorter_results));
    batch.keep_summary_for(queue_items);
    _hide_progress_timer = interp->after(HIDE_PROGRESS_DELAY_MS, [this] {
        _hide_progress_timer.reset();
        interp->call("pack", "forget", progress);
    });
    update_convert_button_state();
}

void Trelvane::update_progress_for_item(const QueueItemPtr& item, double percentage,
                                        std::optional<std::uint64_t> generation) {
    if (batch.phase() != BatchPhase::converting) return;
    if (generation && *generation != batch.generation()) return;
    if (item->cancel_requested || item != batch.active_item()) return;
    interp->call(progress, "configure", "-value", percentage);
    // The default rounding mode sends a tie to the even neighbour: 50.5 shows 50, 51.5 shows 52.
    const long percent = std::lrint(percentage);
    status_var.set(position_text(*item) + " — " + std::to_string(percent) + "%");
}

}  // namespace trelvane
