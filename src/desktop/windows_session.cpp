// The Windows session's rules, in terms of the shell's calls; no Windows header is needed here.

#include "desktop/windows_session.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace trelvane {
namespace {

// Taking and giving back are paired: batch_started() asks for the awake state and the taskbar
// button, and end() returns both, whether the batch finishes, is abandoned or is still running at
// destruction.
class WindowsSession final : public DesktopSession {
public:
    WindowsSession(std::unique_ptr<WindowsShell> shell, std::function<std::uintptr_t()> main_window)
        : shell_(std::move(shell)), main_window_(std::move(main_window)) {}

    ~WindowsSession() override { end(); }

    WindowsSession(const WindowsSession&) = delete;
    WindowsSession& operator=(const WindowsSession&) = delete;

    void batch_started() override {
        running_ = true;
        // Asked once and kept for the batch, so end() clears the same button that was started; an
        // empty function gives 0.
        window_ = main_window_ ? main_window_() : 0;
        shell_->set_thread_execution_state(EXECUTION_CONTINUOUS | EXECUTION_SYSTEM_REQUIRED);
        failed_ = false;
        shell_->set_taskbar_state(window_, TaskbarState::normal);
        shown_ = 0;
        shell_->set_taskbar_progress(window_, 0, TASKBAR_PROGRESS_TOTAL);
    }

    void batch_progress(double fraction) override {
        if (!running_) return;
        // A fraction of 0.4567 becomes 457 of 1000, and 1.3 is clamped to 1000.
        const auto completed =
            static_cast<std::uint64_t>(std::llround(std::clamp(fraction, 0.0, 1.0) * TASKBAR_PROGRESS_TOTAL));
        // 0.4571 after 0.4567 is 457 again, so the taskbar is not called.
        if (completed == shown_) return;
        shown_ = completed;
        // In the error state the bar moves on and stays red.
        shell_->set_taskbar_progress(window_, completed, TASKBAR_PROGRESS_TOTAL);
    }

    void item_ended(bool failed) override {
        if (!running_ || failed == failed_) return;
        failed_ = failed;
        shell_->set_taskbar_state(window_, failed ? TaskbarState::error : TaskbarState::normal);
    }

    void batch_finished(const std::string& summary, bool window_focused) override {
        end();
        if (!window_focused) shell_->show_balloon(std::string(BATCH_END_TITLE), summary);
    }

    void batch_abandoned() override { end(); }

private:
    void end() {
        // Makes a second call harmless, such as the destructor's after batch_finished().
        if (!running_) return;
        running_ = false;
        // The continuous flag alone withdraws the earlier system-required request; without this
        // call the system would stay awake while the thread lives.
        shell_->set_thread_execution_state(EXECUTION_CONTINUOUS);
        shell_->set_taskbar_state(window_, TaskbarState::none);
    }

    const std::unique_ptr<WindowsShell> shell_;
    const std::function<std::uintptr_t()> main_window_;
    bool running_ = false;
    std::uintptr_t window_ = 0;
    bool failed_ = false;
    std::uint64_t shown_ = 0;
};

}  // namespace

std::unique_ptr<DesktopSession> open_windows_session(std::unique_ptr<WindowsShell> shell,
                                                     std::function<std::uintptr_t()> main_window) {
    return std::make_unique<WindowsSession>(std::move(shell), std::move(main_window));
}

}  // namespace trelvane
