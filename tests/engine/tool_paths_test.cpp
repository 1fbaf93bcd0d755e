/*
 * Checks the paths of the bundled tools, bin/ under a given folder with .exe added on Windows, and
 * that the running program's directory is absolute and holds an entry named engine_tests.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/tool_paths.h"

namespace trelvane {
namespace {

TEST(ToolPathsTest, ToolsLiveInTheBinFolderWithWindowsFileNamesOnWindows) {
    const std::filesystem::path folder = "/opt/Trelvane 2";
    EXPECT_EQ(get_ffmpeg_path(folder, Platform::other), "/opt/Trelvane 2/bin/ffmpeg");
    EXPECT_EQ(get_ffprobe_path(folder, Platform::macos), "/opt/Trelvane 2/bin/ffprobe");
    EXPECT_EQ(get_ffmpeg_path(folder, Platform::windows), "/opt/Trelvane 2/bin/ffmpeg.exe");
    EXPECT_EQ(get_ffprobe_path(folder, Platform::windows), "/opt/Trelvane 2/bin/ffprobe.exe");
}

TEST(ToolPathsTest, ApplicationDirectoryIsTheFolderOfTheRunningProgram) {
    const std::filesystem::path folder = running_application_directory();
    EXPECT_TRUE(folder.is_absolute());
    // Depends on the test binary being built under this name.
    EXPECT_TRUE(std::filesystem::exists(folder / "engine_tests"));
}

}  // namespace
}  // namespace trelvane
