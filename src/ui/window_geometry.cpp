/*
 * Works out the main window's size, position and text wrap width purely from the numbers passed
 * in: it keeps no state and calls no toolkit, so the caller has to supply the screen size and
 * apply the results.
 */
#include "ui/window_geometry.h"

#include <algorithm>

namespace trelvane {
namespace {

constexpr int TARGET_WIDTH = 850;
constexpr int TARGET_HEIGHT = 700;
constexpr int LEAST_WIDTH = 700;
constexpr int SCREEN_MARGIN_X = 40;
constexpr int SCREEN_MARGIN_Y = 80;

int least_height(Platform platform) { return platform == Platform::windows ? 460 : 500; }

}  // namespace

WindowSize minimum_window_size(Platform platform) {
    return platform == Platform::windows ? WindowSize{700, 460} : WindowSize{900, 620};
}

WindowGeometry compute_window_geometry(Platform platform, int screen_width, int screen_height) {
    WindowGeometry geometry;
    // The floor goes in before the target caps it: a screen 800 wide gives 760, while one 640 wide
    // gives 700, wider than the screen.
    geometry.width = std::min(TARGET_WIDTH, std::max(LEAST_WIDTH, screen_width - SCREEN_MARGIN_X));
    geometry.height =
        std::min(TARGET_HEIGHT, std::max(least_height(platform), screen_height - SCREEN_MARGIN_Y));
    // An oversized window would get a negative offset, as (640 - 700) / 2 = -30; zero keeps its
    // left edge on the screen.
    geometry.x = std::max(0, (screen_width - geometry.width) / 2);
    geometry.y = std::max(0, (screen_height - geometry.height) / 2);
    if (platform == Platform::windows) geometry.y = 0;
    return geometry;
}

std::string geometry_text(const WindowGeometry& geometry) {
    return std::to_string(geometry.width) + "x" + std::to_string(geometry.height) + "+" +
           std::to_string(geometry.x) + "+" + std::to_string(geometry.y);
}

std::optional<int> status_wraplength(Platform platform, int available_width) {
    if (available_width <= 1) return std::nullopt;
    if (platform == Platform::windows) return std::max(360, std::min(700, available_width - 70));
    return std::max(420, std::min(920, available_width - 36));
}

}  // namespace trelvane
