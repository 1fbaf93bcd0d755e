#pragma once

// What the desktop leaves to windows on the screen of the main window.

namespace trelvane::tk {

class Interp;

struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const ScreenArea&) const = default;
};

// The screen's work area: the screen without the panels and task bars that the desktop keeps for
// itself, as the desktop announces it (on X11 the window manager's _NET_WORKAREA). The whole
// screen where nothing is announced, as on a display without a window manager.
ScreenArea work_area(Interp& interp);

}  // namespace trelvane::tk
