#pragma once

// Size and place of the main window and the wrap length of its status texts, per platform. Sizes
// are pixels at 96 dpi scaled by the display's density (see display_density.h); a density of 1
// gives the sizes at 96 dpi.

#include <optional>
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

WindowSize minimum_window_size(Platform platform, double density = 1.0);

// Fits the window to the screen and centres it; on Windows it touches the top edge instead.
WindowGeometry compute_window_geometry(Platform platform, int screen_width, int screen_height,
                                       double density = 1.0);

// The first geometry and the minimum size of the window: as compute_window_geometry and
// minimum_window_size give them, within the work area; made as tall as the content (of the given
// height) where the screen has the room, so that the whole window shows without scrolling (the
// work area less the margins of a centred window; on Windows, where the window touches the top
// edge, less only its frame); and never larger than the work area, the minimum size included, so
// that a small screen gets a smaller window that scrolls.
struct WindowFit {
    WindowGeometry geometry;
    WindowSize minimum;
};
WindowFit fit_window(Platform platform, const WorkArea& area, double density, int content_height);

// "{width}x{height}+{x}+{y}", as "wm geometry" takes it.
std::string geometry_text(const WindowGeometry& geometry);

// The wrap length in pixels of the status and warning lines for the width available to them, or
// absent while the window is not laid out yet (a width of 1 or less).
std::optional<int> status_wraplength(Platform platform, int available_width, double density = 1.0);

}  // namespace trelvane
