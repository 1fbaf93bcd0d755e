// The real application ended from outside during a real conversion: by a termination signal, by
// SIGKILL and by the loss of its X display. The application runs as its own process in a display
// of its own; a second wish drives it over Tk's send. FFmpeg is the real one, started through a
// script that makes it read its input at the input's own speed, so that the conversion is still
// running when the application is ended.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_folder.h"

extern char** environ;

namespace trelvane {
namespace {

using namespace std::chrono_literals;
using fixtures::TempFolder;

constexpr std::string_view EXISTING_MP3 = "an MP3 the user already has";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0) << arguments[0];
    return pid;
}

// The wait status, or absent when the child still runs at the deadline.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// Gone, or a zombie that nobody has reaped yet (it runs no more).
bool process_ended(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    const std::size_t state = stat.rfind(')');
    return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] == 'Z';
}

bool ends_within(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!process_ended(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::vector<std::filesystem::path> temporary_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".mp3_conversion_")) found.push_back(entry.path());
    }
    return found;
}

// Drives the application over send: the file and folder dialogs answer with the clip and the
// output folder, every question with "yes"; then it adds the clip, waits for its duration and
// starts the batch.
constexpr const char* DRIVER = R"tcl(
wm withdraw .
lassign $argv video out
proc app {script} { send trelvane $script }
for {set i 0} {$i < 300} {incr i} {
    if {![catch {app {winfo exists .}}]} break
    after 100
}
app [list proc tk_getOpenFile args [list return [list $video]]]
app [list proc tk_chooseDirectory args [list return $out]]
app {proc tk_messageBox args {return yes}}
app {
    proc ::widgets {w} {
        set all [list $w]
        foreach child [winfo children $w] { lappend all {*}[::widgets $child] }
        return $all
    }
    proc ::with_text {pattern} {
        foreach w [::widgets .] {
            if {![catch {$w cget -text} text] && [string match $pattern $text]} { return $w }
        }
        return ""
    }
}
app {[::with_text "Choose Videos"] invoke}
app {[::with_text "Output Folder"] invoke}
for {set i 0} {$i < 300} {incr i} {
    if {[app {::with_text "*reading duration...*"}] eq "" && [app {::with_text "*00:00:*"}] ne ""} break
    after 100
}
app {[::with_text "Convert to MP3"] invoke}
exit
)tcl";

// How the application is ended.
enum class Ending { signal, lost_display };

struct Case {
    const char* name;
    Ending ending;
    int signal_number;  // for Ending::signal
};

void PrintTo(const Case& ending, std::ostream* out) { *out << ending.name; }

class TerminationTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder / "app" / "bin");
        std::filesystem::create_directories(out);
        std::filesystem::create_directories(folder / "home");
        // The application's folder is the one its executable is in: a copy, not a link.
        std::filesystem::copy_file(TRELVANE_EXECUTABLE, folder / "app" / "trelvane");
        std::filesystem::create_symlink(fixtures::build_tool("ffprobe"), folder / "app" / "bin" / "ffprobe");
        fixtures::write_file(folder / "app" / "bin" / "ffmpeg",
                             "#!/bin/sh\necho $$ > '" + (folder / "ffmpeg.pid").string() + "'\nexec '" +
                                 std::filesystem::canonical(fixtures::build_tool("ffmpeg")).string() +
                                 "' -re \"$@\"\n");
        std::filesystem::permissions(folder / "app" / "bin" / "ffmpeg", std::filesystem::perms::owner_all);
        fixtures::make_clip(video, {.seconds = 30});
        fixtures::write_file(out / "clip.mp3", EXISTING_MP3);
        start_display();
    }

    void TearDown() override {
        if (app_pid > 0 && !wait_for_exit(app_pid, 0ms)) {
            ::kill(app_pid, SIGKILL);
            wait_for_exit(app_pid, 5s);
        }
        if (const std::optional<pid_t> ffmpeg = ffmpeg_pid(); ffmpeg && !process_ended(*ffmpeg)) {
            ::kill(*ffmpeg, SIGKILL);
        }
        stop_display();
    }

    void start_display() {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, ready[1], 3);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        std::string program = "/usr/bin/Xvfb";
        std::vector<std::string> arguments{program, "-displayfd",   "3",         "-screen",
                                           "0",     "1280x1024x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&display_pid, program.c_str(), &files, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&files);
        close(ready[1]);
        std::string number;
        char c = 0;
        while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        close(ready[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display = ":" + number;
    }

    void stop_display() {
        if (display_pid <= 0) return;
        ::kill(display_pid, SIGTERM);
        wait_for_exit(display_pid, 5s);
        display_pid = 0;
    }

    std::vector<std::string> environment() const {
        return {"DISPLAY=" + display, "HOME=" + (folder / "home").string(),
                "XDG_CONFIG_HOME=" + (folder / "home" / ".config").string(),
                "PATH=" + std::string(std::getenv("PATH"))};
    }

    std::optional<pid_t> ffmpeg_pid() const {
        const std::string text = read_file(folder / "ffmpeg.pid");
        if (text.empty()) return std::nullopt;
        return static_cast<pid_t>(std::stol(text));
    }

    // Starts the application and a conversion of the clip over the existing MP3; true once FFmpeg
    // runs and has written into its temporary file.
    bool start_conversion() {
        app_pid = spawn({(folder / "app" / "trelvane").string()}, environment());
        const std::filesystem::path driver = folder / "driver.tcl";
        fixtures::write_file(driver, DRIVER);
        const pid_t wish =
            spawn({"/usr/bin/wish", driver.string(), video.string(), out.string()}, environment());
        const std::optional<int> driven = wait_for_exit(wish, 60s);
        if (!driven || !WIFEXITED(*driven) || WEXITSTATUS(*driven) != 0) {
            if (!driven) ::kill(wish, SIGKILL), wait_for_exit(wish, 5s);
            ADD_FAILURE() << "the driver did not finish";
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<std::filesystem::path> temporary = temporary_files(out);
            if (ffmpeg_pid() && temporary.size() == 1 && std::filesystem::file_size(temporary[0]) > 0)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "FFmpeg did not start writing";
        return false;
    }

    TempFolder folder;
    std::filesystem::path out = folder / "out";
    std::filesystem::path video = folder / "clip.mp4";
    std::string display;
    pid_t display_pid = 0;
    pid_t app_pid = 0;
};

TEST_P(TerminationTest, LeavesNoFfmpegAndNoTemporaryFileAndKeepsTheExistingMp3) {
    const Case& ending = GetParam();
    ASSERT_TRUE(start_conversion());
    const pid_t ffmpeg = *ffmpeg_pid();

    if (ending.ending == Ending::signal) {
        ::kill(app_pid, ending.signal_number);
    } else {
        stop_display();
    }

    const std::optional<int> status = wait_for_exit(app_pid, 15s);
    ASSERT_TRUE(status) << "the application still runs";
    app_pid = 0;
    EXPECT_TRUE(ends_within(ffmpeg, 5s)) << "FFmpeg outlived the application";
    EXPECT_EQ(read_file(out / "clip.mp3"), EXISTING_MP3);

    if (ending.signal_number == SIGKILL) {
        EXPECT_TRUE(WIFSIGNALED(*status));
        return;  // nothing of the application ran: a temporary file may stay
    }
    // The application handled the request itself rather than being ended by it.
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(temporary_files(out), std::vector<std::filesystem::path>{});
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TerminationTest,
    ::testing::Values(Case{"Sigterm", Ending::signal, SIGTERM}, Case{"Sigint", Ending::signal, SIGINT},
                      Case{"Sighup", Ending::signal, SIGHUP}, Case{"Sigkill", Ending::signal, SIGKILL},
                      Case{"LostDisplay", Ending::lost_display, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trelvane
