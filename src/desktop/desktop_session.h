#pragma once

// What the desktop around the window is told of a batch: while it runs the system is kept from
// sleeping on idle (the screen may still blank) and the taskbar or the dock shows its progress;
// when it ends, the system may sleep again, the progress goes, and the end is announced when the
// window does not have the focus. A click on that announcement asks for the window to be raised.
//
// Every operation belongs to the main thread, returns at once and never fails: what the desktop
// lacks (no bus, no service, a service that refuses or never answers) is gone without, silently,
// and the batch runs as it would without a desktop.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace trelvane {

// How the program names itself to the desktop: its name, its desktop file's name without
// ".desktop" (also its icon's name), and the application address that launchers and docks know
// it by.
inline constexpr std::string_view DESKTOP_APPLICATION_NAME = "Trelvane";
inline constexpr std::string_view DESKTOP_APPLICATION_ID = "com.quenzaby.Trelvane";
inline constexpr std::string_view LAUNCHER_APPLICATION_URI = "application://com.quenzaby.Trelvane.desktop";

// The sleep inhibitor a batch holds: what is inhibited, by whom, why, and how.
inline constexpr std::string_view INHIBIT_WHAT = "sleep:idle";
inline constexpr std::string_view INHIBIT_WHO = "Trelvane";
inline constexpr std::string_view INHIBIT_WHY = "Converting videos to MP3";
inline constexpr std::string_view INHIBIT_MODE = "block";

// The title of the announcement of a batch's end; its text is the batch's summary line.
inline constexpr std::string_view BATCH_END_TITLE = "Conversion finished";

class DesktopSession {
public:
    virtual ~DesktopSession() = default;

    // A batch starts: the system stays awake and the progress shows, at 0.
    virtual void batch_started() = 0;
    // The whole batch's progress, from 0 to 1.
    virtual void batch_progress(double fraction) = 0;
    // An item of the batch has ended; `failed` tells whether it failed. The taskbar shows an error
    // while the item that ended last has failed.
    virtual void item_ended(bool failed) = 0;
    // The batch is over: the system may sleep again and the progress goes. Unless the window has
    // the focus, `summary` is announced.
    virtual void batch_finished(const std::string& summary, bool window_focused) = 0;
    // The batch stops because the program closes: as batch_finished, without an announcement.
    virtual void batch_abandoned() = 0;
};

struct DesktopSetup {
    // Main thread, asked when a batch starts: the native handle of the main window's frame, which
    // owns the taskbar button (a HWND on Windows; unused elsewhere).
    std::function<std::uintptr_t()> main_window;
    // Any thread: the person clicked the announcement of a batch's end.
    std::function<void()> activate;
};

// The session of this platform: D-Bus on Linux, the Windows shell on Windows, nothing elsewhere.
// Talks to nothing before the first batch starts.
std::unique_ptr<DesktopSession> open_desktop_session(DesktopSetup setup);

}  // namespace trelvane
