// A slow disk for one folder, preloaded into a program (LD_PRELOAD): every fsync, fdatasync and
// rename of a file under SLOW_DISK_FOLDER (a canonical path) first waits SLOW_DISK_SECONDS, as on
// a network home or a failing USB stick. Everything else passes straight through.

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

bool under_slow_folder(const char* path) {
    const char* folder = std::getenv("SLOW_DISK_FOLDER");
    if (path == nullptr || folder == nullptr || folder[0] == '\0') return false;
    const std::size_t length = std::strlen(folder);
    return std::strncmp(path, folder, length) == 0 && (path[length] == '/' || path[length] == '\0');
}

bool descriptor_under_slow_folder(int descriptor) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length < 0) return false;
    target[length] = '\0';
    return under_slow_folder(target);
}

void stall() {
    const char* seconds = std::getenv("SLOW_DISK_SECONDS");
    timespec left{seconds ? std::atol(seconds) : 0, 0};
    const int saved_errno = errno;
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved_errno;
}

template <typename Function>
Function* next_definition(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int descriptor) {
    static auto* const real = next_definition<int(int)>("fsync");
    if (descriptor_under_slow_folder(descriptor)) stall();
    return real(descriptor);
}

int fdatasync(int descriptor) {
    static auto* const real = next_definition<int(int)>("fdatasync");
    if (descriptor_under_slow_folder(descriptor)) stall();
    return real(descriptor);
}

int rename(const char* from, const char* to) noexcept {
    static auto* const real = next_definition<int(const char*, const char*)>("rename");
    if (under_slow_folder(from) || under_slow_folder(to)) stall();
    return real(from, to);
}

}  // extern "C"
