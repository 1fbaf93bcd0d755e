/*
 * Checks how the tree functions find, list, terminate, suspend and resume the processes below a
 * root, without touching a real system. A test fills `FakeSystem` with snapshots and failures,
 * runs a function on it, then compares the recorded attempts, effects and handle use with the
 * expected ones. The fake's snapshots do not change when something is terminated or suspended, so
 * several functions can be run on one fake in turn. The last test calls the public operations with
 * a real child and expects no effect outside Windows.
 */
#include "engine/windows/process_tree.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/process.h"

namespace trelvane {
namespace {

using namespace std::chrono_literals;
using Pids = std::vector<std::uint32_t>;
using ThreadIds = std::vector<std::uint32_t>;

// A system held in memory: the snapshots it is given, processes and threads that cannot be opened,
// threads whose suspension fails. It records what is done to it and checks every handle's use.
class FakeSystem final : public ProcessTreeSystem {
public:
    // An empty list is a snapshot that succeeded and found nothing; `nullopt` is one that failed.
    // Tests set either one to choose the case.
    std::optional<std::vector<ProcessSnapshotEntry>> processes = std::vector<ProcessSnapshotEntry>{};
    std::optional<std::vector<ThreadSnapshotEntry>> threads = std::vector<ThreadSnapshotEntry>{};
    std::set<std::uint32_t> unopenable_processes;
    std::set<std::uint32_t> unopenable_threads;
    std::set<std::uint32_t> unsuspendable_threads;

    Pids process_opens;  // every attempt, in order
    Pids terminated;
    std::vector<std::uint32_t> termination_exit_codes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> thread_opens;  // (thread id, access)
    std::map<std::uint32_t, int> suspend_counts;                        // what the threads are now
    ThreadIds resumed;
    int thread_snapshots = 0;
    std::vector<std::string> misuses;
    std::uint32_t program_pid = 4000;

    // Every handle given out was closed exactly once, and none was used after its closing.
    void expect_handles_closed_once(const std::string& context) const {
        for (const auto& [handle, target] : handles_) {
            EXPECT_EQ(target.closes, 1) << context << ": handle of id " << target.id;
        }
        EXPECT_EQ(misuses, std::vector<std::string>{}) << context;
    }

    std::uint32_t own_pid() override { return program_pid; }

    std::optional<std::vector<ProcessSnapshotEntry>> process_snapshot() override { return processes; }

    std::optional<std::vector<ThreadSnapshotEntry>> thread_snapshot() override {
        ++thread_snapshots;
        return threads;
    }

    std::optional<Handle> open_process_for_terminate(std::uint32_t pid) override {
        // Noted before the refusal, so that a failed attempt still shows in the order of the
        // opens.
        process_opens.push_back(pid);
        if (unopenable_processes.contains(pid)) return std::nullopt;
        return give_handle(Kind::process, pid);
    }

    void terminate(Handle process, std::uint32_t exit_code) override {
        // A misused handle gives null here: it ends up in `misuses` and nothing is recorded as
        // terminated.
        if (const Target* target = use(process, Kind::process, "terminate")) {
            terminated.push_back(target->id);
            termination_exit_codes.push_back(exit_code);
        }
    }

    std::optional<Handle> open_thread(std::uint32_t thread_id, std::uint32_t access) override {
        thread_opens.emplace_back(thread_id, access);
        if (unopenable_threads.contains(thread_id)) return std::nullopt;
        return give_handle(Kind::thread, thread_id);
    }

    std::optional<std::uint32_t> suspend_thread(Handle thread) override {
        const Target* target = use(thread, Kind::thread, "suspend");
        // Leaves before the counter is touched, so a thread whose suspension failed gets no entry
        // in `suspend_counts`. Tests that compare the whole map depend on this.
        if (target == nullptr || unsuspendable_threads.contains(target->id)) return std::nullopt;
        // Gives the count from before the call, as the Windows function does, and starts at 0 for
        // a thread not seen yet.
        return static_cast<std::uint32_t>(suspend_counts[target->id]++);
    }

    void resume_thread(Handle thread) override {
        if (const Target* target = use(thread, Kind::thread, "resume")) {
            resumed.push_back(target->id);
            --suspend_counts[target->id];
        }
    }

    void close(Handle handle) override {
        const auto found = handles_.find(handle);
        if (found == handles_.end()) {
            misuses.push_back("close of a handle never given");
            return;
        }
        // The entry stays in the map after closing. A second close therefore raises the count to
        // 2, and a later use finds the handle closed, instead of both looking like an unknown
        // handle.
        ++found->second.closes;
    }

private:
    enum class Kind { process, thread };
    struct Target {
        Kind kind;
        std::uint32_t id;
        int closes = 0;
    };

    Handle give_handle(Kind kind, std::uint32_t id) {
        // Handle values are never reused, and opening the same id twice gives two handles. Each
        // opening is thus accounted for by itself, and a stale handle cannot happen to match a
        // newer one.
        const Handle handle = next_handle_++;
        handles_.emplace(handle, Target{kind, id});
        return handle;
    }

    const Target* use(Handle handle, Kind kind, const std::string& what) {
        const auto found = handles_.find(handle);
        if (found == handles_.end() || found->second.kind != kind || found->second.closes > 0) {
            misuses.push_back(what + " through a handle that is not an open one of its kind");
            return nullptr;
        }
        // The pointer stays valid when more handles are given out, because inserting into a
        // `std::map` does not move its elements.
        return &found->second;
    }

    Handle next_handle_ = 0x100;
    std::map<Handle, Target> handles_;
};

// R's children are A and then B; A1 is under A and B1 under B. The snapshot lists them in an order
// of its own, with processes of other trees and entries whose parent id is 0 among them.
constexpr std::uint32_t R = 500, A = 612, B = 604, A1 = 720, B1 = 708;
constexpr std::uint32_t OTHER = 900, OTHER_CHILD = 901;
// A root that has ended: it is in no snapshot.
constexpr std::uint32_t GONE = 550;

const std::vector<ProcessSnapshotEntry> EXAMPLE_TREE{
    {0, 0}, {4, 0}, {OTHER, 4}, {R, OTHER}, {B1, B}, {A, R}, {A1, A}, {B, R}, {OTHER_CHILD, OTHER},
};

// In the example tree the children of R are found as A, then B, and the one found last is followed
// first. Discovery is then R, A, B, B1, A1, and termination runs through it backwards: A1, B1, B,
// A, R. The listing goes down one branch before the next: R, B, B1, A, A1.
TEST(ProcessTreeTest, TerminatesDescendantsMostRecentlyDiscoveredFirstAndListsDepthFirst) {
    struct Case {
        std::string name;
        std::vector<ProcessSnapshotEntry> snapshot;
        std::uint32_t root;
        std::set<std::uint32_t> unopenable;
        Pids termination_order;  // every process the termination tries to open
        Pids terminated;
        Pids listed;
    };
    const Case cases[] = {
        {"example tree", EXAMPLE_TREE, R, {}, {A1, B1, B, A, R}, {A1, B1, B, A, R}, {R, B, B1, A, A1}},
        {"subtree", EXAMPLE_TREE, A, {}, {A1, A}, {A1, A}, {A, A1}},
        {"no children", EXAMPLE_TREE, A1, {}, {A1}, {A1}, {A1}},
        {"a process that cannot be opened is skipped",
         EXAMPLE_TREE,
         R,
         {A, B1},
         {A1, B1, B, A, R},
         {A1, B, R},
         {R, B, B1, A, A1}},
        {"root gone, its children still name it",
         {{A, GONE}, {A1, A}, {B, GONE}},
         GONE,
         {GONE},
         {A1, B, A, GONE},
         {A1, B, A},
         {GONE, B, A, A1}},
        {"root gone without children", {{A, OTHER}}, GONE, {GONE}, {GONE}, {}, {GONE}},
        // Parent id 0 means no parent, even for the root 0: 4 and 0 itself are not its children.
        {"root 0", EXAMPLE_TREE, 0, {}, {0}, {0}, {0}},
        // Reused ids: A names R as its parent and R names A, so the root is met again.
        {"cycle", {{R, A}, {A, R}, {A1, A}}, R, {}, {A1, R, A, R}, {A1, R, A, R}, {R, A, A1}},
        {"process that names itself", {{R, R}, {A, R}}, R, {}, {A, R, R}, {A, R, R}, {R, A}},
    };
    // In the cycle R leads to A, and A leads to R again and to A1. The root met again is not
    // followed a second time, so the walk ends. Termination still tries it twice, giving A1, R, A,
    // R, while the listing names it once.
    for (const Case& c : cases) {
        FakeSystem system;
        system.processes = c.snapshot;
        system.unopenable_processes = c.unopenable;

        terminate_process_tree(system, c.root);

        // Opens and terminations are compared separately: a process that cannot be opened appears
        // among the first but not the second, and the rest of the tree is still terminated.
        EXPECT_EQ(system.process_opens, c.termination_order) << c.name;
        EXPECT_EQ(system.terminated, c.terminated) << c.name;
        // One exit code for each process that was terminated, each of them 1.
        EXPECT_EQ(system.termination_exit_codes, std::vector<std::uint32_t>(c.terminated.size(), 1))
            << c.name;
        EXPECT_EQ(process_tree_pids(system, c.root), c.listed) << c.name;
        system.expect_handles_closed_once(c.name);
    }
}

// A parent id may name a process that took the id of the real parent after it ended: the program
// itself, or a process created after the "child". Neither makes a tree.
TEST(ProcessTreeTest, NeverIncludesTheProgramNorAChildCreatedBeforeItsParent) {
    // `PROGRAM` has the same value as the fake's `program_pid`, which is what makes `own_pid()`
    // name this process as the program itself.
    constexpr std::uint32_t PROGRAM = 4000, PROGRAM_CHILD = 4010, STALE = 830, STALE_CHILD = 831;
    struct Case {
        std::string name;
        std::vector<ProcessSnapshotEntry> snapshot;
        std::uint32_t root;
        Pids termination_order;
        Pids listed;
        ThreadIds suspended;  // of threads 1 (in R), 2 (in A), 3 (in the program), 4 (in STALE)
    };
    // With creation times R at 100 and STALE at 50, STALE cannot be R's child and is left out.
    // STALE_CHILD at 60 is younger than STALE but goes with it, since it is reached through STALE
    // alone. Equal times keep the child, and so does a missing time on either side.
    const Case cases[] = {
        {"the program under the tree, its own children with it",
         {{R, OTHER}, {A, R}, {PROGRAM, A}, {PROGRAM_CHILD, PROGRAM}},
         R,
         {A, R},
         {R, A},
         {1, 2}},
        {"the program as the root", {{PROGRAM, OTHER}, {A, PROGRAM}, {R, A}}, PROGRAM, {}, {}, {}},
        {"a child older than its parent, with its own child",
         {{R, OTHER, 100}, {A, R, 200}, {STALE, R, 50}, {STALE_CHILD, STALE, 60}},
         R,
         {A, R},
         {R, A},
         {1, 2}},
        {"created in the same tick",
         {{R, OTHER, 100}, {A, R, 100}, {STALE, R, 100}},
         R,
         {STALE, A, R},
         {R, STALE, A},
         {1, 2, 4}},
        {"unknown creation times keep the child",
         {{R, OTHER}, {A, R, 200}, {STALE, R, std::nullopt}},
         R,
         {STALE, A, R},
         {R, STALE, A},
         {1, 2, 4}},
        {"root gone: its children have no creation time to compare with",
         {{A, GONE, 10}, {STALE, GONE, 5}},
         GONE,
         {STALE, A, GONE},
         {GONE, STALE, A},
         {2, 4}},
    };
    for (const Case& c : cases) {
        FakeSystem system;
        system.processes = c.snapshot;
        system.threads = std::vector<ThreadSnapshotEntry>{{1, R}, {2, A}, {3, PROGRAM}, {4, STALE}};

        terminate_process_tree(system, c.root);
        EXPECT_EQ(system.process_opens, c.termination_order) << c.name;
        EXPECT_EQ(process_tree_pids(system, c.root), c.listed) << c.name;
        EXPECT_EQ(suspend_process_tree(system, c.root), c.suspended) << c.name;
        // Thread 3 belongs to the program. Suspending it would stop the very code that has to
        // resume the others.
        EXPECT_EQ(system.suspend_counts[3], 0) << c.name;
        system.expect_handles_closed_once(c.name);
    }
}

TEST(ProcessTreeTest, FailedProcessSnapshotDoesNothingAndGivesNothing) {
    FakeSystem system;
    system.processes = std::nullopt;
    system.threads = std::vector<ThreadSnapshotEntry>{{1, R}};

    terminate_process_tree(system, R);
    EXPECT_EQ(process_tree_pids(system, R), Pids{});
    EXPECT_EQ(suspend_process_tree(system, R), ThreadIds{});

    EXPECT_EQ(system.process_opens, Pids{});
    EXPECT_TRUE(system.thread_opens.empty());
    // With no process list there is no tree to match threads against, so the thread snapshot is
    // not even taken.
    EXPECT_EQ(system.thread_snapshots, 0);
}

TEST(ProcessTreeTest, SuspendsTheTreesThreadsAndGivesThoseSuspendedInSnapshotOrder) {
    // The access is 0x0040 and 0x0002 together, the Windows rights to query a thread and to
    // suspend or resume it.
    constexpr std::uint32_t QUERY_AND_SUSPEND = 0x0042;
    const std::vector<ThreadSnapshotEntry> threads{
        {11, A1}, {12, OTHER}, {13, R}, {14, B}, {15, R}, {16, OTHER_CHILD}, {17, B1}, {18, A}, {19, A1},
    };
    struct Case {
        std::string name;
        std::vector<ProcessSnapshotEntry> processes;
        std::uint32_t root;
        std::set<std::uint32_t> unopenable;
        std::set<std::uint32_t> unsuspendable;
        ThreadIds opened;  // every thread the suspension tries to open
        ThreadIds suspended;
    };
    // The thread list mixes trees, and the results keep its order rather than the order of the
    // processes. In the failure case seven threads are tried; 13 and 17 cannot be opened, 11 and
    // 18 cannot be suspended, which leaves 14, 15 and 19. A1 owns both 11 and 19, so one failing
    // thread does not give up its process.
    const Case cases[] = {
        {"whole tree", EXAMPLE_TREE, R, {}, {}, {11, 13, 14, 15, 17, 18, 19}, {11, 13, 14, 15, 17, 18, 19}},
        {"subtree", EXAMPLE_TREE, B, {}, {}, {14, 17}, {14, 17}},
        {"failures are skipped",
         EXAMPLE_TREE,
         R,
         {13, 17},
         {11, 18},
         {11, 13, 14, 15, 17, 18, 19},
         {14, 15, 19}},
        {"root gone, its children still name it",
         {{A, GONE}, {A1, A}},
         GONE,
         {},
         {},
         {11, 18, 19},
         {11, 18, 19}},
        {"root gone without children", {{A, OTHER}}, GONE, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        FakeSystem system;
        system.processes = c.processes;
        system.threads = threads;
        system.unopenable_threads = c.unopenable;
        system.unsuspendable_threads = c.unsuspendable;

        EXPECT_EQ(suspend_process_tree(system, c.root), c.suspended) << c.name;

        ThreadIds opened;
        for (const auto& [thread_id, access] : system.thread_opens) {
            opened.push_back(thread_id);
            EXPECT_EQ(access, QUERY_AND_SUSPEND) << c.name << ": thread " << thread_id;
        }
        EXPECT_EQ(opened, c.opened) << c.name;
        // Comparing whole maps also shows that no other thread was touched: an entry too many, or
        // a count of 2, would make them differ.
        std::map<std::uint32_t, int> suspended_once;
        for (const std::uint32_t thread_id : c.suspended) suspended_once[thread_id] = 1;
        EXPECT_EQ(system.suspend_counts, suspended_once) << c.name;
        system.expect_handles_closed_once(c.name);
    }
}

TEST(ProcessTreeTest, FailedThreadSnapshotSuspendsNothing) {
    FakeSystem system;
    system.processes = EXAMPLE_TREE;
    system.threads = std::nullopt;

    // The tree itself is found here; what is missing is the list of threads in it.
    EXPECT_EQ(suspend_process_tree(system, R), ThreadIds{});
    EXPECT_TRUE(system.thread_opens.empty());
}

TEST(ProcessTreeTest, ResumingGivesBackExactlyWhatTheSuspensionTook) {
    FakeSystem system;
    system.processes = EXAMPLE_TREE;
    system.threads = std::vector<ThreadSnapshotEntry>{{11, A1}, {12, OTHER}, {13, R}, {14, B}, {17, B1}};
    system.unsuspendable_threads = {14};
    // Suspended by someone else before; that suspension must stay.
    system.suspend_counts = {{12, 1}, {13, 2}};

    // Thread 14 fails to suspend and is left out of the result. That result is what
    // `resume_threads` works from, so 14 will not be resumed without having been suspended.
    const ThreadIds suspended = suspend_process_tree(system, R);
    ASSERT_EQ(suspended, (ThreadIds{11, 13, 17}));
    // Thread 17 ends while the question is open: it can no longer be opened.
    system.unopenable_threads = {17};
    // Forgets the opens made by the suspension, so that the comparison below sees those of
    // `resume_threads` alone.
    system.thread_opens.clear();
    resume_threads(system, suspended);

    EXPECT_EQ(system.resumed, (ThreadIds{11, 13}));
    EXPECT_EQ(system.thread_opens, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                                       {11, 0x0002}, {13, 0x0002}, {17, 0x0002}}));
    // Thread 11 goes 0, 1, 0 and thread 13 goes 2, 3, 2, so the earlier suspensions of 13 survive.
    // Thread 17 stays at 1 because it could not be opened again, and 12, in another tree, keeps
    // its 1. Thread 14 has no entry.
    EXPECT_EQ(system.suspend_counts, (std::map<std::uint32_t, int>{{11, 0}, {12, 1}, {13, 2}, {17, 1}}));
    system.expect_handles_closed_once("suspend and resume");

    FakeSystem untouched;
    resume_threads(untouched, {});
    EXPECT_TRUE(untouched.thread_opens.empty());
}

#if !defined(_WIN32)
TEST(ProcessTreeTest, OffWindowsThePublicOperationsDoNothing) {
    const std::shared_ptr<Process> child = Process::start(
        {"sleep", "1000"}, {.output = ProcessOutput::discarded, .lookup = ProgramLookup::search_path});
    const auto pid = static_cast<std::uint32_t>(child->pid());

    // Even the root is missing from this list, unlike with `process_tree_pids`, which names the
    // root of a tree that has no children.
    EXPECT_EQ(_windows_process_tree_pids(pid), Pids{});
    EXPECT_EQ(_windows_suspend_process_tree(pid), ThreadIds{});
    _windows_resume_threads({pid});
    _windows_terminate_process_tree(pid);

    // Had anything been sent to it, it would have arrived by now.
    EXPECT_EQ(child->wait_for(200ms), std::nullopt);
    // The child would sleep on for 1000 seconds; killing and waiting leaves no process behind.
    child->kill();
    child->wait();
}
#endif

}  // namespace
}  // namespace trelvane
