#pragma once

// The desktop session over D-Bus (Linux and the other systems with a freedesktop desktop):
//   - the sleep inhibitor of login1 (org.freedesktop.login1.Manager.Inhibit) on the system bus,
//     or, where login1 cannot be reached or refuses, the desktop portal's Inhibit on the session
//     bus; login1's lock is a descriptor that goes with the program however it ends, the
//     portal's a request that goes with the program's connection;
//   - the progress as com.canonical.Unity.LauncherEntry's Update signal, which KDE's task manager
//     and GNOME's docks read;
//   - the end announced through org.freedesktop.Notifications, whose "default" action (a click
//     on it) calls the activation.
// All bus work runs on a thread of the session's own, started with the first batch, through
// calls that never wait for their answers; the main thread only queues what happened. Not built
// on Windows or macOS.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "desktop/desktop_session.h"

namespace trelvane {

// The buses a session talks to, as D-Bus addresses ("unix:path=..."). Empty: the user's session
// bus and the system bus, as the environment (DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR,
// DBUS_SYSTEM_BUS_ADDRESS) and the system name them.
struct BusAddresses {
    std::string session;
    std::string system;
};

// How long a service may leave a call unanswered before it counts as refused.
inline constexpr std::chrono::milliseconds DBUS_CALL_TIMEOUT{5000};

// The launcher entry's object path: its prefix, followed by the program's process id.
inline constexpr std::string_view LAUNCHER_ENTRY_PATH_PREFIX = "/com/canonical/unity/launcherentry/";

// `activate` is called on the session's bus thread.
std::unique_ptr<DesktopSession> open_dbus_session(std::function<void()> activate,
                                                  BusAddresses addresses = {});

}  // namespace trelvane
