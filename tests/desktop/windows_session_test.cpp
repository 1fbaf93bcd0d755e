// The Windows session's rules: what it asks of the shell at each step of a batch, recorded. The
// same cases run under Wine (tests/windows), where the shell's calls are the system's.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/windows_session.h"

namespace trelvane {
namespace {

// Runs a desktop session against a shell that writes each request down as text, then compares that
// list with the expected one. A test opens the session with a RecordingShell and a callback that
// gives the window handle; the session calls the shell, which appends to a vector in the test
// body. The vector has to outlive the session, because requests are still recorded while the
// session is destroyed. The table cases share one opening sequence and list only what comes after
// it, while the last test runs two batches on a single session.
constexpr std::uintptr_t MAIN_WINDOW = 0x1234;

// Writes each call of the session into the list, as "execution 80000001",
// "state normal 1234", "progress 250/1000 1234" or "balloon Title | text".
class RecordingShell final : public WindowsShell {
public:
    // The list is held by reference because the shell is handed over to the session, while the
    // test still needs the list after the session is gone.
    explicit RecordingShell(std::vector<std::string>& calls) : calls_(calls) {}

    std::uint32_t set_thread_execution_state(std::uint32_t flags) override {
        char text[32];
        std::snprintf(text, sizeof text, "execution %08x", flags);
        calls_.push_back(text);
        // Takes the place of the previous state that SetThreadExecutionState returns; on Windows a
        // result of 0 would mean failure.
        return EXECUTION_CONTINUOUS;
    }
    bool set_taskbar_state(std::uintptr_t window, TaskbarState state) override {
        // Any state other than normal and error is written as "none", so a state added to the enum
        // would be recorded under that name until it gets a branch here.
        const char* name = state == TaskbarState::normal  ? "normal"
                           : state == TaskbarState::error ? "error"
                                                          : "none";
        calls_.push_back(std::string("state ") + name + " " + hex(window));
        return true;
    }
    bool set_taskbar_progress(std::uintptr_t window, std::uint64_t completed, std::uint64_t total) override {
        calls_.push_back("progress " + std::to_string(completed) + "/" + std::to_string(total) + " " +
                         hex(window));
        return true;
    }
    bool show_balloon(const std::string& title, const std::string& text) override {
        calls_.push_back("balloon " + title + " | " + text);
        return true;
    }

private:
    static std::string hex(std::uintptr_t window) {
        char text[32];
        // The cast matches the %llx format whatever the width of uintptr_t. There is no 0x prefix,
        // so MAIN_WINDOW appears as 1234.
        std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(window));
        return text;
    }

    std::vector<std::string>& calls_;
};

const std::string SUMMARY = "All videos are converted and downloaded. Total 12 videos: 12 completed.";

// The bar has 1000 steps, so a fraction of 0.25 is expected as 250/1000. The order counts, since
// the lists are compared element by element.
const std::vector<std::string> STARTED = {"execution 80000001", "state normal 1234", "progress 0/1000 1234"};

// The batch function runs after batch_started, so a case neither starts the batch itself nor lists
// the opening calls.
struct Case {
    const char* name;
    std::function<void(DesktopSession&)> batch;
    // What follows the calls of the start.
    std::vector<std::string> after_start;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print the parameter;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class WindowsSessionTest : public ::testing::TestWithParam<Case> {};

TEST_P(WindowsSessionTest, AsksTheShellForWhatTheBatchNeeds) {
    std::vector<std::string> calls;
    int windows_asked = 0;
    {
        // The inner scope destroys the session before the lists are compared. GoneWithTheProgram
        // depends on this: its release calls come only from the destruction.
        std::unique_ptr<DesktopSession> session =
            open_windows_session(std::make_unique<RecordingShell>(calls), [&] {
                ++windows_asked;
                return MAIN_WINDOW;
            });
        EXPECT_TRUE(calls.empty()) << "the shell is asked for nothing before a batch";
        session->batch_started();
        GetParam().batch(*session);
    }
    std::vector<std::string> expected = STARTED;
    expected.insert(expected.end(), GetParam().after_start.begin(), GetParam().after_start.end());
    EXPECT_EQ(calls, expected);
    // One batch asks for the window once, however many taskbar calls carry the handle.
    EXPECT_EQ(windows_asked, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, WindowsSessionTest,
    ::testing::Values(
        Case{"EndsUnfocused",
             [](DesktopSession& session) {
                 // 0.25 of 1000 steps is 250, and 0.2504 gives 250.4, which is still step 250, so
                 // the two reports lead to one request.
                 session.batch_progress(0.25);
                 session.batch_progress(0.2504);  // the same step of the bar
                 session.batch_progress(0.5);
                 session.batch_progress(1.0);
                 // With false the balloon comes last, after the execution state and the taskbar
                 // are released; with true, as in the next case, it is left out.
                 session.batch_finished(SUMMARY, false);
             },
             {"progress 250/1000 1234", "progress 500/1000 1234", "progress 1000/1000 1234",
              "execution 80000000", "state none 1234", "balloon Conversion finished | " + SUMMARY}},
        Case{"EndsFocused",
             [](DesktopSession& session) {
                 session.batch_progress(0.5);
                 session.batch_finished(SUMMARY, true);
             },
             {"progress 500/1000 1234", "execution 80000000", "state none 1234"}},
        Case{"ShowsAnErrorWhileTheLastItemFailed",
             [](DesktopSession& session) {
                 // The argument is true for a failed item. The first false leaves the normal state
                 // and records nothing, the first true switches to error, the second true repeats
                 // nothing, and the last false switches back to normal.
                 session.item_ended(false);
                 session.batch_progress(0.25);
                 session.item_ended(true);
                 session.batch_progress(0.5);
                 session.item_ended(true);
                 session.batch_progress(0.75);
                 session.item_ended(false);
                 session.batch_finished(SUMMARY, true);
             },
             {"progress 250/1000 1234", "state error 1234", "progress 500/1000 1234",
              "progress 750/1000 1234", "state normal 1234", "execution 80000000", "state none 1234"}},
        Case{"AbandonedAtClose",
             [](DesktopSession& session) {
                 session.batch_progress(0.5);
                 // Abandoning releases the same two things as finishing, without a balloon, and
                 // the destruction that follows must not release them again.
                 session.batch_abandoned();
             },
             {"progress 500/1000 1234", "execution 80000000", "state none 1234"}},
        Case{"GoneWithTheProgram",
             [](DesktopSession& session) { session.batch_progress(0.5); },
             {"progress 500/1000 1234", "execution 80000000", "state none 1234"}},
        Case{"ProgressOutOfRange",
             [](DesktopSession& session) {
                 // -0.5 counts as 0, which the start has already shown, so nothing is recorded;
                 // 1.5 counts as 1 and gives 1000/1000.
                 session.batch_progress(-0.5);
                 session.batch_progress(1.5);
                 session.batch_finished(SUMMARY, true);
             },
             {"progress 1000/1000 1234", "execution 80000000", "state none 1234"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(WindowsSessionBatchesTest, EachBatchStartsAfreshAndReleasesOnce) {
    std::vector<std::string> calls;
    std::unique_ptr<DesktopSession> session =
        open_windows_session(std::make_unique<RecordingShell>(calls), [] { return MAIN_WINDOW; });
    session->batch_started();
    // The failed item leaves the first batch in the error state, which must not carry over: the
    // second batch opens with the normal state again.
    session->item_ended(true);
    session->batch_finished(SUMMARY, true);
    session->batch_finished(SUMMARY, true);  // a second end changes nothing
    session->batch_started();
    session->batch_progress(0.5);
    // The second batch is still running here, so destroying the session has to release it.
    session.reset();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"execution 80000001", "state normal 1234", "progress 0/1000 1234",
                                        "state error 1234", "execution 80000000", "state none 1234",
                                        "execution 80000001", "state normal 1234", "progress 0/1000 1234",
                                        "progress 500/1000 1234", "execution 80000000", "state none 1234"}));
}

}  // namespace
}  // namespace trelvane
