/*
 * Starts real child processes, mostly small shell scripts written to a temporary folder, and
 * checks what `Process` and `run_captured` report about them: arguments, output lines, exit
 * status, start errors, signals, descriptors and timeouts. The usual path is `script()` to make a
 * program, `Process::start` to run it, `all_lines` to drain its output, then `wait()` for the
 * status. Whether a child was reaped is judged from outside, by probing its pid. Scripts that
 * sleep for 1000 seconds stand for children that never end by themselves, so a test that finishes
 * quickly proves that something stopped them or stopped waiting for them.
 */
#include "engine/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_folder.h"

namespace trelvane {
namespace {

using namespace std::chrono_literals;
using fixtures::TempFolder;
using fixtures::write_script;

// How long a test waits for something that must happen soon; reaching it means a hang.
constexpr auto LIVENESS_BOUND = 30s;

// Signal 0 delivers nothing and just asks whether the pid exists. ESRCH is required because kill
// can also fail with EPERM, which means that a process with that pid is there.
bool pid_is_gone(std::int64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH; }

// For processes that are not our children (orphaned grandchildren) or that a watcher reaps.
bool pid_gone_within(std::int64_t pid, std::chrono::steady_clock::duration bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!pid_is_gone(pid)) {
        // The deadline is looked at after a failed probe, so the pid is probed at least once even
        // with a bound of zero.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A file that is missing, empty or not a number gives 0. Callers must check for a positive value
// before using the result: kill with pid 0 would signal the test program's own process group.
std::int64_t read_pid(const std::filesystem::path& file) {
    std::int64_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

// Blocks until the output ends, so it suits programs that finish or close their output by
// themselves. An empty line is a value and is kept; only `nullopt` ends the loop.
std::vector<std::string> all_lines(Process& process) {
    std::vector<std::string> lines;
    while (std::optional<std::string> line = process.read_line()) lines.push_back(*line);
    return lines;
}

// The program's open descriptors, without the one used to list them.
std::set<int> open_descriptors() {
    std::set<int> descriptors;
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) return descriptors;
    while (const dirent* entry = readdir(listing)) {
        // Skips "." and ".."; the other names in this folder are descriptor numbers, which is what
        // lets `stoi` read them without a check.
        if (entry->d_name[0] != '.') descriptors.insert(std::stoi(entry->d_name));
    }
    // The descriptor has to be asked for before `closedir`, which makes `listing` invalid.
    descriptors.erase(dirfd(listing));
    closedir(listing);
    return descriptors;
}

// A program started by path whose name and folder need quoting anywhere a shell were involved.
class ProcessTest : public testing::Test {
protected:
    std::filesystem::path script(std::string_view body) {
        const std::filesystem::path folder = temp / "it's a {folder} $HOME";
        std::filesystem::create_directories(folder);
        // The counter gives each script of a test a path of its own, so a second script never
        // overwrites one that may still be running. The leading dash in the name would be read as
        // an option by a tool that got the bare name.
        const std::filesystem::path path = folder / ("-script " + std::to_string(++scripts_));
        write_script(path, body);
        return path;
    }

    TempFolder temp;

private:
    int scripts_ = 0;
};

TEST_F(ProcessTest, EveryArgumentReachesTheProgramUnchanged) {
    // The script ends each argument with a NUL byte, which no argument can contain. Spaces, line
    // breaks and the empty argument therefore stay distinguishable in the output, which a
    // separator such as a newline would not allow.
    const std::filesystem::path program = script(R"(for a in "$@"; do printf '%s\0' "$a"; done)");
    const std::vector<std::string> arguments{
        "two words",  "it's",
        "say \"hi\"", "{braces}",
        "$HOME",      "-leading dash",
        "--",         "line\nbreak",
        "tab\there",  "naïve ünïcödé 日本語",
        "",           "back\\slash\\",
        "*",          "a;b && c | d",
        "`date`",     "%PATH%",
    };
    std::vector<std::string> command{path_argument(program)};
    command.insert(command.end(), arguments.begin(), arguments.end());

    const CapturedRun run = run_captured(command, LIVENESS_BOUND);

    std::string expected;
    // Adding the character `'\0'` appends a real NUL byte to the string, matching the byte that
    // the script's printf writes after each argument.
    for (const std::string& argument : arguments) expected += argument + '\0';
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.exit_status, 0);
}

TEST_F(ProcessTest, ReadsLinesInWritingOrderWhateverTheirEnd) {
    // The two kinds of escape arrive differently: `\\r\\n` reaches the shell as text for printf to
    // turn into CR LF, while the `\r` after "four" is already a CR byte in the script, followed by
    // echo's newline. Both lines must lose the CR. "last" has no line end at all and still counts
    // as a line.
    const std::shared_ptr<Process> process = Process::start({path_argument(script(
        "echo one; echo two >&2; printf 'three\\r\\n'; printf '\\n'; echo 'four\r' >&2; printf 'last'"))});

    EXPECT_EQ(all_lines(*process), (std::vector<std::string>{"one", "two", "three", "", "four", "last"}));
    // Asking again after the end gives `nullopt` once more instead of blocking or failing.
    EXPECT_EQ(process->read_line(), std::nullopt);
    EXPECT_EQ(process->wait(), 0);
}

TEST_F(ProcessTest, OutputModesKeepWhatTheyPromise) {
    struct Case {
        ProcessOutput output;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {ProcessOutput::merged, {"out", "err"}},
        {ProcessOutput::standard_output, {"out"}},
        {ProcessOutput::discarded, {}},
    };
    // The status 7 is the same in the three modes, which shows that dropping some or all of the
    // output does not disturb how the child ends.
    const std::string program = path_argument(script("echo out; echo err >&2; exit 7"));
    for (const Case& c : cases) {
        const std::shared_ptr<Process> process = Process::start({program}, {.output = c.output});
        EXPECT_EQ(all_lines(*process), c.lines) << static_cast<int>(c.output);
        EXPECT_EQ(process->wait(), 7);
    }
}

TEST_F(ProcessTest, ExitStatusIsTheCodeOrMinusTheSignal) {
    struct Case {
        const char* body;
        int status;
    };
    // `$$` is the shell's own pid, so the script dies by the signal it sends itself. The expected
    // status is the negated signal number, for example -15 for SIGTERM, which cannot collide with
    // the exit codes 0 to 255. `ulimit -c 0` keeps the SIGSEGV case from leaving a core file.
    const Case cases[] = {
        {"exit 0", 0},          {"exit 3", 3},         {"exit 255", 255},
        {"kill -TERM $$", -15}, {"kill -KILL $$", -9}, {"ulimit -c 0; kill -SEGV $$", -11},
        {"kill -INT $$", -2},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<Process> process = Process::start({path_argument(script(c.body))});
        EXPECT_EQ(process->wait(), c.status) << c.body;
        // The child is already reaped here, so `poll` has to answer from a remembered status; the
        // system gives a child's status away just once.
        EXPECT_EQ(process->poll(), c.status) << c.body;
        EXPECT_TRUE(pid_is_gone(process->pid())) << c.body;
    }
}

TEST_F(ProcessTest, StartFailureCarriesTheSystemText) {
    const std::filesystem::path not_executable = temp / "not executable";
    fixtures::write_file(not_executable, "#!/bin/sh\nexit 0\n");
    const std::filesystem::path no_interpreter = temp / "no interpreter";
    // The order matters: the file is first made as a script and then given other contents. It has
    // to be executable when started, or the system would answer "Permission denied" before it
    // looked for the interpreter.
    write_script(no_interpreter, "");
    fixtures::write_file(no_interpreter, "#!/no/such/shell\n");

    struct Case {
        std::string program;
        ProgramLookup lookup;
        std::string message;
        bool not_found;
    };
    // A missing interpreter gives the same system text as a missing program. "sh" with
    // `given_path` is taken as a path relative to the current folder and so is not found, although
    // a search would find it. A folder exists but cannot be executed, hence "Permission denied"
    // and `not_found` false.
    const Case cases[] = {
        {path_argument(temp / "missing"), ProgramLookup::given_path, "No such file or directory", true},
        {path_argument(no_interpreter), ProgramLookup::given_path, "No such file or directory", true},
        {"no-such-program-anywhere", ProgramLookup::search_path, "No such file or directory", true},
        {"sh", ProgramLookup::given_path, "No such file or directory", true},
        {path_argument(not_executable), ProgramLookup::given_path, "Permission denied", false},
        {path_argument(temp.path()), ProgramLookup::given_path, "Permission denied", false},
    };
    for (const Case& c : cases) {
        try {
            Process::start({c.program}, {.lookup = c.lookup});
            ADD_FAILURE() << c.program << " started";
        } catch (const ProcessStartError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.program;
            EXPECT_EQ(error.program_not_found(), c.not_found) << c.program;
        }
    }
    // `run_captured` lets the start failure through as it is, rather than returning a run with
    // some special status.
    EXPECT_THROW(run_captured({path_argument(temp / "missing")}, LIVENESS_BOUND), ProcessStartError);
}

TEST_F(ProcessTest, SearchingPathFindsProgramsByName) {
    const std::shared_ptr<Process> process =
        Process::start({"sh", "-c", "echo found"}, {.lookup = ProgramLookup::search_path});
    EXPECT_EQ(all_lines(*process), std::vector<std::string>{"found"});
    EXPECT_EQ(process->wait(), 0);
}

TEST_F(ProcessTest, TerminateAndKillStopASleepingChildAndLeaveNothingBehind) {
    struct Case {
        void (Process::*stop)();
        int status;
    };
    const Case cases[] = {{&Process::terminate, -SIGTERM}, {&Process::kill, -SIGKILL}};
    // `exec` puts sleep in the shell's place under the same pid, so the signal hits the sleeper
    // itself and no grandchild survives. Reading "ready" first proves that the script is running
    // before it is stopped.
    const std::string program = path_argument(script("echo ready; exec sleep 1000"));
    for (const Case& c : cases) {
        const std::shared_ptr<Process> process = Process::start({program});
        ASSERT_EQ(process->read_line(), "ready");
        EXPECT_EQ(process->poll(), std::nullopt);
        // A timed wait that runs out gives no status and leaves the child waitable; the `wait()`
        // below still gets the real one.
        EXPECT_EQ(process->wait_for(1ms), std::nullopt);
        ((*process).*c.stop)();
        EXPECT_EQ(process->wait(), c.status);
        EXPECT_TRUE(pid_is_gone(process->pid()));
        // Once reaped, the pid is no longer ours to signal; asking again changes nothing.
        process->terminate();
        process->kill();
        EXPECT_EQ(process->wait_for(0ms), c.status);
    }
}

TEST_F(ProcessTest, ChildStartsWithNoStandardSignalBlockedOrIgnored) {
    // Blocked signals and ignored signals are both inherited through fork and exec. The test sets
    // up one of each in the calling thread, so a child that merely inherited them would show it.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t previous_mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &previous_mask), 0);
    const auto previous_pipe = signal(SIGPIPE, SIG_IGN);

    // /proc/self is sed itself here, so it prints its own masks. The expression strips the labels
    // and leaves two hexadecimal numbers, blocked first and ignored second, in the order of the
    // status file.
    const std::shared_ptr<Process> process =
        Process::start({"/bin/sed", "-n", "s/^\\(SigBlk\\|SigIgn\\):\t//p", "/proc/self/status"});
    const std::vector<std::string> masks = all_lines(*process);

    // The old settings come back before the first assertion that can leave the test, so a failure
    // here cannot affect the tests that follow.
    signal(SIGPIPE, previous_pipe);
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ASSERT_EQ(masks.size(), 2u);
    // Bit n - 1 stands for signal n. Signals from 32 on belong to the C library and the
    // environment; the program leaves them as they came.
    constexpr unsigned long long STANDARD_SIGNALS = (1ull << 31) - 1;
    // SIGTERM is signal 15, bit 14, so an inherited block would show as 0x4000. SIGPIPE is signal
    // 13, bit 12, and would show as 0x1000 in the other mask.
    EXPECT_EQ(std::stoull(masks[0], nullptr, 16) & STANDARD_SIGNALS, 0u) << "blocked: " << masks[0];
    EXPECT_EQ(std::stoull(masks[1], nullptr, 16) & STANDARD_SIGNALS, 0u) << "ignored: " << masks[1];
    EXPECT_EQ(process->wait(), 0);
}

// A library's fork handler that runs in the child stands for one that blocks there (Tcl's
// allocates, and waits forever when another thread held the allocator at the fork).
std::atomic<bool> fork_handler_armed{false};

void exit_in_child_when_armed() {
    // Status 99 cannot come from /bin/true, so it tells a handler that ran from a program that
    // did.
    if (fork_handler_armed) _exit(99);
}

TEST_F(ProcessTest, NoForkHandlerRunsInTheChild) {
    // Handlers added with `pthread_atfork` cannot be removed, so the static makes repeated runs of
    // this test register it once. Outside the test the flag is false and the handler does nothing.
    static const bool registered = pthread_atfork(nullptr, nullptr, exit_in_child_when_armed) == 0;
    ASSERT_TRUE(registered);
    fork_handler_armed = true;
    const std::shared_ptr<Process> process = Process::start({"/bin/true"});
    const int status = process->wait();
    fork_handler_armed = false;
    EXPECT_EQ(status, 0) << "the child ran a fork handler instead of the program";
}

TEST_F(ProcessTest, EveryThreadSeesTheOneExitStatus) {
    const std::shared_ptr<Process> process = Process::start({path_argument(script("exec sleep 1000"))});
    constexpr int WAITERS = 4;
    constexpr int POLLERS = 4;
    constexpr int TIMED_WAITERS = 2;
    // Each thread writes to its own element and the vector never grows, so no lock is needed; the
    // joins make the values visible. The start value 0 differs from both accepted results, so a
    // thread that stored nothing is noticed.
    std::vector<int> seen(WAITERS + POLLERS + TIMED_WAITERS, 0);
    std::atomic<bool> stopped{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < WAITERS; ++i) threads.emplace_back([&, i] { seen[i] = process->wait(); });
    for (int i = WAITERS; i < WAITERS + POLLERS; ++i) {
        threads.emplace_back([&, i] {
            const auto deadline = std::chrono::steady_clock::now() + LIVENESS_BOUND;
            std::optional<int> status;
            while (!(status = process->poll()) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            // 1 stands for "no status in time". It is positive, so it cannot be mistaken for the
            // end by a signal.
            seen[i] = status.value_or(1);
        });
    }
    for (int i = WAITERS + POLLERS; i < WAITERS + POLLERS + TIMED_WAITERS; ++i) {
        threads.emplace_back([&, i] {
            std::optional<int> status;
            // 3000 attempts of 10 ms make about 30 seconds, the same limit as `LIVENESS_BOUND`.
            for (int attempt = 0; !status && attempt < 3000; ++attempt) status = process->wait_for(10ms);
            seen[i] = status.value_or(1);
        });
    }
    // Terminating while the others wait, then killing, and keeping on signalling after the end.
    threads.emplace_back([&] {
        std::this_thread::sleep_for(20ms);
        process->kill();
        stopped = true;
        for (int i = 0; i < 100; ++i) process->terminate();
    });
    threads.emplace_back([&] {
        while (!stopped) process->terminate();
    });
    for (std::thread& thread : threads) thread.join();

    // SIGTERM may have won the race with SIGKILL; whichever did, every thread saw the same.
    EXPECT_TRUE(seen.front() == -SIGKILL || seen.front() == -SIGTERM) << seen.front();
    for (const int status : seen) EXPECT_EQ(status, seen.front());
    EXPECT_TRUE(pid_is_gone(process->pid()));
}

TEST_F(ProcessTest, ChildWithoutAWaitingOwnerIsStillReaped) {
    std::shared_ptr<Process> finished = Process::start({path_argument(script("exit 0"))});
    const std::int64_t finished_pid = finished->pid();
    std::shared_ptr<Process> running = Process::start({path_argument(script("exec sleep 1000"))});
    const std::int64_t running_pid = running->pid();

    // These are the last handles held by the test, and nobody has called `wait()` on either. From
    // here on the reaping has to happen without an owner.
    finished.reset();
    running.reset();

    // A zombie still answers kill(pid, 0); only a reaped child is gone.
    EXPECT_TRUE(pid_gone_within(finished_pid, LIVENESS_BOUND));
    EXPECT_EQ(::kill(static_cast<pid_t>(running_pid), 0), 0) << "dropping the handle must not stop the child";
    ::kill(static_cast<pid_t>(running_pid), SIGKILL);
    EXPECT_TRUE(pid_gone_within(running_pid, LIVENESS_BOUND));
}

TEST_F(ProcessTest, PipeDescriptorsCloseOnExecAndCloseWithTheProcess) {
    // The comparison is between whole sets, before and after, so descriptors that the test runner
    // already had open do not matter.
    const std::set<int> before = open_descriptors();
    std::shared_ptr<Process> holder = Process::start({path_argument(script("echo ready; exec sleep 1000"))});
    ASSERT_EQ(holder->read_line(), "ready");

    std::vector<int> added;
    for (const int fd : open_descriptors()) {
        if (!before.contains(fd)) added.push_back(fd);
    }
    ASSERT_EQ(added.size(), 1u) << "only the read end stays open in the program";
    EXPECT_NE(fcntl(added.front(), F_GETFD) & FD_CLOEXEC, 0);

    // A child started meanwhile, from another thread, must not see it.
    const std::string probe =
        "test -e /proc/self/fd/" + std::to_string(added.front()) + " && echo leaked || echo clean";
    std::vector<std::string> lines;
    // The temporary handle lives until the end of the full expression, so the process outlives the
    // reading. Joining at once makes it safe to look at `lines` on the next line.
    std::thread([&] { lines = all_lines(*Process::start({"/bin/sh", "-c", probe})); }).join();
    EXPECT_EQ(lines, std::vector<std::string>{"clean"});

    holder->kill();
    holder->wait();
    // Ending the child is not enough for the comparison below: the read end belongs to the process
    // object, so the handle is dropped first.
    holder.reset();
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(ProcessTest, RunCapturedKeepsMergedOutputAndStatus) {
    const CapturedRun run =
        run_captured({path_argument(script("echo out; echo err >&2; exit 4"))}, LIVENESS_BOUND);
    EXPECT_EQ(run.output, "out\nerr\n");
    EXPECT_EQ(run.exit_status, 4);
}

TEST_F(ProcessTest, RunCapturedKillsTheChildAtTheLimitEvenWhenAGrandchildHoldsThePipe) {
    struct Case {
        const char* name;
        const char* body;
    };
    const Case cases[] = {
        {"sleeping child", "echo $$ > child; echo partial; exec sleep 1000"},
        {"grandchild holds the pipe", "echo $$ > child; sleep 1000 & echo $! > grandchild; wait"},
    };
    for (const Case& c : cases) {
        // The files of the case before would otherwise still be there. The first case writes no
        // "grandchild" file, and the `exists` check below relies on that.
        std::filesystem::remove(temp / "child");
        std::filesystem::remove(temp / "grandchild");
        const std::string program =
            path_argument(script(std::string("cd \"") + temp.path().string() + "\"; " + c.body));

        const auto started = std::chrono::steady_clock::now();
        // The limit of 300 ms is far below the 1000 seconds of the sleeps. In the second case
        // killing the child does not end the output, because the background sleep inherited the
        // pipe; waiting for the end of the output would hang.
        EXPECT_THROW(run_captured({program}, 300ms), ProcessTimeout) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, LIVENESS_BOUND) << c.name;

        const std::int64_t child = read_pid(temp / "child");
        ASSERT_GT(child, 0) << c.name;
        // A single probe without a waiting loop, since the child must already be gone when the
        // exception arrives.
        EXPECT_TRUE(pid_is_gone(child)) << c.name << ": killed and reaped before the throw";
        // The limit kills the child alone, so the test has to end the orphaned sleep itself.
        if (std::filesystem::exists(temp / "grandchild"))
            ::kill(static_cast<pid_t>(read_pid(temp / "grandchild")), SIGKILL);
    }
}

TEST_F(ProcessTest, RunCapturedReturnsWhenTheChildExitsThoughAGrandchildHoldsThePipe) {
    // The background sleep keeps the write end open long after the script exits with 2. The return
    // has to follow from the child's exit, with "done" still collected from the pipe.
    const std::string program = path_argument(
        script("cd \"" + temp.path().string() + "\"; sleep 1000 & echo $! > grandchild; echo done; exit 2"));

    const CapturedRun run = run_captured({program}, LIVENESS_BOUND);

    EXPECT_EQ(run.output, "done\n");
    EXPECT_EQ(run.exit_status, 2);
    const std::int64_t grandchild = read_pid(temp / "grandchild");
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(pid_is_gone(grandchild)) << "the pipe was still held while run_captured returned";
    ::kill(static_cast<pid_t>(grandchild), SIGKILL);
}

}  // namespace
}  // namespace trelvane
