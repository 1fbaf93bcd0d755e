/*
 * Checks the options for starting a child process: Windows gets startup information and creation
 * flags, while the other platforms get an empty optional and 0.
 */
#include "engine/child_start_options.h"

#include <gtest/gtest.h>

namespace trelvane {
namespace {

TEST(ChildStartOptionsTest, OnlyWindowsHidesTheWindowAndAsksForNoConsole) {
    struct Case {
        Platform platform;
        std::optional<ChildStartupInfo> startupinfo;
        std::uint32_t creationflags;
    };
    const Case cases[] = {
        {Platform::windows, ChildStartupInfo{.flags = 0x00000001, .show_window = 0}, 0x08000000},
        {Platform::macos, std::nullopt, 0},
        {Platform::other, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_subprocess_startupinfo(c.platform), c.startupinfo) << static_cast<int>(c.platform);
        EXPECT_EQ(get_subprocess_creationflags(c.platform), c.creationflags) << static_cast<int>(c.platform);
    }
    // Without an argument both functions must agree with a call for the current platform, so these
    // lines hold on whichever system runs the test.
    EXPECT_EQ(get_subprocess_startupinfo(), get_subprocess_startupinfo(current_platform()));
    EXPECT_EQ(get_subprocess_creationflags(), get_subprocess_creationflags(current_platform()));
}

}  // namespace
}  // namespace trelvane
