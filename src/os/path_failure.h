#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace trelvane {

// A failure that names what was done to which path, then the system's message, as in
// "cannot create /music/.mp3_conversion_x.mp3: Permission denied".
std::system_error path_failure(std::error_code code, std::string_view operation,
                               const std::filesystem::path& path);

// A failed rename, naming both files; by their names alone when they lie in one folder, as in
// "cannot rename .mp3_conversion_x.mp3 to song.mp3: Permission denied".
std::system_error rename_failure(std::error_code code, const std::filesystem::path& from,
                                 const std::filesystem::path& to);

}  // namespace trelvane
