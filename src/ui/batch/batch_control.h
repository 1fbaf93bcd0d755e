#pragma once

// Converts the selected videos one after another: the checks before a batch starts, one conversion
// worker after another, each item's outcome as the event loop receives it, the progress bar and
// the status and warning lines, and the stopping of a conversion for "Cancel Current", for the
// close of the window and for the end of the program from outside. It locks what the other parts
// must not change while it runs. Everything here belongs to the main thread unless a declaration
// says otherwise.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop_session.h"
#include "engine/conversion_worker.h"
#include "tk/interp.h"
#include "tk/variable.h"
#include "ui/batch/batch_state.h"
#include "ui/common/batch_activity.h"
#include "ui/intake/video_intake.h"
#include "ui/output/output_folder.h"
#include "ui/queue/video_queue.h"
#include "ui/settings/advanced_settings.h"
#include "ui/shell/shell.h"

namespace trelvane {

namespace fixtures {
class WindowView;
}
class TerminationSignals;

class BatchControl : public QueueListener, public IntakeListener {
    friend class fixtures::WindowView;

public:
    // The status section, the warning line, and Convert, Cancel Current and Close in the bottom
    // row; the window manager's close button asks as Close does. FFmpeg and FFprobe are looked
    // for in the application directory's "bin".
    BatchControl(Shell& shell, VideoQueue& queue, AdvancedSettings& settings, VideoIntake& intake,
                 OutputFolder& output, const std::filesystem::path& application_directory);
    // Gives the termination signals back.
    ~BatchControl();
    BatchControl(const BatchControl&) = delete;
    BatchControl& operator=(const BatchControl&) = delete;

    // From now on SIGTERM, SIGINT and SIGHUP close the application as a confirmed close does, and
    // a lost connection to the display stops the running FFmpeg, lets its worker delete the
    // temporary file and ends the program. Called once, by the program's entry point.
    void close_on_termination_requests();
    // Stops the running conversion for a program that ends without the close flow: no outcome is
    // shown, the worker deletes its temporary file. Waits for the workers at most `clean_up_time`.
    // Touches no widget.
    void abandon_conversion(std::chrono::milliseconds clean_up_time);
    // The window goes: a conversion still running is abandoned without waiting, its FFmpeg killed.
    void abandon_for_exit();
    // Gives the workers at most `clean_up_time` to delete their temporary files; true when all did.
    bool wait_for_workers(std::chrono::milliseconds clean_up_time);

    // The status line, the warning line and Convert follow the queue.
    void queue_refreshed() override;
    // A batch that waits for one of these durations goes on.
    void durations_arrived(const Queue& items) override;

private:
    void build_status_section(Shell& shell);
    void build_buttons(Shell& shell);

    // Refuses with a box when the batch cannot start (see batch_refusal.h); otherwise commits typed
    // times, locks the controls and converts the selected items one after another.
    void start_batch_conversion();
    void run_next_candidate();
    void finish_batch_conversion();
    // "Converting 2 of 5: clip.mp4", for the candidate at the batch's position.
    std::string position_text(const QueueItem& item) const;
    void start_conversion_worker(const QueueItemPtr& item, std::uint64_t generation);
    // The reports of a worker started in `generation`; its outcomes are dropped in any other.
    WorkerReports worker_reports(std::uint64_t generation);
    // `shortfall` tells how the MP3 falls short of the asked length; it becomes part of the detail.
    void mark_item_complete(const QueueItemPtr& item, bool overwrote, const std::string& shortfall = {});
    void mark_item_cancelled(const QueueItemPtr& item, const std::string& message);
    void mark_item_failed(const QueueItemPtr& item, const std::string& message);
    // The overwrite question of a worker; "no" without asking once the item's work is stale.
    bool ask_overwrite(const QueueItemPtr& item, std::uint64_t generation,
                       const std::filesystem::path& output);
    void update_progress_for_item(const QueueItemPtr& item, double percentage, std::uint64_t generation);
    void update_convert_button_state();
    void show_cancel_button();
    // The whole batch's progress, from 0 to 1, with the current candidate `item_percentage` done.
    double batch_fraction(double item_percentage) const;
    // Tells the desktop that the candidate the batch had reached has ended.
    void tell_desktop_item_ended(bool failed);
    // Locks (or unlocks) what a running batch must not let change: the video list, the output
    // folder, the selection and the advanced settings. About and Close stay usable.
    void set_batch_controls_locked(bool locked);
    void lock_parts(BatchActivity activity);

    // Asks, then stops the current item's FFmpeg; the item is marked cancelled once FFmpeg has
    // exited and the batch goes on. On Windows FFmpeg is suspended while the question is open.
    void cancel_current_conversion();
    // Asks, then cancels the candidate the batch waits for (its duration is still being read); the
    // batch goes on with the next one.
    void cancel_awaited_item();
    // Asks, then closes the window: at once, or once the running FFmpeg has been stopped.
    void close_application();
    // What a confirmed close does, without the question: the window goes at once, or once the
    // running FFmpeg has been stopped. Nothing while closing already.
    void close_without_question();
    // Stops `process` on a thread of its own, then, on the event loop, runs `finish` once the
    // process has exited (at once without a process). A later stop, or the end of the batch,
    // drops the finish of an earlier one.
    void stop_then_finish(const std::shared_ptr<Process>& process, std::function<void()> finish);
    void finish_when_exited(const std::shared_ptr<Process>& process, std::uint64_t token,
                            const std::function<void()>& finish);
    // The end of a close during a conversion: the item cancelled, the batch ended, the window gone.
    void finish_close_after_cancel(const QueueItemPtr& target);
    // Suspends FFmpeg's process tree on Windows while a question is open; the threads suspended.
    std::vector<std::uint32_t> suspend_conversion(const std::shared_ptr<Process>& process);
    // Gives the signals and the lost display back to their defaults; the destructor calls it.
    void stop_termination_requests();

    Shell& shell_;
    const WindowContext& window_;
    tk::Interp& tk_;
    VideoQueue& queue_;
    AdvancedSettings& settings_;
    VideoIntake& intake_;
    OutputFolder& output_;
    const std::filesystem::path ffmpeg_;
    const std::filesystem::path ffprobe_;

    BatchState batch;
    // The system kept awake, the progress on the taskbar, the end announced (desktop/).
    const std::unique_ptr<DesktopSession> desktop_;
    std::unique_ptr<TerminationSignals> termination_signals;
    std::optional<tk::TimerId> _hide_progress_timer;

    tk::Variable status_var;
    std::string main_status_label;
    std::string progress;
    std::string warning_label;
    std::string convert_button;
    std::string cancel_button;
    std::string close_button;
};

}  // namespace trelvane
