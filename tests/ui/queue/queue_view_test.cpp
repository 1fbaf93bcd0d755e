/*
 * Drives the real queue window through Tk and checks what the user would see: card layout, status
 * lines, the warning, selection, ranges, removal and scrolling. The fixture class puts shell
 * scripts in place of FFmpeg and FFprobe and answers dialogs in advance, so a test can add videos,
 * run a batch and read widgets and items back. Work goes on in the event loop, so tests pump it
 * until a condition holds or let the cards settle before they read a card. Files in the test's
 * folder act as gates: a script loops until the file appears, which lets a test look at the window
 * while a probe or a conversion is still under way.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fixtures/queue_fixture.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using fixtures::ItemView;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expected once no item in the queue is left to convert, whether the completed videos are selected
// or not. The comparison is exact, so a change of wording in the window has to be made here too.
const std::string ALL_COMPLETE_WARNING =
    "All videos are converted and downloaded. Select another conversion range or change advanced audio "
    "settings "
    "to continue with the conversion.";

// A stand-in FFmpeg that writes an MP3 at once.
const std::string WRITES_MP3 = "for last; do :; done\nprintf 'ID3' > \"$last\"";

// GoogleTest builds a new fixture object for each test, so every test starts from SetUp's state: a
// fake FFprobe in place and an output folder chosen. A fake FFmpeg is not part of that state; a
// test gets one from convert() or puts its own in place.
class QueueViewTest : public fixtures::QueueTest {
protected:
    void SetUp() override {
        // The base class goes first because choosing the output folder already needs the window
        // and the dialog recorder.
        QueueTest::SetUp();
        use_fake_ffprobe();
        choose_output_folder();
    }

    // The width a classic label leaves its text: its width less its borders and padding.
    int text_width(const std::string& label) {
        // winfo width is the width the widget really has, so it means something only once the
        // geometry is up to date; callers run "update idletasks" first. Each option counts twice,
        // for left and right: a 540-pixel label with border 1, highlight 1 and padding 8 leaves
        // 540 - 2 - 2 - 16 = 520 pixels.
        int width = std::stoi(tk().call("winfo", "width", label));
        for (const char* option : {"-borderwidth", "-highlightthickness", "-padx"})
            width -= 2 * std::stoi(cget(label, option));
        return width;
    }

    void choose_output_folder() {
        std::filesystem::create_directories(output);
        // The answer has to be waiting before the button is invoked, because the button's command
        // opens the dialog and needs the reply there and then. The record is cleared afterwards so
        // that tests counting dialogs start from zero.
        dialogs.answer(output.string());
        tk().call(window().output_folder_button(), "invoke");
        dialogs.clear();
    }

    // A ten-second video added as a user adds it: ready and selected.
    ItemView ready_item(const std::string& name) { return add_videos({stand_in(name, 10)}).front(); }

    // Presses "Convert to MP3" with a stand-in FFmpeg running `ffmpeg_body` and waits for the end of
    // the batch, which converts the selected videos.
    void convert(const std::string& ffmpeg_body = WRITES_MP3) {
        // The script must be in place before the button is pressed, since the batch may start
        // FFmpeg at once. Dialog answers for the batch, such as the one to the overwrite question,
        // must be given before this call, and the record of dialogs is cleared at its end.
        use_fake_ffmpeg(ffmpeg_body);
        tk().call(window().convert_button(), "invoke");
        // A failed ASSERT leaves just this helper, not the test that called it, so callers check
        // the item's status themselves where it matters.
        ASSERT_TRUE(window().batch().running()) << "Convert did not start a batch";
        ASSERT_TRUE(pump_until([&] { return !window().batch().running(); }, std::chrono::seconds(60)));
        dialogs.clear();
    }

    // A ten-second video added and converted with the other selected videos: complete, its MP3
    // saved. With `overwrite`, an MP3 of its name is in the output folder first and is replaced.
    ItemView complete_item(const std::string& name, bool overwrite = false) {
        // The item arrives selected, so convert() picks it up together with whatever else is
        // selected at that moment. Deselect other videos first if they must keep their state.
        const ItemView item = ready_item(name);
        if (overwrite) {
            // Written before the batch starts so that the overwrite question comes up; the "yes"
            // below answers it. For "done.mp4" the file is "done.mp3".
            fixtures::write_file(output / std::filesystem::path(name).replace_extension(".mp3"),
                                 "an older MP3");
            dialogs.answer("yes");
        }
        convert();
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void and this one
        // returns the item.
        EXPECT_EQ(item->status, ItemStatus::complete);
        return item;
    }

    // Puts an FFprobe in place that answers, as use_fake_ffprobe's does, only once release_probes()
    // has been called.
    void hold_probes() {
        fixtures::write_script(folder / "bin" / "ffprobe",
                               "for last; do :; done\nwhile [ ! -e '" +
                                   (folder / "probes released").string() +
                                   "' ]; do sleep 0.05; done\nsed -n "
                                   "'s/^seconds=\\(.*\\)/{\"format\":{\"duration\":\"\\1\"}}/p' \"$last\"");
    }
    // The file stays, so probes started later answer at once. To hold them again, remove it first,
    // as the section range test does for each case.
    void release_probes() { fixtures::write_file(folder / "probes released", ""); }

    std::string warning() { return cget(window().warning_label(), "-text"); }
    std::string remove_text() { return cget(window().remove_button(), "-text"); }
    std::string remove_state() { return cget(window().remove_button(), "-state"); }
    // Looks the card's widgets up anew on each call, so it stays right when the card has been
    // rebuilt since the last one.
    std::string status_line(const ItemView& item) { return label_text(card_widgets(item).status); }
};

// Compares one ready card with a table of widget classes, options and packing, then checks the
// things a table can't hold: packing order, wrap lengths that depend on the real width, the card's
// place on the canvas, and fonts and variables.
TEST_F(QueueViewTest, CardShowsEveryWidgetAsLaidOut) {
    const ItemView item = ready_item("My Clip.mp4");
    settle_cards();
    const CardWidgets widgets = card_widgets(item);
    const std::string bold_font = cget(widgets.file_name, "-font");

    // Just the options listed are compared, so an empty map means nothing is checked there. The
    // card has no packing because the canvas manages it.
    struct Expected {
        std::string widget;
        std::string widget_class;
        std::map<std::string, std::string> options;
        std::map<std::string, std::string> packing;
    };
    const std::vector<Expected> table{
        {card(item),
         "Frame",
         {{"-borderwidth", "1"}, {"-relief", "solid"}, {"-padx", "10"}, {"-pady", "10"}},
         {}},
        {widgets.heading, "Frame", {}, {{"-fill", "x"}}},
        {widgets.selection_box,
         "TCheckbutton",
         {{"-text", ""}, {"-state", "normal"}},
         {{"-side", "left"}, {"-padx", "0 8"}}},
        {widgets.file_name,
         "Label",
         {{"-text", "My Clip.mp4"}, {"-anchor", "w"}, {"-justify", "left"}},
         {{"-side", "left"}, {"-fill", "x"}, {"-expand", "1"}}},
        {widgets.details,
         "Label",
         {{"-anchor", "e"}, {"-font", "TkDefaultFont"}},
         {{"-side", "right"}, {"-padx", "8 12"}}},
        {widgets.status,
         "Label",
         {{"-text", "Ready"}, {"-anchor", "w"}, {"-justify", "left"}, {"-font", bold_font}},
         {{"-fill", "x"}, {"-pady", "8 6"}}},
        {widgets.type_choice, "Frame", {}, {{"-fill", "x"}, {"-pady", "0 8"}}},
        {widgets.full_video.frame, "Frame", {}, {{"-fill", "x"}, {"-anchor", "w"}, {"-pady", "0 7"}}},
        {widgets.full_video.radio,
         "TRadiobutton",
         {{"-text", "Full Video"}, {"-value", "full"}, {"-state", "normal"}},
         {{"-anchor", "w"}}},
        {widgets.full_video.hint,
         "TLabel",
         {{"-text", "Convert the complete video."}},
         {{"-anchor", "w"}, {"-padx", "22 0"}}},
        {widgets.section.frame, "Frame", {}, {{"-fill", "x"}, {"-anchor", "w"}}},
        {widgets.section.radio,
         "TRadiobutton",
         {{"-text", "Specific Section"}, {"-value", "section"}, {"-state", "normal"}},
         {{"-anchor", "w"}}},
        {widgets.section.hint,
         "TLabel",
         {{"-text", "Choose a start and end time (HH:MM:SS.MS)."}},
         {{"-anchor", "w"}, {"-padx", "22 0"}}},
    };
    for (const Expected& expected : table) {
        const std::string& widget = expected.widget;
        // Fatal, because a missing widget or one of another class would make the option checks
        // below meaningless.
        ASSERT_EQ(tk().call("winfo", "class", widget), expected.widget_class) << widget;
        for (const auto& [option, value] : expected.options)
            EXPECT_EQ(cget(widget, option), value) << widget << option;
        const std::map<std::string, std::string> packing = pack_info(widget);
        for (const auto& [option, value] : expected.packing) {
            // An option that pack does not report is compared as an empty string, so it shows as a
            // plain mismatch instead of an exception from at().
            EXPECT_EQ(packing.count(option) ? packing.at(option) : "", value) << widget << option;
        }
    }
    EXPECT_THAT(pack_slaves(card(item)), ElementsAre(widgets.heading, widgets.status, widgets.type_choice));
    // The details are packed before the name, which wraps in the width they leave.
    EXPECT_THAT(pack_slaves(widgets.heading),
                ElementsAre(widgets.selection_box, widgets.details, widgets.file_name));
    // The name and the status wrap at the width they have, at most at the design's lengths.
    tk().call("update", "idletasks");
    // With 430 pixels for the text the wrap length must be 430; with 700 it must stop at 520.
    // Taking the real width on both sides keeps the test independent of fonts and window size.
    EXPECT_EQ(std::stoi(cget(widgets.file_name, "-wraplength")),
              std::min(520, text_width(widgets.file_name)));
    EXPECT_EQ(std::stoi(cget(widgets.status, "-wraplength")), std::min(880, text_width(widgets.status)));
    EXPECT_EQ(tk().call("winfo", "parent", card(item)), window().queue_canvas());
    // The card is a window item of the queue canvas, 5 pixels below the list's 4-pixel margin and
    // as wide as the canvas inside that margin.
    EXPECT_EQ(tk().call("winfo", "manager", card(item)), "canvas");
    // With one video queued, "find all" returns a single id, which the calls below use as the
    // item. A further item on the canvas would turn this into a list and break them.
    const std::string canvas_item = tk().call(window().queue_canvas(), "find", "all");
    EXPECT_EQ(tk().call(window().queue_canvas(), "itemcget", canvas_item, "-window"), card(item));
    EXPECT_EQ(tk().call(window().queue_canvas(), "coords", canvas_item), "4.0 9.0");
    EXPECT_EQ(tk().call(window().queue_canvas(), "itemcget", canvas_item, "-anchor"), "nw");
    // The 8 is the 4-pixel margin on both sides: an 800-pixel canvas gives a 792-pixel card.
    EXPECT_EQ(std::stoi(tk().call(window().queue_canvas(), "itemcget", canvas_item, "-width")),
              std::stoi(tk().call("winfo", "width", window().queue_canvas())) - 8);

    // The bold font is the default font's family and size in bold.
    EXPECT_EQ(tk().call("font", "actual", bold_font, "-family"),
              tk().call("font", "actual", "TkDefaultFont", "-family"));
    // "font actual" resolves both fonts to what the system really uses, so the comparison holds
    // whatever the default font is on the machine.
    EXPECT_EQ(tk().call("font", "actual", bold_font, "-size"),
              tk().call("font", "actual", "TkDefaultFont", "-size"));
    EXPECT_EQ(tk().call("font", "actual", bold_font, "-weight"), "bold");
    EXPECT_EQ(cget(widgets.file_name, "-font"), cget(widgets.status, "-font"));

    // The card's controls follow the item.
    EXPECT_EQ(tk().call("set", cget(widgets.selection_box, "-variable")), "1");
    // The widget's -variable option gives the name of a Tcl variable, and "set" with one argument
    // reads its value.
    EXPECT_EQ(tk().call("set", cget(widgets.full_video.radio, "-variable")), "full");
}

TEST_F(QueueViewTest, DetailsShowSizeAndDuration) {
    const std::filesystem::path path = stand_in("big.mkv", 205.12);
    // The size is picked for the rounding: 13,002,342 / 1,048,576 is just under 12.4, so cutting
    // off instead of rounding would show 12.3, and counting in millions of bytes would show 13.0.
    // Growing the file adds zero bytes at its end, so the line with the duration at its start
    // survives.
    std::filesystem::resize_file(path, 13'002'342);
    // Has to come before the drop, or the probe could finish before the "reading duration..." text
    // is checked.
    hold_probes();
    drop_paths({path.string()});
    ASSERT_EQ(window().queue_items().size(), 1u);
    const ItemView item = window().queue_items().front();
    settle_cards();
    EXPECT_EQ(label_text(card_widgets(item).details), "12.4 MB • reading duration...");

    release_probes();
    ASSERT_TRUE(wait_for_probes());
    // 205.12 seconds are 3 minutes and 25.12 seconds, shown with three decimals.
    EXPECT_EQ(label_text(card_widgets(item).details), "12.4 MB • 00:03:25.120");
    // "bind" with a widget and an event returns the bound script, so an empty string means that a
    // right click does nothing.
    EXPECT_NE(tk().call("bind", card_widgets(item).file_name, "<Button-3>"), "");

    // The card shows the file as it is when the queue is next shown anew: here, when the video is
    // deselected and selected again.
    std::filesystem::remove(path);
    // Two clicks leave the selection as it was, so the changed details come from the refresh and
    // not from a different state. The duration stays because it is kept with the item, while size
    // and existence are looked up again.
    click(card_widgets(item).selection_box);
    click(card_widgets(item).selection_box);
    EXPECT_EQ(label_text(card_widgets(item).details), "— • 00:03:25.120");
    EXPECT_EQ(tk().call("bind", card_widgets(item).file_name, "<Button-3>"), "")
        << "a missing file has no path box";
}

TEST_F(QueueViewTest, RightClickOnTheNameShowsTheFullPath) {
    // Spaces, braces, a dollar sign and brackets all mean something to Tcl. The name comes through
    // unharmed only if the path is handed over as a value and never pasted into a script.
    const std::filesystem::path path = stand_in("a {b} $c [d].mov", 10);
    const ItemView item = add_videos({path}).front();
    settle_cards();
    // The result is not checked here; if the label never appears, the count of dialogs below fails
    // instead.
    pump_until([&] { return tk().call("winfo", "ismapped", card_widgets(item).file_name) == "1"; });
    tk().call("event", "generate", card_widgets(item).file_name, "<Button-3>", "-x", 2, "-y", 2);
    ASSERT_EQ(dialogs.calls().size(), 1u);
    const fixtures::DialogCall& box = dialogs.calls().front();
    EXPECT_EQ(box.title(), "Video Path");
    EXPECT_EQ(box.message(), path.string());
    EXPECT_EQ(box.parent(), ".");
    EXPECT_EQ(box.icon(), "info");
}

// Runs a conversion on each of two platform settings, once to a new MP3 and once over an existing
// one, and checks the status line and the notice under the card. The platform decides the longest
// wrap length, 850 or 700; the overwrite decides the wording.
TEST_F(QueueViewTest, StatusLineAndSavedNotice) {
    struct Case {
        Platform platform;
        bool overwrote;
        std::string status;
        std::string notice;
        std::string wraplength;
    };
    const std::vector<Case> cases{
        {Platform::other, false, "Complete",
         "MP3 already saved. Select another conversion range or change advanced audio settings to convert "
         "again.",
         "850"},
        {Platform::windows, true, "Complete — Existing MP3 overwritten.",
         "MP3 overwritten. Select another conversion range or change advanced audio settings to convert "
         "again.",
         "700"},
    };
    // The tools under the names a Windows build runs.
    for (const char* tool : {"ffmpeg", "ffprobe"})
        std::filesystem::create_symlink(tool, folder / "bin" / (std::string(tool) + ".exe"));
    for (const Case& c : cases) {
        TrelvaneSetup setup = fixtures::default_setup();
        setup.application_directory = folder.path();
        setup.platform = c.platform;
        // Starts the application again with this case's platform, which is why the output folder
        // has to be chosen again.
        start(setup);
        choose_output_folder();
        // The first case leaves its MP3 behind. Removing it makes complete_item alone decide
        // whether a file is there to overwrite, whatever the order of the cases; removing a file
        // that does not exist is no error.
        std::filesystem::remove(output / "done.mp3");
        const ItemView item = complete_item("done.mp4", c.overwrote);
        settle_cards();
        EXPECT_EQ(label_text(card_widgets(item).status), c.status);
        const std::string notice = card_widgets(item).saved_notice;
        EXPECT_EQ(pack_info(notice)["-pady"], "6 0");
        EXPECT_EQ(cget(notice, "-relief"), "solid");
        EXPECT_EQ(cget(notice, "-padx"), "8");
        EXPECT_EQ(cget(notice, "-pady"), "7");
        EXPECT_EQ(cget(notice + ".text", "-text"), c.notice);
        // The design's length where the card is wide enough, else the width the text has.
        tk().call("update", "idletasks");
        EXPECT_EQ(std::stoi(cget(notice + ".text", "-wraplength")),
                  std::min(std::stoi(c.wraplength), text_width(notice + ".text")));
        // The width the text asks for must fit the width it was given, otherwise a wrapped line
        // would be cut off.
        EXPECT_LE(std::stoi(tk().call("winfo", "reqwidth", notice + ".text")),
                  std::stoi(tk().call("winfo", "width", notice + ".text")));
        EXPECT_EQ(cget(notice + ".text", "-font"), "TkDefaultFont 11 bold");
        EXPECT_THAT(pack_slaves(card(item)),
                    ElementsAre(card_widgets(item).heading, card_widgets(item).status,
                                card_widgets(item).type_choice, notice));
    }
}

// Walks the selection from all to some to none and checks the texts that depend on it: all
// selected gives "Remove All Videos", one of two gives "Remove Selected", and none disables the
// button.
TEST_F(QueueViewTest, RefreshFollowsTheQueue) {
    const ItemView first = ready_item("one.mp4");
    settle_cards();
    EXPECT_EQ(window().queue_count_var().get(), "1 videos • 1 selected");
    EXPECT_EQ(window().queue_status_var().get(), "Total 1 videos: 1 ready.");
    EXPECT_EQ(window().status_var().get(), "");
    EXPECT_TRUE(window().select_all_var().get_bool());
    EXPECT_EQ(remove_text(), "Remove All Videos");
    EXPECT_EQ(remove_state(), "normal");
    EXPECT_EQ(warning(), "");

    const ItemView second = ready_item("two.mp4");
    settle_cards();
    click(card_widgets(second).selection_box);
    EXPECT_FALSE(second->selected);
    EXPECT_EQ(window().queue_count_var().get(), "2 videos • 1 selected");
    EXPECT_FALSE(window().select_all_var().get_bool());
    EXPECT_EQ(remove_text(), "Remove Selected");
    EXPECT_EQ(remove_state(), "normal");

    click(card_widgets(first).selection_box);
    EXPECT_EQ(window().queue_count_var().get(), "2 videos • 0 selected");
    EXPECT_EQ(remove_state(), "disabled");
    // The disabled button has its own background as well, so the state option alone would not
    // prove that it looks disabled.
    EXPECT_EQ(cget(window().remove_button(), "-background"), "#e6e6e6");
}

// Takes one queue through the states the warning tells apart, so each step relies on the selection
// left by the one before. Follow the clicks in order before changing any of them.
TEST_F(QueueViewTest, WarningNamesCompletedSelectedVideos) {
    const ItemView complete = complete_item("done.mp4");
    const ItemView ready = ready_item("ready.mp4");
    EXPECT_EQ(
        warning(),
        "1 completed video is selected. Deselect them or select another conversion range or change advanced "
        "audio settings to enable conversion of the completed videos and the remaining 1 ready video.");

    // An unselected failed video is left out of the remaining videos.
    click(card_widgets(complete).selection_box);
    const ItemView unselected = ready_item("third.mp4");
    // The script looks for the video's name among its arguments and exits with 1 before writing
    // anything, so third.mp4 fails while ready.mp4 goes on to the part that writes the MP3.
    convert("case \"$*\" in *third.mp4*) exit 1;; esac\n" + WRITES_MP3);
    ASSERT_EQ(ready->status, ItemStatus::complete);
    ASSERT_EQ(unselected->status, ItemStatus::failed);
    click(card_widgets(unselected).selection_box);
    click(card_widgets(complete).selection_box);
    EXPECT_EQ(warning(),
              "2 completed videos are selected. Deselect them or select another conversion range or change "
              "advanced "
              "audio settings to enable conversion.");

    // The failed one converted alone, then left unselected.
    click(card_widgets(complete).selection_box);
    click(card_widgets(ready).selection_box);
    click(card_widgets(unselected).selection_box);
    convert();
    ASSERT_EQ(unselected->status, ItemStatus::complete);
    click(card_widgets(unselected).selection_box);
    click(card_widgets(complete).selection_box);
    click(card_widgets(ready).selection_box);
    EXPECT_EQ(warning(), ALL_COMPLETE_WARNING);

    // Every item complete, selected or not.
    click(card_widgets(complete).selection_box);
    click(card_widgets(ready).selection_box);
    ASSERT_EQ(window().queue_count_var().get(), "3 videos • 0 selected");
    EXPECT_EQ(warning(), ALL_COMPLETE_WARNING);

    // A batch whose first video is complete, selected, while the second converts.
    const std::vector<ItemView> added = add_videos({stand_in("fourth.mp4", 10), stand_in("fifth.mp4", 10)});
    // fifth.mp4 waits for the release file while fourth.mp4 passes straight through. The button is
    // invoked directly, because convert() would wait for the end of a batch that can't end until
    // the test writes that file.
    use_fake_ffmpeg("case \"$*\" in *fifth.mp4*) while [ ! -e '" + (folder / "release").string() +
                    "' ]; do sleep 0.05; done;; esac\n" + WRITES_MP3);
    tk().call(window().convert_button(), "invoke");
    ASSERT_TRUE(pump_until([&] {
        return added[0]->status == ItemStatus::complete && added[1]->status == ItemStatus::converting;
    }));
    settle_cards();
    EXPECT_EQ(warning(), "") << "no warning while a batch runs";
    fixtures::write_file(folder / "release", "");
    ASSERT_TRUE(pump_until([&] { return !window().batch().running(); }, std::chrono::seconds(60)));
    EXPECT_EQ(warning(), ALL_COMPLETE_WARNING);
}

// The summary of a batch belongs to the queue's state at its end. A change of the status detail
// leaves it standing, while a change of the selection drops it for good.
TEST_F(QueueViewTest, FinalBatchMessageStaysUntilTheQueueChanges) {
    const ItemView first = ready_item("one.mp4");
    const ItemView second = ready_item("two.mp4");
    click(card_widgets(second).selection_box);
    fixtures::write_file(output / "one.mp3", "an older MP3");
    dialogs.answer("yes");
    convert();
    const std::string summary = window().status_var().get();
    ASSERT_NE(summary, "") << "the batch ends with its summary";
    ASSERT_EQ(status_line(first), "Complete — Existing MP3 overwritten.");

    // The bitrate the list shows, picked again, applies the panel as it is: the card's detail goes,
    // and a detail is not part of the queue's state.
    tk().call(window().bitrate_combo(), "set", tk().call(window().bitrate_combo(), "get"));
    tk().call("event", "generate", window().bitrate_combo(), "<<ComboboxSelected>>");
    ASSERT_EQ(status_line(first), "Complete");
    settle_cards();
    EXPECT_EQ(window().status_var().get(), summary);

    click(card_widgets(first).selection_box);
    EXPECT_EQ(window().status_var().get(), "");

    // Once dropped, it does not come back when the queue returns to the recorded state.
    click(card_widgets(first).selection_box);
    EXPECT_EQ(window().status_var().get(), "");
}

// Deselecting and reselecting a failed section item shows when its range is put right: a range
// that runs past a known, positive duration becomes the whole video, 2,000 to 12,000 in a 10,000
// ms video turning into 0 to 10,000. Without a usable duration the range stays as it is and is not
// valid.
TEST_F(QueueViewTest, SelectingASectionItemRepairsItsRange) {
    // Each video is switched to a section, its range typed, while its duration is still being read.
    // Convert waits for the duration, which may not suit the range; the video fails either way.
    struct Case {
        std::optional<double> seconds;  // the duration FFprobe reads; absent: it reads none
        std::optional<std::pair<std::string, std::string>> typed;  // absent: the range a section starts with
        std::int64_t expected_start;
        std::optional<std::int64_t> expected_end;
        bool expected_valid;
    };
    const std::vector<Case> cases{
        {10, std::pair{"00:00:02", "00:00:05"}, 2'000, 5'000, true},  // inside the video: kept
        {10, std::pair{"00:00:02", "00:00:12"}, 0, 10'000, true},     // beyond the end: whole video
        {std::nullopt, std::nullopt, 0, std::nullopt, false},         // no duration: unchanged
        {0, std::pair{"00:00:02", "00:00:05"}, 2'000, 5'000, false},  // zero duration: unchanged
    };
    hold_probes();
    // Makes the conversion fail even where the typed range suits the video, so all cases reach the
    // reselection with the same failed status.
    use_fake_ffmpeg("exit 1");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // The release file of the previous case would let this video's probe answer at once. In
        // the first case there is nothing to remove.
        std::filesystem::remove(folder / "probes released");
        drop_paths({stand_in("clip" + std::to_string(i) + ".mp4", c.seconds).string()});
        const ItemView item = window().queue_items().back();
        settle_cards();
        click(card_widgets(item).section.radio);
        ASSERT_EQ(item->conversion_type, ConversionType::section);
        // The case without a typed range starts no batch; its item fails because no duration could
        // be read, and the wait for the batch below returns at once.
        if (c.typed) {
            put_text(card_widgets(item).start_entry, c.typed->first);
            put_text(card_widgets(item).end_entry, c.typed->second);
            tk().call(window().convert_button(), "invoke");
            ASSERT_TRUE(window().batch().running()) << "Convert did not start a batch";
        }
        release_probes();
        ASSERT_TRUE(wait_for_probes());
        ASSERT_TRUE(pump_until([&] { return !window().batch().running(); }, std::chrono::seconds(60)));
        ASSERT_EQ(item->status, ItemStatus::failed);

        // Deselecting changes nothing but the selection.
        const auto range_and_status = [&] {
            return std::tuple{item->start_ms, item->end_ms, range_valid(item), item->status};
        };
        // Range, validity and status are compared as one tuple, which shows that the repair comes
        // with selecting and not with deselecting.
        const auto before = range_and_status();
        click(card_widgets(item).selection_box);
        EXPECT_FALSE(item->selected);
        EXPECT_EQ(range_and_status(), before);

        click(card_widgets(item).selection_box);
        EXPECT_TRUE(item->selected);
        EXPECT_EQ(item->start_ms, c.expected_start);
        EXPECT_EQ(item->end_ms, c.expected_end);
        EXPECT_EQ(range_valid(item), c.expected_valid);
        EXPECT_EQ(item->status, ItemStatus::failed) << "selecting never changes the status";
        // Left out of the next case's batch.
        click(card_widgets(item).selection_box);
    }
}

// A complete item stands for an MP3 made with the old settings, so switching its type takes back
// the saved mark and the notice and makes it ready again, with a section that spans the whole ten
// seconds.
TEST_F(QueueViewTest, SwitchingTheTypeOfACompleteItemMakesItReady) {
    const ItemView item = complete_item("done.mp4", /*overwrite=*/true);
    ASSERT_EQ(status_line(item), "Complete — Existing MP3 overwritten.");
    click(card_widgets(item).section.radio);
    EXPECT_EQ(item->conversion_type, ConversionType::section);
    EXPECT_EQ(item->status, ItemStatus::ready);
    EXPECT_FALSE(item->output_saved);
    EXPECT_EQ(item->start_ms, 0);
    EXPECT_EQ(item->end_ms, 10'000);
    EXPECT_TRUE(range_valid(item));
    EXPECT_EQ(label_text(card_widgets(item).status),
              "Ready — Conversion settings changed. Ready to convert.");
    // The path is still known after the widget is gone, so asking Tk whether it exists is what
    // proves that the notice was destroyed.
    EXPECT_EQ(tk().call("winfo", "exists", card_widgets(item).saved_notice), "0");
}

TEST_F(QueueViewTest, SwitchingTheTypeOfAReadyItemKeepsItsStatus) {
    const ItemView item = complete_item("clip.mp4");
    // The first switch turns the complete item into a ready one with a detail text, the starting
    // point for the steps below.
    click(card_widgets(item).section.radio);
    ASSERT_EQ(status_line(item), "Ready — Conversion settings changed. Ready to convert.");

    // A range typed and committed by leaving the field, then a start the live check refuses.
    put_text(card_widgets(item).end_entry, "00:00:04");
    // ASSERT_NO_FATAL_FAILURE ends the test when an ASSERT inside the helper fails, which by
    // itself would just leave the helper. The end time is put in first, so the start of 3,000 ms
    // already has an end of 4,000 ms to be checked against.
    ASSERT_NO_FATAL_FAILURE(type_into(card_widgets(item).start_entry, "00:00:03"));
    ASSERT_TRUE(focus_on(window().main_status_label()));
    ASSERT_TRUE(pump_until([&] { return item->start_ms == 3'000 && item->end_ms == 4'000; }));
    // The field keeps the focus here, so the range turns invalid through the check made while
    // typing and not through a commit. The status stays ready all the same.
    ASSERT_NO_FATAL_FAILURE(type_into(card_widgets(item).start_entry, "00:00:0x"));
    ASSERT_FALSE(range_valid(item));
    ASSERT_EQ(item->status, ItemStatus::ready);

    // Going back to the full video throws away the typed range, the broken start included, and
    // clears the detail, so the item is valid again with 0 to 10,000.
    click(card_widgets(item).full_video.radio);
    EXPECT_EQ(item->conversion_type, ConversionType::full);
    EXPECT_EQ(item->status, ItemStatus::ready);
    EXPECT_EQ(item->status_detail, "");
    EXPECT_EQ(label_text(card_widgets(item).status), "Ready");
    EXPECT_EQ(item->start_ms, 0);
    EXPECT_EQ(item->end_ms, 10'000);
    EXPECT_TRUE(range_valid(item));

    click(card_widgets(item).section.radio);
    EXPECT_EQ(item->status, ItemStatus::ready);
    EXPECT_EQ(label_text(card_widgets(item).status), "Ready");

    // Without a duration a section keeps an absent end and is not valid yet.
    const ItemView unread = add_videos({stand_in("unread.mp4")}).front();
    ASSERT_FALSE(unread->duration_ms.has_value());
    click(card_widgets(unread).section.radio);
    EXPECT_FALSE(unread->end_ms.has_value());
    EXPECT_FALSE(range_valid(unread));
}

// Holds a batch open and tries the mouse and the keyboard on a card. The second video is
// deselected beforehand so that Ctrl+A would have something to change.
TEST_F(QueueViewTest, NothingChangesWhileABatchRuns) {
    const ItemView first = ready_item("one.mp4");
    const ItemView second = ready_item("two.mp4");
    click(card_widgets(second).selection_box);
    ASSERT_FALSE(window().select_all_var().get_bool());
    ASSERT_NO_FATAL_FAILURE(hold_batch());
    settle_cards();
    const CardWidgets widgets = card_widgets(first);
    for (const std::string& control :
         {widgets.selection_box, widgets.full_video.radio, widgets.section.radio}) {
        EXPECT_EQ(cget(control, "-state"), "disabled") << control;
    }
    EXPECT_EQ(remove_state(), "disabled");
    EXPECT_EQ(remove_text(), "Remove Selected");

    // A click on a disabled type changes nothing.
    ASSERT_TRUE(pump_until([&] { return tk().call("winfo", "ismapped", widgets.section.radio) == "1"; }));
    for (const std::string event : {"<ButtonPress-1>", "<ButtonRelease-1>"})
        tk().call("event", "generate", widgets.section.radio, event, "-x", 4, "-y", 4);
    EXPECT_EQ(first->conversion_type, ConversionType::full);
    // Tk keeps the radio buttons' variable apart from the item, so both are checked: a button that
    // looked switched while the item was not would be just as wrong.
    EXPECT_EQ(tk().call("set", cget(card_widgets(first).full_video.radio, "-variable")), "full");

    // The keys that reach the same commands do nothing either: Ctrl+A would select the second
    // video, Delete would ask to remove the first.
    ASSERT_NO_FATAL_FAILURE(press_key(widgets.selection_box, "<Control-a>"));
    EXPECT_TRUE(first->selected);
    EXPECT_FALSE(second->selected);
    ASSERT_NO_FATAL_FAILURE(press_key(widgets.selection_box, "<Delete>"));
    EXPECT_EQ(window().queue_items().size(), 2u);
    EXPECT_THAT(dialogs.calls(), IsEmpty());
    // Lets the held batch end, so that no conversion is still running when the fixture is torn
    // down.
    finish_held_batch();
}

TEST_F(QueueViewTest, SelectAllSelectsAndDeselectsEveryItem) {
    const ItemView first = ready_item("one.mp4");
    const ItemView second = ready_item("two.mp4");
    click(card_widgets(second).selection_box);
    EXPECT_FALSE(window().select_all_var().get_bool());

    // invoke flips the box before its command runs. It is off here because one video is
    // unselected, so the first press turns it on and selects both; the second turns it off and
    // deselects both.
    tk().call(window().select_all_checkbutton(), "invoke");
    EXPECT_TRUE(first->selected && second->selected);
    EXPECT_EQ(tk().call("set", cget(card_widgets(second).selection_box, "-variable")), "1");
    EXPECT_EQ(window().queue_count_var().get(), "2 videos • 2 selected");

    tk().call(window().select_all_checkbutton(), "invoke");
    EXPECT_FALSE(first->selected || second->selected);
    EXPECT_EQ(remove_state(), "disabled");
}

// Asks twice for each selection: "no" must leave the queue alone, and "yes" must then remove
// exactly the selected videos. The wording depends on the selection: singular for one, plural for
// several, and "all videos" when nothing would remain.
TEST_F(QueueViewTest, RemovingAsksFirst) {
    struct Case {
        std::vector<bool> selection;
        std::string question;
    };
    const std::vector<Case> cases{
        {{true, false, false}, "Remove 1 selected video from the queue?"},
        {{true, true, false}, "Remove 2 selected videos from the queue?"},
        {{true, true, true}, "Remove all videos from the queue?"},
    };
    for (const Case& c : cases) {
        // The first two cases leave videos in the queue, which would change the question of the
        // next one. The record is cleared as well, since the count below expects one dialog.
        ASSERT_NO_FATAL_FAILURE(remove_all());
        dialogs.clear();
        std::vector<std::filesystem::path> videos;
        for (std::size_t i = 0; i < c.selection.size(); ++i)
            videos.push_back(stand_in("clip" + std::to_string(i) + ".mp4", 10));
        const std::vector<ItemView> items = add_videos(videos);
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!c.selection[i]) click(card_widgets(items[i]).selection_box);
        }

        dialogs.answer("no");
        tk().call(window().remove_button(), "invoke");
        ASSERT_EQ(dialogs.calls().size(), 1u);
        EXPECT_EQ(dialogs.calls()[0].title(), "Remove Videos");
        EXPECT_EQ(dialogs.calls()[0].message(), c.question);
        EXPECT_EQ(dialogs.calls()[0].type(), "yesno");
        EXPECT_EQ(dialogs.calls()[0].parent(), ".");
        EXPECT_EQ(window().queue_items().size(), c.selection.size()) << "no keeps every video";

        dialogs.answer("yes");
        tk().call(window().remove_button(), "invoke");
        std::vector<ItemView> kept;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!c.selection[i]) kept.push_back(items[i]);
        }
        // The survivors must keep their order, and their cards must match in number, so a card
        // left behind by a removed item would show here.
        EXPECT_EQ(queued(), kept);
        EXPECT_EQ(card_count(), kept.size());
    }
    // These checks need an empty queue, which the last case leaves by removing all its videos.
    // Keep that case last.
    EXPECT_EQ(window().queue_count_var().get(), "0 videos • 0 selected");
    EXPECT_EQ(window().queue_status_var().get(), "Total 0 videos.");
    EXPECT_EQ(window().status_var().get(), "Select one or more videos to begin.");
    EXPECT_EQ(remove_state(), "disabled");
}

TEST_F(QueueViewTest, RemovalDropsTheFinalBatchMessage) {
    ready_item("one.mp4");
    const ItemView second = ready_item("two.mp4");
    click(card_widgets(second).selection_box);
    convert();
    ASSERT_NE(window().status_var().get(), "") << "the batch ends with its summary";
    dialogs.answer("yes");
    tk().call(window().remove_button(), "invoke");
    // Empty and not the "Select one or more videos to begin." of an empty queue, because two.mp4
    // is still there.
    EXPECT_EQ(window().status_var().get(), "");
}

// The scroll region must reach at least to the bottom of the lowest canvas item, or the last card
// could not be scrolled fully into view.
TEST_F(QueueViewTest, ManyCardsStayInTheQueueCanvasScrollRegion) {
    std::vector<std::filesystem::path> videos;
    for (int i = 0; i < 12; ++i) videos.push_back(stand_in("clip" + std::to_string(i) + ".mp4", 10));
    const std::vector<ItemView> items = add_videos(videos);
    settle_cards();
    // At the top and, with the last card built, at the end of the list.
    for (const char* end : {"0", "1"}) {
        tk().call(window().queue_canvas(), "yview", "moveto", end);
        settle_cards();
        const std::vector<std::string> region =
            tk().call_list(window().queue_canvas(), "cget", "-scrollregion");
        ASSERT_EQ(region.size(), 4u);
        const std::vector<std::string> cards = tk().call_list(window().queue_canvas(), "bbox", "all");
        ASSERT_EQ(cards.size(), 4u);
        // Both lists are left, top, right, bottom, so index 3 is the lower edge.
        EXPECT_GE(std::stoi(region[3]), std::stoi(cards[3])) << "scrolled to " << end;
    }
    EXPECT_EQ(tk().call("winfo", "exists", card(items.back())), "1");
}

// The set of videos to remove has to be fixed before the question opens. Read after the answer,
// the selection would hold all three videos and the queue would end up empty.
TEST_F(QueueViewTest, RemovalTakesWhatWasSelectedWhenAsked) {
    const ItemView asked_about = ready_item("asked.mp4");
    const ItemView unselected = ready_item("unselected.mp4");
    click(card_widgets(unselected).selection_box);
    const std::filesystem::path arriving = stand_in("arrived.mp4", 10);
    ItemView arrived;
    // While the question is open the event loop runs on: a drop adds a video and the user selects
    // another one, both selected by the time the answer comes.
    tk().define_command("tk_messageBox", [&](const tk::Args&) {
        drop_paths({arriving.string()});
        arrived = window().queue_items().back();
        click(card_widgets(unselected).selection_box);
        return tk::Reply("yes");
    });
    tk().call(window().remove_button(), "invoke");
    EXPECT_EQ(queued(), (std::vector<ItemView>{unselected, arrived}));
    // The dropped video's duration may still be being read, so its probe is waited for before the
    // fixture goes away.
    EXPECT_TRUE(wait_for_probes());
}

}  // namespace
}  // namespace trelvane
