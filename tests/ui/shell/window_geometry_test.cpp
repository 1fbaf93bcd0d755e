#include <gtest/gtest.h>

#include "ui/common/display_density.h"
#include "ui/shell/window_geometry.h"

namespace trelvane {
namespace {

TEST(WindowGeometryTest, FitsTheScreenCentredAndOnWindowsAtTheTopEdge) {
    struct Case {
        Platform platform;
        int screen_width;
        int screen_height;
        std::string geometry;
    };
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

TEST(WindowGeometryTest, MinimumWidthLetsTheWindowTakeHalfALaptopScreen) {
    // 660 pixels leave 23 of the 683 of half a 1366-pixel screen to the frame; the least heights
    // are the design's.
    EXPECT_EQ(minimum_window_size(Platform::windows), (WindowSize{660, 460}));
    for (Platform platform : {Platform::macos, Platform::other})
        EXPECT_EQ(minimum_window_size(platform), (WindowSize{660, 620}));
    EXPECT_EQ(minimum_window_size(Platform::other, 1.5), (WindowSize{990, 930}));
    EXPECT_EQ(status_wraplength(Platform::windows), 700);
    EXPECT_EQ(status_wraplength(Platform::other), 920);
}

TEST(WindowGeometryTest, DensityComesFromTheNearestWholeDpi) {
    struct Case {
        double tk_scaling;
        double density;
    };
    // Tk's scaling on screens of 96, 144 and 192 dpi whose size is given in whole millimetres.
    const Case cases[] = {{1.3320222877745, 1.0}, {96.0 / 72, 1.0}, {1.99558, 1.5},
                          {2.6666, 2.0},          {0.0, 1.0},       {-1.0, 1.0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(display_density(c.tk_scaling), c.density) << c.tk_scaling;
    EXPECT_EQ(scale_pixels(920, 1.0), 920);
    EXPECT_EQ(scale_pixels(5, 1.5), 8);
    EXPECT_EQ(scale_pixels(1, 0.4), 1);
    EXPECT_EQ(scale_pixels(0, 2.0), 0);
}

TEST(WindowGeometryTest, TheFirstWindowAndItsFrameFitTheWorkAreaAndShowTheContentWhereThereIsRoom) {
    struct Case {
        Platform platform;
        WorkArea area;
        double density;
        int content_height;
        FrameSize frame;
        std::string geometry;
        WindowSize minimum;
    };
    // Frames as Windows 10 draws them at 96 and 144 dpi, and as a window manager of X11 does.
    const FrameSize windows_96{8, 8, 31, 8};
    const FrameSize windows_144{11, 11, 45, 11};
    const FrameSize openbox_144{4, 4, 30, 4};
    const Case cases[] = {
        // Room for the whole content on a tall screen.
        {Platform::other, {0, 0, 1920, 1080}, 1.0, 820, {}, "850x820+535+190", {660, 620}},
        {Platform::other, {0, 0, 1920, 1080}, 1.0, 1200, {}, "850x1000+535+80", {660, 620}},
        {Platform::other, {0, 0, 1920, 1080}, 1.0, 600, {}, "850x700+535+190", {660, 620}},
        // Small screens get a smaller window, and so a smaller minimum size.
        {Platform::other, {0, 0, 1024, 600}, 1.0, 820, {}, "850x520+87+40", {660, 520}},
        {Platform::other, {0, 0, 800, 600}, 1.0, 820, {}, "760x520+20+40", {660, 520}},
        {Platform::other, {0, 0, 640, 480}, 1.0, 820, {}, "640x480+0+0", {640, 480}},
        // On Windows the window touches the top edge: it may take the work area less its frame.
        {Platform::windows, {0, 0, 1024, 600}, 1.0, 820, windows_96, "850x561+79+0", {660, 460}},
        {Platform::windows, {0, 0, 1280, 800}, 1.0, 753, windows_96, "850x753+207+0", {660, 460}},
        {Platform::other, {0, 0, 1280, 800}, 1.0, 753, {}, "850x720+215+50", {660, 620}},
        {Platform::windows, {0, 0, 1280, 800}, 1.0, 900, windows_96, "850x761+207+0", {660, 460}},
        {Platform::windows, {0, 40, 1280, 760}, 1.0, 753, {}, "850x753+215+40", {660, 460}},
        // A panel at the top of the screen: the window is placed in the area below it.
        {Platform::other, {0, 30, 1024, 570}, 1.0, 820, {}, "850x500+87+65", {660, 500}},
        // Sizes scale with the density; a screen too small for them still holds the window.
        {Platform::other, {0, 0, 3840, 2160}, 2.0, 1640, {}, "1700x1640+1070+380", {1320, 1240}},
        {Platform::other, {0, 0, 1920, 1080}, 2.0, 1640, {}, "1700x1000+110+40", {1320, 1000}},
        {Platform::windows, {0, 0, 1920, 1080}, 1.5, 1230, windows_144, "1275x1024+311+0", {990, 690}},
        {Platform::windows, {0, 0, 1920, 1200}, 1.5, 1138, {}, "1275x1138+322+0", {990, 690}},
        {Platform::windows, {0, 0, 2560, 1600}, 2.0, 1473, {}, "1700x1473+430+0", {1320, 920}},
        // A laptop at 144 dpi: with its frame the window and its minimum size fit the screen's
        // height exactly, so that it also fits maximized.
        {Platform::other, {0, 0, 1366, 768}, 1.5, 1300, openbox_144, "1275x734+41+0", {990, 734}},
    };
    for (const Case& c : cases) {
        const WindowFit fit = fit_window(c.platform, c.area, c.density, c.content_height, c.frame);
        EXPECT_EQ(geometry_text(fit.geometry), c.geometry) << c.area.width << "x" << c.area.height;
        EXPECT_EQ(fit.minimum, c.minimum) << c.area.width << "x" << c.area.height;
        // The frame lies inside the work area, and so does a window of the minimum size.
        EXPECT_GE(fit.geometry.x, c.area.x);
        EXPECT_GE(fit.geometry.y, c.area.y);
        EXPECT_LE(fit.geometry.x + fit.geometry.width + c.frame.left + c.frame.right,
                  c.area.x + c.area.width);
        EXPECT_LE(fit.geometry.y + fit.geometry.height + c.frame.top + c.frame.bottom,
                  c.area.y + c.area.height);
        EXPECT_LE(fit.minimum.height + c.frame.top + c.frame.bottom, c.area.height);
    }
}

}  // namespace
}  // namespace trelvane
