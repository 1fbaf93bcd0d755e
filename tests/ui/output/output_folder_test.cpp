#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fixtures/queue_fixture.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Replaces PATH for the length of a test, so that the file manager programs can be stood in for.
class ScopedPath {
public:
    // An unset PATH makes getenv return null, which must not reach the std::string constructor,
    // hence the check.
    explicit ScopedPath(const std::filesystem::path& folder)
        : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", folder.c_str(), 1);
    }
    ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

class OutputFolderTest : public fixtures::QueueTest {
protected:
    // The answer is queued first because the invoke runs the button's command, and so the dialog,
    // before it returns.
    void choose(const std::string& answer) {
        dialogs.answer(answer);
        tk().call(window().output_folder_button(), "invoke");
    }
    void open() { tk().call(window().open_output_button(), "invoke"); }

    // A stand-in file manager in `programs` that writes its arguments, one per line, to its log.
    std::filesystem::path file_manager(const std::string& name) {
        std::filesystem::create_directories(programs);
        // The redirection covers the whole loop, so the log appears even when no argument is
        // passed. The log path sits in single quotes and must not contain one itself.
        fixtures::write_script(programs / name, "for argument; do printf '%s\\n' \"$argument\"; done > '" +
                                                    (folder / (name + ".log")).string() + "'");
        return folder / (name + ".log");
    }
    // A file that does not exist yet gives an empty list, so callers can poll a log before the
    // program has started.
    std::vector<std::string> lines_of(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The base class is constructed first, so `folder` is ready for this initializer.
    std::filesystem::path programs = folder / "programs";
};

TEST_F(OutputFolderTest, ChoosingStoresTheResolvedFolder) {
    const std::filesystem::path target = folder / "Music Out";
    std::filesystem::create_directory(target);
    // Choosing through the link makes the picked path differ from the stored one, so keeping the
    // raw answer would fail the checks below.
    std::filesystem::create_directory_symlink(target, folder / "shortcut");

    choose((folder / "shortcut").string());
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].command, "tk_chooseDirectory");
    EXPECT_EQ(dialogs.calls()[0].title(), "Select Output Folder");
    EXPECT_EQ(dialogs.calls()[0].parent(), ".");
    EXPECT_EQ(window().output_directory(), std::filesystem::canonical(target));
    EXPECT_EQ(window().output_folder_var().get(), std::filesystem::canonical(target).string());
    EXPECT_EQ(cget(window().convert_button(), "-state"), "normal");

    // Cancelling keeps the folder and its label.
    choose("");
    EXPECT_EQ(window().output_directory(), std::filesystem::canonical(target));
    EXPECT_EQ(window().output_folder_var().get(), std::filesystem::canonical(target).string());

    // A path with dot components is stored resolved.
    choose((target / ".." / "Music Out" / ".").string());
    EXPECT_EQ(window().output_directory(), std::filesystem::canonical(target));
}

TEST_F(OutputFolderTest, ChoosingIsRefusedWhileABatchRuns) {
    use_fake_ffprobe();
    add_videos({stand_in("clip.mp4", 1.0)});
    hold_batch();  // converts into the folder it chooses
    const std::optional<std::filesystem::path> chosen = window().output_directory();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(cget(window().output_folder_button(), "-state"), "disabled");
    // A click does nothing: a dialog opened would fail the test, as no answer waits for it.
    tk().call(window().output_folder_button(), "invoke");
    EXPECT_THAT(dialogs.calls(), IsEmpty());
    EXPECT_EQ(window().output_directory(), chosen);
    EXPECT_EQ(window().output_folder_var().get(), chosen->string());
    finish_held_batch();
}

TEST_F(OutputFolderTest, OpeningExplainsWhatIsMissing) {
    const std::filesystem::path log = file_manager("xdg-open");
    ScopedPath path(programs);

    open();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].title(), "Output Folder");
    EXPECT_EQ(dialogs.calls()[0].message(), "Please select an output folder first.");
    EXPECT_EQ(dialogs.calls()[0].icon(), "info");

    const std::filesystem::path target = folder / "out";
    std::filesystem::create_directory(target);
    choose(target.string());
    // Removed only after it was chosen, so the window still holds a path that leads nowhere.
    std::filesystem::remove(target);
    dialogs.clear();
    open();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].title(), "Output Folder");
    EXPECT_EQ(dialogs.calls()[0].message(), "The selected output folder no longer exists.");
    EXPECT_EQ(dialogs.calls()[0].icon(), "error");
    EXPECT_EQ(dialogs.calls()[0].parent(), ".");
    // A program started by mistake would need a moment to create its log; checking at once could
    // miss it.
    pump_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(log)) << "no program is started";
    // Compared without canonical(), which throws for a path that no longer exists.
    EXPECT_EQ(window().output_directory(), target) << "the folder stays chosen";
}

TEST_F(OutputFolderTest, OpeningHandsTheFolderToTheFileManager) {
    struct Case {
        Platform platform;
        std::string program;
    };
    // Both rounds share `folder`, but each program logs to its own file, so the second round
    // cannot pass on the first one's output.
    for (const Case& c : {Case{Platform::other, "xdg-open"}, Case{Platform::macos, "open"}}) {
        TrelvaneSetup setup = fixtures::default_setup();
        setup.platform = c.platform;
        start(setup);
        const std::filesystem::path log = file_manager(c.program);
        ScopedPath path(programs);
        // Spaces, quotes, a variable and braces mean something to a shell or to Tcl; the name must
        // arrive as one unexpanded argument.
        const std::filesystem::path target = folder / "-My \"Music\" $HOME {x}";
        std::filesystem::create_directories(target);
        choose(target.string());

        open();
        EXPECT_THAT(dialogs.calls(), ::testing::SizeIs(1)) << "only the folder dialog";
        // The program runs on its own, so its log is polled. One line means one argument: a path
        // split at its spaces would give more.
        ASSERT_TRUE(pump_until([&] { return lines_of(log).size() == 1; })) << c.program;
        EXPECT_THAT(lines_of(log), ElementsAre(target.string()));
        dialogs.clear();
    }
}

TEST_F(OutputFolderTest, AMissingFileManagerIsReported) {
    std::filesystem::create_directories(programs);
    // The directory exists but is empty, so looking up the program fails with the system's "No
    // such file or directory", which ends the expected message.
    ScopedPath path(programs);  // no xdg-open on this PATH
    const std::filesystem::path target = folder / "out";
    std::filesystem::create_directory(target);
    choose(target.string());
    dialogs.clear();

    open();
    // Nothing is pumped in between, so the failure has to be reported before the invoke returns.
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].title(), "Open Folder");
    EXPECT_EQ(dialogs.calls()[0].message(),
              "The output folder could not be opened.\n\nNo such file or directory");
    EXPECT_EQ(dialogs.calls()[0].icon(), "error");
}

}  // namespace
}  // namespace trelvane
