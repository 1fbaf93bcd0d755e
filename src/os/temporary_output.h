#pragma once

// The hidden file beside the output into which FFmpeg writes, and its one move onto the MP3.
//
// While a conversion runs, its worker holds a lock on the file (flock on Linux and macOS, a byte
// range lock far past any data on Windows). A file with that name that nobody holds is left over
// from a conversion that never finished (the program was killed, the machine lost power); a later
// conversion into the same folder removes it. A file another running program holds is left alone.

#include <filesystem>
#include <string_view>
#include <utility>

#include "os/temporary_file.h"

namespace trelvane {

inline constexpr std::string_view TEMPORARY_OUTPUT_PREFIX = ".mp3_conversion_";
inline constexpr std::string_view TEMPORARY_OUTPUT_SUFFIX = ".mp3";

class TemporaryOutput {
public:
    // Creates an empty, locked file under a fresh random name in `folder`. Throws
    // std::system_error when it cannot.
    static TemporaryOutput reserve(const std::filesystem::path& folder);

    TemporaryOutput(TemporaryOutput&& other) noexcept = default;
    TemporaryOutput& operator=(TemporaryOutput&&) = delete;
    TemporaryOutput(const TemporaryOutput&) = delete;
    // Removes the file unless it was moved onto the output, and releases the lock.
    ~TemporaryOutput() = default;

    // Empty once the file was moved or removed.
    const std::filesystem::path& path() const { return file_.path(); }

    // Forces the file's data to the storage device, renames it onto `target` in one step
    // (replacing a file there) and forces the folder's entry too, so that a power cut leaves either
    // the old file or the new one. Throws std::system_error with the system's own error.
    void move_onto(const std::filesystem::path& target) { file_.move_onto(target); }
    // Deletes the file; a failure is ignored.
    void remove() noexcept { file_.remove(); }

private:
    explicit TemporaryOutput(TemporaryFile file) : file_(std::move(file)) {}

    TemporaryFile file_;
};

// True for the names TemporaryOutput gives.
bool is_temporary_output_name(const std::filesystem::path& name);

// Removes every temporary output file in `folder` that no running conversion holds. Failures are
// ignored: a file that cannot be removed now is tried again by a later conversion.
void remove_abandoned_temporary_outputs(const std::filesystem::path& folder) noexcept;

}  // namespace trelvane
