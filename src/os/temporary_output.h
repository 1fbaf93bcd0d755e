#pragma once

// The hidden files beside the output: the claim on the output's name, and the file into which
// FFmpeg writes with its one move onto the MP3.
//
// While a conversion runs, its worker holds a lock on each (flock on Linux and macOS, a byte range
// lock far past any data on Windows). A file with such a name that nobody holds is left over from
// a conversion that never finished (the program was killed, the machine lost power); a later
// conversion into the same folder removes it. A file another running program holds is left alone.

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "os/owned_handle.h"
#include "os/temporary_file.h"

namespace trelvane {

inline constexpr std::string_view TEMPORARY_OUTPUT_PREFIX = ".mp3_conversion_";
inline constexpr std::string_view TEMPORARY_OUTPUT_SUFFIX = ".mp3";
inline constexpr std::string_view OUTPUT_CLAIM_PREFIX = ".mp3_claim_";
inline constexpr std::string_view OUTPUT_CLAIM_SUFFIX = ".lock";

// The right to decide about one output file and to write it: whether it exists, whether it may be
// replaced, and the rename onto it. Conversions that would write the same file, in this program or
// in another, take turns by it, so none replaces the MP3 of another without its own question. It
// is a lock on a hidden file beside the output, named after the output; the file is removed when
// the claim ends. Any thread.
class OutputClaim {
public:
    // Claims the output file `name_key` names in `folder`; absent while another conversion holds
    // the claim. `name_key` stands for the output's name as the folder's file system compares
    // names (folded where letter case does not count). Throws std::system_error when the claim
    // file cannot be made.
    static std::optional<OutputClaim> try_take(const std::filesystem::path& folder,
                                               std::string_view name_key);

    OutputClaim(OutputClaim&& other) noexcept
        : path_(std::exchange(other.path_, {})), file_(std::move(other.file_)) {}
    OutputClaim& operator=(OutputClaim&&) = delete;
    OutputClaim(const OutputClaim&) = delete;
    // Removes the claim file, then releases the lock.
    ~OutputClaim();

    const std::filesystem::path& path() const { return path_; }

private:
    OutputClaim(std::filesystem::path path, OwnedFile file)
        : path_(std::move(path)), file_(std::move(file)) {}

    std::filesystem::path path_;
    OwnedFile file_;
};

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
    // Whether path() still names this file: false when it, or its folder, was removed meanwhile.
    bool still_named() const noexcept { return file_.still_named(); }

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

// True for the names OutputClaim gives.
bool is_output_claim_name(const std::filesystem::path& name);

// Removes every temporary output file and every claim file in `folder` that no running conversion
// holds. Failures are ignored: a file that cannot be removed now is tried again by a later
// conversion.
void remove_abandoned_temporary_outputs(const std::filesystem::path& folder) noexcept;

}  // namespace trelvane
