// The process code on a real Windows system (Wine): a stand-in for FFmpeg that starts a child,
// which starts a grandchild, meets the tree operations and the stop sequence.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/process.h"
#include "engine/process_stop.h"
#include "engine/windows/process_tree.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::IsSupersetOf;

// These tests start a real three-level process tree and check that it can be listed, suspended,
// resumed, terminated and stopped. The fixture learns about the tree through files in a temporary
// folder: the pid files give the ids it opens as handles, and the beat files show whether a member
// is still working. A test acts on the tree through pids[0] or root, then judges the result by the
// handles and the beat files. A derived fixture replaces start_tree() to put another program above
// the tree. The tests without a fixture read a single child's output instead.
fs::path program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    // The call returns the length without the terminating null, so this resize cuts the buffer
    // down to the path itself.
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return fs::path(path).parent_path();
}

const fs::path STAND_IN = program_folder() / "stand_in_ffmpeg.exe";
const fs::path PROGRAM_WITH_CHILD = program_folder() / "program_with_child.exe";

// Gives the first line only. A missing, unreadable or still empty file gives nullopt, so a caller
// can poll for a file that another process has yet to write.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text;
    if (!file || !std::getline(file, text) || text.empty()) return std::nullopt;
    return text;
}

// The three members of a running stand-in tree, each opened so that its end can be seen.
class ProcessTreeTest : public ::testing::Test {
protected:
    // The order is shared: index 0, 1 and 2 mean the same level here, in pids, in members and in
    // the result of beats(). The names are also part of the file names.
    const std::vector<std::string> levels = {"root", "child", "grandchild"};
    fs::path folder;
    std::shared_ptr<Process> root;
    std::vector<std::uint32_t> pids;
    // An open handle keeps the ended process's exit time readable and its id from being given to
    // another process.
    std::vector<HANDLE> members;

    // The process whose descendants the tree is: the stand-in itself, started as FFmpeg is.
    virtual std::shared_ptr<Process> start_tree() {
        return Process::start({path_argument(STAND_IN), "tree", path_argument(folder)},
                              {.output = ProcessOutput::discarded, .new_process_group = true});
    }

    void SetUp() override {
        // Process id and test name together keep test programs running side by side out of each
        // other's files.
        folder =
            fs::temp_directory_path() / ("tree-" + std::to_string(GetCurrentProcessId()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
        root = start_tree();
        for (const std::string& level : levels) {
            std::optional<std::string> pid;
            // The file is read before the clock is checked, so each level gets at least one try
            // and up to about 10 s.
            for (auto deadline = std::chrono::steady_clock::now() + 10s;
                 !(pid = read_text(folder / ("pid-" + level + ".txt"))) &&
                 std::chrono::steady_clock::now() < deadline;) {
                std::this_thread::sleep_for(20ms);
            }
            // A failure here leaves SetUp() at once, but TearDown() still runs and ends the
            // members recorded so far.
            ASSERT_TRUE(pid) << "the " << level << " did not start";
            pids.push_back(static_cast<std::uint32_t>(std::stoul(*pid)));
            // SYNCHRONIZE is needed for the wait in all_ended(), the query right for
            // GetProcessTimes() in exit_time().
            members.push_back(
                OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pids.back()));
            ASSERT_NE(members.back(), nullptr);
        }
        // Waits until each level has written a first beat, so that a test compares real counters
        // and not empty texts.
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             std::ranges::count(beats(), "") > 0 && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(20ms);
        }
    }

    void TearDown() override {
        for (const std::uint32_t pid : pids) {
            if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
                TerminateProcess(process, 9);
                CloseHandle(process);
            }
        }
        if (root) root->wait();
        // Closed only after the loop above has opened processes by id, because the handles are
        // what keeps those ids from being reused.
        for (HANDLE member : members) CloseHandle(member);
        std::error_code ignored;
        // The error_code overload keeps a file that cannot be deleted from throwing out of the
        // teardown.
        fs::remove_all(folder, ignored);
    }

    std::vector<std::string> beats() {
        std::vector<std::string> now;
        for (const std::string& level : levels)
            now.push_back(read_text(folder / ("beat-" + level + ".txt")).value_or(""));
        return now;
    }

    bool all_ended(std::chrono::milliseconds within) {
        // TRUE asks for all handles together: one ended member is not enough to finish the wait.
        return WaitForMultipleObjects(static_cast<DWORD>(members.size()), members.data(), TRUE,
                                      static_cast<DWORD>(within.count())) != WAIT_TIMEOUT;
    }

    // Joins the two halves into one number that can be compared: high 1 and low 5 give 4294967301.
    // The exit time is defined only once the process has ended, so wait with all_ended() first.
    static std::uint64_t exit_time(HANDLE process) {
        FILETIME created, exited, kernel, user;
        if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
        return (std::uint64_t{exited.dwHighDateTime} << 32) | exited.dwLowDateTime;
    }
};

TEST_F(ProcessTreeTest, ListsTheRootFirstAndEveryDescendant) {
    const std::vector<std::uint32_t> tree = _windows_process_tree_pids(pids[0]);
    ASSERT_FALSE(tree.empty());
    EXPECT_EQ(tree.front(), pids[0]);
    EXPECT_THAT(tree, IsSupersetOf(pids));
}

TEST_F(ProcessTreeTest, SuspendedMembersStopWorkingUntilResumed) {
    const std::vector<std::uint32_t> suspended = _windows_suspend_process_tree(pids[0]);
    ASSERT_FALSE(suspended.empty());
    std::this_thread::sleep_for(200ms);  // a write under way when the threads stopped may finish
    const std::vector<std::string> frozen = beats();
    // A member beats about every 20 ms, so one still running would change its counter many times
    // in this pause.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(beats(), frozen) << "a suspended member kept beating";

    // Takes exactly what the suspend call returned.
    _windows_resume_threads(suspended);
    std::this_thread::sleep_for(600ms);
    const std::vector<std::string> resumed = beats();
    for (std::size_t level = 0; level < levels.size(); ++level) {
        EXPECT_NE(resumed[level], frozen[level]) << "the " << levels[level] << " did not go on";
    }
}

TEST_F(ProcessTreeTest, TerminationEndsEveryMemberTheLeavesFirst) {
    _windows_terminate_process_tree(pids[0]);
    ASSERT_TRUE(all_ended(5s));
    EXPECT_EQ(root->wait(), static_cast<int>(TREE_TERMINATION_EXIT_CODE));
    // Index 2 is the grandchild and 0 the root. Equal times are accepted, since two ends can fall
    // on the same clock reading.
    EXPECT_LE(exit_time(members[2]), exit_time(members[1]));
    EXPECT_LE(exit_time(members[1]), exit_time(members[0]));
}

TEST_F(ProcessTreeTest, StopSequenceEndsEveryMember) {
    _stop_process_immediately(root, Platform::windows);
    EXPECT_TRUE(all_ended(5s));
    EXPECT_TRUE(root->poll().has_value());
}

// A program that starts the stand-in as Trelvane starts FFmpeg, and is then killed outright.
class KilledProgramTest : public ProcessTreeTest {
protected:
    std::shared_ptr<Process> start_tree() override {
        return Process::start(
            {path_argument(PROGRAM_WITH_CHILD), path_argument(STAND_IN), path_argument(folder)},
            {.output = ProcessOutput::discarded, .ends_with_program = false});
    }
};

TEST_F(KilledProgramTest, ItsChildrenEndWithIt) {
    // Only the outer program is killed. It is not among the members, so the wait below sees just
    // the three processes beneath it.
    root->kill();
    EXPECT_TRUE(all_ended(5s)) << "a child outlived the killed program";
}

TEST(HiddenChildTest, AChildStartedByTheProgramHasNoConsoleWindow) {
    const std::shared_ptr<Process> child = Process::start({path_argument(STAND_IN), "console"});
    EXPECT_EQ(child->read_line(), "console=0");
    EXPECT_EQ(child->wait(), 0);
}

TEST(ProgressOutputTest, LinesOfAConsoleChildArriveAsWritten) {
    const std::shared_ptr<Process> child = Process::start({path_argument(STAND_IN), "progress", "3"});
    std::vector<std::string> lines;
    while (std::optional<std::string> line = child->read_line()) lines.push_back(*line);
    EXPECT_EQ(lines, (std::vector<std::string>{"out_time_ms=100000", "progress=continue",
                                               "out_time_ms=200000", "progress=continue",
                                               "out_time_ms=300000", "progress=continue", "progress=end"}));
    EXPECT_EQ(child->wait(), 0);
}

}  // namespace
}  // namespace trelvane
