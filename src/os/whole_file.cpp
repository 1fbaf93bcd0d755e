/*
 * Reads a file from start to end in blocks of up to 64 KiB and appends each to the caller's
 * string, with one variant for Windows and one for POSIX. System failures come back as an error
 * code, but running out of memory while appending still throws.
 */
#include "os/whole_file.h"

#include <cerrno>

#include "os/owned_handle.h"

#if !defined(_WIN32)
#include <fcntl.h>
#endif

namespace trelvane {

#if defined(_WIN32)

std::error_code read_whole_file(const std::filesystem::path& path, std::string& bytes) {
    const Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {static_cast<int>(GetLastError()), std::system_category()};
    char buffer[1 << 16];
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr)) {
            return {static_cast<int>(GetLastError()), std::system_category()};
        }
        // A successful read of zero bytes marks the end; an empty file gets here at once.
        if (count == 0) return {};
        bytes.append(buffer, count);
    }
}

#else

std::error_code read_whole_file(const std::filesystem::path& path, std::string& bytes) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return {errno, std::generic_category()};
    char buffer[1 << 16];
    for (;;) {
        // A short read is not the end: 100,000 bytes may arrive as 65,536, then 34,464, then 0. A
        // read interrupted by a signal (EINTR) is repeated.
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count > 0) {
            bytes.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
            return {};
        } else if (errno != EINTR) {
            return {errno, std::generic_category()};
        }
    }
}

#endif

}  // namespace trelvane
