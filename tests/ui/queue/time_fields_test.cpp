#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/queue_fixture.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using fixtures::ItemView;

using ::testing::ElementsAre;

// The length of the videos in section mode, unless a test says otherwise.
constexpr double VIDEO_SECONDS = 300.0;
constexpr std::int64_t DURATION = 300'000;
const std::string START_BEYOND = "Start time cannot be longer than the video duration.";
const std::string END_BEYOND = "End time cannot be longer than the video duration.";
const std::string START_AFTER_END = "Start time cannot be greater than end time.";
const std::string EMPTY_RANGE = "End time must be greater than start time.";

using Range = std::pair<std::int64_t, std::optional<std::int64_t>>;

class TimeFieldsTest : public fixtures::QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        use_fake_ffprobe();
    }

    // A video of that many seconds (none: one whose duration cannot be read) put in section mode
    // on its card, as a user does: it starts as the whole video.
    ItemView section_item(const std::string& name, std::optional<double> seconds = VIDEO_SECONDS) {
        const std::vector<ItemView> added = add_videos({stand_in(name, seconds)});
        EXPECT_EQ(added.size(), 1u);
        if (added.empty()) return nullptr;
        settle_cards();
        click(card_widgets(added[0]).section.radio);
        EXPECT_EQ(added[0]->conversion_type, ConversionType::section);
        return added[0];
    }
    // Types both texts of a section card and clicks away from every card: the range is stored
    // where both texts fit the video.
    void commit_range(const ItemView& item, const std::string& start, const std::string& end) {
        ASSERT_NO_FATAL_FAILURE(show());
        type_range(item, start, end);
        ASSERT_NO_FATAL_FAILURE(click_outside());
    }

    // Converts the selected videos with an FFmpeg that fails, and waits for the batch's end.
    void fail_conversion() {
        use_fake_ffmpeg("echo 'Invalid data found when processing input' >&2\nexit 1");
        std::filesystem::create_directories(output);
        dialogs.answer(output.string());
        tk().call(window().output_folder_button(), "invoke");
        tk().call(window().convert_button(), "invoke");
        ASSERT_TRUE(window().batch().running());
        ASSERT_TRUE(pump_until([&] { return !window().batch().running(); }));
        dialogs.clear();
    }

    // Rebuilds the cards and waits until every one is on screen, where the pointer can reach it:
    // the window is as tall as the screen, and the queue list takes the room.
    void show() {
        tk().call("wm", "geometry", ".", "900x1000+0+0");
        settle_cards();
        ASSERT_TRUE(pump_until([&] {
            for (const ItemView& item : window().queue_items()) {
                if (tk().call("winfo", "viewable", card(item)) != "1") return false;
            }
            return tk().call("winfo", "viewable", window().main_status_label()) == "1";
        }));
    }

    std::string start_entry(const ItemView& item) { return card_widgets(item).start_entry; }
    std::string end_entry(const ItemView& item) { return card_widgets(item).end_entry; }
    std::string text(const std::string& entry) { return tk().call(entry, "get"); }
    std::string error_line(const ItemView& item) {
        return tk().call("set", cget(card_widgets(item).time_error, "-textvariable"));
    }
    Range stored(const ItemView& item) { return {item->start_ms, item->end_ms}; }

    // Both texts of a card typed without leaving it: the end text is put in place, the start text
    // typed last.
    void type_range(const ItemView& item, const std::string& start, const std::string& end) {
        put_text(end_entry(item), end);
        type_into(start_entry(item), start);
    }

    // Presses and releases the left button with the pointer a few pixels inside the widget. The
    // commit it schedules runs only once the event loop is idle.
    void press(const std::string& widget) {
        const int x = std::stoi(tk().call("winfo", "rootx", widget)) + 4;
        const int y = std::stoi(tk().call("winfo", "rooty", widget)) + 4;
        ASSERT_EQ(tk().call("winfo", "containing", x, y), widget) << "the widget must be under the pointer";
        for (const std::string event : {"<ButtonPress-1>", "<ButtonRelease-1>"}) {
            tk().call("event", "generate", widget, event, "-x", 4, "-y", 4, "-rootx", x, "-rooty", y);
        }
    }
    void settle() {
        ASSERT_TRUE(pump_until([&] { return !window().time_normalization_scheduled(); }));
        tk().process_pending_events();
    }
    // A click away from every card, and the commit it brings.
    void click_outside() {
        ASSERT_NO_FATAL_FAILURE(press(window().main_status_label()));
        ASSERT_NO_FATAL_FAILURE(settle());
    }
};

TEST_F(TimeFieldsTest, FieldsAreLaidOutUnderTheTypeOptions) {
    const ItemView section = section_item("section.mp4");
    const ItemView full = add_videos({stand_in("full.mp4", 60)}).at(0);
    const ItemView second = section_item("second.mp4");
    settle_cards();
    const CardWidgets widgets = card_widgets(section);

    struct Expected {
        std::string widget;
        std::string widget_class;
        std::map<std::string, std::string> options;
        std::map<std::string, std::string> grid;
    };
    const std::vector<Expected> table{
        {widgets.time_row, "Frame", {}, {}},
        {widgets.start_label, "TLabel", {{"-text", "Start Time"}}, {{"-column", "0"}, {"-sticky", "w"}}},
        {widgets.start_entry,
         "TEntry",
         {{"-width", "18"}, {"-state", "normal"}},
         {{"-column", "1"}, {"-padx", "8 18"}}},
        {widgets.end_label, "TLabel", {{"-text", "End Time"}}, {{"-column", "2"}}},
        {widgets.end_entry,
         "TEntry",
         {{"-width", "18"}, {"-state", "normal"}},
         {{"-column", "3"}, {"-padx", "8 0"}}},
        {widgets.time_error,
         "Label",
         {{"-anchor", "w"}, {"-justify", "left"}, {"-font", "TkDefaultFont 11 bold"}, {"-text", ""}},
         {}},
    };
    // The error line wraps at the width the card gives it, at most at 880 pixels.
    tk().call("update", "idletasks");
    int error_width = std::stoi(tk().call("winfo", "width", widgets.time_error));
    for (const char* option : {"-borderwidth", "-highlightthickness", "-padx"})
        error_width -= 2 * std::stoi(cget(widgets.time_error, option));
    EXPECT_EQ(std::stoi(cget(widgets.time_error, "-wraplength")), std::min(880, error_width));
    for (const Expected& expected : table) {
        const std::string& widget = expected.widget;
        ASSERT_EQ(tk().call("winfo", "class", widget), expected.widget_class) << widget;
        for (const auto& [option, value] : expected.options) {
            EXPECT_EQ(cget(widget, option), value) << widget << " " << option;
        }
        if (expected.grid.empty()) continue;
        std::map<std::string, std::string> grid;
        const std::vector<std::string> words = tk().call_list("grid", "info", widget);
        for (std::size_t i = 0; i + 1 < words.size(); i += 2) grid[words[i]] = words[i + 1];
        EXPECT_EQ(grid["-row"], "0") << widget;
        EXPECT_EQ(grid["-in"], widgets.time_row) << widget;
        for (const auto& [option, value] : expected.grid) {
            EXPECT_EQ(grid[option], value) << widget << " " << option;
        }
        for (const std::string option : {"-padx", "-sticky"}) {
            if (!expected.grid.contains(option)) {
                EXPECT_EQ(grid[option], option == "-padx" ? "0" : "") << widget << " " << option;
            }
        }
    }
    for (const std::string& part : {widgets.time_row, widgets.time_error}) {
        EXPECT_EQ(pack_info(part)["-fill"], "x") << part;
        EXPECT_EQ(pack_info(part)["-pady"], "0 6") << part;
    }
    EXPECT_THAT(pack_slaves(card(section)), ElementsAre(widgets.heading, widgets.status, widgets.type_choice,
                                                        widgets.time_row, widgets.time_error));
    EXPECT_EQ(tk().call("winfo", "exists", card_widgets(full).time_row), "0");

    // One record per section card, in card order, holding the card's own widgets and texts.
    ASSERT_EQ(window().time_field_records().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const fixtures::TimeFieldsView record = window().time_field_records()[i];
        const ItemView& item = i == 0 ? section : second;
        EXPECT_EQ(record.item, item);
        EXPECT_EQ(record.start_entry, start_entry(item));
        EXPECT_EQ(record.end_entry, end_entry(item));
        EXPECT_EQ(cget(start_entry(item), "-textvariable"), record.start_var);
        EXPECT_EQ(cget(end_entry(item), "-textvariable"), record.end_var);
        EXPECT_EQ(cget(card_widgets(item).time_error, "-textvariable"), record.error_var);
    }
}

TEST_F(TimeFieldsTest, EntriesShowTheStoredRange) {
    struct Case {
        std::optional<double> seconds;
        std::optional<std::pair<std::string, std::string>> typed;  // absent: the range it starts with
        std::string start_text;
        std::string end_text;
        Range stored;
    };
    const std::vector<Case> cases{
        {VIDEO_SECONDS, std::pair{"60", "120"}, "00:01:00.000", "00:02:00.000", {60'000, 120'000}},
        {std::nullopt,
         std::pair{"1:2:3.456", "1:2:3.457"},
         "01:02:03.456",
         "01:02:03.457",
         {3'723'456, 3'723'457}},
        {VIDEO_SECONDS, std::nullopt, "00:00:00.000", "00:05:00.000", {0, DURATION}},
        {std::nullopt, std::nullopt, "00:00:00.000", "00:00:00.000", {0, std::nullopt}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const ItemView item = section_item("clip" + std::to_string(i) + ".mp4", c.seconds);
        if (c.typed) {
            ASSERT_NO_FATAL_FAILURE(commit_range(item, c.typed->first, c.typed->second));
        }
        // A re-render shows the stored range, and showing it stores nothing.
        settle_cards();
        EXPECT_EQ(text(start_entry(item)), c.start_text) << i;
        EXPECT_EQ(text(end_entry(item)), c.end_text) << i;
        EXPECT_EQ(error_line(item), "") << i;
        EXPECT_EQ(stored(item), c.stored) << i;
        // One video at a time: one without a duration is ready again once in section mode, and
        // adding the next waits for every queued video's duration.
        dialogs.answer("yes");
        tk().call(window().remove_button(), "invoke");
        ASSERT_THAT(window().queue_items(), ::testing::IsEmpty());
    }
}

TEST_F(TimeFieldsTest, LiveCheckShowsTheFirstErrorAndStoresNothing) {
    struct Case {
        std::optional<std::int64_t> duration;
        std::string start;
        std::string end;
        std::string error;
    };
    const std::vector<Case> cases{
        {DURATION, "abc", "xyz", "Start Time: Please provide a valid time."},
        {DURATION, "1:60", "abc", "Start Time: Minutes must be between 0 and 59."},
        {DURATION, "06:00", "abc", "End Time: Please provide a valid time."},
        {DURATION, "0", "0:0:75", "End Time: Seconds must be between 0 and 59."},
        {DURATION, "06:00", "07:00", START_BEYOND},
        {DURATION, "1:30", "00:05:00.000", START_BEYOND},  // hours and minutes
        {DURATION, "200", "400", END_BEYOND},
        {DURATION, "200", "100", START_AFTER_END},
        {DURATION, "100", "0:1:40", EMPTY_RANGE},
        {DURATION, "", "", EMPTY_RANGE},
        {DURATION, "0", "", EMPTY_RANGE},  // a blank end counts as 0 here
        {DURATION, "10", " \t", START_AFTER_END},
        {DURATION, "90", "00:05:00.000", ""},
        {std::nullopt, "06:00", "07:00", ""},
        {std::nullopt, "06:00", "abc", "End Time: Please provide a valid time."},
    };
    // Each with a stored range of its own: one video whose conversion then failed, and one whose
    // duration could not be read.
    const ItemView timed = section_item("timed.mp4");
    ASSERT_NO_FATAL_FAILURE(commit_range(timed, "1", "2"));
    ASSERT_NO_FATAL_FAILURE(fail_conversion());
    ASSERT_EQ(timed->status, ItemStatus::failed);
    const ItemView untimed = section_item("untimed.mp4", std::nullopt);
    ASSERT_FALSE(untimed->duration_ms.has_value());
    ASSERT_NO_FATAL_FAILURE(commit_range(untimed, "1", "2"));
    const std::map<ItemView, ItemStatus> statuses{{timed, timed->status}, {untimed, untimed->status}};
    for (const Case& c : cases) {
        const ItemView& item = c.duration ? timed : untimed;
        // The commit that leaving the other card's field brings is over before the case.
        ASSERT_TRUE(focus_on(start_entry(item)));
        ASSERT_NO_FATAL_FAILURE(settle());
        ASSERT_EQ(stored(item), Range(1'000, 2'000));
        // A check result the case must turn over.
        type_range(item, c.error.empty() ? "abc" : "1", "2");
        ASSERT_EQ(range_valid(item), !c.error.empty());
        type_range(item, c.start, c.end);
        const std::string label = c.start + " / " + c.end;
        EXPECT_EQ(error_line(item), c.error) << label;
        EXPECT_EQ(range_valid(item), c.error.empty()) << label;
        EXPECT_EQ(text(start_entry(item)), c.start) << label << ": the texts stay as typed";
        EXPECT_EQ(text(end_entry(item)), c.end) << label;
        EXPECT_EQ(stored(item), Range(1'000, 2'000)) << label;
        EXPECT_EQ(item->status, statuses.at(item)) << label;
        EXPECT_FALSE(window().time_normalization_scheduled()) << label << ": typing schedules no commit";
    }
}

TEST_F(TimeFieldsTest, UncommittedTextStaysUntilItsOwnStoredRangeChanges) {
    const ItemView other = section_item("other.mp4");
    // FFprobe answers for the next video only once released (or after half a minute), so that its
    // duration comes later.
    const std::filesystem::path ffprobe_release = folder / "ffprobe release";
    fixtures::write_script(
        folder / "bin" / "ffprobe",
        "for last; do :; done\ni=0\nwhile [ ! -e '" + ffprobe_release.string() +
            "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n"
            "sed -n 's/^seconds=\\(.*\\)/{\"format\":{\"duration\":\"\\1\"}}/p' \"$last\"");
    drop_paths({stand_in("clip.mp4", VIDEO_SECONDS).string()});
    ASSERT_EQ(window().queue_items().size(), 2u);
    const ItemView item = window().queue_items().back();
    settle_cards();
    click(card_widgets(item).section.radio);
    ASSERT_FALSE(item->duration_ms.has_value());
    ASSERT_NO_FATAL_FAILURE(show());
    const std::string entry = start_entry(item);
    type_into(entry, "abc");
    ASSERT_EQ(error_line(item), "Start Time: Please provide a valid time.");
    ASSERT_FALSE(range_valid(item));

    // Another card's change, and a re-render that changes nothing, leave the typed text and its
    // error where they are, in the same entry. The click in the entry keeps its own card out of
    // the commit.
    click(card_widgets(other).selection_box);
    ASSERT_FALSE(other->selected);
    put_text(end_entry(other), "60");
    ASSERT_NO_FATAL_FAILURE(press(entry));
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_EQ(stored(other), Range(0, 60'000));
    settle_cards();
    EXPECT_EQ(text(start_entry(other)), "00:00:00.000");
    EXPECT_EQ(text(end_entry(other)), "00:01:00.000");
    EXPECT_EQ(start_entry(item), entry);
    EXPECT_EQ(text(entry), "abc");
    EXPECT_EQ(error_line(item), "Start Time: Please provide a valid time.");

    // A new stored range of its own (the end the duration brings) replaces the texts and clears
    // the error.
    fixtures::write_file(ffprobe_release, "");
    ASSERT_TRUE(wait_for_probes());
    ASSERT_EQ(stored(item), Range(0, DURATION));
    EXPECT_EQ(start_entry(item), entry);
    EXPECT_EQ(text(entry), "00:00:00.000");
    EXPECT_EQ(text(end_entry(item)), "00:05:00.000");
    EXPECT_EQ(error_line(item), "");
}

TEST_F(TimeFieldsTest, CommitShowsTheFirstErrorInItsOwnOrder) {
    struct Case {
        std::optional<std::int64_t> duration;
        std::string start;
        std::string end;
        std::string error;
        std::string start_after;
        std::string end_after;
        std::optional<Range> stored;  // absent: the range before stays
    };
    const std::vector<Case> cases{
        {DURATION, "abc", "06:00", "Start Time: Please provide a valid time.", "abc", "06:00:00.000", {}},
        {DURATION,
         "0:0:1.2345",
         "abc",
         "Start Time: Please provide valid milliseconds (maximum 3 digits).",
         "0:0:1.2345",
         "abc",
         {}},
        {DURATION, "06:00", "abc", START_BEYOND, "06:00:00.000", "abc", {}},
        {DURATION, "1:30", "0:1:0", START_BEYOND, "01:30:00.000", "00:01:00.000", {}},
        {DURATION, "10", "0:75", "End Time: Minutes must be between 0 and 59.", "00:00:10.000", "0:75", {}},
        {DURATION, "10", "400", END_BEYOND, "00:00:10.000", "00:06:40.000", {}},
        {DURATION, "200", "100", START_AFTER_END, "00:03:20.000", "00:01:40.000", {}},
        {DURATION, "100", "0:1:40", EMPTY_RANGE, "00:01:40.000", "00:01:40.000", {}},
        {DURATION, " ", "", "", "00:00:00.000", "00:05:00.000", Range(0, DURATION)},
        {DURATION, "90", "00:05:00.000", "", "00:01:30.000", "00:05:00.000", Range(90'000, DURATION)},
        {DURATION, "0:0:59.5", "1:0", END_BEYOND, "00:00:59.500", "01:00:00.000", {}},
        {std::nullopt, "06:00", "07:00", "", "06:00:00.000", "07:00:00.000", Range(21'600'000, 25'200'000)},
        {std::nullopt, "5", "", START_AFTER_END, "00:00:05.000", "00:00:00.000", {}},
    };
    const ItemView timed = section_item("timed.mp4");
    const ItemView untimed = section_item("untimed.mp4", std::nullopt);
    for (const Case& c : cases) {
        const ItemView& item = c.duration ? timed : untimed;
        ASSERT_NO_FATAL_FAILURE(commit_range(item, "1", "2"));
        ASSERT_EQ(stored(item), Range(1'000, 2'000));
        type_range(item, c.start, c.end);
        ASSERT_NO_FATAL_FAILURE(click_outside());
        const std::string label = c.start + " / " + c.end;
        EXPECT_EQ(error_line(item), c.error) << label;
        EXPECT_EQ(range_valid(item), c.error.empty()) << label;
        EXPECT_EQ(text(start_entry(item)), c.start_after) << label;
        EXPECT_EQ(text(end_entry(item)), c.end_after) << label;
        EXPECT_EQ(stored(item), c.stored.value_or(Range(1'000, 2'000))) << label;
    }
}

TEST_F(TimeFieldsTest, TypedSecondsAreStoredOnlyOnTheNextClick) {
    const ItemView item = section_item("clip.mp4");
    ASSERT_NO_FATAL_FAILURE(show());
    type_into(start_entry(item), "abc");
    ASSERT_FALSE(range_valid(item));

    type_into(start_entry(item), "90");
    EXPECT_EQ(error_line(item), "");
    EXPECT_TRUE(range_valid(item));
    EXPECT_EQ(stored(item), Range(0, DURATION));
    EXPECT_EQ(text(start_entry(item)), "90");

    ASSERT_NO_FATAL_FAILURE(press(window().main_status_label()));
    EXPECT_TRUE(window().time_normalization_scheduled());
    EXPECT_EQ(text(start_entry(item)), "90") << "the commit waits for the event loop to be idle";
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(text(start_entry(item)), "00:01:30.000");
    EXPECT_EQ(stored(item), Range(90'000, DURATION));
    EXPECT_EQ(item->status, ItemStatus::ready);
}

TEST_F(TimeFieldsTest, EmptiedEndMeansTheEndOfTheVideoOnCommit) {
    const ItemView item = section_item("clip.mp4");
    ASSERT_NO_FATAL_FAILURE(commit_range(item, "0", "120"));
    ASSERT_EQ(stored(item), Range(0, 120'000));
    type_into(end_entry(item), "");
    EXPECT_EQ(error_line(item), EMPTY_RANGE);
    EXPECT_FALSE(range_valid(item));

    ASSERT_NO_FATAL_FAILURE(click_outside());
    EXPECT_EQ(text(end_entry(item)), "00:05:00.000");
    EXPECT_EQ(error_line(item), "");
    EXPECT_TRUE(range_valid(item));
    EXPECT_EQ(stored(item), Range(0, DURATION));
}

TEST_F(TimeFieldsTest, WithoutDurationOrEndTheEndIsZero) {
    const ItemView item = section_item("clip.mp4", std::nullopt);
    ASSERT_FALSE(item->duration_ms.has_value());
    ASSERT_FALSE(item->end_ms.has_value());
    ASSERT_NO_FATAL_FAILURE(show());
    EXPECT_EQ(text(end_entry(item)), "00:00:00.000");

    ASSERT_NO_FATAL_FAILURE(click_outside());
    EXPECT_EQ(error_line(item), EMPTY_RANGE);
    EXPECT_FALSE(range_valid(item));
    EXPECT_EQ(stored(item), Range(0, std::nullopt));
}

TEST_F(TimeFieldsTest, ClickInACardsOwnEntryLeavesThatCardUncommitted) {
    const ItemView edited = section_item("edited.mp4");
    const ItemView other = section_item("other.mp4");
    ASSERT_NO_FATAL_FAILURE(show());
    type_into(end_entry(edited), "abc");
    type_into(start_entry(other), "30");

    ASSERT_NO_FATAL_FAILURE(press(start_entry(edited)));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(text(end_entry(edited)), "abc");
    EXPECT_EQ(text(start_entry(edited)), "00:00:00.000");
    EXPECT_EQ(error_line(edited), "End Time: Please provide a valid time.") << "the live error stays";
    EXPECT_EQ(stored(edited), Range(0, DURATION));
    EXPECT_EQ(text(start_entry(other)), "00:00:30.000");
    EXPECT_EQ(stored(other), Range(30'000, DURATION));

    // Elsewhere in the same card counts as outside its entries.
    type_into(end_entry(edited), "200");
    ASSERT_NO_FATAL_FAILURE(press(card_widgets(edited).status));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(text(end_entry(edited)), "00:03:20.000");
    EXPECT_EQ(stored(edited), Range(0, 200'000));
}

TEST_F(TimeFieldsTest, TwoClicksBeforeIdleGiveOneCommitSkippingTheFirstCard) {
    const ItemView first = section_item("first.mp4");
    const ItemView second = section_item("second.mp4");
    // Tall enough to show both cards' entries, so that neither click needs a scroll in between.
    tk().call(window().queue_canvas(), "configure", "-height", 520);
    tk().call("wm", "geometry", ".", "1100x1000+0+0");
    ASSERT_TRUE(pump_until([&] { return tk().call("winfo", "height", ".") == "1000"; }));
    ASSERT_NO_FATAL_FAILURE(show());
    put_text(start_entry(first), "10");
    put_text(start_entry(second), "20");

    ASSERT_NO_FATAL_FAILURE(press(end_entry(first)));
    ASSERT_NO_FATAL_FAILURE(press(end_entry(second)));
    ASSERT_NO_FATAL_FAILURE(settle());
    // A commit for each click would have stored both; the second click's exclusion would keep the
    // second card instead.
    EXPECT_EQ(text(start_entry(first)), "10");
    EXPECT_EQ(stored(first), Range(0, DURATION));
    EXPECT_EQ(text(start_entry(second)), "00:00:20.000");
    EXPECT_EQ(stored(second), Range(20'000, DURATION));
}

TEST_F(TimeFieldsTest, CompleteItemReturnsToReadyOnlyWhenTheRangeChanges) {
    const ItemView item = section_item("clip.mp4");
    ASSERT_NO_FATAL_FAILURE(commit_range(item, "60", "300"));
    ASSERT_NO_FATAL_FAILURE(convert_selected({"clip.mp3"}));
    ASSERT_EQ(item->status, ItemStatus::complete);
    ASSERT_EQ(item->status_detail, "Existing MP3 overwritten.");
    ASSERT_TRUE(item->output_saved);
    ASSERT_NO_FATAL_FAILURE(show());
    const std::string complete_summary = window().queue_status_var().get();
    const std::string complete_line = label_text(card_widgets(item).status);
    ASSERT_EQ(complete_line, "Complete — Existing MP3 overwritten.");

    type_into(start_entry(item), "0:1:0");
    ASSERT_NO_FATAL_FAILURE(click_outside());
    EXPECT_EQ(text(start_entry(item)), "00:01:00.000");
    EXPECT_EQ(item->status, ItemStatus::complete);
    EXPECT_EQ(item->status_detail, "Existing MP3 overwritten.");
    EXPECT_TRUE(item->output_saved);

    type_into(start_entry(item), "0:2:0");
    ASSERT_NO_FATAL_FAILURE(click_outside());
    EXPECT_EQ(stored(item), Range(120'000, DURATION));
    EXPECT_EQ(item->status, ItemStatus::ready);
    EXPECT_EQ(item->status_detail, "");
    EXPECT_FALSE(item->output_saved);
    // The summary follows at once; the card keeps its old lines until the next re-render.
    EXPECT_NE(window().queue_status_var().get(), complete_summary);
    EXPECT_EQ(window().queue_status_var().get(), "Total 1 videos: 1 ready.");
    EXPECT_EQ(label_text(card_widgets(item).status), complete_line);
    EXPECT_EQ(tk().call("winfo", "exists", card_widgets(item).saved_notice), "1");
}

TEST_F(TimeFieldsTest, DuringABatchEntriesAreDisabledAndClicksCommitNothing) {
    const ItemView item = section_item("clip.mp4");
    ASSERT_NO_FATAL_FAILURE(hold_batch());
    ASSERT_NO_FATAL_FAILURE(show());
    for (const std::string& entry : {start_entry(item), end_entry(item)}) {
        EXPECT_EQ(cget(entry, "-state"), "disabled") << entry;
    }
    put_text(start_entry(item), "90");
    EXPECT_EQ(text(start_entry(item)), "00:00:00.000") << "a disabled entry takes no text";
    ASSERT_NO_FATAL_FAILURE(press(window().main_status_label()));
    EXPECT_FALSE(window().time_normalization_scheduled());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(stored(item), Range(0, DURATION));
    ASSERT_NO_FATAL_FAILURE(finish_held_batch());

    // A commit scheduled just before the batch began finds it running and leaves the range that
    // Convert committed as it started.
    ASSERT_NO_FATAL_FAILURE(show());
    type_into(start_entry(item), "90");
    ASSERT_NO_FATAL_FAILURE(press(window().main_status_label()));
    ASSERT_TRUE(window().time_normalization_scheduled());
    dialogs.answer("yes");  // over the MP3 of the first batch
    ASSERT_NO_FATAL_FAILURE(hold_batch());
    ASSERT_EQ(stored(item), Range(90'000, DURATION));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(text(start_entry(item)), "00:01:30.000");
    EXPECT_EQ(stored(item), Range(90'000, DURATION));
    EXPECT_EQ(item->status, ItemStatus::converting) << "the batch goes on with the item";
    ASSERT_NO_FATAL_FAILURE(finish_held_batch());
    EXPECT_EQ(item->status, ItemStatus::complete);
}

TEST_F(TimeFieldsTest, ItemsNoLongerQueuedAreNotCommitted) {
    const ItemView removed = section_item("removed.mp4");
    const ItemView kept = section_item("kept.mp4");
    ASSERT_NO_FATAL_FAILURE(show());
    click(card_widgets(kept).selection_box);
    ASSERT_FALSE(kept->selected);
    put_text(start_entry(removed), "10");
    put_text(start_entry(kept), "20");

    // The click's commit runs once the event loop is idle, after the removal.
    ASSERT_NO_FATAL_FAILURE(press(window().main_status_label()));
    ASSERT_TRUE(window().time_normalization_scheduled());
    dialogs.answer("yes");
    tk().call(window().remove_button(), "invoke");
    ASSERT_EQ(queued(), std::vector<ItemView>{kept});
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(stored(removed), Range(0, DURATION));
    EXPECT_EQ(stored(kept), Range(20'000, DURATION));
}

TEST_F(TimeFieldsTest, StartingABatchCommitsTheFieldsFirst) {
    const ItemView item = section_item("clip.mp4");
    ASSERT_NO_FATAL_FAILURE(show());
    // Typed and never left: no click, no focus change.
    put_text(start_entry(item), "90");
    put_text(end_entry(item), "0:2:0");
    ASSERT_FALSE(window().time_normalization_scheduled());
    tk().call(window().convert_button(), "invoke");
    EXPECT_EQ(stored(item), Range(90'000, 120'000));
}

}  // namespace
}  // namespace trelvane
