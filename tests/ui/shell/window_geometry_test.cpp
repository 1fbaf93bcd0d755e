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
    const Case cases[] = {
        {Platform::windows, 400, 360}, {Platform::windows, 800, 700}, {Platform::windows, 1000, 700},
        {Platform::other, 400, 420},   {Platform::other, 800, 764},   {Platform::other, 1000, 920},
        {Platform::windows, 1, {}},    {Platform::other, 1, {}},      {Platform::other, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(status_wraplength(c.platform, c.width), c.wrap) << c.width;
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

TEST(WindowGeometryTest, TheFirstWindowFitsTheWorkAreaAndShowsItsContentWhereThereIsRoom) {
    struct Case {
        Platform platform;
        WorkArea area;
        double density;
        int content_height;
        std::string geometry;
        WindowSize minimum;
    };
    const Case cases[] = {
        // Room for the whole content on a tall screen; the minimum size still makes it 900 wide.
        {Platform::other, {0, 0, 1920, 1080}, 1.0, 820, "900x820+535+190", {900, 620}},
        {Platform::other, {0, 0, 1920, 1080}, 1.0, 1200, "900x1000+535+80", {900, 620}},
        {Platform::other, {0, 0, 1920, 1080}, 1.0, 600, "900x700+535+190", {900, 620}},
        // Small screens get a smaller window, and so a smaller minimum size.
        {Platform::other, {0, 0, 1024, 600}, 1.0, 820, "900x520+87+40", {900, 520}},
        {Platform::other, {0, 0, 800, 600}, 1.0, 820, "760x520+20+40", {760, 520}},
        {Platform::other, {0, 0, 640, 480}, 1.0, 820, "640x480+0+0", {640, 480}},
        // On Windows the window touches the top edge: it may take the work area less its frame.
        {Platform::windows, {0, 0, 1024, 600}, 1.0, 820, "850x560+87+0", {700, 460}},
        {Platform::windows, {0, 0, 1280, 800}, 1.0, 753, "850x753+215+0", {700, 460}},
        {Platform::other, {0, 0, 1280, 800}, 1.0, 753, "900x720+215+50", {900, 620}},
        {Platform::windows, {0, 0, 1280, 800}, 1.0, 900, "850x760+215+0", {700, 460}},
        {Platform::windows, {0, 40, 1280, 760}, 1.0, 753, "850x720+215+40", {700, 460}},
        // A panel at the top of the screen: the window is placed in the area below it.
        {Platform::other, {0, 30, 1024, 570}, 1.0, 820, "900x500+87+65", {900, 500}},
        // Sizes scale with the density; a screen too small for them still holds the window.
        {Platform::other, {0, 0, 3840, 2160}, 2.0, 1640, "1800x1640+1070+380", {1800, 1240}},
        {Platform::other, {0, 0, 1920, 1080}, 2.0, 1640, "1800x1000+110+40", {1800, 1000}},
        {Platform::windows, {0, 0, 1920, 1080}, 1.5, 1230, "1275x1020+322+0", {1050, 690}},
        {Platform::windows, {0, 0, 1920, 1200}, 1.5, 1138, "1275x1138+322+0", {1050, 690}},
        {Platform::windows, {0, 0, 2560, 1600}, 2.0, 1473, "1700x1473+430+0", {1400, 920}},
    };
    for (const Case& c : cases) {
        const WindowFit fit = fit_window(c.platform, c.area, c.density, c.content_height);
        EXPECT_EQ(geometry_text(fit.geometry), c.geometry) << c.area.width << "x" << c.area.height;
        EXPECT_EQ(fit.minimum, c.minimum) << c.area.width << "x" << c.area.height;
    }
}

}  // namespace
}  // namespace trelvane
