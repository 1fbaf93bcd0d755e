#pragma once

// A new file that is to take the place of another in one step. It is created exclusively (never
// over a file that is there), written, forced to the storage device and renamed onto its target;
// until that rename succeeds it is removed on every way out, so a failure leaves the target as it
// was and no stray file beside it. Any thread.

#include <filesystem>
#include <string_view>

#include "os/owned_handle.h"

namespace trelvane {

class TemporaryFile {
public:
#if defined(_WIN32)
    using Native = HANDLE;
#else
    using Native = int;
#endif

    // Read and write for everyone the process's umask allows (POSIX); ignored on Windows.
    static constexpr std::filesystem::perms DEFAULT_PERMISSIONS =
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
        std::filesystem::perms::group_read | std::filesystem::perms::group_write |
        std::filesystem::perms::others_read | std::filesystem::perms::others_write;

    // Creates an empty file at `path`, failing when anything is there. Throws std::system_error
    // (std::errc::file_exists when the name is taken).
    static TemporaryFile create(const std::filesystem::path& path,
                                std::filesystem::perms permissions = DEFAULT_PERMISSIONS);
    // Creates an empty file named `<prefix><random part><suffix>` in `folder`, under the first
    // random name no file has. Throws std::system_error.
    static TemporaryFile create_in(const std::filesystem::path& folder, std::string_view prefix,
                                   std::string_view suffix,
                                   std::filesystem::perms permissions = DEFAULT_PERMISSIONS);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // Removes the file unless it was moved onto its target or kept.
    ~TemporaryFile();

    // Empty once the file was moved, kept or removed.
    const std::filesystem::path& path() const noexcept { return path_; }
    // The open file, for locks and for writes of others; it shares the file's buffers.
    Native native() const noexcept { return file_.get(); }

    // Whether path() still names the file this object holds open: false when the file, or the folder
    // it was in, was removed (and perhaps made again) or its disk went away.
    bool still_named() const noexcept;

    // Appends all of `bytes`. Throws std::system_error.
    void write(std::string_view bytes);
    // Forces the file's data to the storage device. Throws std::system_error.
    void sync();
    // Forces the data to the storage device, renames the file onto `target` in one step
    // (replacing a file there) and forces the folder's entry too, so that a power cut leaves
    // either the old file or the new one. Throws std::system_error with the system's own error;
    // when the rename itself failed, the file is still this object's and is removed with it.
    void move_onto(const std::filesystem::path& target);
    // Closes the file and leaves it where it is: it is final under its own name. Throws
    // std::system_error when closing reports a lost write; the file is removed then.
    void keep();
    // Deletes the file now; a failure is ignored.
    void remove() noexcept;
    // Closes the file without removing it: its name is no longer this object's to remove (a
    // clean-up of another program took it over).
    void abandon() noexcept;

private:
    TemporaryFile(std::filesystem::path path, OwnedFile file);

    std::filesystem::path path_;
    OwnedFile file_;
};

}  // namespace trelvane
