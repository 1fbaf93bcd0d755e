/*
 * Creates a file under a name that must be free, and then moves it onto a target, leaves it under
 * its own name or deletes it. path_ and file_ hold the whole state: a non-empty path_ means the
 * name is still this object's to delete, so a successful move_onto() or keep() clears it and the
 * destructor's remove() finds nothing to do. System errors are fetched through last_error(), which
 * has to run before another system call can overwrite them.
 */
#include "os/temporary_file.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "os/path_failure.h"

namespace trelvane {
namespace {

constexpr std::string_view NAME_CHARACTERS = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr int RANDOM_PART_LENGTH = 8;

std::filesystem::path random_name_in(const std::filesystem::path& folder, std::string_view prefix,
                                     std::string_view suffix) {
    // One generator per thread, seeded on first use, so concurrent calls share no state and need
    // no lock.
    thread_local std::mt19937 random(std::random_device{}());
    // Both bounds are inclusive, hence the minus one: 37 characters give indexes 0 to 36.
    std::uniform_int_distribution<std::size_t> pick(0, NAME_CHARACTERS.size() - 1);
    std::string name(prefix);
    for (int i = 0; i < RANDOM_PART_LENGTH; ++i) name += NAME_CHARACTERS[pick(random)];
    name += suffix;
    return folder / name;
}

#if defined(_WIN32)
std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Shared for reading, writing and deleting: FFmpeg opens the file by name while it is held, and
// it is renamed while still open.
Handle create_new(const std::filesystem::path& path, std::filesystem::perms) {
    return Handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool name_taken() { return GetLastError() == ERROR_FILE_EXISTS; }
#else
std::error_code last_error() { return {errno, std::generic_category()}; }

FileDescriptor create_new(const std::filesystem::path& path, std::filesystem::perms permissions) {
    // O_EXCL together with O_CREAT makes the call fail with EEXIST when the name exists, even as a
    // symbolic link, instead of opening what is there.
    return FileDescriptor(
        ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, static_cast<mode_t>(permissions)));
}

bool name_taken() { return errno == EEXIST; }

// A rename changes the folder, not the file's data, so the folder itself has to be synced for the
// new name to survive a power cut.
void sync_folder(const std::filesystem::path& folder) {
    const FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptor) throw path_failure(last_error(), "cannot open the folder", folder);
    if (::fsync(descriptor.get()) != 0) throw path_failure(last_error(), "cannot sync the folder", folder);
}
#endif

}  // namespace

TemporaryFile TemporaryFile::create(const std::filesystem::path& path, std::filesystem::perms permissions) {
    OwnedFile file = create_new(path, permissions);
    if (!file) throw path_failure(last_error(), "cannot create", path);
    return TemporaryFile(path, std::move(file));
}

TemporaryFile TemporaryFile::create_in(const std::filesystem::path& folder, std::string_view prefix,
                                       std::string_view suffix, std::filesystem::perms permissions) {
    while (true) {
        std::filesystem::path candidate = random_name_in(folder, prefix, suffix);
        OwnedFile file = create_new(candidate, permissions);
        if (file) return TemporaryFile(std::move(candidate), std::move(file));
        // Only a taken name is worth another try. Other errors, such as a missing folder, would
        // come back under each new name and keep the loop running.
        if (!name_taken()) throw path_failure(last_error(), "cannot create a file in", folder);
    }
}

TemporaryFile::TemporaryFile(std::filesystem::path path, OwnedFile file)
    : path_(std::move(path)), file_(std::move(file)) {}

// A moved-from path has an unspecified value, so exchange() empties it explicitly; otherwise the
// destructor of `other` could delete the file that now belongs here.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), file_(std::move(other.file_)) {}

TemporaryFile::~TemporaryFile() { remove(); }

bool TemporaryFile::still_named() const noexcept {
    if (path_.empty() || !file_) return false;
#if defined(_WIN32)
    BY_HANDLE_FILE_INFORMATION held{};
    BY_HANDLE_FILE_INFORMATION named{};
    // Access 0 asks for the file's attributes only, not for its data.
    const Handle by_name(CreateFileW(path_.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return by_name && GetFileInformationByHandle(file_.get(), &held) &&
           GetFileInformationByHandle(by_name.get(), &named) &&
           held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
           held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
#else
    struct stat held {};
    struct stat named {};
    // Device and inode number together identify a file. The held inode cannot be reused while it
    // is open, so a new file under the same name compares as different.
    return ::fstat(file_.get(), &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
#endif
}

void TemporaryFile::write(std::string_view bytes) {
#if defined(_WIN32)
    while (!bytes.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so large input goes out in pieces of at most 1 GiB: 2.5
        // GiB needs at least three calls.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
        if (!WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr))
            throw path_failure(last_error(), "cannot write", path_);
        bytes.remove_prefix(written);
    }
#else
    while (!bytes.empty()) {
        // A call may take only part of the bytes; the loop sends the rest. After EINTR nothing was
        // written, and the same bytes are tried again.
        const ssize_t count = ::write(file_.get(), bytes.data(), bytes.size());
        if (count > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
        } else if (count == 0) {
            // A count of zero sets no errno, so an error code is supplied here; going on could
            // loop forever.
            throw path_failure(std::make_error_code(std::errc::io_error), "cannot write", path_);
        } else if (errno != EINTR) {
            throw path_failure(last_error(), "cannot write", path_);
        }
    }
#endif
}

void TemporaryFile::sync() {
#if defined(_WIN32)
    if (!FlushFileBuffers(file_.get())) throw path_failure(last_error(), "cannot sync", path_);
#else
    if (::fsync(file_.get()) != 0) throw path_failure(last_error(), "cannot sync", path_);
#endif
}

void TemporaryFile::move_onto(const std::filesystem::path& target) {
    // The data must reach the device before the rename, or a power cut could leave the target's
    // name on a file with incomplete contents.
    sync();
#if defined(_WIN32)
    // Called directly so that the error is the system's own (the standard library turns most of
    // them into a general input/output error).
    if (!MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw rename_failure(last_error(), path_, target);
    }
    path_.clear();
    file_.reset();
#else
    if (::rename(path_.c_str(), target.c_str()) != 0) throw rename_failure(last_error(), path_, target);
    // A lock held on the file goes with it, which has its final name now.
    path_.clear();
    file_.reset();
    // path_ is already empty, so a failure thrown from here leaves the new file in place under
    // `target`. A bare file name has an empty parent, which cannot be opened, so "." stands in for
    // it.
    sync_folder(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
#endif
}

void TemporaryFile::keep() {
#if defined(_WIN32)
    const bool closed = CloseHandle(file_.release()) != 0;
#else
    // A failed close can mean that written data was lost; it is not retried, since the
    // descriptor is released either way.
    const bool closed = ::close(file_.release()) == 0;
#endif
    if (!closed) {
        // Both are saved before remove(), which clears path_ and may overwrite the system's last
        // error.
        const std::error_code error = last_error();
        const std::filesystem::path closed_path = path_;
        remove();
        throw path_failure(error, "cannot close", closed_path);
    }
    path_.clear();
}

void TemporaryFile::remove() noexcept {
    // Closed first: Windows removes a file only once every handle without delete sharing is gone.
    file_.reset();
    if (path_.empty()) return;
    std::error_code ignored;
    // The overload with an error code does not throw, as this noexcept method and the destructor
    // need.
    std::filesystem::remove(path_, ignored);
    path_.clear();
}

void TemporaryFile::abandon() noexcept {
    file_.reset();
    path_.clear();
}

}  // namespace trelvane
