#pragma once

// Size and place of the main window and the wrap length of its status texts, per platform. Sizes
// are pixels at 96 dpi scaled by the display's density (see display_density.h); a density of 1
// gives the sizes at 96 dpi.

#include <string>

#include "model/platform.h"

namespace trelvane {

struct WindowSize {
    int width = 0;
    int height = 0;

    bool operator==(const WindowSize&) const = default;
};

struct WindowGeometry {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;

    bool operator==(const WindowGeometry&) const = default;
};

// The part of the screen left to windows, in pixels of the screen.
struct WorkArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What the window manager's frame (title bar and borders) adds around the window, in pixels of the
// screen.
struct FrameSize {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

WindowSize minimum_window_size(Platform platform, double density = 1.0);

// Fits the window to the screen and centres it; on Windows it touches the top edge instead.
WindowGeometry compute_window_geometry(Platform platform, int screen_width, int screen_height,
                                       double density = 1.0);

// The first geometry and the minimum size of the window, its frame counted: as
// compute_window_geometry and minimum_window_size give them for the work area less the frame; made
// as tall as the content (of the given height) where the screen has the room, so that the whole
// window shows without scrolling (less the margins of a centred window; on Windows, where the
// window touches the top edge, all of it); and never larger than the work area with its frame, the
// minimum size included, so that a small screen gets a smaller window that scrolls and a maximized
// window fits. The width and height are the window's own, without the frame; x and y place the
// frame's outer corner, as "wm geometry" does.
struct WindowFit {
    WindowGeometry geometry;
    WindowSize minimum;
};
WindowFit fit_window(Platform platform, const WorkArea& area, double density, int content_height,
                     const FrameSize& frame = {});

// "{width}x{height}+{x}+{y}", as "wm geometry" takes it.
std::string geometry_text(const WindowGeometry& geometry);

// The widest the status and warning lines wrap at, at 96 dpi; narrower where they have less room.
int status_wraplength(Platform platform);

}  // namespace trelvane
