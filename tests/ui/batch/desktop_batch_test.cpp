// The real program tells the desktop about its batches: stand-ins of the desktop's D-Bus services
// on private buses record the sleep inhibitor it takes at Convert and when that lock's descriptor
// closes (at the end, at a cancel, at a close and when the program is killed), the launcher
// entry's progress, and the announcement of the end, which comes only when another window has the
// focus and brings the program's window back when clicked. Without any bus, the batch runs as
// before. The program runs as its own process in the test's display, driven over send; the focus
// moves with real X requests (xdotool), as a window manager moves it for a person.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/desktop_buses.h"
#include "fixtures/real_input.h"
#include "fixtures/real_program.h"
#include "fixtures/temp_folder.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using fixtures::DesktopBuses;
using fixtures::DesktopServices;
using fixtures::json;
using fixtures::RealProgram;
using ::testing::IsEmpty;

class DesktopBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver = tk::Interp::create("driver");
        driver->call("wm", "withdraw", ".");
        std::filesystem::create_directories(out);
        std::filesystem::create_directories(folder / "home");
        const std::string ffmpeg = std::filesystem::canonical(fixtures::build_tool("ffmpeg")).string();
        // FFmpeg lists its codecs at once; a conversion marks its start, waits for the test's word
        // and then converts at the input's own speed, so that progress comes in several reports.
        program = fixtures::make_application_folder(
            folder / "app", "case \" $* \" in *\" -codecs \"*) exec '" + ffmpeg +
                                "' \"$@\" ;; esac\ntouch '" + started.string() + "'\nwhile [ ! -e '" +
                                go.string() + "' ]; do sleep 0.05; done\nexec '" + ffmpeg + "' -re \"$@\"");
    }

    void TearDown() override {
        app.reset();
        driver.reset();
    }

    // Starts the program on the given buses, with one or two videos queued, their durations read
    // and the output folder chosen. Its file and folder dialogs answer with those; every question
    // is answered "yes".
    void start(const std::vector<std::string>& bus_settings, int videos) {
        std::vector<std::string> settings{"HOME=" + (folder / "home").string(),
                                          "XDG_CONFIG_HOME=" + (folder / "home" / ".config").string()};
        settings.insert(settings.end(), bus_settings.begin(), bus_settings.end());
        std::vector<std::string> chosen;
        for (int index = 1; index <= videos; ++index) {
            const std::filesystem::path video = folder / ("clip" + std::to_string(index) + ".mp4");
            fixtures::make_clip(video, {.seconds = 2});
            chosen.push_back(video.string());
        }
        app = std::make_unique<RealProgram>(*driver, program, settings);
        ASSERT_TRUE(app->started());
        app->send(tk::list_text(
            {"proc", "tk_getOpenFile", "args", tk::list_text({"return", tk::list_text(chosen)})}));
        app->send(
            tk::list_text({"proc", "tk_chooseDirectory", "args", tk::list_text({"return", out.string()})}));
        app->send("proc tk_messageBox args {return yes}");
        app->send("[::test_widget_showing {Choose Videos}] invoke");
        app->send("[::test_widget_showing {Output Folder}] invoke");
        ASSERT_TRUE(app->wait_until([&] {
            return app->showing("*00:00:02*") && !app->showing("*reading duration*");
        })) << "no duration";
    }

    void press(const std::string& button) { app->send("[::test_widget_showing {" + button + "}] invoke"); }
    void let_ffmpeg_go() const { fixtures::write_file(go, ""); }
    bool ffmpeg_started() const { return std::filesystem::exists(started); }

    // Waits until the services have seen `kind`, handling the driver's events meanwhile.
    bool wait_for(const DesktopBuses& buses, const std::string& kind) {
        return app->wait_until([&] { return !buses.events(kind).empty(); });
    }
    // Waits for the launcher entry's last signal, the one that hides the progress.
    bool wait_for_cleared_progress(const DesktopBuses& buses) {
        return app->wait_until([&] {
            const std::vector<json> launcher = buses.events("launcher");
            return !launcher.empty() && !launcher.back()["properties"].value("progress-visible", true);
        });
    }

    fixtures::TempFolder folder;
    std::filesystem::path out = folder / "out";
    std::filesystem::path started = folder / "ffmpeg-started";
    std::filesystem::path go = folder / "ffmpeg-go";
    std::filesystem::path program;
    std::unique_ptr<tk::Interp> driver;
    std::unique_ptr<RealProgram> app;
};

class InhibitorTest;

// How the batch stops.
struct Ending {
    const char* name;
    void (InhibitorTest::*stop)();
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class InhibitorTest : public DesktopBatchTest, public ::testing::WithParamInterface<Ending> {
public:
    void finish() {
        let_ffmpeg_go();
        EXPECT_TRUE(app->wait_until([&] {
            return app->showing("All videos are converted and downloaded. Total 1 videos: 1 completed.");
        }));
    }
    void cancel() {
        press("Cancel Current");
        EXPECT_TRUE(app->wait_until([&] { return app->showing("*Total 1 videos: 1 cancelled.*"); }));
    }
    void close() { press("Close"); }
    void kill() { app->kill(); }
};

TEST_P(InhibitorTest, TheLockIsTakenAtConvertAndItsDescriptorClosedWhenTheBatchStops) {
    DesktopBuses buses({.login1 = DesktopServices::Login1::gives});
    ASSERT_TRUE(buses.ready());
    ASSERT_NO_FATAL_FAILURE(start(buses.environment(), 1));
    EXPECT_THAT(buses.events("login1 inhibit"), IsEmpty()) << "no lock before Convert";

    press("Convert to MP3");
    ASSERT_TRUE(wait_for(buses, "login1 answered"));
    ASSERT_TRUE(app->wait_until([&] { return ffmpeg_started(); }));
    const json inhibit = buses.events("login1 inhibit").at(0);
    EXPECT_EQ(inhibit["what"], "sleep:idle");
    EXPECT_EQ(inhibit["who"], "Trelvane");
    EXPECT_EQ(inhibit["why"], "Converting videos to MP3");
    EXPECT_EQ(inhibit["mode"], "block");
    EXPECT_THAT(buses.events("login1 released"), IsEmpty()) << "the lock is held while FFmpeg runs";

    (this->*GetParam().stop)();
    ASSERT_TRUE(wait_for(buses, "login1 released"));
    EXPECT_EQ(buses.events("login1 released").at(0)["lock"], inhibit["lock"]);
    EXPECT_EQ(buses.events("login1 inhibit").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Endings, InhibitorTest,
                         ::testing::Values(Ending{"Finished", &InhibitorTest::finish},
                                           Ending{"LastVideoCancelled", &InhibitorTest::cancel},
                                           Ending{"WindowClosed", &InhibitorTest::close},
                                           Ending{"ProgramKilled", &InhibitorTest::kill}),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DesktopBatchTest, TheLauncherEntryShowsRisingProgressAndIsClearedAtTheEnd) {
    DesktopBuses buses;
    ASSERT_TRUE(buses.ready());
    ASSERT_NO_FATAL_FAILURE(start(buses.environment(), 2));
    let_ffmpeg_go();
    press("Convert to MP3");
    ASSERT_TRUE(app->wait_until([&] { return app->showing("*Total 2 videos: 2 completed.*"); }));
    ASSERT_TRUE(wait_for_cleared_progress(buses));

    const std::vector<json> launcher = buses.events("launcher");
    ASSERT_GE(launcher.size(), 2u);
    std::vector<double> shown;
    for (std::size_t index = 0; index < launcher.size(); ++index) {
        const json& event = launcher[index];
        EXPECT_EQ(event["uri"], "application://com.quenzaby.Trelvane.desktop");
        EXPECT_THAT(event["path"].get<std::string>(),
                    ::testing::StartsWith("/com/canonical/unity/launcherentry/"));
        if (index + 1 < launcher.size()) {
            EXPECT_TRUE(event["properties"]["progress-visible"]) << event.dump();
            shown.push_back(event["properties"]["progress"]);
        }
    }
    EXPECT_EQ(launcher.back()["properties"], json({{"progress", 0.0}, {"progress-visible", false}}));
    EXPECT_EQ(shown.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
    // The first video's end is half the batch, the second's all of it; FFmpeg's reports come
    // between.
    EXPECT_THAT(shown, ::testing::Contains(0.5));
    EXPECT_EQ(shown.back(), 1.0);
    EXPECT_THAT(shown, ::testing::Contains(::testing::AllOf(::testing::Gt(0.0), ::testing::Lt(0.5))));
    EXPECT_THAT(shown, ::testing::Contains(::testing::AllOf(::testing::Gt(0.5), ::testing::Lt(1.0))));
}

// Where the focus is when the batch ends.
class AnnouncementTest : public DesktopBatchTest, public ::testing::WithParamInterface<bool> {
protected:
    // A window of another program, the driver, over the program's window.
    void cover_the_window() {
        const std::vector<std::string> place = tk::split_list(
            app->send("list [winfo width .] [winfo height .] [winfo rootx .] [winfo rooty .]"));
        ASSERT_EQ(place.size(), 4u);
        driver->call("toplevel", ".elsewhere");
        driver->call("wm", "geometry", ".elsewhere",
                     place[0] + "x" + place[1] + "+" + place[2] + "+" + place[3]);
        driver->call("raise", ".elsewhere");
        ASSERT_TRUE(app->wait_until([&] { return driver->call("winfo", "ismapped", ".elsewhere") == "1"; }));
        centre = {std::stoi(place[2]) + std::stoi(place[0]) / 2,
                  std::stoi(place[3]) + std::stoi(place[1]) / 2};
    }
    // The driver's window at the centre of the program's window, or "" where another program's is.
    std::string window_at_centre() {
        return driver->call("winfo", "containing", std::to_string(centre.x), std::to_string(centre.y));
    }
    void focus_window_of(const std::string& frame) {
        fixtures::XInput input(*driver);
        input.xdotool({"windowfocus", "--sync", frame});
    }
    bool program_has_focus() { return !app->send("focus").empty(); }

    fixtures::ScreenPoint centre;
};

TEST_P(AnnouncementTest, TheEndIsAnnouncedOnlyWhileTheWindowHasNoFocus) {
    const bool focused = GetParam();
    DesktopBuses buses;
    ASSERT_TRUE(buses.ready());
    ASSERT_NO_FATAL_FAILURE(start(buses.environment(), 1));
    ASSERT_NO_FATAL_FAILURE(cover_the_window());
    press("Convert to MP3");
    ASSERT_TRUE(app->wait_until([&] { return ffmpeg_started(); }));
    // The focus goes to the other program's window, and, where the window is to have it, back as a
    // window manager gives it when a person clicks there: without one, the X focus set on the
    // window's frame from outside does not reach Tk once it has left the program.
    focus_window_of(driver->call("wm", "frame", ".elsewhere"));
    ASSERT_TRUE(app->wait_until([&] { return !program_has_focus(); }));
    if (focused) {
        app->send("focus -force .");
        ASSERT_TRUE(app->wait_until([&] { return program_has_focus(); }));
    }

    let_ffmpeg_go();
    const std::string summary = "All videos are converted and downloaded. Total 1 videos: 1 completed.";
    ASSERT_TRUE(app->wait_until([&] { return app->showing(summary); }));
    // The announcement goes out before the progress is cleared, and the services see the
    // program's messages in order.
    ASSERT_TRUE(wait_for_cleared_progress(buses));
    const std::vector<json> notifications = buses.events("notify");
    if (focused) {
        EXPECT_THAT(notifications, IsEmpty());
        return;
    }

    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0]["app_name"], "Trelvane");
    EXPECT_EQ(notifications[0]["app_icon"], "com.quenzaby.Trelvane");
    EXPECT_EQ(notifications[0]["body"], summary);
    EXPECT_EQ(window_at_centre(), ".elsewhere");
    EXPECT_FALSE(program_has_focus());

    buses.click(notifications[0]["id"]);
    EXPECT_TRUE(app->wait_until([&] { return program_has_focus(); })) << "the window did not take the focus";
    EXPECT_TRUE(app->wait_until([&] { return window_at_centre().empty(); })) << "the window was not raised";
}

INSTANTIATE_TEST_SUITE_P(Focus, AnnouncementTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WindowFocused" : "AnotherWindowFocused");
                         });

// Buses that are not there, or that take the connection and never answer.
class WithoutBusTest : public DesktopBatchTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WithoutBusTest, TheBatchRunsAsBefore) {
    fixtures::SilentBuses silent;
    const std::string address = GetParam() ? silent.hung_address() : silent.missing_address();
    ASSERT_NO_FATAL_FAILURE(
        start({"DBUS_SESSION_BUS_ADDRESS=" + address, "DBUS_SYSTEM_BUS_ADDRESS=" + address}, 2));
    let_ffmpeg_go();
    press("Convert to MP3");
    EXPECT_TRUE(app->wait_until([&] {
        return app->showing("All videos are converted and downloaded. Total 2 videos: 2 completed.");
    }));
    EXPECT_TRUE(std::filesystem::exists(out / "clip1.mp3"));
    EXPECT_TRUE(std::filesystem::exists(out / "clip2.mp3"));
    EXPECT_TRUE(app->terminate()) << "the program did not end by itself";
}

INSTANTIATE_TEST_SUITE_P(Buses, WithoutBusTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Hung" : "Missing");
                         });

}  // namespace
}  // namespace trelvane
