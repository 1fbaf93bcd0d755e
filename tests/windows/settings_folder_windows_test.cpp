// The settings folder on a real Windows system (Wine): under %APPDATA%, read as wide text.

#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "presets/settings_folder.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;

TEST(SettingsFolderWindowsTest, IsCreatedUnderTheRoamingApplicationData) {
    wchar_t app_data[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", app_data, MAX_PATH), 0u);

    const fs::path folder = get_app_data_directory(Platform::windows);
    EXPECT_EQ(folder, fs::path(app_data) / "Quenzaby" / "Trelvane");
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST(SettingsFolderWindowsTest, AnApplicationDataPathOutsideTheCodePageIsKeptWhole) {
    const fs::path base = fs::temp_directory_path() / L"Zoë 設定 \u0444";
    ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", base.c_str()));
    // The C runtime's copy of the environment is what the program reads.
    ASSERT_EQ(_wputenv_s(L"APPDATA", base.c_str()), 0);

    const fs::path folder = get_app_data_directory(Platform::windows);
    EXPECT_EQ(folder, base / "Quenzaby" / "Trelvane");
    EXPECT_TRUE(fs::is_directory(folder));
    fs::remove_all(base);
}

}  // namespace
}  // namespace trelvane
