// Bringing videos into the queue, from the file dialog or by dropping files onto the window, and
// reading their durations in the background, several at once.

#include <future>
#include <set>
#include <utility>

#include "engine/duration_probe.h"
#include "engine/tool_paths.h"
#include "model/video_paths.h"
#include "presets/settings_folder.h"
#include "tk/interp.h"
#include "tk/poster.h"
#include "ui/dialogs.h"
#include "ui/trelvane.h"

namespace trelvane {
namespace {

constexpr std::string_view REFUSE_DROP = "refuse_drop";

std::string proposed_action(const std::string& action) { return action.empty() ? "copy" : action; }

// tkdnd hands over a Tcl list of names; a text that is no valid list is read by the older
// grammar. tkdnd reads each byte of a percent-encoded file address as one character, which turns
// UTF-8 names into Latin-1 look-alikes, and names that are no UTF-8 into others: dropped_path
// finds the bytes again.
std::vector<std::string> dropped_paths(const std::string& data) {
    std::vector<std::string> names;
    try {
        names = tk::split_list(data);
    } catch (const tk::TclError&) {
        names = parse_drop_paths(data);
    }
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        if (!name.empty()) paths.push_back(dropped_path(name));
    }
    return paths;
}

// Asks the event loop, which owns the queue, for the item of an id. Null when the item was
// removed, or when the window has gone and will answer no more.
using ItemLookup = std::function<QueueItemPtr(std::int64_t)>;

// The probe of one video of a group, on one of the group's threads. It holds only copies and the
// poster, so it may outlive the window; whatever it posts after the window has gone is dropped.
// False once the window has gone.
bool load_metadata_for_item(const std::filesystem::path& path, std::int64_t item_id,
                            const std::filesystem::path& ffprobe, const std::shared_ptr<tk::Poster>& poster,
                            const ItemLookup& find_item,
                            const std::function<void(QueueItemPtr, std::int64_t)>& apply_metadata,
                            const std::function<void(QueueItemPtr, std::string)>& apply_error) {
    const QueueItemPtr item = find_item(item_id);
    if (!item) return true;  // removed meanwhile: not probed
    std::function<void()> outcome;
    try {
        const std::int64_t duration_ms = probe_duration_ms(ffprobe, path);
        outcome = [apply_metadata, item, duration_ms] { apply_metadata(item, duration_ms); };
    } catch (const std::exception& error) {
        outcome = [apply_error, item, message = std::string(error.what())] { apply_error(item, message); };
    }
    return poster->post(std::move(outcome));
}

}  // namespace

std::string Trelvane::handle_drag_enter(const std::string& action) { return proposed_action(action); }

std::string Trelvane::handle_drag_position(const std::string& action) { return proposed_action(action); }

void Trelvane::handle_drag_leave() {}

std::string Trelvane::handle_drop(const std::string& action, const std::string& data) {
    if (refuse_drop_during_batch()) return std::string(REFUSE_DROP);
    std::vector<std::string> paths;
    try {
        paths = dropped_paths(data);
    } catch (const std::exception&) {
        interp->poster()->post([this] { show_drop_error(); });
        return std::string(REFUSE_DROP);
    }
    // The last name of the list, when the program the files came from cut it off (see
    // load_drag_and_drop): it was left out of the data, and is named to the user.
    std::string cut_name;
    if (interp->call("info", "exists", "::trelvane::cut_dropped_name") == "1") {
        cut_name = decode_misread_utf8(interp->call("set", "::trelvane::cut_dropped_name"));
        interp->call("set", "::trelvane::cut_dropped_name", "");
    }
    add_dropped_paths(std::move(paths), std::move(cut_name));
    return proposed_action(action);
}

bool Trelvane::refuse_drop_during_batch() {
    if (!batch.running()) return false;
    // No message box opens inside a drop handler: the drag source is answered only once it
    // returns, and a source that gives up waiting may be gone by then. The boxes open after it.
    interp->poster()->post([this] {
        try {
            _show_conversion_in_progress_message();
        } catch (const tk::TclError&) {
            // The window went before the box could open: there is no one left to tell.
        }
    });
    return true;
}

void Trelvane::add_dropped_paths(std::vector<std::string> paths, std::string cut_name) {
    interp->poster()->post([this, paths = std::move(paths), cut_name = std::move(cut_name)] {
        try {
            add_video_paths(paths);
            if (!cut_name.empty()) {
                show_intake_message("warning", "File Name Cut Off",
                                    "The program the files were dragged from sent only part of the last "
                                    "file's name, so that file was not added:\n\n• " +
                                        cut_name + "\n\nDrag that file again to add it.");
            }
        } catch (const std::exception&) {
            show_drop_error();
        }
    });
}

void Trelvane::show_intake_message(std::string_view icon, std::string title, std::string text) {
    waiting_intake_messages.push_back({std::string(icon), std::move(title), std::move(text)});
    if (intake_message_open) return;
    intake_message_open = true;
    // Boxes asked for while one is open join the queue and open here, in turn.
    try {
        while (!waiting_intake_messages.empty()) {
            const IntakeMessage message = std::move(waiting_intake_messages.front());
            waiting_intake_messages.pop_front();
            show_message(*interp, root, message.icon, message.title, message.text);
        }
    } catch (...) {
        waiting_intake_messages.clear();
        intake_message_open = false;
        throw;
    }
    intake_message_open = false;
}

void Trelvane::show_drop_error() {
    try {
        show_intake_message("error", "Drop Error", "The dropped files could not be added.");
    } catch (const tk::TclError&) {
        // The box itself failed (the window is closing): the drop stays unanswered, nothing is lost.
    }
}

void Trelvane::register_drop_target(const std::string& widget) {
    // A Windows build has one target on the main window for the drops on every widget
    // (register_drop_targets).
    if (!DRAG_DROP_AVAILABLE || current_platform() == Platform::windows) return;
    // A failure leaves the widget without drops; the rest of the window keeps them.
    try {
        if (!drop_commands) {
            drop_commands = DropCommands{
                interp->create_command(
                    "handle_drag_enter",
                    [this](const tk::Args& args) { return tk::Reply(handle_drag_enter(args.at(0))); }),
                interp->create_command(
                    "handle_drag_position",
                    [this](const tk::Args& args) { return tk::Reply(handle_drag_position(args.at(0))); }),
                command_for("handle_drag_leave", &Trelvane::handle_drag_leave),
                interp->create_command("handle_drop", [this](const tk::Args& args) {
                    return tk::Reply(handle_drop(args.at(0), args.at(1)));
                })};
        }
        interp->call("tkdnd::drop_target", "register", widget, DND_FILES);
        interp->bind(widget, "<<DropEnter>>", drop_commands->enter, {"%A"});
        interp->bind(widget, "<<DropPosition>>", drop_commands->position, {"%A"});
        interp->bind(widget, "<<DropLeave>>", drop_commands->leave);
        interp->bind(widget, "<<Drop>>", drop_commands->drop, {"%A", "%D"});
    } catch (const tk::TclError&) {
        // See above: this widget only refuses drops.
    }
}

void Trelvane::_show_conversion_in_progress_message() {
    if (batch.closing()) return;
    show_intake_message(
        "info", "Conversion in Progress",
        "A video conversion is currently in progress.\n\nPlease wait until the current conversion is "
        "finished before adding more videos.");
}

void Trelvane::choose_videos() {
    if (batch.running()) {
        _show_conversion_in_progress_message();
        return;
    }
    const std::string file_types = tk::list_text({
        tk::list_text({"Supported videos", "*.mp4 *.mkv *.avi *.mov"}),
        tk::list_text({"MP4 video", "*.mp4"}),
        tk::list_text({"MKV video", "*.mkv"}),
        tk::list_text({"AVI video", "*.avi"}),
        tk::list_text({"MOV video", "*.mov"}),
    });
    const std::vector<std::string> chosen =
        interp->call_list("tk_getOpenFile", "-multiple", 1, "-parent", root, "-title", "Select Video Files",
                          "-filetypes", file_types);
    if (chosen.empty()) return;
    add_video_paths(chosen);
}

void Trelvane::add_video_paths(const std::vector<std::string>& paths) {
    if (batch.running()) {
        _show_conversion_in_progress_message();
        return;
    }
    const std::filesystem::path home = user_home_folder();
    std::set<std::string> taken_keys;
    for (const QueueItemPtr& item : queue_items) {
        if (auto resolved = resolve_user_path(item->file_path.string(), home)) {
            taken_keys.insert(video_path_key(*resolved));
        }
    }
    const VideoPathSorting sorting = sort_video_paths(paths, taken_keys, home);
    if (sorting.accepted.empty()) {
        const SkippedFilesNotice notice = nothing_added_notice(sorting);
        show_intake_message("warning", notice.title, notice.text);
        return;
    }

    Queue added;
    for (const std::filesystem::path& path : sorting.accepted) {
        auto item = std::make_shared<QueueItem>(next_item_id++, path);
        item->audio_options = DEFAULT_AUDIO_OPTIONS;
        added.push_back(item);
        queue_items.push_back(std::move(item));
    }
    if (const std::optional<SkippedFilesNotice> notice = skipped_files_notice(sorting)) {
        show_intake_message("warning", notice->title, notice->text);
    }
    render_queue();
    start_metadata_thread(added);
    update_selection_ui();
}

void Trelvane::start_metadata_thread(const Queue& items) {
    std::shared_ptr<tk::Poster> poster = interp->poster();
    // Each callable below runs on the event loop only, where this object is alive while the
    // poster accepts posts.
    ItemLookup find_item = [this, poster](std::int64_t item_id) -> QueueItemPtr {
        auto answer = std::make_shared<std::promise<QueueItemPtr>>();
        std::future<QueueItemPtr> item = answer->get_future();
        if (!poster->post([this, answer, item_id] { answer->set_value(queued_item(item_id)); }))
            return nullptr;
        try {
            return item.get();
        } catch (const std::future_error&) {
            return nullptr;  // the post was dropped with the window
        }
    };
    auto apply_metadata_step = [this](QueueItemPtr item, std::int64_t duration_ms) {
        apply_metadata(item, duration_ms);
    };
    auto apply_error_step = [this](QueueItemPtr item, std::string message) { apply_error(item, message); };
    std::vector<std::pair<std::filesystem::path, std::int64_t>> videos;
    for (const QueueItemPtr& item : items) {
        videos.emplace_back(item->file_path, item->item_id);
        duration_reads_pending.insert(item->item_id);
    }
    const std::size_t count = videos.size();
    try {
        probe_group_in_parallel(
            count, parallel_probe_count(),
            [videos = std::move(videos), ffprobe = get_ffprobe_path(application_directory, platform), poster,
             find_item = std::move(find_item), apply_metadata_step = std::move(apply_metadata_step),
             apply_error_step = std::move(apply_error_step)](std::size_t index) {
                const auto& [path, item_id] = videos[index];
                return load_metadata_for_item(path, item_id, ffprobe, poster, find_item, apply_metadata_step,
                                              apply_error_step);
            });
    } catch (...) {
        // No thread reads them: a batch must not wait for these durations.
        for (const QueueItemPtr& item : items) duration_reads_pending.erase(item->item_id);
        throw;
    }
}

QueueItemPtr Trelvane::find_item_by_path(const std::filesystem::path& path) const {
    const std::filesystem::path home = user_home_folder();
    const std::optional<std::filesystem::path> wanted = resolve_user_path(path.string(), home);
    if (!wanted) return nullptr;
    const std::string key = video_path_key(*wanted);
    for (const QueueItemPtr& item : queue_items) {
        const std::optional<std::filesystem::path> resolved =
            resolve_user_path(item->file_path.string(), home);
        if (resolved && video_path_key(*resolved) == key) return item;
    }
    return nullptr;
}

void Trelvane::apply_metadata(const QueueItemPtr& item, std::int64_t duration_ms) {
    duration_reads_pending.erase(item->item_id);
    if (!is_queued(item)) return;
    const int height_before = card_height(*item);
    item->duration_ms = duration_ms;
    if (!item->end_ms) item->end_ms = duration_ms;
    if (item->conversion_type == ConversionType::full) {
        item->start_ms = 0;
        item->end_ms = duration_ms;
        item->time_valid = true;
    } else {
        item->time_valid = range_fits_video(item->start_ms, item->end_ms, duration_ms);
    }
    render_queue_item(item, height_before);
    update_selection_ui();
    resume_batch_after_duration_of(item);
}

void Trelvane::apply_error(const QueueItemPtr& item, const std::string& message) {
    duration_reads_pending.erase(item->item_id);
    if (!is_queued(item)) return;
    const int height_before = card_height(*item);
    duration_reads_failed.insert(item->item_id);
    item->status = ItemStatus::failed;
    item->status_detail = "Could not read the video duration. " + message;
    render_queue_item(item, height_before);
    update_selection_ui();
    resume_batch_after_duration_of(item);
}

}  // namespace trelvane
