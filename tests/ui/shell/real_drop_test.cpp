// Files dragged from another program and dropped on the window over XDND, as from a file manager.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>

#include "engine/process.h"
#include "fixtures/queue_fixture.h"
#include "fixtures/real_input.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using fixtures::ItemView;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// What adding files led to: the queue's files and the message boxes, in order.
struct Outcome {
    std::vector<std::string> queued;
    std::vector<std::string> boxes;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    out << "queued:";
    for (const std::string& path : outcome.queued) out << " [" << path << "]";
    out << " boxes:";
    for (const std::string& box : outcome.boxes) out << " [" << box << "]";
    return out;
}

struct DropCase {
    std::string label;
    // Created in a folder of the case's own: a name ending in "/" is a folder, any other a file.
    // The files are offered in this order.
    std::vector<std::string> names;
    std::size_t cards;  // how many of them become cards
};

const std::vector<DropCase> DROP_CASES{
    {"spaces", {"clip two.mp4", "  lead and trail  .mkv"}, 2},
    {"braces", {"{braced}.mp4", "a {b} c.mov"}, 2},
    {"lone braces", {"lone{brace.mp4", "close}only.avi", "}{.mp4"}, 3},
    {"quotes", {"quote\"d.mp4", "it's.mkv", "\"both\".mov"}, 3},
    {"backslash", {"back\\slash.mp4", "end\\.mkv"}, 2},
    {"dollar and brackets", {"$HOME.mp4", "[list x].mkv", "$(x) [y.mov"}, 3},
    {"accented", {"ünïcödé.mp4", "Ça déjà vu.MKV"}, 2},
    {"CJK", {"漢字の動画.mp4", "한국어.mov"}, 2},
    {"ideographic space", {"動画\u3000二.mp4"}, 1},
    {"no-break space", {"no\u00a0break.mp4"}, 1},
    {"folder", {"a folder.mp4/"}, 0},
    {"unsupported", {"notes.txt"}, 0},
    {"mix",
     {"one.mp4", "two words.mkv", "notes.txt", "sub dir/", "ünï {x}.avi", "漢字.mov", "one.mp4", "$[x].mp4",
      "tab\there.mp4"},
     6},
};

class RealDropTest : public fixtures::QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        TrelvaneSetup setup = fixtures::default_setup();
        setup.drag_drop_available = true;
        start(setup);
        input = std::make_unique<fixtures::XInput>(tk());
    }

    std::vector<std::filesystem::path> make_files(std::size_t case_index, const DropCase& drop_case) {
        const std::filesystem::path case_folder = folder / ("case" + std::to_string(case_index));
        std::filesystem::create_directory(case_folder);
        std::vector<std::filesystem::path> paths;
        for (const std::string& name : drop_case.names) {
            std::filesystem::path path = case_folder / name;
            if (name.ends_with('/')) {
                path = case_folder / name.substr(0, name.size() - 1);
                std::filesystem::create_directories(path);
            } else {
                fixtures::write_file(path, "not a video");
            }
            paths.push_back(path);
        }
        return paths;
    }

    // The outcome once the intake has answered with cards or a box, and the queue emptied again.
    Outcome outcome_and_reset() {
        EXPECT_TRUE(pump_until([&] { return !window().queue_items().empty() || has_box(); }));
        pump_for(std::chrono::milliseconds(100));
        Outcome outcome;
        for (const ItemView& item : window().queue_items())
            outcome.queued.push_back(item->file_path.string());
        for (const fixtures::DialogCall& call : dialogs.calls()) {
            if (call.command == "tk_messageBox")
                outcome.boxes.push_back(call.title() + ": " + call.message());
        }
        remove_all();
        dialogs.clear();
        return outcome;
    }

    bool has_box() const {
        return std::ranges::any_of(dialogs.calls(), [](const fixtures::DialogCall& call) {
            return call.command == "tk_messageBox";
        });
    }

    Outcome chosen_in_dialog(const std::vector<std::filesystem::path>& paths) {
        choose_in_dialog(paths);
        return outcome_and_reset();
    }

    Outcome dropped(const std::vector<std::string>& offered, const std::string& target) {
        fixtures::DragSource source(offered);
        source.drop_on(*input, fixtures::centre_of(tk(), target));
        return outcome_and_reset();
    }

    // Widgets a drop lands on, taken in turn: the drop goes to whatever lies under the pointer.
    std::string target(std::size_t turn) {
        const std::vector<std::string> targets{window().upload_area() + ".hint", window().queue_canvas(),
                                               window().outer() + ".heading", window().advanced_toggle(),
                                               window().upload_area()};
        return targets[turn % targets.size()];
    }

    // Drops each case's files, offered as `offer` makes them, and checks that the window takes
    // them exactly as the file dialog takes the same files.
    void check_against_dialog(std::string (*offer)(const std::filesystem::path&), bool skip_white_space) {
        for (std::size_t index = 0; index < DROP_CASES.size(); ++index) {
            const DropCase& drop_case = DROP_CASES[index];
            const std::vector<std::filesystem::path> paths = make_files(index, drop_case);
            std::vector<std::string> offered;
            for (const auto& path : paths) offered.push_back(offer(path));
            if (skip_white_space && std::ranges::any_of(offered, [](const std::string& text) {
                    return text.find_first_of(" \t\n") != std::string::npos;
                })) {
                continue;
            }
            SCOPED_TRACE(drop_case.label + " dropped on " + target(index));
            const Outcome by_dialog = chosen_in_dialog(paths);
            EXPECT_THAT(by_dialog.queued, SizeIs(drop_case.cards));
            EXPECT_EQ(dropped(offered, target(index)), by_dialog);
        }
    }

    std::unique_ptr<fixtures::XInput> input;
};

std::string as_address(const std::filesystem::path& path) { return fixtures::file_uri(path); }
std::string as_plain_path(const std::filesystem::path& path) { return path.string(); }

TEST_F(RealDropTest, DroppedFileAddressesAddWhatTheDialogAdds) { check_against_dialog(as_address, false); }

// tkdnd itself splits a plain path at white space, so those are left to file addresses, which
// file managers send.
TEST_F(RealDropTest, DroppedPlainPathsAddWhatTheDialogAdds) { check_against_dialog(as_plain_path, true); }

// What a file manager lets one drag besides videos: each is named once, with what it is.
TEST_F(RealDropTest, AMixedDropAddsTheVideoAndNamesEveryOtherEntry) {
    const std::filesystem::path root = std::filesystem::canonical(folder.path());
    ASSERT_EQ(::mkfifo((root / "pipe.mp4").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", root / "zero.mp4");
    std::filesystem::create_directory(root / "Clips");
    std::filesystem::create_symlink(root / "loop-b.mp4", root / "loop.mp4");
    std::filesystem::create_symlink(root / "loop.mp4", root / "loop-b.mp4");
    const std::filesystem::path good = stand_in("good.mp4");
    std::vector<std::string> offered;
    for (const char* name :
         {"pipe.mp4", "zero.mp4", "Clips", "loop.mp4", "good.mp4", "pipe.mp4", "gone.mp4"}) {
        offered.push_back(fixtures::file_uri(root / name));
    }
    const Outcome outcome = dropped(offered, window().upload_area());
    EXPECT_THAT(outcome.queued, ElementsAre(std::filesystem::canonical(good).string()));
    EXPECT_THAT(outcome.boxes, ElementsAre("Files Skipped: Not added:\n"
                                           "• pipe.mp4 — a named pipe, not a video file\n"
                                           "• zero.mp4 — a device, not a video file\n"
                                           "• Clips — a folder, not a video file\n"
                                           "• loop.mp4 — a symbolic link that leads round in a loop\n"
                                           "• gone.mp4 — not found"));
}

// A name written in Latin-1 reaches tkdnd percent-encoded, byte by byte: it is added as the file
// it names.
TEST_F(RealDropTest, ANameThatIsNoUtf8IsAddedAsTheFileItNames) {
    const std::filesystem::path latin1 = stand_in("caf\xE9 cr\xE8me.mp4");
    const std::filesystem::path utf8 = stand_in("caf\xC3\xA9.mp4");
    const Outcome outcome =
        dropped({fixtures::file_uri(latin1), fixtures::file_uri(utf8)}, window().queue_canvas());
    EXPECT_THAT(outcome.queued, ElementsAre(std::filesystem::canonical(latin1).string(),
                                            std::filesystem::canonical(utf8).string()));
    EXPECT_THAT(outcome.boxes, IsEmpty());
}

TEST_F(RealDropTest, AFileDroppedOnACardIsAdded) {
    const ItemView queued = add_videos({stand_in("queued.mp4")}).at(0);
    const std::filesystem::path added = stand_in("added.mp4");
    fixtures::DragSource source({fixtures::file_uri(added)});
    source.drop_on(*input, fixtures::centre_of(tk(), card_widgets(queued).file_name));
    ASSERT_TRUE(pump_until([&] { return window().queue_items().size() == 2; }));
    EXPECT_EQ(window().queue_items()[1]->file_path, std::filesystem::canonical(added));
    EXPECT_THAT(dialogs.calls(), IsEmpty());
}

TEST_F(RealDropTest, ASourceThatVanishesBeforeItsDropIsAnsweredDoesNotEndTheProgram) {
    const std::filesystem::path video = stand_in("clip.mp4");
    fixtures::DragSource source({fixtures::file_uri(video)});
    source.hover_over(*input, fixtures::centre_of(tk(), window().upload_area()));
    // The button is released while the window is busy; the source is gone before the window
    // reads the drop and answers it.
    const std::shared_ptr<Process> release =
        Process::start({"xdotool", "mouseup", "1"},
                       {.output = ProcessOutput::discarded, .lookup = ProgramLookup::search_path});
    EXPECT_EQ(release->wait(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    source.kill();
    pump_for(std::chrono::seconds(3));
    EXPECT_TRUE(app_running());
    // The drop had no data to read: it is refused without an error box and adds nothing.
    EXPECT_THAT(background_errors, IsEmpty());
    EXPECT_TRUE(window().queue_items().empty());
    // The window still takes drops.
    fixtures::DragSource next({fixtures::file_uri(video)});
    next.drop_on(*input, fixtures::centre_of(tk(), window().upload_area()));
    EXPECT_TRUE(pump_until([&] { return window().queue_items().size() == 1; }));
}

// Real message boxes, which stay open until they are answered; the text of each is recorded when
// it shows.
class RealDropBoxTest : public RealDropTest {
protected:
    void prepare_interpreter(tk::Interp& interp) override {
        interp.eval(R"(
            proc ::tk_messageBox {args} { return [::tk::MessageBox {*}$args] }
            bind Dialog <Map> {+ if {[winfo exists %W.msg]} { lappend ::shown_boxes [%W.msg cget -text] } }
        )");
    }
};

// A second drop while the first drop's box is open: each box shows in turn and each is answered
// by a key of its own, so every skipped name is seen.
TEST_F(RealDropBoxTest, TwoDropsWhileABoxIsOpenShowEverySkippedName) {
    add_videos({stand_in("queued.mp4")});
    const std::vector<std::filesystem::path> first{stand_in("queued.mp4"), stand_in("notes.txt"),
                                                   stand_in("new one.mp4")};
    const std::vector<std::filesystem::path> second{stand_in("new one.mp4"), stand_in("sheet.txt"),
                                                    stand_in("new two.mp4")};
    const auto addresses = [](const std::vector<std::filesystem::path>& paths) {
        std::vector<std::string> offered;
        for (const auto& path : paths) offered.push_back(fixtures::file_uri(path));
        return offered;
    };
    fixtures::DragSource first_source(addresses(first), fixtures::DragToolkit::tk, {1180, 960});
    fixtures::DragSource second_source(addresses(second), fixtures::DragToolkit::tk, {1080, 960});
    // Beside the box, which opens over the middle of the window.
    const fixtures::ScreenPoint target = fixtures::centre_of(tk(), window().outer() + ".heading");
    const auto words = [](const std::vector<std::string>& arguments) {
        std::string text = "xdotool";
        for (const std::string& argument : arguments) text += " '" + argument + "'";
        return text;
    };
    // The window's event loop waits inside the first box until it is answered, so the person is a
    // script of its own: two drops, then Return on each box in turn, each box found on screen.
    const fixtures::TempFolder scripts;
    fixtures::write_script(scripts / "person",
                           words(first_source.drop_arguments(target)) + "\nsleep 1\n" +
                               words(second_source.drop_arguments(target)) +
                               "\nsleep 1\n"
                               "for box in 1 2; do\n"
                               "  window=$(timeout 10 xdotool search --sync --onlyvisible "
                               "--name 'Files Skipped' | head -n 1)\n"
                               "  [ -n \"$window\" ] || exit 1\n"
                               "  xdotool windowfocus \"$window\" sleep 0.3 key Return sleep 1\n"
                               "done\n");
    const std::shared_ptr<Process> person =
        Process::start({(scripts / "person").string()},
                       {.output = ProcessOutput::discarded, .lookup = ProgramLookup::given_path});
    ASSERT_TRUE(pump_until([&] { return person->poll().has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(person->wait(), 0) << "a box was not there to be answered";

    const std::vector<std::string> shown = tk().call_list("set", "::shown_boxes");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0],
              "Unsupported video format (Only MP4,MKV,AVI and MOV files are allowed).\n\nUnsupported files:\n"
              "• notes.txt\n\nDuplicate files skipped:\n• queued.mp4");
    EXPECT_EQ(shown[1],
              "Unsupported video format (Only MP4,MKV,AVI and MOV files are allowed).\n\nUnsupported files:\n"
              "• sheet.txt\n\nDuplicate files skipped:\n• new one.mp4");
    EXPECT_EQ(window().queue_items().size(), 3u);
}

struct LargeDropCase {
    std::string label;
    fixtures::DragToolkit toolkit;
    std::size_t count;
    // Each file lies this many folders of 200 characters deep, under a name this long.
    int depth;
    std::size_t name_length;
};

class RealLargeDropTest : public RealDropTest, public ::testing::WithParamInterface<LargeDropCase> {};

// Far more than the 8,000 bytes and the 512 KiB that tkdnd's own reader takes of a drop.
TEST_P(RealLargeDropTest, EveryFileOfALargeDropIsQueued) {
    const LargeDropCase& drop = GetParam();
    std::filesystem::path where = folder.path();
    for (int level = 0; level < drop.depth; ++level)
        where /= std::string(200, static_cast<char>('a' + level));
    std::filesystem::create_directories(where);
    std::vector<std::string> offered;
    std::set<std::filesystem::path> expected;
    for (std::size_t i = 0; i < drop.count; ++i) {
        std::string name = "clip " + std::to_string(i);
        name += std::string(drop.name_length - name.size() - 4, 'x') + ".mp4";
        const std::filesystem::path path = where / name;
        fixtures::write_file(path, "not a video");
        offered.push_back(fixtures::file_uri(path));
        expected.insert(path);
    }
    fixtures::DragSource source(offered, drop.toolkit);
    source.drop_on(*input, fixtures::centre_of(tk(), window().upload_area()));
    ASSERT_TRUE(
        pump_until([&] { return window().queue_items().size() >= drop.count; }, std::chrono::seconds(60)))
        << window().queue_items().size() << " of " << drop.count;
    std::set<std::filesystem::path> queued;
    for (const ItemView& item : window().queue_items()) queued.insert(item->file_path);
    EXPECT_EQ(queued, expected);
    EXPECT_THAT(dialogs.calls(), IsEmpty());

    // The source was answered and let the pointer go: the next drag from it arrives.
    source.drop_on(*input, fixtures::centre_of(tk(), window().upload_area()));
    EXPECT_TRUE(pump_until([&] { return has_box(); }, std::chrono::seconds(30)));
}

INSTANTIATE_TEST_SUITE_P(Sources, RealLargeDropTest,
                         ::testing::Values(LargeDropCase{"Tk", fixtures::DragToolkit::tk, 300, 0, 40},
                                           LargeDropCase{"GTK", fixtures::DragToolkit::gtk, 700, 3, 150}),
                         [](const ::testing::TestParamInfo<LargeDropCase>& info) {
                             return info.param.label;
                         });

TEST_F(RealDropTest, ANameCutOffByTheSourceIsNamedNotDroppedSilently) {
    const std::vector<std::filesystem::path> paths{stand_in("first.mp4"), stand_in("second.mp4"),
                                                   stand_in("a rather long last name.mp4")};
    std::vector<std::string> offered;
    for (const auto& path : paths) offered.push_back(fixtures::file_uri(path));
    fixtures::DragSource source(offered, fixtures::DragToolkit::gtk_cut_short);
    source.drop_on(*input, fixtures::centre_of(tk(), window().upload_area()));
    ASSERT_TRUE(pump_until([&] { return has_box(); }));
    ASSERT_EQ(window().queue_items().size(), 2u);
    EXPECT_EQ(window().queue_items()[0]->file_path, paths[0]);
    EXPECT_EQ(window().queue_items()[1]->file_path, paths[1]);
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].title(), "File Name Cut Off");
    // Half of the address: the folder and the first part of the name.
    const std::string address = fixtures::file_uri(paths[2]);
    const std::string half = address.substr(0, address.size() / 2);
    const std::string cut_name = half.substr(half.rfind('/') + 1);
    EXPECT_THAT(dialogs.calls()[0].message(), ::testing::HasSubstr("• " + cut_name + "\n"));
}

}  // namespace
}  // namespace trelvane
