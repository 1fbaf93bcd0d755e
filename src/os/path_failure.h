#pragma once

#include <filesystem>
#include <string>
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

// The system's description of `code` as a clause to put after a colon: without the full stop and
// line end that Windows puts after its texts ("Permission denied").
std::string system_message(const std::error_code& code);

// A path as UTF-8 text, for a message.
std::string path_text(const std::filesystem::path& path);

}  // namespace trelvane
