#pragma once

// Brings videos into the queue, from the file dialog or dropped onto the window, tells what was
// left out and why, and reads the new videos' durations with FFprobe in the background, several
// at once; their results come back in batches, one per turn of the event loop. Everything here
// belongs to the main thread unless a declaration says otherwise.

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/common/batch_activity.h"
#include "ui/queue/video_queue.h"
#include "ui/shell/input_routing.h"
#include "ui/shell/shell.h"

namespace trelvane {

namespace fixtures {
class WindowView;
}

// What the parts built on intake hear from it.
class IntakeListener {
public:
    // These items took their durations, or failed for want of one.
    virtual void durations_arrived(const Queue& items) = 0;

protected:
    ~IntakeListener() = default;
};

class VideoIntake : public DropHandler {
    friend class fixtures::WindowView;

public:
    // Fills the upload area with its title, its hint and "Choose Videos", binds Ctrl+O and takes
    // the window's drops. FFprobe and FFmpeg are looked for in the application directory's "bin".
    VideoIntake(Shell& shell, InputRouting& routing, VideoQueue& queue,
                const std::filesystem::path& application_directory, bool drag_drop_available);
    ~VideoIntake();
    VideoIntake(const VideoIntake&) = delete;
    VideoIntake& operator=(const VideoIntake&) = delete;

    void add_listener(IntakeListener& listener);

    // Queues the supported files among `paths` (folders are opened), in sorted order, skipping
    // those already queued; shows the boxes for what was skipped; starts reading the new items'
    // durations on background threads. Refused, with a box, while a batch runs.
    void add_video_paths(const std::vector<std::string>& paths);

    // While a batch runs nothing is added: a try is answered with a box, or in silence once the
    // window closes.
    void set_batch_activity(BatchActivity activity);

    bool refuse_drop() override;
    void take_drop(std::vector<std::string> paths, std::string cut_name) override;
    void drop_failed() override;
    void drops_unavailable() override;

private:
    // The file dialog; the chosen files are added as add_video_paths adds them.
    void choose_videos();
    // Reads the durations of newly added videos on threads of their own.
    void start_duration_probes(const Queue& items);
    // Takes every result that has arrived, on the event loop.
    void take_arrived_durations();
    void _show_conversion_in_progress_message();
    // The message boxes of the intake open one at a time: a box asked for while another is open
    // (a second drop arrives meanwhile) waits and opens once that one is closed, so every box is
    // seen and answered by itself.
    void show_intake_message(std::string_view icon, std::string title, std::string text);
    // The "Drop Error" box; a Tk error while showing it is ignored.
    void show_drop_error();

    const WindowContext& window_;
    tk::Interp& tk_;
    VideoQueue& queue_;
    const std::filesystem::path ffprobe_;
    // Tells which audio streams can be decoded.
    const std::filesystem::path ffmpeg_;
    BatchActivity batch_activity_ = BatchActivity::none;
    std::vector<IntakeListener*> listeners_;

    std::string choose_videos_button;
    std::string upload_hint_;

    struct IntakeMessage {
        std::string icon;
        std::string title;
        std::string text;
    };
    std::deque<IntakeMessage> waiting_intake_messages;
    bool intake_message_open = false;

    // Where the probing threads leave their results; shared with them, so that it outlives the
    // window for a thread still winding down.
    struct ArrivedDurations;
    std::shared_ptr<ArrivedDurations> arrived_;
};

}  // namespace trelvane
