// Stopping the conversion that runs: cancelling the current video, and closing the application,
// with or without a batch. FFmpeg is stopped on a stopper thread; the event loop completes a cancel
// or a close only once FFmpeg has really exited.

#include <thread>

#include "engine/process_stop.h"
#include "engine/windows/process_tree.h"
#include "tk/poster.h"
#include "ui/batch/batch_control.h"
#include "ui/common/action_button.h"
#include "ui/common/dialogs.h"

namespace trelvane {
namespace {

constexpr int EXIT_CHECK_INTERVAL_MS = 50;

// A failing exit test counts as exited.
bool has_exited(const std::shared_ptr<Process>& process) {
    try {
        return !process || process->poll().has_value();
    } catch (...) {
        return true;
    }
}

bool ask_cancel_current(tk::Interp& interp, const std::string& parent) {
    return ask_yes_no(
        interp, parent, "Cancel Current Conversion",
        "Cancel the current conversion?\n\nThe next selected video will continue automatically.");
}

}  // namespace

std::vector<std::uint32_t> BatchControl::suspend_conversion(const std::shared_ptr<Process>& process) {
    if (window_.platform != Platform::windows || has_exited(process)) return {};
    try {
        return _windows_suspend_process_tree(static_cast<std::uint32_t>(process->pid()));
    } catch (...) {
        return {};
    }
}

void BatchControl::cancel_current_conversion() {
    if (!batch.running() || batch.closing()) return;
    if (batch.awaited()) {
        cancel_awaited_item();
        return;
    }
    const QueueItemPtr target = batch.active_item();
    if (!target || target->status != ItemStatus::converting) return;
    std::shared_ptr<Process> process = batch.published_ffmpeg();
    const std::vector<std::uint32_t> suspended = suspend_conversion(process);

    bool confirmed = false;
    try {
        confirmed = ask_cancel_current(tk_, std::string(ROOT_WINDOW));
    } catch (...) {
        _windows_resume_threads(suspended);
        throw;
    }
    // While the question was open the item may have ended, or its FFmpeg may have started: a
    // confirmation counts only for an item still converting, and stops the process it has now.
    if (confirmed && (!batch.running() || batch.closing() || batch.active_item() != target ||
                      target->status != ItemStatus::converting)) {
        confirmed = false;
    }
    if (!confirmed) {
        _windows_resume_threads(suspended);
        return;
    }
    if (const std::shared_ptr<Process> published = batch.cancel_current()) {
        process = published;
    }
    set_action_button_state(tk_, cancel_button, ControlState::disabled);
    status_var.set("Cancelling: " + target->file_path.filename().string());
    tk_.call(progress, "configure", "-value", 0);

    if (!process) {
        mark_item_cancelled(target, std::string(CONVERSION_CANCELLED));
        return;
    }
    stop_then_finish(process, [this, target] {
        // The batch may have ended or closed meanwhile, or gone on to another item.
        if (batch.closing() || !batch.running() || target != batch.active_item()) return;
        mark_item_cancelled(target, std::string(CONVERSION_CANCELLED));
    });
}

void BatchControl::cancel_awaited_item() {
    const QueueItemPtr target = batch.awaited();
    if (!ask_cancel_current(tk_, std::string(ROOT_WINDOW))) return;
    // The duration may have come while the question was open, and the item started.
    if (!batch.running() || batch.closing() || batch.awaited() != target) return;
    batch.stop_awaiting();
    finish_item(*target, ItemStatus::cancelled, std::string(CONVERSION_CANCELLED));
    batch.skip_candidate();
    tell_desktop_item_ended(false);
    queue_.render_item(target);
    queue_.update_selection_ui();
    tk_.after_idle([this] { run_next_candidate(); });
}

void BatchControl::stop_then_finish(const std::shared_ptr<Process>& process, std::function<void()> finish) {
    const std::uint64_t token = batch.new_stop();
    auto finish_once_exited = [this, process, token, finish = std::move(finish)] {
        finish_when_exited(process, token, finish);
    };
    if (!process) {
        tk_.poster()->post(std::move(finish_once_exited));
        return;
    }
    // The stopper thread holds only the process and the poster, so it may outlive the window; its
    // post is then refused.
    std::thread([process, platform = window_.platform, poster = tk_.poster(),
                 finish_once_exited = std::move(finish_once_exited)]() mutable {
        _stop_process_immediately(process, platform);
        poster->post(std::move(finish_once_exited));
    }).detach();
}

void BatchControl::finish_when_exited(const std::shared_ptr<Process>& process, std::uint64_t token,
                                      const std::function<void()>& finish) {
    if (!batch.stop_is_current(token)) return;
    if (!has_exited(process)) {
        tk_.after(EXIT_CHECK_INTERVAL_MS,
                  [this, process, token, finish] { finish_when_exited(process, token, finish); });
        return;
    }
    finish();
}

void BatchControl::close_application() {
    if (batch.closing()) return;
    if (!batch.running()) {
        if (ask_yes_no(tk_, ROOT_WINDOW, "Close Application",
                       "Are you sure you want to close the application?")) {
            shell_.close_window();
        }
        return;
    }

    const std::vector<std::uint32_t> suspended = suspend_conversion(batch.published_ffmpeg());
    bool confirmed = false;
    try {
        confirmed = ask_yes_no(tk_, ROOT_WINDOW, "Conversion in Progress",
                               "A conversion is currently running.\n\nClosing the application will cancel "
                               "it.\n\nDo you want to close the application?");
    } catch (...) {
        _windows_resume_threads(suspended);
        throw;
    }
    if (!confirmed) {
        _windows_resume_threads(suspended);
        return;
    }
    // A termination signal may have started the close while the question was open.
    if (batch.closing()) return;
    close_without_question();
}

void BatchControl::close_without_question() {
    if (batch.closing()) return;
    if (!batch.running()) {
        shell_.close_window();
        return;
    }

    const QueueItemPtr target = batch.active_item();
    const std::shared_ptr<Process> process = batch.close();
    lock_parts(BatchActivity::closing);
    set_action_button_state(tk_, cancel_button, ControlState::disabled);
    set_action_button_state(tk_, close_button, ControlState::disabled);
    status_var.set("Cancelling conversion and closing...");
    tk_.call(progress, "configure", "-value", 0);

    stop_then_finish(process, [this, target] { finish_close_after_cancel(target); });
}

void BatchControl::finish_close_after_cancel(const QueueItemPtr& target) {
    if (target && target->status == ItemStatus::converting) {
        finish_item(*target, ItemStatus::cancelled, std::string(CONVERSION_CANCELLED));
    }
    batch.finish();
    desktop_->batch_abandoned();
    shell_.close_window();
}

}  // namespace trelvane
