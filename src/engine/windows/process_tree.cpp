/*
 * Ends, lists or suspends a process together with its descendants, and resumes threads suspended
 * that way. The tree operations turn a process snapshot into a map from parent to children and
 * walk it from the root with a stack and a visited set. They reach the system only through
 * ProcessTreeSystem, which Kernel32 implements with the Windows API. The thread ids returned by a
 * suspension are the sole record of what to resume, so the caller must keep them and hand them
 * back once. The _windows_ functions wrap all this without letting exceptions out; on other
 * systems they do nothing.
 */
#include "engine/windows/process_tree.h"

#include <unordered_map>
#include <unordered_set>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#endif

namespace trelvane {
namespace {

using ChildrenMap = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;

// Closes a handle of the system when it goes out of scope, whatever happened meanwhile.
class HandleCloser {
public:
    // Takes over the handle; `system` must outlive this object.
    HandleCloser(ProcessTreeSystem& system, ProcessTreeSystem::Handle handle)
        : system_(system), handle_(handle) {}
    ~HandleCloser() { system_.close(handle_); }
    // A copy would close the same handle a second time.
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;

private:
    ProcessTreeSystem& system_;
    ProcessTreeSystem::Handle handle_;
};

// Whether the process that now has the entry's parent id can be its parent: not when it was
// created after the entry, which then belonged to an earlier process of that id.
bool parent_is_older(const ProcessSnapshotEntry& entry,
                     const std::unordered_map<std::uint32_t, std::optional<std::uint64_t>>& creation_times) {
    const auto parent = creation_times.find(entry.parent_pid);
    // With either time unknown the link is kept, since nothing disproves it.
    if (parent == creation_times.end() || !parent->second || !entry.creation_time) return true;
    // A parent created at 500 cannot have started an entry created at 300: its id was reused.
    // Equal times still count as parent and child.
    return *parent->second <= *entry.creation_time;
}

// Children in the order the snapshot lists them. Parent id 0 stands for "no parent" (the idle
// process has id 0 and names itself), so it is nobody's child; neither is the program itself.
std::optional<ChildrenMap> children_map(ProcessTreeSystem& system) {
    const std::optional<std::vector<ProcessSnapshotEntry>> entries = system.process_snapshot();
    if (!entries) return std::nullopt;
    const std::uint32_t own_pid = system.own_pid();
    std::unordered_map<std::uint32_t, std::optional<std::uint64_t>> creation_times;
    // All times are gathered before any link is judged, because a snapshot may list a child ahead
    // of its parent.
    for (const ProcessSnapshotEntry& entry : *entries) creation_times.emplace(entry.pid, entry.creation_time);
    ChildrenMap children;
    for (const ProcessSnapshotEntry& entry : *entries) {
        // With the program itself left out, a walk from another process can neither reach it nor
        // pass through it to its other children.
        if (entry.parent_pid == 0 || entry.pid == own_pid || !parent_is_older(entry, creation_times))
            continue;
        children[entry.parent_pid].push_back(entry.pid);
    }
    return children;
}

const std::vector<std::uint32_t>& children_of(const ChildrenMap& children, std::uint32_t pid) {
    // Lets a process without children be answered by reference too. Other results point into
    // `children` and last only as long as that map.
    static const std::vector<std::uint32_t> NONE;
    const auto found = children.find(pid);
    return found == children.end() ? NONE : found->second;
}

}  // namespace

// Ends descendants before the processes that started them, and the root last. If no snapshot can
// be had, nothing is ended, not even the root.
void terminate_process_tree(ProcessTreeSystem& system, std::uint32_t root_pid) {
    if (root_pid == system.own_pid()) return;
    const std::optional<ChildrenMap> children = children_map(system);
    if (!children) return;

    // A child is recorded each time it is met, so reused ids that form a cycle may put an id in
    // twice; the visited set alone keeps the walk finite.
    std::vector<std::uint32_t> stack{root_pid};
    std::unordered_set<std::uint32_t> visited;
    std::vector<std::uint32_t> discovered;
    while (!stack.empty()) {
        const std::uint32_t pid = stack.back();
        stack.pop_back();
        if (!visited.insert(pid).second) continue;
        for (const std::uint32_t child : children_of(*children, pid)) {
            // Recorded when its parent is visited, so a child comes after the first visit to its
            // parent. That is what makes the reversed list run from the bottom up.
            discovered.push_back(child);
            stack.push_back(child);
        }
    }

    // For root 10 with children 20 and 30, and 40 under 20, the walk records 20, 30, 40; the order
    // of ending is 40, 30, 20, 10.
    std::vector<std::uint32_t> order(discovered.rbegin(), discovered.rend());
    order.push_back(root_pid);
    for (const std::uint32_t pid : order) {
        const std::optional<ProcessTreeSystem::Handle> process = system.open_process_for_terminate(pid);
        // The process may have ended already or may refuse access; the rest of the tree is still
        // ended.
        if (!process) continue;
        const HandleCloser closer(system, *process);
        system.terminate(*process, TREE_TERMINATION_EXIT_CODE);
    }
}

// Lists each id once, the root first, whether or not the snapshot contains the root. Empty means
// that the root is this program or that the snapshot failed. For root 10 with children 20 and 30,
// and 40 under 20, the result is 10, 30, 20, 40, as the stack takes the last child first.
std::vector<std::uint32_t> process_tree_pids(ProcessTreeSystem& system, std::uint32_t root_pid) {
    if (root_pid == system.own_pid()) return {};
    const std::optional<ChildrenMap> children = children_map(system);
    if (!children) return {};

    std::vector<std::uint32_t> stack{root_pid};
    std::unordered_set<std::uint32_t> visited;
    std::vector<std::uint32_t> pids;
    while (!stack.empty()) {
        const std::uint32_t pid = stack.back();
        stack.pop_back();
        // Still needed beside the check before pushing: an id can be put on the stack twice before
        // its first visit.
        if (!visited.insert(pid).second) continue;
        pids.push_back(pid);
        for (const std::uint32_t child : children_of(*children, pid)) {
            if (!visited.contains(child)) stack.push_back(child);
        }
    }
    return pids;
}

// Suspends thread by thread and returns the ids of those that were really suspended, for
// resume_threads(). Threads that cannot be opened or suspended are left out, so they are not
// resumed by mistake.
std::vector<std::uint32_t> suspend_process_tree(ProcessTreeSystem& system, std::uint32_t root_pid) {
    const std::vector<std::uint32_t> pids = process_tree_pids(system, root_pid);
    if (pids.empty()) return {};
    const std::unordered_set<std::uint32_t> targets(pids.begin(), pids.end());

    const std::optional<std::vector<ThreadSnapshotEntry>> threads = system.thread_snapshot();
    if (!threads) return {};
    std::vector<std::uint32_t> suspended;
    // Room for every thread before the first is suspended: once one is, losing its id would leave it
    // suspended for good.
    suspended.reserve(threads->size());
    for (const ThreadSnapshotEntry& thread : *threads) {
        // The snapshot lists threads of the whole system; only those owned by the tree are
        // touched.
        if (!targets.contains(thread.owner_pid)) continue;
        const std::optional<ProcessTreeSystem::Handle> handle = system.open_thread(
            thread.thread_id, WINDOWS_THREAD_SUSPEND_RESUME | WINDOWS_THREAD_QUERY_INFORMATION);
        if (!handle) continue;
        const HandleCloser closer(system, *handle);
        // Tests whether a value is present, not the value itself: the previous suspend count is 0
        // for a thread that was running, and that is a success.
        if (system.suspend_thread(*handle)) suspended.push_back(thread.thread_id);
    }
    return suspended;
}

// Lowers each thread's suspend count by one, undoing one suspension. A thread that something else
// suspended as well stays suspended, and an id passed twice would be lowered twice.
void resume_threads(ProcessTreeSystem& system, const std::vector<std::uint32_t>& thread_ids) {
    for (const std::uint32_t thread_id : thread_ids) {
        const std::optional<ProcessTreeSystem::Handle> handle =
            system.open_thread(thread_id, WINDOWS_THREAD_SUSPEND_RESUME);
        // A thread that has ended since can no longer be opened and needs no resuming.
        if (!handle) continue;
        const HandleCloser closer(system, *handle);
        system.resume_thread(*handle);
    }
}

#if defined(_WIN32)

namespace {

// Handle only carries the value of a HANDLE; the two conversions undo each other.
HANDLE to_windows(ProcessTreeSystem::Handle handle) { return reinterpret_cast<HANDLE>(handle); }

ProcessTreeSystem::Handle from_windows(HANDLE handle) {
    return reinterpret_cast<ProcessTreeSystem::Handle>(handle);
}

class Snapshot {
public:
    // Process id 0 with the kinds used here takes in the whole system.
    explicit Snapshot(DWORD kind) : handle_(CreateToolhelp32Snapshot(kind, 0)) {}
    ~Snapshot() {
        // Failure is INVALID_HANDLE_VALUE here, not null as with OpenProcess and OpenThread.
        if (valid()) CloseHandle(handle_);
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Absent when the process is gone or may not be queried; parent_is_older() then keeps the link.
std::optional<std::uint64_t> creation_time(DWORD pid) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return std::nullopt;
    FILETIME created{};
    // The three other times are not used, but GetProcessTimes requires a place for each.
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    const BOOL known = GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    if (!known) return std::nullopt;
    // Joins the two 32-bit halves so that times compare as plain numbers: high 1 and low 5 give
    // 4294967301.
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Passes the operations on to Windows and turns its different failure values into an absent
// result. It has no state of its own, so one instance serves all callers.
class Kernel32 final : public ProcessTreeSystem {
public:
    std::uint32_t own_pid() override { return GetCurrentProcessId(); }

    std::optional<std::vector<ProcessSnapshotEntry>> process_snapshot() override {
        const Snapshot snapshot(TH32CS_SNAPPROCESS);
        if (!snapshot.valid()) return std::nullopt;
        std::vector<ProcessSnapshotEntry> entries;
        PROCESSENTRY32W entry{};
        // Windows checks this size, and the first call fails when it is not set.
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
             more = Process32NextW(snapshot.get(), &entry)) {
            // The snapshot has no creation times, so each process is opened for its own. One that
            // ended since the snapshot gets none but stays in the list.
            entries.push_back(
                {entry.th32ProcessID, entry.th32ParentProcessID, creation_time(entry.th32ProcessID)});
        }
        return entries;
    }

    std::optional<std::vector<ThreadSnapshotEntry>> thread_snapshot() override {
        const Snapshot snapshot(TH32CS_SNAPTHREAD);
        if (!snapshot.valid()) return std::nullopt;
        std::vector<ThreadSnapshotEntry> entries;
        THREADENTRY32 entry{};
        // Required before Thread32First, as for the process entries.
        entry.dwSize = sizeof(entry);
        for (BOOL more = Thread32First(snapshot.get(), &entry); more;
             more = Thread32Next(snapshot.get(), &entry)) {
            entries.push_back({entry.th32ThreadID, entry.th32OwnerProcessID});
        }
        return entries;
    }

    std::optional<Handle> open_process_for_terminate(std::uint32_t pid) override {
        // Asks for no more than the right to terminate, since a wider request could be refused
        // where this one is granted.
        const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
        if (process == nullptr) return std::nullopt;
        return from_windows(process);
    }

    void terminate(Handle process, std::uint32_t exit_code) override {
        TerminateProcess(to_windows(process), exit_code);
    }

    std::optional<Handle> open_thread(std::uint32_t thread_id, std::uint32_t access) override {
        const HANDLE thread = OpenThread(access, FALSE, thread_id);
        if (thread == nullptr) return std::nullopt;
        return from_windows(thread);
    }

    std::optional<std::uint32_t> suspend_thread(Handle thread) override {
        // Returns the suspend count from before the call, or the largest DWORD on failure.
        const DWORD previous = SuspendThread(to_windows(thread));
        if (previous == static_cast<DWORD>(-1)) return std::nullopt;
        return previous;
    }

    void resume_thread(Handle thread) override { ResumeThread(to_windows(thread)); }

    void close(Handle handle) override { CloseHandle(to_windows(handle)); }
};

// The shared constants go to Windows unchanged as access rights, so a value that differs from the
// system's must stop the build.
static_assert(WINDOWS_PROCESS_TERMINATE == PROCESS_TERMINATE);
static_assert(WINDOWS_THREAD_SUSPEND_RESUME == THREAD_SUSPEND_RESUME);
static_assert(WINDOWS_THREAD_QUERY_INFORMATION == THREAD_QUERY_INFORMATION);

Kernel32& kernel32() {
    // Made on first use; C++ makes this initialisation happen once even when threads race for it.
    static Kernel32 system;
    return system;
}

}  // namespace

void _windows_terminate_process_tree(std::uint32_t pid) noexcept {
    try {
        terminate_process_tree(kernel32(), pid);
    } catch (...) {
        // Out of memory for the snapshot: taskkill, which the stop sequence runs next, ends the tree.
    }
}

std::vector<std::uint32_t> _windows_process_tree_pids(std::uint32_t pid) noexcept {
    try {
        return process_tree_pids(kernel32(), pid);
    } catch (...) {
        // The same answer as for a failed snapshot, so callers have one empty case to handle.
        return {};
    }
}

std::vector<std::uint32_t> _windows_suspend_process_tree(std::uint32_t pid) noexcept {
    try {
        return suspend_process_tree(kernel32(), pid);
    } catch (...) {
        // Nothing is left suspended without a record: the memory for the ids is reserved before
        // the first thread is suspended, so running out of it happens earlier.
        return {};
    }
}

void _windows_resume_threads(const std::vector<std::uint32_t>& thread_ids) noexcept {
    try {
        resume_threads(kernel32(), thread_ids);
    } catch (...) {
        // Out of memory for the thread list: the threads not resumed stay suspended, as one that
        // cannot be opened does; nothing better can be done here.
    }
}

#else

void _windows_terminate_process_tree(std::uint32_t) noexcept {}

std::vector<std::uint32_t> _windows_process_tree_pids(std::uint32_t) noexcept { return {}; }

std::vector<std::uint32_t> _windows_suspend_process_tree(std::uint32_t) noexcept { return {}; }

void _windows_resume_threads(const std::vector<std::uint32_t>&) noexcept {}

#endif

}  // namespace trelvane
