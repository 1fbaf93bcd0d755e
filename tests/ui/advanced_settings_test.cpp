/*
 * Drives the advanced settings panel through its real widgets and checks both what it shows and
 * what it writes into the queue. A change in a control goes through the app's handlers, which
 * check the panel as a whole and then write one complete audio record into the selected videos. In
 * the other direction, ticking a video or resetting the options fills the panel from a record.
 * Most tests therefore build queue items, call refresh so that the window knows them, act on a
 * widget and then read the items back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/queue_fixture.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using ::testing::ElementsAre;

// Opens the panel for each test and offers helpers that act on widgets as a user would, including
// the events that Tk does not send when a widget is changed by a command.
class AdvancedSettingsTest : public fixtures::QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        tk().call(window().advanced_toggle(), "invoke");
        // Waits until a fade box is really on the screen, because the typing helpers need to give
        // it the focus.
        pump_until([&] { return tk().call("winfo", "ismapped", window().fade_in_entry()) == "1"; });
    }

    // The end is set along with the duration, so the item covers its whole video: 10 seconds
    // unless the test says otherwise.
    QueueItemPtr item_of(const std::string& name, std::int64_t duration_ms = 10'000) {
        QueueItemPtr item = queue_item(stand_in(name));
        item->duration_ms = duration_ms;
        item->end_ms = duration_ms;
        return item;
    }
    // The video itself lasts 60 seconds, so start_ms and end_ms should stay within 0 and 60'000.
    // The output length is their difference: 1'000 to 9'500 gives 8.5 seconds.
    QueueItemPtr section_of(const std::string& name, std::int64_t start_ms, std::int64_t end_ms) {
        QueueItemPtr item = item_of(name, 60'000);
        item->conversion_type = ConversionType::section;
        item->start_ms = start_ms;
        item->end_ms = end_ms;
        return item;
    }

    // Picks a label in a combobox's list as a user does.
    void choose(const std::string& combo, const std::string& label) {
        // Setting a combobox by command changes its text but sends no <<ComboboxSelected>>, so the
        // event that the handler waits for is generated separately.
        tk().call(combo, "set", label);
        tk().call("event", "generate", combo, "<<ComboboxSelected>>");
    }
    // Types into a fade box: each character as a key press would insert it, then the key release.
    void type_into(const std::string& entry, const std::string& text) {
        // Tk sends key events to the window that has the focus, so without it the key release
        // would not reach the box.
        ASSERT_TRUE(focus_on(entry));
        // One insert per character lets the box's key validation judge each step: for "65" it sees
        // "6" and then "65". The text is split into bytes, so it must be ASCII. New characters go
        // after what the box already holds; the callers that want a fresh value delete first.
        for (char c : text) tk().call(entry, "insert", "end", std::string(1, c));
        tk().call("event", "generate", entry, "<KeyRelease>");
    }
    // Leaves the box empty and then sends the key release, so the handler sees the empty text. A
    // bare "delete" would change the box without telling it.
    void clear_box(const std::string& entry) {
        ASSERT_TRUE(focus_on(entry));
        tk().call(entry, "delete", 0, "end");
        tk().call("event", "generate", entry, "<KeyRelease>");
    }
    // invoke toggles the box and runs its command, so a second tick on the same check takes the
    // mark away.
    void tick(const std::string& check) { tk().call(check, "invoke"); }
    // Returned as Tcl's text; the tests compare it through std::stod so that "60" and "60.0" count
    // as the same limit.
    std::string fade_out_upper() { return cget(window().fade_out_entry(), "-to"); }
};

TEST_F(AdvancedSettingsTest, PanelIsLaidOutInThreeRows) {
    const std::string panel = window().advanced_frame();
    EXPECT_THAT(pack_slaves(panel), ElementsAre(panel + ".row1", panel + ".row2", panel + ".row3"));
    EXPECT_EQ(pack_info(panel + ".row1")["-pady"], "0 8");
    EXPECT_EQ(pack_info(panel + ".row2")["-pady"], "0 8");
    EXPECT_EQ(pack_info(panel + ".row3")["-pady"], "0");

    struct Cell {
        std::string widget;
        std::string column;
        std::string padx;
        std::string sticky;
    };
    const std::vector<Cell> grid{
        {panel + ".row1.bitrate_label", "0", "0", "w"},
        {window().bitrate_combo(), "1", "8 20", "w"},
        {panel + ".row1.sample_rate_label", "2", "0", "w"},
        {window().sample_rate_combo(), "3", "8 20", "w"},
        {panel + ".row1.volume_label", "4", "0", "w"},
        {window().volume_scale(), "5", "8", "ew"},
        {panel + ".row1.volume_value", "6", "0", "e"},
        {window().fade_in_check(), "0", "0", "w"},
        {window().fade_in_entry(), "2", "0 20", ""},
        {window().fade_out_check(), "4", "0", "w"},
        {window().fade_out_entry(), "6", "0 6", ""},
        {window().reverse_audio_check(), "8", "18 0", "w"},
    };
    for (const Cell& cell : grid) {
        std::map<std::string, std::string> info;
        // "grid info" answers with a flat list of options and values in turn, which is paired up
        // into a map. A widget that is not in a grid gives an empty list, and the comparisons then
        // fail on empty strings.
        const std::vector<std::string> words = tk().call_list("grid", "info", cell.widget);
        for (std::size_t i = 0; i + 1 < words.size(); i += 2) info[words[i]] = words[i + 1];
        EXPECT_EQ(info["-column"], cell.column) << cell.widget;
        EXPECT_EQ(info["-padx"], cell.padx) << cell.widget;
        EXPECT_EQ(info["-sticky"], cell.sticky) << cell.widget;
    }
    // The weight gives the volume slider's column the spare width of the row; its "ew" stickiness
    // makes the slider fill it.
    EXPECT_EQ(tk().call("grid", "columnconfigure", panel + ".row1", 5, "-weight"), "1");

    EXPECT_EQ(cget(window().bitrate_combo(), "-state"), "readonly");
    EXPECT_EQ(cget(window().bitrate_combo(), "-width"), "14");
    EXPECT_THAT(tk().call_list(window().bitrate_combo(), "cget", "-values"),
                ElementsAre("128 kbps", "160 kbps", "192 kbps", "224 kbps", "256 kbps", "320 kbps"));
    EXPECT_EQ(tk().call(window().bitrate_combo(), "get"), "192 kbps");
    EXPECT_THAT(tk().call_list(window().sample_rate_combo(), "cget", "-values"),
                ElementsAre("Auto", "32 kHz", "44.1 kHz", "48 kHz", "24 kHz", "22.05 kHz", "16 kHz"));
    EXPECT_EQ(tk().call(window().sample_rate_combo(), "get"), "Auto");
    EXPECT_EQ(std::stod(tk().call(window().volume_scale(), "get")), 100.0);
    EXPECT_EQ(cget(panel + ".row1.volume_value", "-width"), "6");
    for (const std::string& box : {window().fade_in_entry(), window().fade_out_entry()}) {
        EXPECT_EQ(cget(box, "-width"), "8");
        EXPECT_EQ(std::stod(cget(box, "-from")), 0.0);
        EXPECT_EQ(std::stod(cget(box, "-to")), 60.0);
        EXPECT_EQ(std::stod(cget(box, "-increment")), 1.0);
        EXPECT_EQ(cget(box, "-validate"), "key");
        EXPECT_EQ(tk().call(box, "get"), "2");
    }
    const std::string row3 = panel + ".row3";
    EXPECT_THAT(pack_slaves(row3),
                ElementsAre(row3 + ".presets_label", window().preset_combo(), window().save_preset_button(),
                            window().delete_preset_button(), window().reset_options_button()));
    EXPECT_EQ(cget(window().preset_combo(), "-width"), "28");
    EXPECT_EQ(pack_info(window().preset_combo())["-padx"], "8");
    EXPECT_EQ(window().preset_var().get(), "Default");
    EXPECT_EQ(cget(window().save_preset_button(), "-state"), "normal");
    EXPECT_EQ(cget(window().delete_preset_button(), "-state"), "disabled");
    EXPECT_EQ(cget(window().reset_options_button(), "-text"), "Reset All Options");
    EXPECT_THAT(window().registered_comboboxes(),
                ElementsAre(window().bitrate_combo(), window().sample_rate_combo(), window().preset_combo()));
}

// The three changes are made one after another, and each writes the full record, so the later ones
// must carry the earlier ones along: after the last, both selected videos have 320k, 48000 and
// reversed audio. Labels are stored as values, "48 kHz" as "48000".
TEST_F(AdvancedSettingsTest, EveryChangeWritesTheWholeRecordIntoTheSelectedVideos) {
    const QueueItemPtr first = item_of("one.mp4");
    const QueueItemPtr second = item_of("two.mp4");
    const QueueItemPtr unselected = item_of("three.mp4");
    unselected->selected = false;
    refresh();

    choose(window().bitrate_combo(), "320 kbps");
    choose(window().sample_rate_combo(), "48 kHz");
    tick(window().reverse_audio_check());
    for (const QueueItemPtr& item : {first, second}) {
        EXPECT_EQ(item->audio_options.bitrate, "320k");
        EXPECT_EQ(item->audio_options.sample_rate, "48000");
        EXPECT_TRUE(item->audio_options.reverse_audio);
    }
    EXPECT_EQ(unselected->audio_options, DEFAULT_AUDIO_OPTIONS);
    EXPECT_EQ(app().get_panel_audio_options(), first->audio_options);
}

TEST_F(AdvancedSettingsTest, VolumeShowsRoundedAtOnceAndAppliesWhenIdle) {
    const QueueItemPtr item = item_of("one.mp4");
    refresh();
    // Halves go to the even neighbour: 100.5 becomes 100 and 101.5 becomes 102, where rounding
    // halves up would give 101 for the first. The stored values run 100 (the default), 57, 100,
    // 102, 0, each different from the one before, so the wait below cannot end on an old value.
    for (const auto& [value, shown, stored] :
         {std::tuple{57.4, "57%", 57}, {100.5, "100%", 100}, {101.5, "102%", 102}, {0.0, "0%", 0}}) {
        tk().call(window().volume_scale(), "set", value);
        EXPECT_EQ(window().volume_value_var().get(), shown);
        // The label is checked before any pumping, the record only after it, because the record is
        // written later from the event loop. If the two seconds run out, the check below reports
        // the value found.
        pump_until([&] { return item->audio_options.volume == stored; }, std::chrono::seconds(2));
        EXPECT_EQ(item->audio_options.volume, stored);
    }
}

TEST_F(AdvancedSettingsTest, FadeBoxesAcceptOnlyWholeSecondsUpToSixty) {
    struct Case {
        std::string proposed;
        bool accepted;
    };
    // The empty text has to pass, or the user could not clear the box before typing a new number.
    // Leading zeros and digits of other scripts pass as well. The last row has too many digits for
    // a 64-bit integer and must be refused like any other number above 60.
    const std::vector<Case> cases{
        {"", true},
        {"0", true},
        {"60", true},
        {"007", true},
        {"٥", true},
        {"61", false},
        {"-1", false},
        {"1.5", false},
        {" 5", false},
        {"6a", false},
        {"99999999999999999999999", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app().validate_fade_entry_text(c.proposed), c.accepted) << c.proposed;

    // Typing 6 then 5: the 65 is refused, the 6 stays and is applied.
    const QueueItemPtr item = item_of("one.mp4");
    refresh();
    tick(window().fade_in_check());
    // Sends no key release, so the empty box is not handled before the typing starts.
    tk().call(window().fade_in_entry(), "delete", 0, "end");
    type_into(window().fade_in_entry(), "65");
    EXPECT_EQ(tk().call(window().fade_in_entry(), "get"), "6");
    EXPECT_EQ(item->audio_options.fade_in_duration, 6);
    EXPECT_TRUE(item->audio_options.fade_in_enabled);
}

TEST_F(AdvancedSettingsTest, AnEmptyFadeBoxBlocksOnlyWhenItsFadeIsTicked) {
    const QueueItemPtr item = item_of("one.mp4");
    refresh();
    tick(window().fade_out_check());
    // Types nothing and only sends the key release, so the 2 already in the box is applied.
    type_into(window().fade_out_entry(), "");  // the box holds 2
    ASSERT_EQ(item->audio_options.fade_out_duration, 2);
    tk().call(window().fade_out_entry(), "set", "5");
    // "set" sends no key event; leaving the box is the other way in which its value gets applied.
    tk().call("event", "generate", window().fade_out_entry(), "<FocusOut>");
    ASSERT_EQ(item->audio_options.fade_out_duration, 5);

    // Fade-out is ticked at this point, so its empty box is an error: the record keeps the 5 and
    // the app reports the message expected below.
    clear_box(window().fade_out_entry());
    EXPECT_EQ(item->audio_options.fade_out_duration, 5) << "nothing is applied";
    EXPECT_EQ(app().get_advanced_settings_error(item.get()),
              "Fade Out duration must be a whole number from 0 to 60 seconds.");

    // Not ticked, the empty box is read as 2.
    clear_box(window().fade_in_entry());
    // This second tick unticks the fade-out. With neither fade ticked the two empty boxes no
    // longer block, the whole record is written, and the stored 5 becomes 2.
    tick(window().fade_out_check());
    EXPECT_FALSE(item->audio_options.fade_out_enabled);
    EXPECT_EQ(item->audio_options.fade_in_duration, 2);
    EXPECT_EQ(item->audio_options.fade_out_duration, 2);
}

// The upper limit is the shortest selected output in whole seconds, rounded down and capped at 60.
// The 90 s video alone gives 60, the 8.5 s section beside it gives 8, and the section cut to 1'000
// to 1'400 lasts 0.4 s and gives 0. Unselecting the section brings back 60. The fade-in box keeps
// 60 throughout.
TEST_F(AdvancedSettingsTest, TheFadeOutRangeFollowsTheShortestSelectedOutput) {
    const QueueItemPtr whole = item_of("whole.mp4", 90'000);
    refresh();
    EXPECT_EQ(std::stod(fade_out_upper()), 60.0);
    const QueueItemPtr section = section_of("part.mp4", 1'000, 9'500);
    refresh();
    EXPECT_EQ(std::stod(fade_out_upper()), 8.0);
    section->end_ms = 1'400;
    refresh();
    EXPECT_EQ(std::stod(fade_out_upper()), 0.0);
    section->selected = false;
    refresh();
    EXPECT_EQ(std::stod(fade_out_upper()), 60.0);
    EXPECT_EQ(std::stod(cget(window().fade_in_entry(), "-to")), 60.0);

    // Ten seconds of fade-out do not fit the 8.5 s section: nothing is applied, although the box
    // takes the typed value.
    section->selected = true;
    section->end_ms = 9'500;
    refresh();
    tick(window().fade_out_check());  // two seconds fit both
    ASSERT_TRUE(whole->audio_options.fade_out_enabled);
    tk().call(window().fade_out_entry(), "delete", 0, "end");
    // Key validation allows up to 60 whatever the current range is, so "10" gets into the box. The
    // only key release comes after both characters, so the 1 on the way is never applied. Both
    // records keep 2, even that of the 90 s video, which has room for ten seconds: a value that
    // fails for one selected video is written to none.
    type_into(window().fade_out_entry(), "10");
    EXPECT_EQ(tk().call(window().fade_out_entry(), "get"), "10");
    for (const QueueItemPtr& item : {whole, section}) EXPECT_EQ(item->audio_options.fade_out_duration, 2);
}

TEST_F(AdvancedSettingsTest, AppliedChangesSendCompletedVideosBackToReadyOnlyWhenTheirRecordChanges) {
    const QueueItemPtr changed = item_of("changed.mp4");
    changed->status = ItemStatus::complete;
    changed->output_saved = true;
    changed->audio_options.bitrate = "128k";
    changed->status_detail = "Existing MP3 overwritten.";
    const QueueItemPtr same = item_of("same.mp4");
    same->status = ItemStatus::complete;
    same->output_saved = true;
    same->status_detail = "Existing MP3 overwritten.";
    // This is the one difference from the defaults and exactly what the tick below will write, so
    // this video's record stays equal and its finished output remains valid. The other video
    // differs in bitrate as well as in the reversed audio.
    same->audio_options.reverse_audio = true;
    refresh();

    // Both videos lose their status detail, but only the one whose record changes goes back to
    // ready and loses its saved mark.
    tick(window().reverse_audio_check());
    EXPECT_EQ(changed->status, ItemStatus::ready);
    EXPECT_EQ(changed->status_detail, "") << "the invalidation's detail is cleared too";
    EXPECT_FALSE(changed->output_saved);
    EXPECT_EQ(same->status, ItemStatus::complete);
    EXPECT_EQ(same->status_detail, "");
    EXPECT_EQ(label_text(card_widgets(changed).status), "Ready");
}

TEST_F(AdvancedSettingsTest, TickingAVideoShowsItsRecordWithoutApplyingIt) {
    const QueueItemPtr first = item_of("one.mp4");
    const QueueItemPtr second = item_of("two.mp4");
    second->selected = false;
    second->audio_options.bitrate = "256k";
    second->audio_options.volume = 150;
    second->audio_options.fade_in_enabled = true;
    second->audio_options.fade_in_duration = 7;
    refresh();
    pump_for(std::chrono::milliseconds(50));

    // Both videos are selected from here on, with different records. The panel shows the record of
    // the one just ticked, and the other keeps its own until a control is changed.
    click(card_widgets(second).selection_box);
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(tk().call(window().bitrate_combo(), "get"), "256 kbps");
    EXPECT_EQ(window().volume_value_var().get(), "150%");
    EXPECT_TRUE(window().fade_in_enabled_var().get_bool());
    EXPECT_EQ(window().fade_in_duration_var().get(), "7");
    EXPECT_EQ(first->audio_options, DEFAULT_AUDIO_OPTIONS) << "nothing is applied by ticking";
    EXPECT_EQ(window().preset_var().get(), "Default") << "the selector keeps its text until the next change";
}

// The line under the bitrate says what a low sample rate leaves of the bitrate; the videos keep
// the bitrate chosen.
TEST_F(AdvancedSettingsTest, ALowSampleRateShowsWhatTheBitrateBecomes) {
    const std::string note = window().bitrate_note_label();
    // Reads the line as the user sees it: a label taken out of the grid may still hold its last
    // text, so the text counts only while the grid manages the label.
    const auto shown = [&]() -> std::string {
        return tk().call("winfo", "manager", note) == "grid" ? cget(note, "-text") : "";
    };
    const QueueItemPtr item = item_of("one.mp4");
    const QueueItemPtr other = item_of("two.mp4");
    other->selected = false;
    other->audio_options.bitrate = "256k";
    other->audio_options.sample_rate = "16000";
    refresh();

    EXPECT_EQ(shown(), "");
    // The panel still has the default 192 kbps, which is above the 160 that the note gives as the
    // limit at this rate.
    choose(window().sample_rate_combo(), "22.05 kHz");
    EXPECT_EQ(shown(), "The MP3 will get 160 kbps: the most MP3 allows at 22.05 kHz.");
    std::map<std::string, std::string> info;
    const std::vector<std::string> words = tk().call_list("grid", "info", note);
    for (std::size_t i = 0; i + 1 < words.size(); i += 2) info[words[i]] = words[i + 1];
    EXPECT_EQ(info["-row"], "1");
    EXPECT_EQ(info["-column"], "1") << "under the bitrate";
    EXPECT_EQ(info["-sticky"], "w");

    // 160 is the limit itself, so nothing would be lowered and the line goes away; 320 brings it
    // back. The record holds the chosen 320k, not the lowered value.
    choose(window().bitrate_combo(), "160 kbps");
    EXPECT_EQ(shown(), "");
    choose(window().bitrate_combo(), "320 kbps");
    EXPECT_EQ(shown(), "The MP3 will get 160 kbps: the most MP3 allows at 22.05 kHz.");
    EXPECT_EQ(item->audio_options.bitrate, "320k");
    EXPECT_EQ(item->audio_options.sample_rate, "22050");
    choose(window().sample_rate_combo(), "44.1 kHz");
    EXPECT_EQ(shown(), "");

    // A record shown in the panel brings its own line, and the defaults take it away.
    click(card_widgets(other).selection_box);
    // This video's own record, 256k at 16000, calls for the line without any control being
    // changed.
    EXPECT_EQ(shown(), "The MP3 will get 160 kbps: the most MP3 allows at 16 kHz.");
    tk().call(window().reset_options_button(), "invoke");
    EXPECT_EQ(shown(), "");
}

TEST_F(AdvancedSettingsTest, ResetShowsAndAppliesTheDefaults) {
    // Without a selection only the panel and the selector change.
    tick(window().reverse_audio_check());
    // A change empties the preset selector even when no video is selected to receive it, since the
    // panel no longer matches the named preset.
    EXPECT_EQ(window().preset_var().get(), "");
    tk().call(window().reset_options_button(), "invoke");
    EXPECT_FALSE(window().reverse_audio_var().get_bool());
    EXPECT_EQ(window().preset_var().get(), "Default");
    EXPECT_EQ(cget(window().delete_preset_button(), "-state"), "disabled");

    const QueueItemPtr item = item_of("done.mp4");
    item->status = ItemStatus::complete;
    item->output_saved = true;
    item->audio_options.volume = 50;
    refresh();
    // The volume of 50 differs from the defaults, so the reset changes the record, and the
    // finished video goes back to ready just as after any other change.
    tk().call(window().reset_options_button(), "invoke");
    EXPECT_EQ(item->audio_options, DEFAULT_AUDIO_OPTIONS);
    EXPECT_EQ(item->status, ItemStatus::ready);
    EXPECT_EQ(item->status_detail, "");
}

TEST_F(AdvancedSettingsTest, ABatchDisablesThePanelAndItsEndEnablesIt) {
    app().set_advanced_controls_state(ControlState::disabled);
    for (const std::string& combo :
         {window().bitrate_combo(), window().sample_rate_combo(), window().preset_combo()}) {
        EXPECT_EQ(cget(combo, "-state"), "disabled") << combo;
    }
    for (const std::string& control : {window().volume_scale(), window().fade_in_check(),
                                       window().fade_out_check(), window().reverse_audio_check()}) {
        // instate asks for the ttk widget's disabled flag itself, which its -state option need not
        // reflect.
        EXPECT_EQ(tk().call(control, "instate", "disabled"), "1") << control;
    }
    for (const std::string& box : {window().fade_in_entry(), window().fade_out_entry()})
        EXPECT_EQ(cget(box, "-state"), "disabled");
    for (const std::string& button : {window().advanced_toggle(), window().save_preset_button(),
                                      window().delete_preset_button(), window().reset_options_button()}) {
        EXPECT_EQ(cget(button, "-state"), "disabled") << button;
    }

    struct Case {
        std::string preset;
        std::string delete_state;
    };
    // Enabling the panel does not enable Delete in every case: it stays disabled for "Default" and
    // for an empty selector, and becomes normal for another name.
    for (const Case& c : {Case{"Default", "disabled"}, Case{"", "disabled"}, Case{"Mine", "normal"}}) {
        app().preset_var.set(c.preset);
        app().set_advanced_controls_state(ControlState::enabled);
        EXPECT_EQ(cget(window().delete_preset_button(), "-state"), c.delete_state) << c.preset;
    }
    for (const std::string& combo :
         {window().bitrate_combo(), window().sample_rate_combo(), window().preset_combo()}) {
        // The lists return to readonly, not normal, so that a label can be picked but no free text
        // typed.
        EXPECT_EQ(cget(combo, "-state"), "readonly") << combo;
    }
    EXPECT_EQ(tk().call(window().volume_scale(), "instate", "!disabled"), "1");
    EXPECT_EQ(cget(window().fade_out_entry(), "-state"), "normal");
    EXPECT_EQ(cget(window().advanced_toggle(), "-state"), "normal");

    // While a batch runs, the handlers refuse too.
    const QueueItemPtr item = item_of("one.mp4");
    refresh();
    // An empty batch is enough to count as running. The variable is then set and the handlers are
    // called directly, past the widgets, so only their own check for a running batch can keep the
    // change out of the record.
    app().batch.start({});
    app().reverse_audio_var.set_bool(true);
    app().apply_advanced_settings();
    app().on_fade_duration_changed();
    EXPECT_FALSE(item->audio_options.reverse_audio);
    // Ends the batch started above, so the fixture is not taken down while one counts as running.
    app().batch.finish();
}

TEST_F(AdvancedSettingsTest, ABatchIsRefusedWhenAFadeDoesNotFitAVideo) {
    const QueueItemPtr item = section_of("short part.mp4", 0, 3'000);
    refresh();
    // Ticked while the box still holds 2, which fits the 3 s section. The 5 typed next does not
    // fit.
    tick(window().fade_out_check());
    tk().call(window().fade_out_entry(), "delete", 0, "end");
    type_into(window().fade_out_entry(), "5");
    // Queues the answer for the folder dialog that the button opens. With an output folder chosen,
    // the fade is the only problem left for the message to list.
    dialogs.answer(folder.path().string());
    tk().call(window().output_folder_button(), "invoke");
    // Forgets the folder dialog, so that the one call counted below is the refusal.
    dialogs.clear();
    tk().call(window().convert_button(), "invoke");
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].title(), "Cannot Start Conversion");
    EXPECT_EQ(dialogs.calls()[0].message(),
              "Please fix the following before starting the conversion:\n\n• short part.mp4: Fade Out "
              "duration cannot "
              "be longer than the conversion duration.");
    // The refusal must come before the batch starts, not stop it afterwards.
    EXPECT_FALSE(window().batch().running());
}

}  // namespace
}  // namespace trelvane
