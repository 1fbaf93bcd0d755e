#pragma once

// Where the program finds the FFmpeg tools: the "bin" folder inside the application directory,
// the folder of the running executable. Paths are formed without looking at the disk; a missing
// program shows up when it is started.

#include <filesystem>

#include "model/platform.h"

namespace trelvane {

// The folder that holds the running executable, as an absolute path. Any thread.
std::filesystem::path running_application_directory();

std::filesystem::path get_ffmpeg_path(const std::filesystem::path& application_directory, Platform platform);
std::filesystem::path get_ffprobe_path(const std::filesystem::path& application_directory, Platform platform);

}  // namespace trelvane
