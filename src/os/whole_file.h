#pragma once

// Reading a file whole, with the system's own error. Any thread.

#include <filesystem>
#include <string>
#include <system_error>

namespace trelvane {

// Appends the file's bytes to `bytes`; on failure what was read before it stays there.
std::error_code read_whole_file(const std::filesystem::path& path, std::string& bytes);

}  // namespace trelvane
