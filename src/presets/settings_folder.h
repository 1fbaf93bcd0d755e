#pragma once

// The per-user settings folder, which holds the preset file.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/platform.h"

namespace trelvane {

inline constexpr std::string_view PRESET_FILE_NAME = "presets.json";

// Reads one environment variable; absent when it is unset.
using EnvironmentLookup = std::function<std::optional<std::filesystem::path>(const char* name)>;

// The settings folder for a platform: under APPDATA on Windows, Application Support on macOS, and
// XDG_CONFIG_HOME or ~/.config elsewhere, then Quenzaby/Trelvane. An empty variable counts as unset.
std::filesystem::path settings_folder_path(Platform platform, const EnvironmentLookup& environment,
                                           const std::filesystem::path& home);

// This user's home folder.
std::filesystem::path user_home_folder();

// Chooses the settings folder from this process's environment and creates it with any missing
// parents. Throws std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path get_app_data_directory(Platform platform);

struct PresetFileLocation {
    std::filesystem::path preset_file;
    // Why the settings folder could not be created, as the user is told it; empty when it exists.
    std::string problem;
};

// The preset file in the settings folder, which is created now. When that fails the path is given
// all the same: every save of a preset creates the folder again, so a folder that can be created
// later (a full disk emptied, a drive mounted) ends the trouble.
PresetFileLocation prepare_preset_file(Platform platform);

}  // namespace trelvane
