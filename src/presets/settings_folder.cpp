/*
 * Finds the per-platform folder for the program's settings and creates it. settings_folder_path
 * only computes, from a lookup function and a home folder passed in, and does not touch the disk.
 * get_app_data_directory and prepare_preset_file both feed it the real environment and
 * user_home_folder, then create the folder; the first lets a failure throw, the second turns it
 * into a message beside the path.
 */
#include "presets/settings_folder.h"

#include <cstdlib>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace trelvane {
namespace {

// An unset variable is absent, while one set to nothing gives an empty path; non_empty treats the
// two alike where that matters.
std::optional<std::filesystem::path> environment_variable(const char* name) {
#if defined(_WIN32)
    // Each char is widened by itself, which suits ASCII names only. The wide lookup keeps
    // characters the narrow code page cannot hold.
    std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wide_name.c_str());
#else
    const char* value = std::getenv(name);
#endif
    if (value == nullptr) return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> non_empty(std::optional<std::filesystem::path> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The XDG base directory rules ignore a relative value: it would name a different folder for every
// folder the program is started from.
std::optional<std::filesystem::path> absolute_only(std::optional<std::filesystem::path> value) {
    // An empty value fails this test too, so non_empty is not needed before it.
    if (value && !value->generic_string().starts_with('/')) return std::nullopt;
    return value;
}

}  // namespace

std::filesystem::path settings_folder_path(Platform platform, const EnvironmentLookup& environment,
                                           const std::filesystem::path& home) {
    std::filesystem::path base;
    switch (platform) {
        case Platform::windows:
            base = non_empty(environment("APPDATA")).value_or(home);
            break;
        case Platform::macos:
            base = home / "Library" / "Application Support";
            break;
        case Platform::other:
            // With "/srv/cfg" the base is that folder; with "cfg", or nothing set, it is .config
            // under the home folder.
            base = absolute_only(environment("XDG_CONFIG_HOME")).value_or(home / ".config");
            break;
    }
    return base / "Quenzaby" / "Trelvane";
}

std::filesystem::path user_home_folder() {
#if defined(_WIN32)
    if (auto profile = non_empty(environment_variable("USERPROFILE"))) return *profile;
    auto drive = environment_variable("HOMEDRIVE");
    auto path = environment_variable("HOMEPATH");
    // The second path starts at a root but names no drive, so "C:" and "\Users\ann" join to
    // "C:\Users\ann".
    if (drive && path) return *drive / *path;
    return {};
#else
    if (auto home = non_empty(environment_variable("HOME"))) return *home;
    // getpwuid returns null when the user has no entry. Its record is shared static storage, so
    // the folder is copied into the returned path at once.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return {};
#endif
}

std::filesystem::path get_app_data_directory(Platform platform) {
    std::filesystem::path folder = settings_folder_path(platform, environment_variable, user_home_folder());
    // An existing folder is no error; a real failure throws filesystem_error.
    std::filesystem::create_directories(folder);
    return folder;
}

PresetFileLocation prepare_preset_file(Platform platform) {
    const std::filesystem::path folder =
        settings_folder_path(platform, environment_variable, user_home_folder());
    // The path is returned in both cases, so a caller can still attempt a save later; an empty
    // second value means the folder is there.
    try {
        std::filesystem::create_directories(folder);
        return {folder / PRESET_FILE_NAME, {}};
    } catch (const std::filesystem::filesystem_error& error) {
        return {folder / PRESET_FILE_NAME, "The settings folder could not be created:\n\n" +
                                               error.path1().string() + "\n\n" + error.code().message() +
                                               "\n\nTrelvane will try again when a preset is saved."};
    }
}

}  // namespace trelvane
