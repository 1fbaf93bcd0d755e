#include "os/temporary_output.h"

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#endif

#include "os/owned_handle.h"
#include "os/path_failure.h"

namespace trelvane {
namespace {

// rw-r--r--, as an MP3 that FFmpeg creates itself.
constexpr std::filesystem::perms OUTPUT_PERMISSIONS =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
    std::filesystem::perms::group_read | std::filesystem::perms::others_read;

#if defined(_WIN32)
// The locked range lies far past the end of any MP3, so FFmpeg's own reads and writes never meet it.
constexpr DWORD LOCK_OFFSET_HIGH = 0x40000000;

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

Handle open_shared(const std::filesystem::path& path) {
    return Handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool lock(HANDLE handle) {
    OVERLAPPED where{};
    where.OffsetHigh = LOCK_OFFSET_HIGH;
    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0;
}

// A claim file being deleted cannot be opened until its last handle is closed: its claim is still
// held, for a moment.
bool claim_being_removed(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_DELETE_PENDING;
}
#else
bool lock(int descriptor) { return ::flock(descriptor, LOCK_EX | LOCK_NB) == 0; }

// True while `path` still names the file open as `descriptor`: a clean-up running in another
// program may have removed it between its creation and its lock.
bool still_named(int descriptor, const std::filesystem::path& path) {
    struct stat open_file {};
    struct stat named_file {};
    return ::fstat(descriptor, &open_file) == 0 && ::stat(path.c_str(), &named_file) == 0 &&
           open_file.st_dev == named_file.st_dev && open_file.st_ino == named_file.st_ino;
}
#endif

// A name for the claim file of an output, short whatever the output's name: FNV-1a of the key.
std::filesystem::path claim_file_name(std::string_view name_key) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : name_key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string name(OUTPUT_CLAIM_PREFIX);
    for (int shift = 60; shift >= 0; shift -= 4) name += DIGITS[(hash >> shift) & 0xF];
    return name + std::string(OUTPUT_CLAIM_SUFFIX);
}

}  // namespace

std::optional<OutputClaim> OutputClaim::try_take(const std::filesystem::path& folder,
                                                 std::string_view name_key) {
    const std::filesystem::path path = folder / claim_file_name(name_key);
    while (true) {
#if defined(_WIN32)
        // DELETE: the claim deletes its file through this handle when it ends.
        Handle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_HIDDEN, nullptr));
        if (!file) {
            const DWORD error = GetLastError();
            if (claim_being_removed(error)) return std::nullopt;
            throw path_failure({static_cast<int>(error), std::system_category()}, "cannot open", path);
        }
        if (!lock(file.get())) return std::nullopt;
        return OutputClaim(path, std::move(file));
#else
        // Read-only: the lock needs no more, and so another user's claim file can be taken too.
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!file) throw path_failure({errno, std::generic_category()}, "cannot open", path);
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return std::nullopt;
            throw path_failure({errno, std::generic_category()}, "cannot lock", path);
        }
        // The holder before removed the file between its opening here and the lock (or a clean-up
        // did): the lock is on a file nobody else will look at. The name is tried again.
        if (!still_named(file.get(), path)) continue;
        return OutputClaim(path, std::move(file));
#endif
    }
}

OutputClaim::~OutputClaim() {
    if (!file_) return;
#if defined(_WIN32)
    // Deleted when the handle closes; until then it cannot be opened, so nobody claims it early.
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    SetFileInformationByHandle(file_.get(), FileDispositionInfo, &dispose, sizeof dispose);
#else
    // Removed while locked, so that whoever opened it meanwhile finds it no longer named and tries
    // the name again.
    ::unlink(path_.c_str());
#endif
}

TemporaryOutput TemporaryOutput::reserve(const std::filesystem::path& folder) {
    while (true) {
        TemporaryFile file = TemporaryFile::create_in(folder, TEMPORARY_OUTPUT_PREFIX,
                                                      TEMPORARY_OUTPUT_SUFFIX, OUTPUT_PERMISSIONS);
#if defined(_WIN32)
        if (!lock(file.native())) throw path_failure(last_error(), "cannot lock", file.path());
#else
        // Another program's clean-up got to the new file first and removes it: the name is no
        // longer ours to remove.
        if (!lock(file.native()) || !file.still_named()) {
            file.abandon();
            continue;
        }
#endif
        return TemporaryOutput(std::move(file));
    }
}

bool is_temporary_output_name(const std::filesystem::path& name) {
    const std::string text = name.filename().string();
    return text.size() > TEMPORARY_OUTPUT_PREFIX.size() + TEMPORARY_OUTPUT_SUFFIX.size() &&
           text.starts_with(TEMPORARY_OUTPUT_PREFIX) && text.ends_with(TEMPORARY_OUTPUT_SUFFIX);
}

bool is_output_claim_name(const std::filesystem::path& name) {
    const std::string text = name.filename().string();
    return text.size() > OUTPUT_CLAIM_PREFIX.size() + OUTPUT_CLAIM_SUFFIX.size() &&
           text.starts_with(OUTPUT_CLAIM_PREFIX) && text.ends_with(OUTPUT_CLAIM_SUFFIX);
}

void remove_abandoned_temporary_outputs(const std::filesystem::path& folder) noexcept {
    try {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const bool ours = is_temporary_output_name(entry.path()) || is_output_claim_name(entry.path());
            if (!ours || !entry.is_regular_file(error)) continue;
#if defined(_WIN32)
            const Handle handle = open_shared(entry.path());
            if (!handle) continue;
            if (lock(handle.get())) DeleteFileW(entry.path().c_str());
#else
            const FileDescriptor descriptor(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            if (!descriptor) continue;
            // Removed while locked, so that no conversion can take the file meanwhile.
            if (lock(descriptor.get()) && still_named(descriptor.get(), entry.path())) {
                ::unlink(entry.path().c_str());
            }
#endif
        }
    } catch (...) {
        // The folder changed under the iterator, or memory ran out: try again next time.
    }
}

}  // namespace trelvane
