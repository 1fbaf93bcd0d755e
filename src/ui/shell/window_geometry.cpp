#include "ui/shell/window_geometry.h"

#include <algorithm>

#include "ui/common/display_density.h"

namespace trelvane {
namespace {

constexpr int TARGET_WIDTH = 850;
constexpr int TARGET_HEIGHT = 700;
constexpr int LEAST_WIDTH = 700;
constexpr int SCREEN_MARGIN_X = 40;
constexpr int SCREEN_MARGIN_Y = 80;

// The narrowest the window may be made: half a 1366-pixel laptop screen at 96 dpi (683 pixels) holds
// it with a frame of up to 23 pixels. Every row of the window flows onto further lines down to it.
constexpr int MINIMUM_WIDTH = 660;

int least_height(Platform platform) { return platform == Platform::windows ? 460 : 500; }

// What the window leaves of the work area's height besides its frame: a centred window a margin
// above and below it; on Windows, where it touches the top edge, nothing.
int spare_height(Platform platform) { return platform == Platform::windows ? 0 : SCREEN_MARGIN_Y; }

}  // namespace

WindowSize minimum_window_size(Platform platform, double density) {
    const WindowSize size =
        platform == Platform::windows ? WindowSize{MINIMUM_WIDTH, 460} : WindowSize{MINIMUM_WIDTH, 620};
    return {scale_pixels(size.width, density), scale_pixels(size.height, density)};
}

WindowGeometry compute_window_geometry(Platform platform, int screen_width, int screen_height,
                                       double density) {
    const auto scaled = [density](int pixels) { return scale_pixels(pixels, density); };
    WindowGeometry geometry;
    geometry.width =
        std::min(scaled(TARGET_WIDTH), std::max(scaled(LEAST_WIDTH), screen_width - scaled(SCREEN_MARGIN_X)));
    geometry.height = std::min(scaled(TARGET_HEIGHT), std::max(scaled(least_height(platform)),
                                                               screen_height - scaled(SCREEN_MARGIN_Y)));
    geometry.x = std::max(0, (screen_width - geometry.width) / 2);
    geometry.y = std::max(0, (screen_height - geometry.height) / 2);
    if (platform == Platform::windows) geometry.y = 0;
    return geometry;
}

WindowFit fit_window(Platform platform, const WorkArea& work_area, double density, int content_height,
                     const FrameSize& frame) {
    // The window's own part of the work area: what is left of it around the frame.
    const int frame_width = frame.left + frame.right;
    const int frame_height = frame.top + frame.bottom;
    const WorkArea area{work_area.x, work_area.y, std::max(1, work_area.width - frame_width),
                        std::max(1, work_area.height - frame_height)};
    const WindowGeometry formula = compute_window_geometry(platform, area.width, area.height, density);
    const WindowSize wanted_minimum = minimum_window_size(platform, density);
    // The room a screen offers: the work area less what the window leaves free around it, but at
    // least what the formula gives (which on a small screen is all of it).
    const int room_width = std::max(formula.width, area.width - scale_pixels(SCREEN_MARGIN_X, density));
    const int room_height =
        std::max(formula.height, area.height - scale_pixels(spare_height(platform), density));

    WindowFit fit;
    fit.minimum = {std::min({wanted_minimum.width, room_width, area.width}),
                   std::min({wanted_minimum.height, room_height, area.height})};
    WindowGeometry& geometry = fit.geometry;
    geometry.width = std::min(std::max(formula.width, fit.minimum.width), area.width);
    geometry.height = std::min(
        std::max({formula.height, fit.minimum.height, std::min(content_height, room_height)}), area.height);
    // Placed as the formula places it, moved back into the work area where it grew past it.
    geometry.x = area.x + std::clamp(formula.x, 0, area.width - geometry.width);
    geometry.y = area.y + std::clamp(formula.y, 0, area.height - geometry.height);
    return fit;
}

std::string geometry_text(const WindowGeometry& geometry) {
    return std::to_string(geometry.width) + "x" + std::to_string(geometry.height) + "+" +
           std::to_string(geometry.x) + "+" + std::to_string(geometry.y);
}

int status_wraplength(Platform platform) { return platform == Platform::windows ? 700 : 920; }

}  // namespace trelvane
