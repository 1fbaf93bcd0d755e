#pragma once

// Size and place of the main window and the wrap length of its status texts, per platform.

#include <optional>
#include <string>

#include "model/platform.h"

namespace trelvane {

struct WindowSize {
    int width = 0;
    int height = 0;
};

struct WindowGeometry {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;

    bool operator==(const WindowGeometry&) const = default;
};

WindowSize minimum_window_size(Platform platform);

// Fits the window to the screen and centres it; on Windows it touches the top edge instead.
WindowGeometry compute_window_geometry(Platform platform, int screen_width, int screen_height);

// "{width}x{height}+{x}+{y}", as "wm geometry" takes it.
std::string geometry_text(const WindowGeometry& geometry);

// The wrap length in pixels of the status and warning lines for the width available to them, or
// absent while the window is not laid out yet (a width of 1 or less).
std::optional<int> status_wraplength(Platform platform, int available_width);

}  // namespace trelvane
