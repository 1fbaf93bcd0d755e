// Two running copies of the program convert the same video into the same folder. The programs are
// the real one, each a process of its own; FFmpeg is the real one, held at its start until the
// test lets it go, so that the first conversion still runs when the second starts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "fixtures/real_program.h"
#include "fixtures/temp_folder.h"
#include "os/temporary_output.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using fixtures::RealProgram;
using ::testing::IsEmpty;

// Binary mode keeps the bytes as they are on disk, so two reads can be compared exactly. A file
// that can't be opened gives an empty string, the same as an empty file, so a check for non-empty
// text covers both.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a fresh fixture and so its own folder: the marker files of one test can't release
// or confuse the other. Within a test, both programs share the output folder, the home folder and
// the same held FFmpeg.
class TwoWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver = tk::Interp::create("driver");
        driver->call("wm", "withdraw", ".");
        std::filesystem::create_directories(out);
        std::filesystem::create_directories(folder / "home");
        fixtures::make_clip(video, {.seconds = 3});
        // The script stands in for FFmpeg: it creates the start marker, looks every 0.05 seconds
        // for the release file, then becomes the real tool with its arguments unchanged. The
        // release file stays, so FFmpeg runs begun after it aren't held. The tool's path is made
        // absolute because the program may run it from another directory; canonical throws if the
        // tool is missing.
        program = fixtures::make_application_folder(
            folder / "app", "touch '" + started.string() + "'\nwhile [ ! -e '" + go.string() +
                                "' ]; do sleep 0.05; done\nexec '" +
                                std::filesystem::canonical(fixtures::build_tool("ffmpeg")).string() +
                                "' \"$@\"");
    }

    std::unique_ptr<RealProgram> start_program() {
        // This local hides the fixture's path of the same name until the function ends.
        // XDG_CONFIG_HOME is set along with HOME because an inherited value would otherwise take
        // precedence over it.
        auto started = std::make_unique<RealProgram>(
            *driver, program,
            std::vector<std::string>{"HOME=" + (folder / "home").string(),
                                     "XDG_CONFIG_HOME=" + (folder / "home" / ".config").string()});
        // A fatal assertion can't be used in a function that returns a value, so the caller gets
        // the program as it is and must check started() itself.
        if (!started->started()) return started;
        // The file and folder dialogs answer with the video and the output folder; every question
        // is answered "no" and kept in ::asked.
        started->send(
            tk::list_text({"proc", "tk_getOpenFile", "args", tk::list_text({"return", video.string()})}));
        // The inner list_text quotes the path and the outer one the whole body, so a path with
        // spaces stays one word at both levels.
        started->send(
            tk::list_text({"proc", "tk_chooseDirectory", "args", tk::list_text({"return", out.string()})}));
        // Each question is appended as one element holding all its arguments, so the length of
        // ::asked is the number of questions.
        started->send("set ::asked {}; proc tk_messageBox args {lappend ::asked $args; return no}");
        return started;
    }

    // Adds the video, chooses the folder, waits for the duration and presses Convert.
    void convert_in(RealProgram& app) {
        app.send("[::test_widget_showing {Choose Videos}] invoke");
        app.send("[::test_widget_showing {Output Folder}] invoke");
        EXPECT_TRUE(app.wait_until([&] { return app.showing("*00:00:03*"); })) << "no duration";
        app.send("[::test_widget_showing {Convert to MP3}] invoke");
    }

    // Temporary outputs and claims in the output folder.
    std::vector<std::filesystem::path> leftovers() const {
        // A finished clip.mp3 matches neither kind of name, so an empty result is compatible with
        // a completed conversion.
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            if (is_temporary_output_name(entry.path()) || is_output_claim_name(entry.path()))
                found.push_back(entry.path());
        }
        return found;
    }

    // The marker is never removed, so this tells that some FFmpeg run has begun, not which program
    // began it.
    bool ffmpeg_started() const { return std::filesystem::exists(started); }
    void let_ffmpeg_go() const { fixtures::write_file(go, ""); }

    // Must stay the first member: the paths below are initialised from it in declaration order.
    fixtures::TempFolder folder;
    std::filesystem::path out = folder / "out";
    std::filesystem::path video = folder / "clip.mp4";
    // FFmpeg marks its start here and waits for the second file.
    std::filesystem::path started = folder / "ffmpeg-started";
    std::filesystem::path go = folder / "ffmpeg-go";
    std::filesystem::path program;
    std::unique_ptr<tk::Interp> driver;
};

TEST_F(TwoWindowsTest, TheSecondWaitsForTheFirstAndAsksBeforeReplacingItsMp3) {
    std::unique_ptr<RealProgram> first = start_program();
    ASSERT_TRUE(first->started());
    convert_in(*first);
    // The second program may start only once the first is held inside FFmpeg; otherwise it could
    // get to the output first and the roles would swap.
    ASSERT_TRUE(first->wait_until([&] { return ffmpeg_started(); }));

    std::unique_ptr<RealProgram> second = start_program();
    ASSERT_TRUE(second->started());
    convert_in(*second);
    EXPECT_TRUE(second->wait_until([&] {
        return second->showing(
            "Converting 1 of 1: clip.mp4 — waiting while another conversion writes clip.mp3");
    }));
    // No MP3 exists yet, so there is nothing to ask about while waiting.
    EXPECT_EQ(second->send("set ::asked"), "");

    let_ffmpeg_go();
    ASSERT_TRUE(first->wait_until([&] { return first->showing("*Total 1 videos: 1 completed.*"); }));
    const std::string first_mp3 = read_file(out / "clip.mp3");
    EXPECT_FALSE(first_mp3.empty());
    // The first program's clip.mp3 now exists, so the second asks, gets the scripted "no" and
    // counts its video as cancelled.
    ASSERT_TRUE(second->wait_until([&] { return second->showing("*Total 1 videos: 1 cancelled.*"); }));
    EXPECT_EQ(second->send("llength $::asked"), "1");
    EXPECT_THAT(second->send("lindex $::asked 0"), ::testing::HasSubstr("File Already Exists"));
    EXPECT_TRUE(second->showing("*Existing MP3 was not overwritten.*"));
    EXPECT_EQ(first->send("llength $::asked"), "0");
    EXPECT_EQ(read_file(out / "clip.mp3"), first_mp3);
    EXPECT_THAT(leftovers(), IsEmpty());
    EXPECT_TRUE(first->terminate());
    EXPECT_TRUE(second->terminate());
}

TEST_F(TwoWindowsTest, TheClaimOfAKilledProgramBlocksNobodyAndIsCleanedUp) {
    std::unique_ptr<RealProgram> killed = start_program();
    ASSERT_TRUE(killed->started());
    convert_in(*killed);
    ASSERT_TRUE(killed->wait_until([&] { return ffmpeg_started(); }));
    killed->kill();
    // Counts claims alone, unlike leftovers(), because a killed conversion may leave a temporary
    // output as well.
    const auto claims = [&] {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(out))
            count += is_output_claim_name(entry.path());
        return count;
    };
    ASSERT_EQ(claims(), 1u) << "a killed program leaves its claim file";

    // Released after the claim is counted and before the next program starts, whose own FFmpeg run
    // would otherwise be held too.
    let_ffmpeg_go();
    std::unique_ptr<RealProgram> next = start_program();
    ASSERT_TRUE(next->started());
    convert_in(*next);
    ASSERT_TRUE(next->wait_until([&] { return next->showing("*Total 1 videos: 1 completed.*"); }));
    // The killed conversion never produced clip.mp3, so there is nothing to replace and no
    // question.
    EXPECT_EQ(next->send("llength $::asked"), "0");
    EXPECT_FALSE(read_file(out / "clip.mp3").empty());
    EXPECT_THAT(leftovers(), IsEmpty());
    EXPECT_TRUE(next->terminate());
}

}  // namespace
}  // namespace trelvane
