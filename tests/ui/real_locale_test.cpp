// The real program started in the C locale (Tcl would take ISO 8859-1 for file names there) chooses
// videos and an output folder whose names are not ASCII through Tk's own dialogs, driven by real
// keys and clicks, and converts them: a UTF-8 name typed into the dialog, a Latin-1 name (no UTF-8
// at all) completed by the dialog from its own listing, and a UTF-8 output folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "fixtures/real_input.h"
#include "fixtures/real_program.h"
#include "fixtures/temp_folder.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using fixtures::RealProgram;

class RealLocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver = tk::Interp::create("driver");
        driver->call("wm", "withdraw", ".");
        input = std::make_unique<fixtures::XInput>(*driver);
        std::filesystem::create_directories(videos);
        std::filesystem::create_directories(output);
        std::filesystem::create_directories(folder / "home");
        fixtures::make_clip(videos / "caf\xC3\xA9.mp4");
        fixtures::make_clip(videos / "l\xE9gume.mp4");
        program = fixtures::make_application_folder(folder / "app");
    }

    // Clicks the control of the program showing `text`, with the real pointer; turns the wheel
    // over the window's heading first while the control lies below its visible part.
    void click(RealProgram& app, const std::string& text) {
        ASSERT_TRUE(app.wait_until([&] { return app.showing(text); })) << text;
        const std::string widget = app.widget_showing(text);
        for (int turns = 0; !app.fully_visible(widget) && turns < 20; ++turns) {
            input->wheel(app.near_top_left(), 5);
        }
        input->click(app.centre_of(widget));
    }

    // Clicks the control showing `text` until the dialog titled `title` opens: on a busy machine a
    // click while the new window still settles can go unseen.
    void open_dialog(RealProgram& app, const std::string& text, const std::string& title) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(click(app, text));
            if (app.wait_until([&] { return app.dialog_open(title); }, std::chrono::seconds(10))) return;
        }
        FAIL() << "the dialog \"" << title << "\" did not open";
    }

    fixtures::TempFolder folder;
    std::filesystem::path videos = folder / "vid\xC3\xA9os";
    std::filesystem::path output = folder / "sortie-\xC3\xA9";
    std::filesystem::path program;
    std::unique_ptr<tk::Interp> driver;
    std::unique_ptr<fixtures::XInput> input;
};

TEST_F(RealLocaleTest, NamesThatAreNotAsciiAreChosenAndConvertedInTheCLocale) {
    RealProgram app(*driver, program,
                    {"LC_ALL=C", "LANG=C", "HOME=" + (folder / "home").string(),
                     "XDG_CONFIG_HOME=" + (folder / "home" / ".config").string()});
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.send("set ::env(LC_ALL)"), "C");

    // A UTF-8 name, typed: its folder's name and its own hold an "é".
    ASSERT_NO_FATAL_FAILURE(open_dialog(app, "Choose Videos", "Select Video Files"));
    input->type((folder / "vid").string());
    input->key("eacute");
    input->type("os/caf");
    input->key("eacute");
    input->type(".mp4");
    input->key("Return");
    ASSERT_TRUE(app.wait_until([&] { return app.showing("caf?.mp4"); })) << "the video was not added";

    // A Latin-1 name: the dialog lists it itself and completes "l" to it.
    ASSERT_NO_FATAL_FAILURE(open_dialog(app, "Choose Videos", "Select Video Files"));
    input->type((folder / "vid").string());
    input->key("eacute");
    input->type("os");
    input->key("Return");
    input->type("l");
    input->key("Tab");
    input->key("Return");
    ASSERT_TRUE(app.wait_until([&] { return app.showing("l?gume.mp4"); })) << "the video was not added";

    // The output folder: typed, opened in the dialog, chosen with OK.
    ASSERT_NO_FATAL_FAILURE(open_dialog(app, "Output Folder", "Select Output Folder"));
    input->type((folder / "sortie-").string());
    input->key("eacute");
    input->key("Return");
    click(app, "OK");
    ASSERT_TRUE(app.wait_until([&] { return !app.dialog_open("Select Output Folder"); }));
    ASSERT_TRUE(app.wait_until([&] { return app.showing("*sortie-?"); }));

    click(app, "Convert to MP3");
    EXPECT_TRUE(app.wait_until([&] { return app.showing("*Total 2 videos: 2 completed.*"); },
                               std::chrono::seconds(60)))
        << app.send("set [[::test_widget_showing {*Total*}] cget -textvariable]");
    for (const char* mp3 : {"caf\xC3\xA9.mp3", "l\xE9gume.mp3"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(output / mp3)) << mp3;
        EXPECT_GT(std::filesystem::file_size(output / mp3), 0u) << mp3;
    }
    EXPECT_TRUE(app.terminate());
}

}  // namespace
}  // namespace trelvane
