// Bringing videos into the queue, from the file dialog or by dropping files onto the window, and
// reading their durations in the background, several at once.

#include "ui/intake/video_intake.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <utility>

#include "engine/duration_probe.h"
#include "engine/tool_paths.h"
#include "model/video_paths.h"
#include "presets/settings_folder.h"
#include "tk/interp.h"
#include "tk/poster.h"
#include "ui/common/action_button.h"
#include "ui/common/dialogs.h"

namespace trelvane {

// The results of the probing threads, waiting for the event loop. A thread that leaves the first
// result of a batch posts one drain; every result that arrives before the drain runs is taken by
// it, so a flood of results costs one turn of the event loop, not one each. Drains are spaced, so
// that results that trickle in are taken a few at a time too: every drain refreshes the queue's
// summary, which costs the length of the queue, so the spacing grows with the queue and the
// intake of N videos costs O(N) in all, however slowly their results come. Any thread.
struct VideoIntake::ArrivedDurations {
    static constexpr auto LEAST_SPACING = std::chrono::milliseconds(40);
    static constexpr std::size_t VIDEOS_PER_SPACING_MS = 25;

    std::mutex mutex;
    std::vector<DurationResult> results;
    bool drain_posted = false;
    std::chrono::steady_clock::time_point last_drain;
    std::chrono::milliseconds spacing = LEAST_SPACING;
    bool closed = false;
    // Event loop only: the intake that takes the results, null once it is gone.
    VideoIntake* intake = nullptr;

    // Leaves a result and posts the drain unless one is waiting. False once the window has gone.
    bool leave(DurationResult result, const std::shared_ptr<tk::Poster>& poster,
               const std::shared_ptr<ArrivedDurations>& self) {
        int delay_ms = 0;
        {
            const std::lock_guard lock(mutex);
            if (closed) return false;
            results.push_back(std::move(result));
            if (std::exchange(drain_posted, true)) return true;
            const auto since = std::chrono::steady_clock::now() - last_drain;
            if (since < spacing) {
                delay_ms =
                    static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(spacing - since).count());
            }
        }
        return poster->post(
            [self] {
                if (self->intake) self->intake->take_arrived_durations();
            },
            delay_ms);
    }
    // Takes what has arrived; the next drain comes no sooner than the spacing for `queue_length`.
    std::vector<DurationResult> take(std::size_t queue_length) {
        const std::lock_guard lock(mutex);
        drain_posted = false;
        last_drain = std::chrono::steady_clock::now();
        spacing = std::max(LEAST_SPACING, std::chrono::milliseconds(queue_length / VIDEOS_PER_SPACING_MS));
        return std::exchange(results, {});
    }
    void close() {
        const std::lock_guard lock(mutex);
        closed = true;
        intake = nullptr;
    }
};

namespace {

// Reads one video's duration and audio streams, on a probing thread.
DurationResult probe_for_queue(const QueueItem& item, const std::filesystem::path& ffprobe,
                               const std::filesystem::path& ffmpeg) {
    DurationResult result;
    result.item_id = item.item_id;
    try {
        VideoProbe probe = probe_video(ffprobe, ffmpeg, item.file_path);
        result.duration_ms = probe.duration_ms;
        result.audio_streams = std::move(probe.audio_streams);
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    return result;
}

}  // namespace

VideoIntake::VideoIntake(Shell& shell, InputRouting& routing, VideoQueue& queue,
                         const std::filesystem::path& application_directory, bool drag_drop_available)
    : window_(shell.window()),
      tk_(window_.tk),
      queue_(queue),
      ffprobe_(get_ffprobe_path(application_directory, window_.platform)),
      ffmpeg_(get_ffmpeg_path(application_directory, window_.platform)),
      arrived_(std::make_shared<ArrivedDurations>()) {
    tk::Interp& tk = tk_;
    const std::string& upload_area = shell.upload_area();
    const std::string upload_title = child_path(upload_area, "title");
    tk.call("label", upload_title, "-text", "Select Videos", "-font",
            tk::list_text({"TkDefaultFont", 15, "bold"}));
    tk.call("pack", upload_title);
    upload_hint_ = child_path(upload_area, "hint");
    tk.call("label", upload_hint_, "-text",
            drag_drop_available ? "Choose one or more videos or drag & drop them here."
                                : "Choose one or more videos.",
            "-wraplength", window_.scaled(900));
    tk.call("pack", upload_hint_, "-fill", "x", "-pady", window_.scaled_pair(5, 10));
    wrap_to_width(window_, upload_hint_, 900);
    const std::string choose_row = child_path(upload_area, "choose_row");
    tk.call("ttk::frame", choose_row);
    tk.call("pack", choose_row);
    const std::string choose = tk.create_action("choose_videos", [this] { choose_videos(); });
    choose_videos_button =
        create_action_button(window_, choose_row, "choose_videos", "Choose Videos", choose);
    tk.call("pack", choose_videos_button, "-padx", window_.scaled(5));
    arrived_->intake = this;

    routing.bind_key({"<Control-o>", "<Control-O>"}, InputRouting::InText::acts, [this](const std::string&) {
        choose_videos();
        return false;
    });
    routing.route_drops_to(*this);
}

// The probing threads stop at their next result.
VideoIntake::~VideoIntake() { arrived_->close(); }

void VideoIntake::add_listener(IntakeListener& listener) { listeners_.push_back(&listener); }

void VideoIntake::set_batch_activity(BatchActivity activity) {
    batch_activity_ = activity;
    set_action_button_state(tk_, choose_videos_button, control_state(!batch_is_on(activity)));
}

bool VideoIntake::refuse_drop() {
    if (!batch_is_on(batch_activity_)) return false;
    // No message box opens inside a drop handler: the drag source is answered only once it
    // returns, and a source that gives up waiting may be gone by then. The boxes open after it.
    tk_.poster()->post([this] {
        try {
            _show_conversion_in_progress_message();
        } catch (const tk::TclError&) {
            // The window went before the box could open: there is no one left to tell.
        }
    });
    return true;
}

void VideoIntake::take_drop(std::vector<std::string> paths, std::string cut_name) {
    tk_.poster()->post([this, paths = std::move(paths), cut_name = std::move(cut_name)] {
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

void VideoIntake::drops_unavailable() {
    tk_.call(upload_hint_, "configure", "-text", "Choose one or more videos.");
}

void VideoIntake::drop_failed() {
    tk_.poster()->post([this] { show_drop_error(); });
}

void VideoIntake::show_intake_message(std::string_view icon, std::string title, std::string text) {
    waiting_intake_messages.push_back({std::string(icon), std::move(title), std::move(text)});
    if (intake_message_open) return;
    intake_message_open = true;
    // Boxes asked for while one is open join the queue and open here, in turn.
    try {
        while (!waiting_intake_messages.empty()) {
            const IntakeMessage message = std::move(waiting_intake_messages.front());
            waiting_intake_messages.pop_front();
            show_message(tk_, ROOT_WINDOW, message.icon, message.title, message.text);
        }
    } catch (...) {
        waiting_intake_messages.clear();
        intake_message_open = false;
        throw;
    }
    intake_message_open = false;
}

void VideoIntake::show_drop_error() {
    try {
        show_intake_message("error", "Drop Error", "The dropped files could not be added.");
    } catch (const tk::TclError&) {
        // The box itself failed (the window is closing): the drop stays unanswered, nothing is lost.
    }
}

void VideoIntake::_show_conversion_in_progress_message() {
    if (batch_activity_ == BatchActivity::closing) return;
    show_intake_message(
        "info", "Conversion in Progress",
        "A video conversion is currently in progress.\n\nPlease wait until the current conversion "
        "is finished before adding more videos.");
}

void VideoIntake::choose_videos() {
    if (batch_is_on(batch_activity_)) {
        _show_conversion_in_progress_message();
        return;
    }
    std::vector<std::string> file_types;
    for (const VideoFileType& type : video_file_types(window_.platform))
        file_types.push_back(tk::list_text({type.label, tk::list_text(type.patterns)}));
    const std::vector<std::string> chosen =
        tk_.call_list("tk_getOpenFile", "-multiple", 1, "-parent", ROOT_WINDOW, "-title",
                      "Select Video Files", "-filetypes", tk::list_text(file_types));
    if (chosen.empty()) return;
    add_video_paths(chosen);
}

void VideoIntake::add_video_paths(const std::vector<std::string>& paths) {
    if (batch_is_on(batch_activity_)) {
        _show_conversion_in_progress_message();
        return;
    }
    const std::filesystem::path home = user_home_folder();
    std::set<std::string> taken_keys;
    for (const QueueItemPtr& item : queue_.items()) {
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

    const Queue added = queue_.add_videos(sorting.accepted);
    if (const std::optional<SkippedFilesNotice> notice = skipped_files_notice(sorting)) {
        show_intake_message("warning", notice->title, notice->text);
    }
    queue_.render_queue();
    start_duration_probes(added);
    queue_.update_selection_ui();
}

void VideoIntake::start_duration_probes(const Queue& items) {
    // Each probe holds only what it reads and the shared arrivals, so it may outlive the window;
    // whatever it posts after the window has gone is dropped. An item removed meanwhile is no
    // longer owned by anyone but a probe's weak reference, and is not probed.
    std::vector<std::weak_ptr<QueueItem>> videos(items.begin(), items.end());
    const std::size_t count = videos.size();
    try {
        probe_group_in_parallel(count, parallel_probe_count(),
                                [videos = std::move(videos), ffprobe = ffprobe_, ffmpeg = ffmpeg_,
                                 poster = tk_.poster(), arrived = arrived_](std::size_t index) {
                                    const QueueItemPtr item = videos[index].lock();
                                    if (!item) return true;  // removed meanwhile: not probed
                                    // False once the window has gone: the group stops.
                                    return arrived->leave(probe_for_queue(*item, ffprobe, ffmpeg), poster,
                                                          arrived);
                                });
    } catch (...) {
        // No thread reads them: a batch must not wait for these durations.
        for (const QueueItemPtr& item : items) item->duration_unreadable = true;
        throw;
    }
}

void VideoIntake::take_arrived_durations() {
    const Queue taken = queue_.take_durations(arrived_->take(queue_.items().size()));
    if (taken.empty()) return;
    for (IntakeListener* listener : listeners_) listener->durations_arrived(taken);
}

}  // namespace trelvane
