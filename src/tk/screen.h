#pragma once

// What the desktop leaves to windows on the screen of the main window.

#include <optional>
#include <string>

namespace trelvane::tk {

class Interp;

struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const ScreenArea&) const = default;
};

// What the window manager's frame adds around a toplevel, in pixels of the screen.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;

    bool operator==(const FrameExtents&) const = default;
};

// Asks the window manager to announce the frame it will put around the toplevel before the
// toplevel is first mapped (X11's _NET_REQUEST_FRAME_EXTENTS). True when a window manager that
// answers such requests runs; false elsewhere, where there is nothing to wait for.
bool request_frame_extents(Interp& interp, const std::string& toplevel);

// The frame around the toplevel as the system tells it: on X11 the window manager's
// _NET_FRAME_EXTENTS (absent until it has announced them, and without a window manager), on
// Windows the non-client area of a window of Tk's style at the window's density.
std::optional<FrameExtents> frame_extents(Interp& interp, const std::string& toplevel);

// The screen's work area: the screen without the panels and task bars that the desktop keeps for
// itself, as the desktop announces it (on X11 the window manager's _NET_WORKAREA). The whole
// screen where nothing is announced, as on a display without a window manager.
ScreenArea work_area(Interp& interp);

}  // namespace trelvane::tk
