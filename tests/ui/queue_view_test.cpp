/*
 * Drives the queue view through a live Tk interpreter and checks that cards, counters, warning
 * line and remove button agree with the queue items. A test creates items with the fixture or the
 * two helpers below, writes their fields directly and calls refresh(), which carries those changes
 * into the widgets. User actions then go in through clicks or button invocations, and the results
 * are read back from both the item and the widgets. Message boxes are replaced by the fixture's
 * dialogs object, which records calls and must be given its answer before the button is invoked.
 * Tests with several cases empty the queue or restart the application between cases, so no item
 * carries over.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/queue_fixture.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expected once the whole queue is complete, whether or not the items are selected. The literals
// join into one sentence, so the space at the end of each piece is part of the compared text.
const std::string ALL_COMPLETE_WARNING =
    "All videos are converted and downloaded. Select another conversion range or change advanced audio "
    "settings "
    "to continue with the conversion.";

class QueueViewTest : public fixtures::QueueTest {
protected:
    // Builds an item in the state of a finished conversion: a full 10-second range, complete
    // status and saved output.
    QueueItemPtr complete_item(const std::string& name) {
        QueueItemPtr item = queue_item(stand_in(name));
        item->duration_ms = 10'000;
        item->end_ms = 10'000;
        item->status = ItemStatus::complete;
        item->output_saved = true;
        // Taken last because the signature is computed from the item, so duration and end must
        // already hold their final values.
        item->last_signature = item_signature(*item);
        return item;
    }
    // Leaves the status as queue_item() sets it, which the cards show as "Ready". End equals
    // duration, so the range reaches the end of the video.
    QueueItemPtr ready_item(const std::string& name) {
        QueueItemPtr item = queue_item(stand_in(name));
        item->duration_ms = 10'000;
        item->end_ms = 10'000;
        return item;
    }
    // These three ask the widget on each call, so a result reflects the last refresh or click and
    // not a value kept by the test.
    std::string warning() { return cget(window().warning_label(), "-text"); }
    std::string remove_text() { return cget(window().remove_button(), "-text"); }
    std::string remove_state() { return cget(window().remove_button(), "-state"); }
};

TEST_F(QueueViewTest, CardShowsEveryWidgetAsLaidOut) {
    const QueueItemPtr item = queue_item(stand_in("My Clip.mp4"));
    refresh();
    const CardWidgets widgets = card_widgets(item);
    // The expected font of the status line is taken from the file name label, so the table demands
    // that both use the same font. That this font really is bold is checked separately further
    // down.
    const std::string bold_font = cget(widgets.file_name, "-font");

    // One widget and what is expected of it. Options left out of the two maps are not compared, so
    // a row lists just the values that matter for the layout.
    struct Expected {
        std::string widget;
        std::string widget_class;
        std::map<std::string, std::string> options;
        std::map<std::string, std::string> packing;
    };
    // The card's own packing map is empty because the canvas manages it, not pack. In the padding
    // values a pair such as "0 8" means 0 pixels before and 8 after.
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
         {{"-text", "My Clip.mp4"}, {"-anchor", "w"}, {"-justify", "left"}, {"-wraplength", "520"}},
         {{"-side", "left"}, {"-fill", "x"}, {"-expand", "1"}}},
        {widgets.details,
         "Label",
         {{"-anchor", "e"}, {"-font", "TkDefaultFont"}},
         {{"-side", "right"}, {"-padx", "8 12"}}},
        {widgets.status,
         "Label",
         {{"-text", "Ready"},
          {"-anchor", "w"},
          {"-justify", "left"},
          {"-wraplength", "880"},
          {"-font", bold_font}},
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
        // Fatal, unlike the checks below it: a widget of another class may not have the listed
        // options, and asking Tk for an unknown option is an error.
        ASSERT_EQ(tk().call("winfo", "class", widget), expected.widget_class) << widget;
        for (const auto& [option, value] : expected.options)
            EXPECT_EQ(cget(widget, option), value) << widget << option;
        const std::map<std::string, std::string> packing = pack_info(widget);
        for (const auto& [option, value] : expected.packing) {
            // An option absent from the pack information compares as an empty string, so it shows
            // up as a failed expectation with the widget's name instead of an exception from at().
            EXPECT_EQ(packing.count(option) ? packing.at(option) : "", value) << widget << option;
        }
    }
    // Packing order decides the position, so these lists check the top-to-bottom order in the card
    // and the order in which the heading's widgets claim their side.
    EXPECT_THAT(pack_slaves(card(item)), ElementsAre(widgets.heading, widgets.status, widgets.type_choice));
    EXPECT_THAT(pack_slaves(widgets.heading),
                ElementsAre(widgets.selection_box, widgets.file_name, widgets.details));
    EXPECT_EQ(item->row, card(item));
    EXPECT_EQ(tk().call("winfo", "parent", card(item)), window().queue_canvas());
    // The card is a window item of the queue canvas, 5 pixels below the list's 4-pixel margin and
    // as wide as the canvas inside that margin.
    EXPECT_EQ(tk().call("winfo", "manager", card(item)), "canvas");
    // With one item in the queue the canvas holds a single window item, so the result is one id
    // and can be used without splitting it as a list.
    const std::string canvas_item = tk().call(window().queue_canvas(), "find", "all");
    EXPECT_EQ(tk().call(window().queue_canvas(), "itemcget", canvas_item, "-window"), card(item));
    // x is the 4-pixel margin; y is that margin plus the 5 pixels above the card, 4 + 5 = 9.
    EXPECT_EQ(tk().call(window().queue_canvas(), "coords", canvas_item), "4.0 9.0");
    EXPECT_EQ(tk().call(window().queue_canvas(), "itemcget", canvas_item, "-anchor"), "nw");
    // The 8 is the 4-pixel margin taken off on both the left and the right.
    EXPECT_EQ(std::stoi(tk().call(window().queue_canvas(), "itemcget", canvas_item, "-width")),
              std::stoi(tk().call("winfo", "width", window().queue_canvas())) - 8);

    // The bold font is the default font's family and size in bold.
    EXPECT_EQ(tk().call("font", "actual", bold_font, "-family"),
              tk().call("font", "actual", "TkDefaultFont", "-family"));
    EXPECT_EQ(tk().call("font", "actual", bold_font, "-size"),
              tk().call("font", "actual", "TkDefaultFont", "-size"));
    EXPECT_EQ(tk().call("font", "actual", bold_font, "-weight"), "bold");
    EXPECT_EQ(cget(widgets.file_name, "-font"), cget(widgets.status, "-font"));

    // The card's controls follow the item.
    EXPECT_EQ(tk().call("set", cget(widgets.selection_box, "-variable")), "1");
    EXPECT_EQ(tk().call("set", cget(widgets.full_video.radio, "-variable")), "full");
}

TEST_F(QueueViewTest, DetailsShowSizeAndDuration) {
    const std::filesystem::path path = stand_in("big.mkv");
    // Gives the file an exact length without writing content: 13,002,342 / 1,048,576 is just under
    // 12.4, shown as 12.4 MB. The unit is therefore 1024 * 1024 bytes.
    std::filesystem::resize_file(path, 13'002'342);
    const QueueItemPtr item = queue_item(path);
    refresh();
    EXPECT_EQ(label_text(card_widgets(item).details), "12.4 MB • reading duration...");

    // 205,120 ms is 3 minutes (180,000) plus 25.120 seconds.
    item->duration_ms = 205'120;
    refresh();
    EXPECT_EQ(label_text(card_widgets(item).details), "12.4 MB • 00:03:25.120");
    // Called with a sequence but no script, bind returns the script bound to it, or an empty
    // string when there is none.
    EXPECT_NE(tk().call("bind", card_widgets(item).file_name, "<Button-3>"), "");

    // The size is looked up again on refresh and turns into a dash, while the duration stays
    // because it is held by the item.
    std::filesystem::remove(path);
    refresh();
    EXPECT_EQ(label_text(card_widgets(item).details), "— • 00:03:25.120");
    EXPECT_EQ(tk().call("bind", card_widgets(item).file_name, "<Button-3>"), "")
        << "a missing file has no path box";
}

TEST_F(QueueViewTest, RightClickOnTheNameShowsTheFullPath) {
    // Braces, dollar sign and brackets have a meaning in Tcl. If the path were ever evaluated as
    // script text, the message would differ from the file name or the call would fail.
    const std::filesystem::path path = stand_in("a {b} $c [d].mov");
    const QueueItemPtr item = queue_item(path);
    refresh();
    pump_until([&] { return tk().call("winfo", "ismapped", card_widgets(item).file_name) == "1"; });
    tk().call("event", "generate", card_widgets(item).file_name, "<Button-3>", "-x", 2, "-y", 2);
    ASSERT_EQ(dialogs.calls().size(), 1u);
    const fixtures::DialogCall& box = dialogs.calls().front();
    EXPECT_EQ(box.title(), "Video Path");
    EXPECT_EQ(box.message(), path.string());
    // "." is Tk's root window.
    EXPECT_EQ(box.parent(), ".");
    EXPECT_EQ(box.icon(), "info");
}

TEST_F(QueueViewTest, StatusLineAndSavedNotice) {
    struct Case {
        Platform platform;
        bool overwrote;
        std::string notice;
        std::string wraplength;
    };
    // Platform and overwrite flag change together: the flag selects the first words of the notice,
    // the platform its wrap length.
    const std::vector<Case> cases{
        {Platform::other, false,
         "MP3 already saved. Select another conversion range or change advanced audio settings to convert "
         "again.",
         "850"},
        {Platform::windows, true,
         "MP3 overwritten. Select another conversion range or change advanced audio settings to convert "
         "again.",
         "700"},
    };
    for (const Case& c : cases) {
        TrelvaneSetup setup = fixtures::default_setup();
        setup.platform = c.platform;
        // The application is started anew for each platform, so the item has to be created after
        // this call to land in the queue that is being checked.
        start(setup);
        const QueueItemPtr item = complete_item("done.mp4");
        item->overwrote_existing_output = c.overwrote;
        item->status_detail = "Saved as done.mp3";
        refresh();
        // Status and detail are joined by a dash; an item without a detail shows the status alone.
        EXPECT_EQ(label_text(card_widgets(item).status), "Complete — Saved as done.mp3");
        const std::string notice = card_widgets(item).saved_notice;
        EXPECT_EQ(pack_info(notice)["-pady"], "6 0");
        EXPECT_EQ(cget(notice, "-relief"), "solid");
        EXPECT_EQ(cget(notice, "-padx"), "8");
        EXPECT_EQ(cget(notice, "-pady"), "7");
        // The notice is a bordered frame and its words sit in a child label named "text".
        EXPECT_EQ(cget(notice + ".text", "-text"), c.notice);
        EXPECT_EQ(cget(notice + ".text", "-wraplength"), c.wraplength);
        EXPECT_EQ(cget(notice + ".text", "-font"), "TkDefaultFont 11 bold");
        // The notice comes last, below the choice of conversion type.
        EXPECT_THAT(pack_slaves(card(item)),
                    ElementsAre(card_widgets(item).heading, card_widgets(item).status,
                                card_widgets(item).type_choice, notice));
    }
}

TEST_F(QueueViewTest, RefreshFollowsTheQueue) {
    const QueueItemPtr first = ready_item("one.mp4");
    refresh();
    // The count keeps the plural for a single video, "1 videos", and so does the total.
    EXPECT_EQ(window().queue_count_var().get(), "1 videos • 1 selected");
    EXPECT_EQ(window().queue_status_var().get(), "Total 1 videos: 1 ready.");
    EXPECT_EQ(window().status_var().get(), "");
    EXPECT_TRUE(window().select_all_var().get_bool());
    EXPECT_EQ(remove_text(), "Remove All Videos");
    EXPECT_EQ(remove_state(), "normal");
    EXPECT_EQ(warning(), "");

    const QueueItemPtr second = ready_item("two.mp4");
    refresh();
    // Leaves one of two videos selected, the case in which the button changes from removing all to
    // removing the selection. The select-all box must clear as well, since it stands for a
    // complete selection.
    click(card_widgets(second).selection_box);
    EXPECT_FALSE(second->selected);
    EXPECT_EQ(window().queue_count_var().get(), "2 videos • 1 selected");
    EXPECT_FALSE(window().select_all_var().get_bool());
    EXPECT_EQ(remove_text(), "Remove Selected");
    EXPECT_EQ(remove_state(), "normal");

    // With nothing selected the button has nothing to act on, so it is disabled and turns grey.
    click(card_widgets(first).selection_box);
    EXPECT_EQ(window().queue_count_var().get(), "2 videos • 0 selected");
    EXPECT_EQ(remove_state(), "disabled");
    EXPECT_EQ(cget(window().remove_button(), "-background"), "#e6e6e6");
}

TEST_F(QueueViewTest, WarningNamesCompletedSelectedVideos) {
    const QueueItemPtr complete = complete_item("done.mp4");
    const QueueItemPtr ready = ready_item("ready.mp4");
    refresh();
    // One completed video and one ready video are selected, which gives the two counts in the
    // sentence.
    EXPECT_EQ(
        warning(),
        "1 completed video is selected. Deselect them or select another conversion range or change advanced "
        "audio settings to enable conversion of the completed videos and the remaining 1 ready video.");

    // An unselected failed video is left out of the remaining videos.
    ready->status = ItemStatus::complete;
    ready->output_saved = true;
    const QueueItemPtr unselected = ready_item("third.mp4");
    unselected->status = ItemStatus::failed;
    unselected->selected = false;
    refresh();
    // Both selected videos are complete, so the part about remaining videos is dropped. The
    // shorter all-complete text does not apply yet, because the unselected third video has failed.
    EXPECT_EQ(warning(),
              "2 completed videos are selected. Deselect them or select another conversion range or change "
              "advanced "
              "audio settings to enable conversion.");

    // Setting the status is enough to reach the all-complete text, although this video is not
    // selected and output_saved is not touched here.
    unselected->status = ItemStatus::complete;
    refresh();
    EXPECT_EQ(warning(), ALL_COMPLETE_WARNING);

    // Every item complete, selected or not.
    for (const QueueItemPtr& item : window().queue_items()) item->selected = false;
    refresh();
    EXPECT_EQ(warning(), ALL_COMPLETE_WARNING);

    // An empty batch is enough to count as running.
    app().batch.start({});
    refresh();
    EXPECT_EQ(warning(), "") << "no warning while a batch runs";
}

TEST_F(QueueViewTest, FinalBatchMessageStaysUntilTheQueueChanges) {
    const QueueItemPtr first = complete_item("one.mp4");
    const QueueItemPtr second = ready_item("two.mp4");
    refresh();
    app().status_var.set("Batch complete.");
    // Records the state of the queue for which the final message stands. A later refresh compares
    // against it: selection is part of that state, the status detail is not.
    app().batch.keep_summary_for(app().queue_items);

    second->status_detail = "a detail is not part of the queue's state";
    refresh();
    EXPECT_EQ(window().status_var().get(), "Batch complete.");

    // Deselecting a video departs from the recorded state, so both the message and the record
    // behind it are dropped.
    click(card_widgets(first).selection_box);
    EXPECT_EQ(window().status_var().get(), "");
    EXPECT_FALSE(app().batch.summary_stands(app().queue_items));

    // Once dropped, it does not come back when the queue returns to the recorded state.
    click(card_widgets(first).selection_box);
    EXPECT_EQ(window().status_var().get(), "");
}

TEST_F(QueueViewTest, SelectingASectionItemRepairsItsRange) {
    // The item's range before it is selected, and the range and validity expected afterwards.
    struct Case {
        std::optional<std::int64_t> duration;
        std::int64_t start;
        std::optional<std::int64_t> end;
        std::int64_t expected_start;
        std::optional<std::int64_t> expected_end;
        bool expected_valid;
    };
    const std::vector<Case> cases{
        {10'000, 2'000, 5'000, 2'000, 5'000, true},         // inside the video: kept
        {10'000, 2'000, 12'000, 0, 10'000, true},           // beyond the end: whole video
        {10'000, 5'000, 5'000, 0, 10'000, true},            // empty: whole video
        {10'000, 0, std::nullopt, 0, 10'000, true},         // no end: whole video
        {std::nullopt, 2'000, 5'000, 2'000, 5'000, false},  // no duration: unchanged
        {0, 2'000, 5'000, 2'000, 5'000, false},             // zero duration: unchanged
    };
    for (const Case& c : cases) {
        // Empties the queue directly, without a question; the refresh below brings the cards in
        // line.
        app().queue_items.clear();
        const QueueItemPtr item = queue_item(stand_in("clip.mp4"));
        item->conversion_type = ConversionType::section;
        item->duration_ms = c.duration;
        item->start_ms = c.start;
        item->end_ms = c.end;
        // Starts as false so that a true result can only come from the repair. In the cases
        // without a usable duration it has to stay false.
        item->time_valid = false;
        item->selected = false;
        // A status other than the usual one, so that a reset to ready would be noticed.
        item->status = ItemStatus::failed;
        refresh();
        click(card_widgets(item).selection_box);
        EXPECT_TRUE(item->selected);
        EXPECT_EQ(item->start_ms, c.expected_start);
        EXPECT_EQ(item->end_ms, c.expected_end);
        EXPECT_EQ(item->time_valid, c.expected_valid);
        EXPECT_EQ(item->status, ItemStatus::failed) << "selecting never changes the status";

        // Deselecting changes nothing but the selection.
        item->end_ms = 99'000;
        click(card_widgets(item).selection_box);
        EXPECT_FALSE(item->selected);
        EXPECT_EQ(item->end_ms, 99'000);
    }
}

// A saved output belongs to the settings it was made with. Changing the type therefore takes back
// the complete status and the saved flag, and replaces the old detail with the reason.
TEST_F(QueueViewTest, SwitchingTheTypeOfACompleteItemMakesItReady) {
    const QueueItemPtr item = complete_item("done.mp4");
    item->status_detail = "old detail";
    refresh();
    click(card_widgets(item).section.radio);
    EXPECT_EQ(item->conversion_type, ConversionType::section);
    EXPECT_EQ(item->status, ItemStatus::ready);
    EXPECT_FALSE(item->output_saved);
    EXPECT_EQ(item->start_ms, 0);
    EXPECT_EQ(item->end_ms, 10'000);
    EXPECT_TRUE(item->time_valid);
    EXPECT_EQ(label_text(card_widgets(item).status),
              "Ready — Conversion settings changed. Ready to convert.");
    // winfo exists answers 0 for a widget that is gone instead of raising an error, so this shows
    // the notice was removed with the saved state.
    EXPECT_EQ(tk().call("winfo", "exists", card_widgets(item).saved_notice), "0");
}

TEST_F(QueueViewTest, SwitchingTheTypeOfAReadyItemKeepsItsStatus) {
    const QueueItemPtr item = ready_item("clip.mp4");
    item->status_detail = "a detail";
    refresh();

    click(card_widgets(item).section.radio);
    EXPECT_EQ(item->status, ItemStatus::ready);
    // The old detail is cleared and no explanation takes its place, because an item that was never
    // complete has lost nothing by the switch.
    EXPECT_EQ(item->status_detail, "");
    EXPECT_EQ(label_text(card_widgets(item).status), "Ready");

    // A section range marked invalid, which must not survive the return to the full video: start
    // and end go back to 0 and 10,000 ms.
    item->start_ms = 3'000;
    item->end_ms = 4'000;
    item->time_valid = false;
    click(card_widgets(item).full_video.radio);
    EXPECT_EQ(item->conversion_type, ConversionType::full);
    EXPECT_EQ(item->start_ms, 0);
    EXPECT_EQ(item->end_ms, 10'000);
    EXPECT_TRUE(item->time_valid);

    // Without a duration a section keeps an absent end and is not valid yet.
    const QueueItemPtr unread = queue_item(stand_in("unread.mp4"));
    refresh();
    click(card_widgets(unread).section.radio);
    EXPECT_FALSE(unread->end_ms.has_value());
    EXPECT_FALSE(unread->time_valid);
}

TEST_F(QueueViewTest, NothingChangesWhileABatchRuns) {
    const QueueItemPtr first = ready_item("one.mp4");
    const QueueItemPtr second = ready_item("two.mp4");
    // Started before the refresh, so the cards are brought up to date with a batch already
    // running.
    app().batch.start({});
    refresh();
    const CardWidgets widgets = card_widgets(first);
    for (const std::string& control :
         {widgets.selection_box, widgets.full_video.radio, widgets.section.radio}) {
        EXPECT_EQ(cget(control, "-state"), "disabled") << control;
    }
    EXPECT_EQ(remove_state(), "disabled");
    // The text still follows the selection, here both videos; the batch affects just the state of
    // the button.
    EXPECT_EQ(remove_text(), "Remove All Videos");

    // The commands guard themselves too, whatever calls them.
    tk().call("set", cget(card_widgets(first).full_video.radio, "-variable"), "section");
    // Writing the variable and calling the handler bypasses the disabled radio button. The handler
    // must refuse the change and also put the variable back, or the card would show a type the
    // item does not have.
    app().on_type_change(first->item_id);
    EXPECT_EQ(first->conversion_type, ConversionType::full);
    EXPECT_EQ(tk().call("set", cget(card_widgets(first).full_video.radio, "-variable")), "full");

    // Without the guard, this value would make the toggle deselect both videos.
    app().select_all_var.set_bool(false);
    app().toggle_select_all();
    EXPECT_TRUE(first->selected);
    app().remove_selected_videos();
    EXPECT_EQ(window().queue_items().size(), 2u);
    // Removal is refused before the question is asked, not after it.
    EXPECT_THAT(dialogs.calls(), IsEmpty());
}

TEST_F(QueueViewTest, SelectAllSelectsAndDeselectsEveryItem) {
    const QueueItemPtr first = ready_item("one.mp4");
    const QueueItemPtr second = ready_item("two.mp4");
    second->selected = false;
    refresh();
    EXPECT_FALSE(window().select_all_var().get_bool());

    // invoke flips the box and then runs its command, as a click would. The box starts off because
    // one video is unselected, so the first call selects both and the second deselects both.
    tk().call(window().select_all_checkbutton(), "invoke");
    EXPECT_TRUE(first->selected && second->selected);
    EXPECT_EQ(tk().call("set", cget(card_widgets(second).selection_box, "-variable")), "1");
    EXPECT_EQ(window().queue_count_var().get(), "2 videos • 2 selected");

    tk().call(window().select_all_checkbutton(), "invoke");
    EXPECT_FALSE(first->selected || second->selected);
    EXPECT_EQ(remove_state(), "disabled");
}

TEST_F(QueueViewTest, RemovingAsksFirst) {
    struct Case {
        std::vector<bool> selection;
        std::string question;
    };
    // One, several and all videos selected: singular, plural and a wording without a number.
    const std::vector<Case> cases{
        {{true, false, false}, "Remove 1 selected video from the queue?"},
        {{true, true, false}, "Remove 2 selected videos from the queue?"},
        {{true, true, true}, "Remove all videos from the queue?"},
    };
    for (const Case& c : cases) {
        app().queue_items.clear();
        // Forgets the calls of the previous case, so that the count of one below refers to this
        // case alone.
        dialogs.clear();
        std::vector<QueueItemPtr> items;
        for (bool selected : c.selection) {
            // The current size serves as the number, giving clip0.mp4, clip1.mp4 and so on.
            items.push_back(ready_item("clip" + std::to_string(items.size()) + ".mp4"));
            items.back()->selected = selected;
        }
        refresh();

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
        std::vector<QueueItemPtr> kept;
        // Builds the expected queue from the unselected videos in their original order, since
        // removal must not reorder what stays.
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!c.selection[i]) kept.push_back(items[i]);
        }
        EXPECT_EQ(window().queue_items(), kept);
        // The removed cards have to go as well: 2, 1 and 0 cards remain in the three cases.
        EXPECT_EQ(card_count(), kept.size());
    }
    // The last case removed all three videos, so these are the texts of an empty queue.
    EXPECT_EQ(window().queue_count_var().get(), "0 videos • 0 selected");
    EXPECT_EQ(window().queue_status_var().get(), "Total 0 videos.");
    EXPECT_EQ(window().status_var().get(), "Select one or more videos to begin.");
    EXPECT_EQ(remove_state(), "disabled");
}

TEST_F(QueueViewTest, RemovalDropsTheFinalBatchMessage) {
    ready_item("one.mp4");
    const QueueItemPtr second = ready_item("two.mp4");
    // Keeps this video in the queue after the removal. An empty queue would show its own prompt in
    // the status line, and the test could not expect an empty text.
    second->selected = false;
    refresh();
    app().status_var.set("Batch complete.");
    app().batch.keep_summary_for(app().queue_items);
    dialogs.answer("yes");
    tk().call(window().remove_button(), "invoke");
    EXPECT_EQ(window().status_var().get(), "");
}

TEST_F(QueueViewTest, ManyCardsStayInTheQueueCanvasScrollRegion) {
    std::vector<QueueItemPtr> items;
    for (int i = 0; i < 12; ++i) items.push_back(ready_item("clip" + std::to_string(i) + ".mp4"));
    refresh();
    // At the top and, with the last card built, at the end of the list.
    for (const char* end : {"0", "1"}) {
        tk().call(window().queue_canvas(), "yview", "moveto", end);
        refresh();
        // Left, top, right and bottom; index 3 is the bottom edge, as it is in the bounding box
        // below. If the region ended above the lowest card, that card could not be scrolled fully
        // into view.
        const std::vector<std::string> region =
            tk().call_list(window().queue_canvas(), "cget", "-scrollregion");
        ASSERT_EQ(region.size(), 4u);
        const std::vector<std::string> cards = tk().call_list(window().queue_canvas(), "bbox", "all");
        ASSERT_EQ(cards.size(), 4u);
        EXPECT_GE(std::stoi(region[3]), std::stoi(cards[3])) << "scrolled to " << end;
    }
    // After the jump to the end, the last card must have been built.
    EXPECT_EQ(tk().call("winfo", "exists", items.back()->row), "1");
}

TEST_F(QueueViewTest, RemovalTakesWhatWasSelectedWhenAsked) {
    const QueueItemPtr asked_about = ready_item("asked.mp4");
    const QueueItemPtr unselected = ready_item("unselected.mp4");
    unselected->selected = false;
    refresh();
    // Declared outside the handler, which fills it in by reference while the question is open, so
    // the final check can name the new video.
    QueueItemPtr arrived;
    // While the question is open the event loop runs on: a drop adds a video and the user selects
    // another one, both selected by the time the answer comes.
    tk().define_command("tk_messageBox", [&](const tk::Args&) {
        arrived = ready_item("arrived.mp4");
        unselected->selected = true;
        return tk::Reply("yes");
    });
    tk().call(window().remove_button(), "invoke");
    // Only the video selected when the button was pressed is gone. Reading the selection after the
    // answer would have removed all three, two of which the question never covered.
    EXPECT_EQ(window().queue_items(), (std::vector<QueueItemPtr>{unselected, arrived}));
}

}  // namespace
}  // namespace trelvane
