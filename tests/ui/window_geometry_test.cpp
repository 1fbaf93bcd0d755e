/*
 * Checks the pure size calculations behind the main window with tables of screens and widths: its
 * first geometry, its minimum size and the wrap length of the status text, each depending on the
 * platform.
 */
#include <gtest/gtest.h>

#include "ui/window_geometry.h"

namespace trelvane {
namespace {

TEST(WindowGeometryTest, FitsTheScreenCentredAndOnWindowsAtTheTopEdge) {
    struct Case {
        Platform platform;
        int screen_width;
        int screen_height;
        std::string geometry;
    };
    // The height is at most 700 and leaves 80 pixels of the screen free: 768 gives 688. Windows
    // does not go below 460, so 500 gives 460, not 420. The left edge is (1366 - 850) / 2 = 258,
    // and never negative: 700 on a 640 screen starts at 0.
    const Case cases[] = {
        {Platform::windows, 1920, 1080, "850x700+535+0"}, {Platform::windows, 1366, 768, "850x688+258+0"},
        {Platform::windows, 1024, 600, "850x520+87+0"},   {Platform::windows, 700, 500, "700x460+0+0"},
        {Platform::other, 1920, 1080, "850x700+535+190"}, {Platform::other, 1280, 720, "850x640+215+40"},
        {Platform::other, 640, 480, "700x500+0+0"},       {Platform::macos, 1280, 720, "850x640+215+40"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(geometry_text(compute_window_geometry(c.platform, c.screen_width, c.screen_height)),
                  c.geometry)
            << c.screen_width << "x" << c.screen_height;
    }
}

TEST(WindowGeometryTest, MinimumSizeIsSmallerOnWindows) {
    EXPECT_EQ(minimum_window_size(Platform::windows).width, 700);
    EXPECT_EQ(minimum_window_size(Platform::windows).height, 460);
    for (Platform platform : {Platform::macos, Platform::other}) {
        EXPECT_EQ(minimum_window_size(platform).width, 900);
        EXPECT_EQ(minimum_window_size(platform).height, 620);
    }
}

TEST(WindowGeometryTest, StatusWrapLengthFollowsTheWidthWithinLimits) {
    struct Case {
        Platform platform;
        int width;
        std::optional<int> wrap;
    };
    // For Platform::other, 800 gives 800 - 36 = 764, while 400 is raised to 420 and 1000 held at
    // 920. Tk reports a width of 1 before layout, which gives no wrap length.
    const Case cases[] = {
        {Platform::windows, 400, 360}, {Platform::windows, 800, 700}, {Platform::windows, 1000, 700},
        {Platform::other, 400, 420},   {Platform::other, 800, 764},   {Platform::other, 1000, 920},
        {Platform::windows, 1, {}},    {Platform::other, 1, {}},      {Platform::other, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(status_wraplength(c.platform, c.width), c.wrap) << c.width;
}

}  // namespace
}  // namespace trelvane
