#pragma once

// What the process code of each system shares with the code common to both: the state behind a
// Process, which each system fills in its own way. Only the process sources include this.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "engine/process.h"
#include "os/owned_handle.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/types.h>
#endif

namespace trelvane {

inline constexpr std::size_t PROCESS_READ_CHUNK = 64 * 1024;

// While a grandchild holds the pipe open after the child has exited, the end of the output never
// comes; reading therefore looks at the child's status at least this often.
inline constexpr std::chrono::milliseconds EXIT_CHECK_INTERVAL{25};

// The milliseconds left until `deadline`, between 0 and `at_most`.
int milliseconds_until(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds at_most);

struct Process::ExitWatch {
#if defined(_WIN32)
    Handle process;
    DWORD pid = 0;
#else
    pid_t pid = 0;
#endif
    std::mutex mutex;
    std::condition_variable exited;
    std::optional<int> status;  // on POSIX set in the same locked step that reaps the child
};

struct Process::OutputPipe {
#if defined(_WIN32)
    Handle read_end;
#else
    FileDescriptor read_end;
#endif
    std::string buffer;
    bool at_end = false;
};

}  // namespace trelvane
