// The D-Bus session against stand-ins of the desktop's services on private buses: which sleep
// inhibitor it takes and when it gives it back, the launcher entry's progress, the announcement of
// the end and what a click on it does, and buses that are missing or never answer.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/dbus_session.h"
#include "fixtures/desktop_buses.h"

namespace trelvane {
namespace {

using fixtures::DesktopBuses;
using fixtures::DesktopServices;
using fixtures::json;
using fixtures::wait_until;

// Handed to batch_finished by most tests and expected back word for word as the notification's
// body.
const std::string SUMMARY = "All videos are converted and downloaded. Total 12 videos: 12 completed.";

class DbusSessionTest : public ::testing::Test {
protected:
    // The callback captures the fixture, so a session must not outlive it. The tests keep the
    // session in a local declared after the buses, which also destroys it before the buses it is
    // connected to.
    std::unique_ptr<DesktopSession> open(const DesktopBuses& buses) {
        return open_dbus_session([this] { ++activations; },
                                 {buses.session_address(), buses.system_address()});
    }

    // Waits for the launcher entry's signal that shows `fraction` (the session and the services
    // see one another's messages in the order they were sent).
    static bool launcher_shows(const DesktopBuses& buses, double fraction) {
        // Each poll searches the whole history of signals, not just the latest, so a fraction that
        // was already shown once matches at once. Use a fraction only once per test where the wait
        // has to prove something new.
        return wait_until([&] {
            for (const json& event : buses.events("launcher")) {
                // The defaults make an event that lacks a property fail to match: -1.0 is no
                // fraction a test waits for. The exact comparison holds because the bus carries a
                // double unrounded.
                if (event["properties"].value("progress", -1.0) == fraction &&
                    event["properties"].value("progress-visible", false)) {
                    return true;
                }
            }
            return false;
        });
    }

    // Atomic, so that the callback may raise it on another thread than the one polling it in the
    // test.
    std::atomic<int> activations{0};
};

// How a batch stops.
struct Ending {
    const char* name;
    // Takes the owning pointer by reference because one ending destroys the session rather than
    // calling it.
    std::function<void(std::unique_ptr<DesktopSession>&)> end;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages; it
// has no readable form of its own for a struct holding a std::function.
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

// The portal cases below pick these by index, so a new ending belongs at the end of the array.
const Ending ENDINGS[] = {
    {"Finished", [](std::unique_ptr<DesktopSession>& session) { session->batch_finished(SUMMARY, true); }},
    {"Abandoned", [](std::unique_ptr<DesktopSession>& session) { session->batch_abandoned(); }},
    {"ProgramEnds", [](std::unique_ptr<DesktopSession>& session) { session.reset(); }},
};

class Login1LockTest : public DbusSessionTest, public ::testing::WithParamInterface<Ending> {};

// The portal is offered as well, so that its empty event list at the end shows login1 was
// preferred rather than being the only choice.
TEST_P(Login1LockTest, IsTakenAtTheStartAndGivenBackAtTheEnd) {
    DesktopBuses buses({.login1 = DesktopServices::Login1::gives, .portal = true});
    ASSERT_TRUE(buses.ready());
    std::unique_ptr<DesktopSession> session = open(buses);
    EXPECT_THAT(buses.events("login1 inhibit"), ::testing::IsEmpty()) << "nothing is asked before a batch";

    session->batch_started();
    ASSERT_TRUE(wait_until([&] { return !buses.events("login1 inhibit").empty(); }));
    const json inhibit = buses.events("login1 inhibit").at(0);
    EXPECT_EQ(inhibit["what"], "sleep:idle");
    EXPECT_EQ(inhibit["who"], "Trelvane");
    EXPECT_EQ(inhibit["why"], "Converting videos to MP3");
    EXPECT_EQ(inhibit["mode"], "block");
    // Waiting for this progress to arrive gives a lock released too early time to show up before
    // the check that none was.
    session->batch_progress(0.5);
    ASSERT_TRUE(launcher_shows(buses, 0.5));
    EXPECT_THAT(buses.events("login1 released"), ::testing::IsEmpty()) << "the lock is held during the batch";

    GetParam().end(session);
    ASSERT_TRUE(wait_until([&] { return !buses.events("login1 released").empty(); }));
    // Comparing the lock's identity ties the release to the very lock that was taken, not just to
    // some release.
    EXPECT_EQ(buses.events("login1 released").at(0)["lock"], inhibit["lock"]);
    EXPECT_EQ(buses.events("login1 inhibit").size(), 1u);
    EXPECT_THAT(buses.events("portal inhibit"), ::testing::IsEmpty()) << "login1 answered";
}

INSTANTIATE_TEST_SUITE_P(Endings, Login1LockTest, ::testing::ValuesIn(ENDINGS),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             // The name becomes part of the test's name, so it has to be unique in
                             // the suite and made of letters, digits and underscores only.
                             return std::string(info.param.name);
                         });

// Pairs a way in which login1 fails to give a lock with a way in which the batch ends, so both
// halves of the fallback run in one test.
struct PortalCase {
    const char* name;
    DesktopServices::Login1 login1;
    Ending ending;
    // How the portal learns of the end.
    std::string released_by;
};

void PrintTo(const PortalCase& portal, std::ostream* out) { *out << portal.name; }

class PortalLockTest : public DbusSessionTest, public ::testing::WithParamInterface<PortalCase> {};

TEST_P(PortalLockTest, IsTakenWhereLogin1CannotGiveOne) {
    DesktopBuses buses({.login1 = GetParam().login1, .portal = true});
    ASSERT_TRUE(buses.ready());
    std::unique_ptr<DesktopSession> session = open(buses);

    session->batch_started();
    ASSERT_TRUE(wait_until([&] { return !buses.events("portal inhibit").empty(); }));
    const json inhibit = buses.events("portal inhibit").at(0);
    EXPECT_EQ(inhibit["window"], "");
    EXPECT_EQ(inhibit["flags"], 4) << "suspending, and with it suspending on idle";
    EXPECT_EQ(inhibit["options"], json({{"reason", "Converting videos to MP3"}}));
    // A login1 that refuses has been asked once before the portal's turn came; an absent one has
    // no record of any request. This tells the two routes to the portal apart.
    EXPECT_EQ(buses.events("login1 inhibit").size(),
              GetParam().login1 == DesktopServices::Login1::refuses ? 1u : 0u);
    session->batch_progress(0.5);
    ASSERT_TRUE(launcher_shows(buses, 0.5));
    EXPECT_THAT(buses.events("portal released"), ::testing::IsEmpty());

    GetParam().ending.end(session);
    ASSERT_TRUE(wait_until([&] { return !buses.events("portal released").empty(); }));
    EXPECT_EQ(buses.events("portal released").at(0)["lock"], inhibit["lock"]);
    EXPECT_EQ(buses.events("portal released").at(0)["by"], GetParam().released_by);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortalLockTest,
    ::testing::Values(
        PortalCase{"NoLogin1Finished", DesktopServices::Login1::absent, ENDINGS[0], "close"},
        PortalCase{"Login1RefusesFinished", DesktopServices::Login1::refuses, ENDINGS[0], "close"},
        PortalCase{"NoLogin1Abandoned", DesktopServices::Login1::absent, ENDINGS[1], "close"},
        // The session asks for the close, and then its connection goes too.
        PortalCase{"NoLogin1ProgramEnds", DesktopServices::Login1::absent, ENDINGS[2], "close"}),
    [](const ::testing::TestParamInfo<PortalCase>& info) { return std::string(info.param.name); });

// With neither inhibitor present, the progress and the announcement must still get through. The
// checks for no inhibit requests come last, after the notification has shown that the services
// were receiving the session's messages.
TEST_F(DbusSessionTest, NoInhibitorAtAllLeavesTheRestAsItIs) {
    DesktopBuses buses({.login1 = DesktopServices::Login1::absent, .portal = false});
    ASSERT_TRUE(buses.ready());
    std::unique_ptr<DesktopSession> session = open(buses);
    session->batch_started();
    session->batch_progress(0.5);
    ASSERT_TRUE(launcher_shows(buses, 0.5));
    session->batch_finished(SUMMARY, false);
    ASSERT_TRUE(wait_until([&] { return !buses.events("notify").empty(); }));
    EXPECT_THAT(buses.events("login1 inhibit"), ::testing::IsEmpty());
    EXPECT_THAT(buses.events("portal inhibit"), ::testing::IsEmpty());
}

TEST_F(DbusSessionTest, ALockThatComesAfterTheEndIsGivenBackAtOnce) {
    // The answer is held back for 500 ms, so the start and the finish below are both over before
    // the lock arrives. Without the delay the lock could come in time and the test would repeat
    // the ordinary release.
    DesktopBuses buses(
        {.login1 = DesktopServices::Login1::gives, .login1_delay = std::chrono::milliseconds(500)});
    ASSERT_TRUE(buses.ready());
    std::unique_ptr<DesktopSession> session = open(buses);
    session->batch_started();
    session->batch_finished(SUMMARY, true);
    ASSERT_TRUE(wait_until([&] { return !buses.events("login1 released").empty(); }));
    // The release seen above belongs to the single request made; the end of the batch must not
    // cause a second one.
    EXPECT_EQ(buses.events("login1 inhibit").size(), 1u);
}

TEST_F(DbusSessionTest, ANewBatchBeforeTheAnswerKeepsTheLockThatComes) {
    DesktopBuses buses(
        {.login1 = DesktopServices::Login1::gives, .login1_delay = std::chrono::milliseconds(500)});
    ASSERT_TRUE(buses.ready());
    std::unique_ptr<DesktopSession> session = open(buses);
    // All three calls fall within the 500 ms delay, so the one pending request sees a batch start,
    // end and start again. What counts when the lock arrives is whether a batch is running then,
    // not whether the batch that asked for it has ended.
    session->batch_started();
    session->batch_finished(SUMMARY, true);
    session->batch_started();
    // Waits for the answer itself, because before it there is no lock and the check for no release
    // would pass without proving anything.
    ASSERT_TRUE(wait_until([&] { return !buses.events("login1 answered").empty(); }));
    // A lock given back on arrival would be seen closed at once.
    EXPECT_FALSE(
        wait_until([&] { return !buses.events("login1 released").empty(); }, std::chrono::milliseconds(500)))
        << "the second batch still runs";
    EXPECT_EQ(buses.events("login1 inhibit").size(), 1u) << "one lock serves both";
    // Only this second end may release the shared lock, which also shows that the session kept
    // hold of it instead of losing track of it.
    session->batch_finished(SUMMARY, true);
    EXPECT_TRUE(wait_until([&] { return !buses.events("login1 released").empty(); }));
}

TEST_F(DbusSessionTest, TheLauncherEntryFollowsTheBatchAndIsClearedAtItsEnd) {
    DesktopBuses buses;
    ASSERT_TRUE(buses.ready());
    std::unique_ptr<DesktopSession> session = open(buses);
    session->batch_started();
    // The start alone must show an empty, visible bar, before any progress is reported.
    ASSERT_TRUE(launcher_shows(buses, 0));
    for (const double fraction : {0.1, 0.1004, 0.25, 0.5, 1.0}) {
        session->batch_progress(fraction);
        // 0.1004 is only 0.0004 past the 0.1 already shown and is expected to send no signal, so
        // waiting for it would run into the time-out. The list compared at the end proves that it
        // was left out.
        if (fraction != 0.1004) {
            ASSERT_TRUE(launcher_shows(buses, fraction)) << fraction;
        }
    }
    session->batch_finished(SUMMARY, true);
    ASSERT_TRUE(wait_until([&] {
        const std::vector<json> launcher = buses.events("launcher");
        // The default of true keeps an event without the property from passing as cleared. Calling
        // back() needs a non-empty list, which the waits above guarantee.
        return !launcher.back()["properties"].value("progress-visible", true);
    }));

    // The session runs inside the test's own process, so getpid() here gives the same number as
    // the one in its object path.
    const std::string path = std::string(LAUNCHER_ENTRY_PATH_PREFIX) + std::to_string(getpid());
    std::vector<std::string> shown;
    for (const json& event : buses.events("launcher")) {
        EXPECT_EQ(event["path"], path);
        EXPECT_EQ(event["uri"], "application://com.quenzaby.Trelvane.desktop");
        shown.push_back(event["properties"].dump());
    }
    // Compares the full history in order, so an extra or repeated signal fails too. The seven
    // calls, one start, five progresses and one finish, leave six signals because 0.1004 has none.
    // The strings depend on the dump writing keys in alphabetical order and a double zero as 0.0.
    EXPECT_EQ(
        shown,
        (std::vector<std::string>{
            R"({"progress":0.0,"progress-visible":true})", R"({"progress":0.1,"progress-visible":true})",
            R"({"progress":0.25,"progress-visible":true})", R"({"progress":0.5,"progress-visible":true})",
            R"({"progress":1.0,"progress-visible":true})", R"({"progress":0.0,"progress-visible":false})"}));
}

TEST_F(DbusSessionTest, TheEndIsAnnouncedOnlyWhenTheWindowHasNoFocus) {
    DesktopBuses buses;
    ASSERT_TRUE(buses.ready());
    std::unique_ptr<DesktopSession> session = open(buses);
    session->batch_started();
    // The second argument says whether the window has the focus. This batch has its own summary,
    // so if it were announced by mistake the body would show which batch it came from.
    session->batch_finished("The first batch's summary.", true);
    session->batch_started();
    session->batch_finished(SUMMARY, false);
    ASSERT_TRUE(wait_until([&] { return !buses.events("notify").empty(); }));
    // The announcement goes out before the progress goes, and the services see the session's
    // messages in order: once the second clear is seen, every announcement has been.
    ASSERT_TRUE(wait_until([&] {
        // Starts from zero on each poll because events() returns the whole history again. Two
        // batches have ended, so two hidden entries are expected.
        int cleared = 0;
        for (const json& event : buses.events("launcher"))
            cleared += !event["properties"]["progress-visible"];
        return cleared == 2;
    }));

    const std::vector<json> notifications = buses.events("notify");
    // An assertion rather than an expectation, since the next line takes the first element and an
    // empty list would make that undefined.
    ASSERT_EQ(notifications.size(), 1u) << "nothing is announced while the window has the focus";
    const json& notify = notifications[0];
    EXPECT_EQ(notify["app_name"], "Trelvane");
    EXPECT_EQ(notify["replaces_id"], 0);
    EXPECT_EQ(notify["app_icon"], "com.quenzaby.Trelvane");
    EXPECT_EQ(notify["summary"], "Conversion finished");
    EXPECT_EQ(notify["body"], SUMMARY);
    // Two plain strings make a JSON array, the action's key followed by its label, while the
    // nested braces of the hints below make an object.
    EXPECT_EQ(notify["actions"], json({"default", "Show"}));
    EXPECT_EQ(notify["hints"], json({{"desktop-entry", "com.quenzaby.Trelvane"}}));
    EXPECT_EQ(notify["expire_timeout"], -1);
}

TEST_F(DbusSessionTest, AClickOnTheAnnouncementActivates) {
    DesktopBuses buses;
    ASSERT_TRUE(buses.ready());
    std::unique_ptr<DesktopSession> session = open(buses);
    session->batch_started();
    session->batch_finished(SUMMARY, false);
    ASSERT_TRUE(wait_until([&] { return !buses.events("notify").empty(); }));
    // The id is assigned by the notification service, so the test reads it from the recorded event
    // instead of assuming a value.
    const std::uint32_t ours = buses.events("notify").at(0)["id"];

    // Sent first on purpose: if the session ignored the id, this click would count as well and
    // push the total past one.
    buses.click(ours + 1);  // another program's notification
    buses.click(ours);
    EXPECT_TRUE(wait_until([&] { return activations == 1; }));
    // A click on another notification would have come first; give a late one a moment to show.
    EXPECT_FALSE(wait_until([&] { return activations > 1; }, std::chrono::milliseconds(500)));
}

// Buses that are not there, or that take a connection and never answer: the batch goes on as
// without a desktop. Every call returns without waiting for a bus, so even a hung bus costs less
// than one call's time-out.
class SilentBusTest : public DbusSessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SilentBusTest, NothingWaitsForTheBus) {
    fixtures::SilentBuses silent;
    // One address serves as both the session and the system bus, so neither of them can answer.
    const std::string address = GetParam() ? silent.hung_address() : silent.missing_address();
    const auto began = std::chrono::steady_clock::now();
    {
        // The session lives in an inner block so that its destruction falls inside the measured
        // time too; a destructor that waited for the bus would otherwise go unnoticed.
        std::unique_ptr<DesktopSession> session =
            open_dbus_session([this] { ++activations; }, {address, address});
        session->batch_started();
        session->batch_progress(0.5);
        session->item_ended(true);
        session->batch_finished(SUMMARY, false);
        // A second batch lets one session go through both endings, finished and abandoned, with no
        // answer to any earlier request.
        session->batch_started();
        session->batch_abandoned();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, DBUS_CALL_TIMEOUT);
    // The unfocused finish above asks for an announcement, but with no service to show it nothing
    // can be clicked, so the callback must not have run.
    EXPECT_EQ(activations, 0);
}

INSTANTIATE_TEST_SUITE_P(Buses, SilentBusTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // False stands for the missing bus and true for the hung one,
                             // matching the choice of address in the test.
                             return std::string(info.param ? "Hung" : "Missing");
                         });

}  // namespace
}  // namespace trelvane
