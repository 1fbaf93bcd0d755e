#include "engine/process_stop.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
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
using Clock = std::chrono::steady_clock;

// How long a test waits for something that must happen soon; reaching it means a hang.
constexpr auto LIVENESS_BOUND = 30s;

// The children. Each execs its last program, so that the started pid is the whole child: nothing
// of it can survive the stop unseen. An ignored signal stays ignored across exec.
constexpr const char* ENDS_ON_TERM = "echo ready; exec sleep 1000";
constexpr const char* IGNORES_TERM = "trap '' TERM; echo ready; exec sleep 1000";
constexpr const char* HAS_EXITED = "exit 3";

bool pid_is_gone(std::int64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH; }

bool pid_gone_within(std::int64_t pid, Clock::duration bound) {
    const auto deadline = Clock::now() + bound;
    while (!pid_is_gone(pid)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// PATH holds a folder of stand-in programs and the system's own folders (which have no taskkill),
// for the length of one test.
class ProcessStopTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(bin_);
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
        setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    }

    void TearDown() override {
        if (saved_path_) {
            setenv("PATH", saved_path_->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }

    // A taskkill that writes its arguments, one a line, and then runs `rest`.
    void fake_taskkill(const std::string& rest) {
        write_script(bin_ / "taskkill", "printf '%s\\n' \"$@\" > '" + arguments_file().string() +
                                            "'; echo $$ > '" + (temp / "taskkill-pid").string() + "'; " +
                                            rest);
    }

    // What the fake taskkill was given; absent when it never ran.
    std::optional<std::vector<std::string>> taskkill_arguments() const {
        std::ifstream in(arguments_file());
        if (!in) return std::nullopt;
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::int64_t taskkill_pid() const {
        std::int64_t pid = 0;
        std::ifstream(temp / "taskkill-pid") >> pid;
        return pid;
    }

    // Started and, unless it exits at once, known to be past its set-up.
    std::shared_ptr<Process> start_child(const char* body) {
        const std::filesystem::path program = temp / ("child " + std::to_string(++children_));
        write_script(program, body);
        const std::shared_ptr<Process> child = Process::start({path_argument(program)});
        if (std::string(body) == HAS_EXITED) {
            child->wait();
        } else {
            EXPECT_EQ(child->read_line(), "ready");
        }
        return child;
    }

    TempFolder temp;

private:
    std::filesystem::path arguments_file() const { return temp / "taskkill-arguments"; }

    std::filesystem::path bin_ = temp / "bin";
    std::optional<std::string> saved_path_;
    int children_ = 0;
};

std::string platform_name(Platform platform) {
    switch (platform) {
        case Platform::windows:
            return "windows";
        case Platform::macos:
            return "macos";
        case Platform::other:
            return "other";
    }
    return "?";
}

TEST_F(ProcessStopTest, EachPlatformsSequenceEndsTheProcess) {
    struct Case {
        Platform platform;
        const char* child;
        std::set<int> statuses;
        bool runs_taskkill;
        Clock::duration waits_at_least;  // before the kill
    };
    const Case cases[] = {
        {Platform::other, ENDS_ON_TERM, {-SIGTERM}, false, 0ms},
        {Platform::other, IGNORES_TERM, {-SIGKILL}, false, 750ms},
        {Platform::macos, IGNORES_TERM, {-SIGKILL}, false, 750ms},
        {Platform::other, HAS_EXITED, {3}, false, 0ms},
        // SIGTERM goes first, but on a busy machine the child may not have acted on it before the
        // kill that follows taskkill.
        {Platform::windows, ENDS_ON_TERM, {-SIGTERM, -SIGKILL}, true, 0ms},
        {Platform::windows, IGNORES_TERM, {-SIGKILL}, true, 0ms},
        {Platform::windows, HAS_EXITED, {3}, true, 0ms},
    };
    for (const Case& c : cases) {
        const std::string name = platform_name(c.platform) + ": " + c.child;
        std::filesystem::remove(temp / "taskkill-arguments");
        fake_taskkill("exit 0");
        const std::shared_ptr<Process> child = start_child(c.child);

        const auto started = Clock::now();
        _stop_process_immediately(child, c.platform);
        const auto took = Clock::now() - started;

        const std::optional<int> status = child->poll();
        ASSERT_TRUE(status.has_value()) << name << ": still running after the stop";
        EXPECT_TRUE(c.statuses.contains(*status)) << name << ": status " << *status;
        EXPECT_TRUE(pid_is_gone(child->pid())) << name;
        EXPECT_GE(took, c.waits_at_least) << name;
        if (c.runs_taskkill) {
            EXPECT_EQ(taskkill_arguments(),
                      (std::vector<std::string>{"/F", "/T", "/PID", std::to_string(child->pid())}))
                << name;
        } else {
            EXPECT_EQ(taskkill_arguments(), std::nullopt) << name;
        }
    }
}

TEST_F(ProcessStopTest, TaskkillThatFailsOrHangsIsIgnored) {
    struct Case {
        const char* name;
        std::optional<std::string> taskkill;  // absent: none on PATH
        bool runs;
    };
    const Case cases[] = {
        {"missing", std::nullopt, false},
        {"fails", "exit 1", true},
        {"hangs past its limit", "exec sleep 1000", true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(temp / "bin" / "taskkill");
        std::filesystem::remove(temp / "taskkill-arguments");
        std::filesystem::remove(temp / "taskkill-pid");
        if (c.taskkill) fake_taskkill(*c.taskkill);
        const std::shared_ptr<Process> child = start_child(IGNORES_TERM);

        _stop_process_immediately(child, Platform::windows);

        EXPECT_EQ(child->poll(), -SIGKILL) << c.name;
        EXPECT_EQ(taskkill_arguments().has_value(), c.runs) << c.name;
        if (c.runs) {
            EXPECT_TRUE(pid_gone_within(taskkill_pid(), LIVENESS_BOUND)) << c.name;
        }
    }
}

TEST_F(ProcessStopTest, NoProcessMeansNothingIsDone) {
    fake_taskkill("exit 0");
    for (const Platform platform : {Platform::other, Platform::windows}) {
        _stop_process_immediately(nullptr, platform);
        EXPECT_EQ(taskkill_arguments(), std::nullopt) << platform_name(platform);
    }
}

TEST_F(ProcessStopTest, SeveralThreadsStoppingOneProcessAllReturnWithItGone) {
    const std::shared_ptr<Process> child = start_child(IGNORES_TERM);
    std::vector<std::thread> stoppers;
    for (int i = 0; i < 4; ++i) stoppers.emplace_back([child] { _stop_process_immediately(child); });
    for (std::thread& stopper : stoppers) stopper.join();

    EXPECT_EQ(child->poll(), -SIGKILL);
    EXPECT_TRUE(pid_is_gone(child->pid()));
}

TEST_F(ProcessStopTest, WaitingForTheExitGivesWhetherTheProcessEnded) {
    const std::shared_ptr<Process> running = start_child(ENDS_ON_TERM);
    const auto started = Clock::now();
    EXPECT_FALSE(_wait_for_process_exit(*running, 100ms));
    EXPECT_GE(Clock::now() - started, 100ms);

    running->terminate();
    EXPECT_TRUE(_wait_for_process_exit(*running, LIVENESS_BOUND));
    // An ended process is answered at once: a wait of an hour would time the test out.
    EXPECT_TRUE(_wait_for_process_exit(*start_child(HAS_EXITED), 1h));
}

}  // namespace
}  // namespace trelvane
