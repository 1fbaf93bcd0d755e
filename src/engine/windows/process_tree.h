#pragma once

// Stopping and pausing a process together with every process it started, by process id. On Windows
// a program's children outlive it unless they are ended one by one, and a paused program is one
// whose every thread is suspended. Elsewhere the operations do nothing.
//
// The algorithms are written against ProcessTreeSystem, which offers exactly what they need of the
// system; under _WIN32 it is kernel32 (Tool Help snapshots, OpenProcess, OpenThread and friends).
// No operation keeps state or reports an error: whatever cannot be opened is skipped.

#include <cstdint>
#include <optional>
#include <vector>

namespace trelvane {

// The values of the Windows access rights of the same names.
inline constexpr std::uint32_t WINDOWS_PROCESS_TERMINATE = 0x0001;
inline constexpr std::uint32_t WINDOWS_THREAD_SUSPEND_RESUME = 0x0002;
inline constexpr std::uint32_t WINDOWS_THREAD_QUERY_INFORMATION = 0x0040;

// The exit code of every process that the tree termination ends.
inline constexpr std::uint32_t TREE_TERMINATION_EXIT_CODE = 1;

struct ProcessSnapshotEntry {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;  // 0: no parent
    // When the process was created, in the system's ticks; absent when it cannot be read.
    std::optional<std::uint64_t> creation_time;
};

struct ThreadSnapshotEntry {
    std::uint32_t thread_id = 0;
    std::uint32_t owner_pid = 0;
};

// What the process-tree operations need of the system. Snapshots are absent when they cannot be
// taken; open_* are absent when the process or thread cannot be opened. Every handle that open_*
// gives is closed with close(), once.
class ProcessTreeSystem {
public:
    using Handle = std::uintptr_t;

    virtual ~ProcessTreeSystem() = default;

    // The id of the program's own process, which no tree ever includes.
    virtual std::uint32_t own_pid() = 0;

    // Entries in the order in which the system lists them.
    virtual std::optional<std::vector<ProcessSnapshotEntry>> process_snapshot() = 0;
    virtual std::optional<std::vector<ThreadSnapshotEntry>> thread_snapshot() = 0;

    virtual std::optional<Handle> open_process_for_terminate(std::uint32_t pid) = 0;
    virtual void terminate(Handle process, std::uint32_t exit_code) = 0;

    virtual std::optional<Handle> open_thread(std::uint32_t thread_id, std::uint32_t access) = 0;
    // The thread's previous suspend count, or absent when the thread was not suspended.
    virtual std::optional<std::uint32_t> suspend_thread(Handle thread) = 0;
    virtual void resume_thread(Handle thread) = 0;

    virtual void close(Handle handle) = 0;
};

// The algorithms, on any system.
//
// A parent id names a process only as long as that process lives; Windows then gives the id to
// another one. So a process counts as a child only when it was created after its parent (when both
// creation times are known), and the program's own process is never part of a tree: suspending it
// would freeze the window, terminating it would end the program.

// Ends the root's descendants, the most recently discovered first, and then the root, each with
// TREE_TERMINATION_EXIT_CODE.
void terminate_process_tree(ProcessTreeSystem& system, std::uint32_t root_pid);
// The root and its descendants in depth-first order, the root first; empty when the process
// snapshot fails.
std::vector<std::uint32_t> process_tree_pids(ProcessTreeSystem& system, std::uint32_t root_pid);
// Suspends every thread of the tree and gives the ids of those that were suspended, in snapshot
// order; only these are to be resumed.
std::vector<std::uint32_t> suspend_process_tree(ProcessTreeSystem& system, std::uint32_t root_pid);
// Resumes each thread once.
void resume_threads(ProcessTreeSystem& system, const std::vector<std::uint32_t>& thread_ids);

// The operations the program uses: on the real system under _WIN32; elsewhere terminating and
// resuming do nothing, and listing and suspending give an empty list. They never throw. Any thread.
void _windows_terminate_process_tree(std::uint32_t pid) noexcept;
std::vector<std::uint32_t> _windows_process_tree_pids(std::uint32_t pid) noexcept;
std::vector<std::uint32_t> _windows_suspend_process_tree(std::uint32_t pid) noexcept;
void _windows_resume_threads(const std::vector<std::uint32_t>& thread_ids) noexcept;

}  // namespace trelvane
