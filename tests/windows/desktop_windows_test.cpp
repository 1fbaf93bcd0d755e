// The Windows session with the system's own shell, under Wine: the thread's execution state as
// the system keeps it, the taskbar calls and what the system answered them, recorded on their way
// through, and a click on the balloon as the notification area reports it to the program's window.

// windows.h first: shellapi.h needs its declarations.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "desktop/windows_session.h"

namespace trelvane {
namespace {

const std::string SUMMARY = "All videos are converted and downloaded. Total 2 videos: 2 completed.";

// Passes every call on to the system's shell and records it with the system's answer, as
// "execution 80000001 was 80000000" or "state error: taken".
class RecordingShell final : public WindowsShell {
public:
    RecordingShell(std::unique_ptr<WindowsShell> system, std::vector<std::string>& calls)
        : system_(std::move(system)), calls_(calls) {}

    std::uint32_t set_thread_execution_state(std::uint32_t flags) override {
        const std::uint32_t previous = system_->set_thread_execution_state(flags);
        char text[64];
        std::snprintf(text, sizeof text, "execution %08x was %08x", flags, previous);
        calls_.push_back(text);
        return previous;
    }
    bool set_taskbar_state(std::uintptr_t window, TaskbarState state) override {
        const bool taken = system_->set_taskbar_state(window, state);
        const char* name = state == TaskbarState::normal  ? "normal"
                           : state == TaskbarState::error ? "error"
                                                          : "none";
        calls_.push_back(std::string("state ") + name + (taken ? ": taken" : ": refused"));
        return taken;
    }
    bool set_taskbar_progress(std::uintptr_t window, std::uint64_t completed, std::uint64_t total) override {
        const bool taken = system_->set_taskbar_progress(window, completed, total);
        calls_.push_back("progress " + std::to_string(completed) + "/" + std::to_string(total) +
                         (taken ? ": taken" : ": refused"));
        return taken;
    }
    bool show_balloon(const std::string& title, const std::string& text) override {
        system_->show_balloon(title, text);
        calls_.push_back("balloon " + title + " | " + text);
        return true;
    }

private:
    const std::unique_ptr<WindowsShell> system_;
    std::vector<std::string>& calls_;
};

// A top-level window of the test's own, as the program's main window owns its taskbar button.
class MainWindow {
public:
    MainWindow() {
        window_ = CreateWindowExW(0, L"STATIC", L"Trelvane", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~MainWindow() {
        if (window_ != nullptr) DestroyWindow(window_);
    }
    std::uintptr_t handle() const { return reinterpret_cast<std::uintptr_t>(window_); }

private:
    HWND window_ = nullptr;
};

TEST(DesktopWindowsTest, TheSystemStaysAwakeForTheBatchAndTheTaskbarTakesItsProgress) {
    MainWindow window;
    ASSERT_NE(window.handle(), 0u);
    std::vector<std::string> calls;
    int activations = 0;
    std::unique_ptr<DesktopSession> session = open_windows_session(
        std::make_unique<RecordingShell>(open_windows_shell([&] { ++activations; }), calls),
        [&] { return window.handle(); });
    // Whatever the state was before, it is the program's own from here on.
    SetThreadExecutionState(ES_CONTINUOUS);

    session->batch_started();
    // The system holds the state the batch set: setting the same again answers it as the previous.
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED),
              ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    session->batch_progress(0.5);
    session->item_ended(true);
    session->batch_finished(SUMMARY, true);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS) << "the batch gave the state back";

    EXPECT_EQ(calls, (std::vector<std::string>{"execution 80000001 was 80000000", "state normal: taken",
                                               "progress 0/1000: taken", "progress 500/1000: taken",
                                               "state error: taken", "execution 80000000 was 80000001",
                                               "state none: taken"}));
    EXPECT_EQ(activations, 0);
}

TEST(DesktopWindowsTest, ABatchStillRunningWhenTheProgramEndsGivesTheStateBack) {
    SetThreadExecutionState(ES_CONTINUOUS);
    std::vector<std::string> calls;
    {
        std::unique_ptr<DesktopSession> session =
            open_windows_session(std::make_unique<RecordingShell>(open_windows_shell([] {}), calls),
                                 [] { return std::uintptr_t{0}; });
        session->batch_started();
    }
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "execution 80000001 was 80000000");
}

// The notification area reports a click on the balloon to the window the icon was added with.
void notification_area_reports(WORD event) {
    const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, NOTIFICATION_WINDOW_CLASS, nullptr);
    ASSERT_NE(window, nullptr) << "the balloon has no window for the notification area's messages";
    SendMessageW(window, NOTIFICATION_MESSAGE, 0, MAKELPARAM(event, 1));
}

TEST(DesktopWindowsTest, AClickOnTheBalloonActivatesAndItsTimeOutDoesNot) {
    std::vector<std::string> calls;
    int activations = 0;
    std::unique_ptr<DesktopSession> session = open_windows_session(
        std::make_unique<RecordingShell>(open_windows_shell([&] { ++activations; }), calls),
        [] { return std::uintptr_t{0}; });
    session->batch_started();
    session->batch_finished(SUMMARY, false);
    ASSERT_EQ(calls.back(), "balloon Conversion finished | " + SUMMARY);

    notification_area_reports(NIN_BALLOONTIMEOUT);
    EXPECT_EQ(activations, 0);
    notification_area_reports(NIN_BALLOONUSERCLICK);
    EXPECT_EQ(activations, 1);
}

}  // namespace
}  // namespace trelvane
