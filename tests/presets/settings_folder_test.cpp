/*
 * Checks where the settings folder lies on each platform and how it comes into being on disk. The
 * path test passes in the platform, a lookup and a home folder, so the real environment plays no
 * part. The disk test changes XDG_CONFIG_HOME for the whole process and runs as one sequence:
 * create the folder, block it with a file, clear the obstacle, then save and load presets.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "presets/preset_file.h"
#include "presets/settings_folder.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;

// The lookup holds its own copy of the map, so it stays valid after the argument is gone. A
// missing name gives an empty optional, but a variable set to "" gives an empty path, and the code
// under test must handle both.
EnvironmentLookup environment(std::map<std::string, std::string> variables) {
    return [variables](const char* name) -> std::optional<fs::path> {
        auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return fs::path(found->second);
    };
}

TEST(SettingsFolderTest, FolderDependsOnThePlatformAndItsVariables) {
    const fs::path home = "/home/ann";
    struct Case {
        Platform platform;
        std::map<std::string, std::string> variables;
        fs::path folder;
    };
    // An XDG_CONFIG_HOME that is empty or relative, such as "relcfg", is ignored in favour of
    // .config under home. Each platform also ignores the variable belonging to another.
    const Case cases[] = {
        {Platform::other, {}, "/home/ann/.config/Quenzaby/Trelvane"},
        {Platform::other, {{"XDG_CONFIG_HOME", "/cfg"}}, "/cfg/Quenzaby/Trelvane"},
        {Platform::other, {{"XDG_CONFIG_HOME", ""}}, "/home/ann/.config/Quenzaby/Trelvane"},
        {Platform::other, {{"XDG_CONFIG_HOME", "relcfg"}}, "/home/ann/.config/Quenzaby/Trelvane"},
        {Platform::other, {{"XDG_CONFIG_HOME", "./cfg"}}, "/home/ann/.config/Quenzaby/Trelvane"},
        {Platform::other, {{"APPDATA", "/appdata"}}, "/home/ann/.config/Quenzaby/Trelvane"},
        {Platform::macos,
         {{"XDG_CONFIG_HOME", "/cfg"}},
         "/home/ann/Library/Application Support/Quenzaby/Trelvane"},
        {Platform::windows, {{"APPDATA", "/appdata"}}, "/appdata/Quenzaby/Trelvane"},
        {Platform::windows, {{"APPDATA", ""}}, "/home/ann/Quenzaby/Trelvane"},
        {Platform::windows, {}, "/home/ann/Quenzaby/Trelvane"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settings_folder_path(c.platform, environment(c.variables), home), c.folder) << c.folder;
    }
}

TEST(SettingsFolderTest, CreatesTheFolderWithItsParents) {
    // The process id keeps simultaneous runs apart, and the removal clears what an earlier run
    // with the same id may have left.
    const fs::path base = fs::temp_directory_path() / ("trelvane-settings-" + std::to_string(::getpid()));
    fs::remove_all(base);
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // The value is copied before setenv, which may invalidate the pointer from getenv. Afterwards
    // the pointer serves only to tell an unset variable from an empty one.
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (base / "deep" / "config").c_str(), 1);

    const fs::path folder = get_app_data_directory(Platform::other);
    EXPECT_EQ(folder, base / "deep" / "config" / "Quenzaby" / "Trelvane");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(get_app_data_directory(Platform::other), folder);  // an existing folder is fine

    // A file where a folder should be cannot become the settings folder.
    fs::remove_all(base / "deep" / "config");
    // The temporary stream closes at the end of this statement, so the file is in place before the
    // next call tries to create a folder there.
    std::ofstream(base / "deep" / "config").put('x');
    EXPECT_THROW(get_app_data_directory(Platform::other), fs::filesystem_error);

    // The preset file is named all the same, and a save once the obstacle is gone creates the folder.
    const PresetFileLocation location = prepare_preset_file(Platform::other);
    EXPECT_EQ(location.preset_file, base / "deep" / "config" / "Quenzaby" / "Trelvane" / "presets.json");
    EXPECT_TRUE(location.problem.starts_with("The settings folder could not be created:\n\n"))
        << location.problem;
    EXPECT_TRUE(location.problem.ends_with("\n\nTrelvane will try again when a preset is saved."))
        << location.problem;
    fs::remove(base / "deep" / "config");
    PresetMap presets;
    presets.insert_or_assign("Later", AudioOptions{});
    save_presets(location.preset_file, presets, Platform::other);
    EXPECT_EQ(load_presets(location.preset_file), presets);
    EXPECT_EQ(prepare_preset_file(Platform::other).problem, "");

    if (saved) {
        ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(base);
}

}  // namespace
}  // namespace trelvane
