/*
 * Keeps a conversion's unfinished output in a file with a random name and an exclusive lock, from
 * its creation until it is moved onto its final name or removed. The lock tells a file in use from
 * an abandoned one: the clean-up deletes only matching files that it can lock itself. reserve()
 * comes first, then either move_onto() or remove(); both leave the object without path or handle
 * once they succeed. An object destroyed without either gives up its lock but leaves the file on
 * disk, where a later clean-up can take it.
 */
#include "engine/temporary_output.h"

#include <random>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace trelvane {
namespace {

// 37 characters in 8 places give about 3.5 million million names, so a clash is rare. With lower
// case only, no two names differ merely in case, which some file systems ignore.
constexpr std::string_view NAME_CHARACTERS = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr int RANDOM_PART_LENGTH = 8;
// No open file has this value: POSIX descriptors are never negative, and -1 is
// INVALID_HANDLE_VALUE on Windows.
constexpr std::intptr_t NO_HANDLE = -1;

// Only proposes a name; whether it is free is settled by the exclusive creation in reserve(). The
// generator is per thread, so concurrent calls need no lock.
std::filesystem::path random_temporary_path(const std::filesystem::path& folder) {
    thread_local std::mt19937 random(std::random_device{}());
    // Both bounds are inclusive, hence the -1: indexes run from 0 to 36.
    std::uniform_int_distribution<std::size_t> pick(0, NAME_CHARACTERS.size() - 1);
    std::string name(TEMPORARY_OUTPUT_PREFIX);
    for (int i = 0; i < RANDOM_PART_LENGTH; ++i) name += NAME_CHARACTERS[pick(random)];
    name += TEMPORARY_OUTPUT_SUFFIX;
    return folder / name;
}

#if defined(_WIN32)
// The locked range lies far past the end of any MP3, so FFmpeg's own reads and writes never meet it.
constexpr DWORD LOCK_OFFSET_HIGH = 0x40000000;

// Must be called before any other system call, which could overwrite the stored error.
std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Sharing everything lets FFmpeg open the file by name, and lets it be renamed or deleted, while
// this handle stays open.
HANDLE open_shared(const std::filesystem::path& path, DWORD disposition) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool lock(HANDLE handle) {
    // The high half 0x40000000 with a low half of 0 puts the single locked byte at offset 2^62.
    OVERLAPPED where{};
    where.OffsetHigh = LOCK_OFFSET_HIGH;
    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0;
}

void close_handle(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }
#else
std::error_code last_error() { return {errno, std::generic_category()}; }

// Fails at once when another open of the same file holds the lock, even one in this process,
// because flock belongs to the open file and not to the process.
bool lock(int descriptor) { return ::flock(descriptor, LOCK_EX | LOCK_NB) == 0; }

// True while `path` still names the file open as `descriptor`: a clean-up running in another
// program may have removed it between its creation and its lock.
bool still_named(int descriptor, const std::filesystem::path& path) {
    // Device and inode are compared together, since an inode number is unique only within its
    // device.
    struct stat open_file {};
    struct stat named_file {};
    return ::fstat(descriptor, &open_file) == 0 && ::stat(path.c_str(), &named_file) == 0 &&
           open_file.st_dev == named_file.st_dev && open_file.st_ino == named_file.st_ino;
}

void close_handle(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

// A rename is recorded in the folder, so syncing the file alone would not make its new name
// survive a power loss.
void sync_folder(const std::filesystem::path& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) throw std::system_error(last_error());
    const int result = ::fsync(descriptor);
    // The error is taken before close(), which may change errno.
    const std::error_code error = result == 0 ? std::error_code{} : last_error();
    ::close(descriptor);
    if (error) throw std::system_error(error);
}
#endif

}  // namespace

// Tries new names until one is both created and locked. Errors other than a name already taken end
// the loop with an exception, except that on POSIX a failed lock also leads to another name.
TemporaryOutput TemporaryOutput::reserve(const std::filesystem::path& folder) {
    while (true) {
        std::filesystem::path candidate = random_temporary_path(folder);
#if defined(_WIN32)
        HANDLE handle = open_shared(candidate, CREATE_NEW);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            throw std::system_error(last_error());
        }
        if (!lock(handle)) {
            const std::error_code error = last_error();
            CloseHandle(handle);
            // Allowed while other handles are open because the file was opened with delete
            // sharing; no empty file stays behind when the lock fails.
            DeleteFileW(candidate.c_str());
            throw std::system_error(error);
        }
        return TemporaryOutput(std::move(candidate), reinterpret_cast<std::intptr_t>(handle));
#else
        // O_EXCL makes check and creation one step. O_CLOEXEC keeps the descriptor out of programs
        // started later, which would otherwise hold the lock on after this one closes it.
        const int descriptor = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
        if (descriptor < 0) {
            if (errno == EEXIST) continue;
            throw std::system_error(last_error());
        }
        // Between open() and the lock a clean-up may have locked the new file or already unlinked
        // it. Either way the name is given up to it.
        if (!lock(descriptor) || !still_named(descriptor, candidate)) {
            ::close(descriptor);
            continue;
        }
        return TemporaryOutput(std::move(candidate), descriptor);
#endif
    }
}

TemporaryOutput::TemporaryOutput(std::filesystem::path path, std::intptr_t handle)
    : path_(std::move(path)), handle_(handle) {}

// The source's handle becomes NO_HANDLE, so just one of the two objects closes it.
TemporaryOutput::TemporaryOutput(TemporaryOutput&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, NO_HANDLE)) {}

TemporaryOutput::~TemporaryOutput() { release(); }

// Closing the handle drops the lock. The exchange makes a second call do nothing.
void TemporaryOutput::release() noexcept {
    if (handle_ != NO_HANDLE) close_handle(std::exchange(handle_, NO_HANDLE));
}

// The contents are flushed before the rename, so the final name never points at data still waiting
// to be written. If the flush or the rename fails, path and lock are kept and remove() can still
// delete the file.
void TemporaryOutput::move_onto(const std::filesystem::path& target) {
#if defined(_WIN32)
    // FFmpeg wrote through a handle of its own; this one reaches the same file's buffers.
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) throw std::system_error(last_error());
    // Called directly so that the error is the system's own (the standard library turns most of
    // them into a general input/output error).
    if (!MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw std::system_error(last_error());
    }
#else
    // Flushes the whole file's data, including what FFmpeg wrote through its own descriptor.
    if (::fsync(static_cast<int>(handle_)) != 0) throw std::system_error(last_error());
    if (::rename(path_.c_str(), target.c_str()) != 0) throw std::system_error(last_error());
    // The lock goes with the file, which has its final name now.
    release();
    // Cleared before the folder is synced: if that throws, the file already has its final name and
    // remove() must find nothing to do.
    path_.clear();
    // A bare name such as "song.mp3" has an empty parent path, which cannot be opened; "." is the
    // same folder.
    sync_folder(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
    return;
#endif
    release();
    path_.clear();
}

// Deletes first and unlocks last. A file that could not be deleted is then unlocked and left to
// the clean-up. An empty path means that the file was moved or removed before, with its handle
// released.
void TemporaryOutput::remove() noexcept {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    path_.clear();
    release();
}

bool is_temporary_output_name(const std::filesystem::path& name) {
    const std::string text = name.filename().string();
    // Strictly longer, so at least one character stands between prefix and suffix and the two
    // cannot overlap.
    return text.size() > TEMPORARY_OUTPUT_PREFIX.size() + TEMPORARY_OUTPUT_SUFFIX.size() &&
           text.starts_with(TEMPORARY_OUTPUT_PREFIX) && text.ends_with(TEMPORARY_OUTPUT_SUFFIX);
}

void remove_abandoned_temporary_outputs(const std::filesystem::path& folder) noexcept {
    try {
        std::error_code error;
        // A folder that cannot be opened yields an empty iteration here, not an exception.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (!is_temporary_output_name(entry.path()) || !entry.is_regular_file(error)) continue;
#if defined(_WIN32)
            HANDLE handle = open_shared(entry.path(), OPEN_EXISTING);
            if (handle == INVALID_HANDLE_VALUE) continue;
            // The lock fails for a file that a running conversion holds, which is therefore kept.
            if (lock(handle)) DeleteFileW(entry.path().c_str());
            CloseHandle(handle);
#else
            // O_NOFOLLOW refuses a symbolic link, which is_regular_file() would have followed to
            // its target.
            const int descriptor = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (descriptor < 0) continue;
            // Removed while locked, so that no conversion can take the file meanwhile.
            if (lock(descriptor) && still_named(descriptor, entry.path())) {
                ::unlink(entry.path().c_str());
            }
            ::close(descriptor);
#endif
        }
    } catch (...) {
        // The folder changed under the iterator, or memory ran out: try again next time.
    }
}

}  // namespace trelvane
