#pragma once

// The desktop session on Windows: SetThreadExecutionState keeps the system awake, ITaskbarList3
// shows the batch's progress on the window's taskbar button (an error while the item that ended
// last has failed), and a balloon from the notification area announces the end. It is written
// against the few calls it needs of the system, WindowsShell, which the real shell makes under
// _WIN32 and a test records.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "desktop/desktop_session.h"

namespace trelvane {

// SetThreadExecutionState's flags ES_CONTINUOUS and ES_SYSTEM_REQUIRED.
inline constexpr std::uint32_t EXECUTION_CONTINUOUS = 0x80000000u;
inline constexpr std::uint32_t EXECUTION_SYSTEM_REQUIRED = 0x00000001u;

// The taskbar button's progress states TBPF_NOPROGRESS, TBPF_NORMAL and TBPF_ERROR.
enum class TaskbarState { none, normal, error };

// The taskbar's progress is given in steps of one in this many of the whole batch.
inline constexpr std::uint64_t TASKBAR_PROGRESS_TOTAL = 1000;

// The system's shell keeps a message-only window of this class, to which the notification area
// sends this message (WM_APP + 1) about the balloon: a click on it, its time-out.
inline constexpr const wchar_t* NOTIFICATION_WINDOW_CLASS = L"TrelvaneNotificationArea";
inline constexpr unsigned NOTIFICATION_MESSAGE = 0x8000u + 1;

// Main thread only.
class WindowsShell {
public:
    virtual ~WindowsShell() = default;

    // SetThreadExecutionState for the calling thread; its previous state, or 0 when it failed. The
    // state lasts until it is set again or the thread ends; the main thread lives as long as the
    // program.
    virtual std::uint32_t set_thread_execution_state(std::uint32_t flags) = 0;
    // ITaskbarList3's SetProgressState and SetProgressValue for the taskbar button of `window`;
    // whether the taskbar took it.
    virtual bool set_taskbar_state(std::uintptr_t window, TaskbarState state) = 0;
    virtual bool set_taskbar_progress(std::uintptr_t window, std::uint64_t completed,
                                      std::uint64_t total) = 0;
    // A balloon from the program's icon in the notification area; whether it was shown. A click on
    // it calls the activation the shell was made with.
    virtual bool show_balloon(const std::string& title, const std::string& text) = 0;
};

// The system's shell (Windows only). `activate` is called on the main thread, from the window
// messages that its event loop dispatches.
std::unique_ptr<WindowsShell> open_windows_shell(std::function<void()> activate);

// `main_window` is asked at each batch's start for the window that owns the taskbar button.
std::unique_ptr<DesktopSession> open_windows_session(std::unique_ptr<WindowsShell> shell,
                                                     std::function<std::uintptr_t()> main_window);

}  // namespace trelvane
