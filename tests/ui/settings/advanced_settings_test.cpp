/*
 * Drives the advanced settings panel through its Tk widgets and checks what the panel shows, what
 * the queue's videos store and when a conversion is refused. The fixture opens the panel over a
 * prepared preset file, and its helpers generate the events that a choice, a typed key or a tick
 * would cause. A change in the panel writes its whole record into the selected videos, while
 * ticking a video brings that video's record into the panel and stores nothing. The order of
 * clicks therefore decides which video gets which record, and several tests depend on it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/queue_fixture.h"
#include "presets/preset_file.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using fixtures::ItemView;

using ::testing::ElementsAre;

// A saved preset of the user's own.
const AudioOptions MINE{256, 48000, 80, false, 2, false, 2, false};

// The helpers act on widgets by command and by generated event, not by a real pointer or keyboard.
// Those that return nothing use ASSERT inside, which leaves just the helper on failure; a test
// that must stop there as well wraps the call in ASSERT_NO_FATAL_FAILURE.
class AdvancedSettingsTest : public fixtures::QueueTest {
protected:
    // With a preset file that holds "Mine".
    TrelvaneSetup initial_setup() override {
        TrelvaneSetup setup = QueueTest::initial_setup();
        setup.preset_file = folder / "settings" / "presets.json";
        PresetMap presets;
        presets.insert_or_assign("Mine", MINE);
        // The file is written before the setup that names it is returned, so whatever starts from
        // this setup finds "Mine" already on disk.
        save_presets(*setup.preset_file, presets);
        return setup;
    }

    void SetUp() override {
        // The base goes first because tk() and window() are used right after it. The panel is then
        // opened and pumped until the fade-in box is mapped, since type_keys and clear_box give
        // the boxes the focus and Tk cannot focus a widget that is not on the screen.
        QueueTest::SetUp();
        use_fake_ffprobe();
        tk().call(window().advanced_toggle(), "invoke");
        pump_until([&] { return tk().call("winfo", "ismapped", window().fade_in_entry()) == "1"; });
    }

    // A video of that many seconds, added as a user adds it, with its card.
    ItemView item_of(const std::string& name, double seconds = 10.0) {
        const std::vector<ItemView> added = add_videos({stand_in(name, seconds)});
        // ASSERT would not compile in a function that returns a value, so the count is checked
        // with EXPECT and an empty result becomes a null item. section_of hands that null on
        // instead of reaching for the card of a video that is not there.
        EXPECT_EQ(added.size(), 1u);
        if (added.empty()) return nullptr;
        settle_cards();
        return added[0];
    }
    // A minute-long video in section mode with the range typed into its card.
    ItemView section_of(const std::string& name, const std::string& start, const std::string& end) {
        // Sixty seconds leave room for the ranges the tests type, the longest of which ends at 9.5
        // s. The radio is clicked before the times are typed because the range belongs to section
        // mode.
        const ItemView item = item_of(name, 60.0);
        if (!item) return nullptr;
        click(card_widgets(item).section.radio);
        type_range(item, start, end);
        return item;
    }
    // Types both times of a section card and leaves its fields with the keyboard, which stores
    // the range.
    void type_range(const ItemView& item, const std::string& start, const std::string& end) {
        const CardWidgets widgets = card_widgets(item);
        ASSERT_TRUE(focus_on(widgets.start_entry));
        // The texts are replaced by widget commands, so the focus stays in the start box during
        // the loop. Each old time is deleted first; otherwise the new one would be put in front of
        // it.
        for (const auto& [entry, text] : {std::pair{widgets.start_entry, start}, {widgets.end_entry, end}}) {
            tk().call(entry, "delete", 0, "end");
            tk().call(entry, "insert", 0, text);
        }
        // Moving the focus to a button outside the card is what makes the fields lose it. The
        // times are normalized by a scheduled step after that, so the helper waits until none is
        // pending; a test that read end_ms sooner could still see the old range.
        ASSERT_TRUE(focus_on(window().choose_videos_button()));
        ASSERT_TRUE(pump_until([&] { return !window().time_normalization_scheduled(); }));
        tk().process_pending_events();
    }

    // Picks a label in a combobox's list as a user does.
    // A preset's choice reads the preset file, which the user sees end when the panel is no
    // longer busy.
    void choose(const std::string& combo, const std::string& label) {
        tk().call(combo, "set", label);
        // Setting a combobox from a script changes its text but sends no selection event, so the
        // event is generated by hand. Without it the panel would show the new label and apply
        // nothing.
        tk().call("event", "generate", combo, "<<ComboboxSelected>>");
        ASSERT_TRUE(pump_until([&] { return !window().presets_busy(); })) << "the preset file stays busy";
    }
    // Types into a fade box: each character as a key press would insert it, then the key release.
    void type_keys(const std::string& entry, const std::string& text) {
        ASSERT_TRUE(focus_on(entry));
        // One insert per character lets the box's key validation judge every intermediate text:
        // "65" arrives as 6, which is accepted, then as 65, which is refused. Characters go to the
        // end, so callers empty the box first when they want a new value. The string is split into
        // bytes, which suits ASCII text. An empty text sends just the key release, which applies
        // what the box already holds.
        for (char c : text) tk().call(entry, "insert", "end", std::string(1, c));
        tk().call("event", "generate", entry, "<KeyRelease>");
    }
    void clear_box(const std::string& entry) {
        ASSERT_TRUE(focus_on(entry));
        tk().call(entry, "delete", 0, "end");
        tk().call("event", "generate", entry, "<KeyRelease>");
    }
    // Invoking a check button toggles it, so a second call unticks it again; several tests use it
    // that way.
    void tick(const std::string& check) { tk().call(check, "invoke"); }
    std::string fade_out_upper() { return cget(window().fade_out_entry(), "-to"); }
};

TEST_F(AdvancedSettingsTest, PanelIsLaidOutInThreeRows) {
    const std::string panel = window().advanced_frame();
    EXPECT_THAT(pack_slaves(panel), ElementsAre(panel + ".row1", panel + ".row2", panel + ".row3"));
    EXPECT_EQ(pack_info(panel + ".row1")["-pady"], "0 8");
    EXPECT_EQ(pack_info(panel + ".row2")["-pady"], "0 8");
    EXPECT_EQ(pack_info(panel + ".row3")["-pady"], "0");

    // The first two rows flow in groups, each label beside its control, onto further lines where
    // the panel is narrow (real_screen_test.cpp): the groups in reading order, their controls with
    // the spacing of the design.
    struct Member {
        std::string widget;
        std::string group;
        std::string padx;
    };
    const std::string row1 = panel + ".row1";
    const std::string row2 = panel + ".row2";
    const std::vector<Member> members{
        {row1 + ".bitrate_label", row1 + ".bitrate_group", "0"},
        {window().bitrate_combo(), row1 + ".bitrate_group", "8 0"},
        {row1 + ".sample_rate_label", row1 + ".sample_rate_group", "0"},
        {window().sample_rate_combo(), row1 + ".sample_rate_group", "8 0"},
        {row1 + ".volume_label", row1 + ".volume_group", "0"},
        {row1 + ".volume_value", row1 + ".volume_group", "0"},
        {window().volume_scale(), row1 + ".volume_group", "8"},
        {window().fade_in_check(), row2 + ".fade_in_group", "0"},
        {window().fade_in_entry(), row2 + ".fade_in_group", "0 20"},
        {window().fade_out_check(), row2 + ".fade_out_group", "0"},
        {window().fade_out_entry(), row2 + ".fade_out_group", "0 6"},
    };
    for (const Member& member : members) {
        const std::map<std::string, std::string> packing = pack_info(member.widget);
        // The label and its control are not children of the group by path, as row1.bitrate_label
        // and row1.bitrate_group show: they are siblings. Their place in a group is visible only
        // in the packer's -in option, so that is what is compared.
        EXPECT_EQ(packing.at("-in"), member.group) << member.widget;
        EXPECT_EQ(packing.at("-padx"), member.padx) << member.widget;
    }
    EXPECT_EQ(pack_info(window().volume_scale()).at("-expand"), "1");
    // Wide enough, each row stands on one line, its groups left to right.
    tk().call("wm", "geometry", ".", "1200x900");
    ASSERT_TRUE(pump_until([&] { return tk().call("winfo", "width", ".") == "1200"; }));
    // The new width is reported before the rows have necessarily been laid out again for it, so
    // the events run a little longer before positions are read.
    pump_for(std::chrono::milliseconds(200));
    const auto x_of = [&](const std::string& widget) { return std::stoi(tk().call("winfo", "x", widget)); };
    const auto y_of = [&](const std::string& widget) { return std::stoi(tk().call("winfo", "y", widget)); };
    EXPECT_LT(x_of(row1 + ".bitrate_group"), x_of(row1 + ".sample_rate_group"));
    EXPECT_LT(x_of(row1 + ".sample_rate_group"), x_of(row1 + ".volume_group"));
    // Groups on one line may differ in height, so their middles are compared and not their tops.
    // Halving an odd height drops half a pixel, which is why the check allows a difference of 1.
    const auto middle_of = [&](const std::string& widget) {
        return y_of(widget) + std::stoi(tk().call("winfo", "height", widget)) / 2;
    };
    EXPECT_NEAR(middle_of(row1 + ".bitrate_group"), middle_of(row1 + ".volume_group"), 1);
    EXPECT_LT(x_of(row2 + ".fade_in_group"), x_of(row2 + ".fade_out_group"));
    EXPECT_LT(x_of(row2 + ".fade_out_group"), x_of(window().reverse_audio_check()));
    // The volume takes the rest of its line.
    EXPECT_EQ(x_of(row1 + ".volume_group") + std::stoi(tk().call("winfo", "width", row1 + ".volume_group")),
              std::stoi(tk().call("winfo", "width", row1)));

    EXPECT_EQ(cget(window().bitrate_combo(), "-state"), "readonly");
    EXPECT_EQ(cget(window().bitrate_combo(), "-width"), "14");
    EXPECT_THAT(tk().call_list(window().bitrate_combo(), "cget", "-values"),
                ElementsAre("128 kbps", "160 kbps", "192 kbps", "224 kbps", "256 kbps", "320 kbps"));
    EXPECT_EQ(tk().call(window().bitrate_combo(), "get"), "192 kbps");
    EXPECT_THAT(tk().call_list(window().sample_rate_combo(), "cget", "-values"),
                ElementsAre("Auto", "32 kHz", "44.1 kHz", "48 kHz", "24 kHz", "22.05 kHz", "16 kHz"));
    EXPECT_EQ(tk().call(window().sample_rate_combo(), "get"), "Auto");
    // Numbers read back from Tk are compared as doubles because the text may be written as 100 or
    // as 100.0.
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

TEST_F(AdvancedSettingsTest, EveryChangeWritesTheWholeRecordIntoTheSelectedVideos) {
    const ItemView first = item_of("one.mp4");
    const ItemView second = item_of("two.mp4");
    const ItemView unselected = item_of("three.mp4");
    // A newly added video is selected, so this click takes the third one out of the selection. It
    // is the control: the changes below must leave its record at the defaults.
    click(card_widgets(unselected).selection_box);
    ASSERT_FALSE(unselected->selected);

    choose(window().bitrate_combo(), "320 kbps");
    choose(window().sample_rate_combo(), "48 kHz");
    tick(window().reverse_audio_check());
    // Three separate changes are made and their combined result is looked for in both videos, so a
    // later change must carry the earlier ones along and not reset them.
    for (const ItemView& item : {first, second}) {
        EXPECT_EQ(item->audio_options.bitrate_kbps, 320);
        EXPECT_EQ(item->audio_options.sample_rate_hz, 48000);
        EXPECT_TRUE(item->audio_options.reverse_audio);
    }
    EXPECT_EQ(unselected->audio_options, DEFAULT_AUDIO_OPTIONS);
    EXPECT_EQ(panel_options(), first->audio_options);
}

TEST_F(AdvancedSettingsTest, VolumeShowsRoundedAtOnceAndAppliesWhenIdle) {
    const ItemView item = item_of("one.mp4");
    settle_cards();
    // Halves go to the even neighbour: 100.5 becomes 100 and 101.5 becomes 102. The label is read
    // straight after the scale is set, with no events run between, while the stored volume needs
    // the event loop and is waited for.
    for (const auto& [value, shown, stored] :
         {std::tuple{57.4, "57%", 57}, {100.5, "100%", 100}, {101.5, "102%", 102}, {0.0, "0%", 0}}) {
        tk().call(window().volume_scale(), "set", value);
        EXPECT_EQ(window().volume_value_var().get(), shown);
        pump_until([&] { return item->audio_options.volume == stored; }, std::chrono::seconds(2));
        EXPECT_EQ(item->audio_options.volume, stored);
    }
}

TEST_F(AdvancedSettingsTest, FadeBoxesAcceptOnlyWholeSecondsUpToSixty) {
    struct Case {
        std::string proposed;
        bool accepted;
    };
    // The check accepts digits beyond ASCII, here an Arabic-Indic five, and leading zeros, but no
    // sign, point, space or letter. The last case is too long for any built-in integer type, so an
    // overflow must end in refusal and not wrap round to a small accepted number.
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
    // The box checks each change as it is made: what it refuses does not enter it.
    for (const Case& c : cases) {
        tk().call(window().fade_in_entry(), "delete", 0, "end");
        tk().call(window().fade_in_entry(), "insert", 0, c.proposed);
        // A refused insert leaves the box empty, as the delete before it made it, so its text
        // differs from the proposed one exactly when the text was refused. For the empty proposal
        // the same comparison shows that the box may be emptied.
        EXPECT_EQ(tk().call(window().fade_in_entry(), "get") == c.proposed, c.accepted) << c.proposed;
    }

    // Typing 6 then 5: the 65 is refused, the 6 stays and is applied.
    const ItemView item = item_of("one.mp4");
    settle_cards();
    tick(window().fade_in_check());
    tk().call(window().fade_in_entry(), "delete", 0, "end");
    type_keys(window().fade_in_entry(), "65");
    EXPECT_EQ(tk().call(window().fade_in_entry(), "get"), "6");
    EXPECT_EQ(item->audio_options.fade_in_duration, 6);
    EXPECT_TRUE(item->audio_options.fade_in_enabled);
}

TEST_F(AdvancedSettingsTest, AnEmptyFadeBoxBlocksOnlyWhenItsFadeIsTicked) {
    const ItemView item = item_of("one.mp4");
    settle_cards();
    tick(window().fade_out_check());
    type_keys(window().fade_out_entry(), "");  // the box holds 2
    ASSERT_EQ(item->audio_options.fade_out_duration, 2);
    // Setting the value by script sends no key release; leaving the box is the second way its
    // value gets applied, and this checks it on its own.
    tk().call(window().fade_out_entry(), "set", "5");
    tk().call("event", "generate", window().fade_out_entry(), "<FocusOut>");
    ASSERT_EQ(item->audio_options.fade_out_duration, 5);

    clear_box(window().fade_out_entry());
    EXPECT_EQ(item->audio_options.fade_out_duration, 5) << "nothing is applied";
    // Convert names it.
    choose_output_folder_unless_chosen();
    // Choosing the folder may itself have opened a dialog, so the record of calls is emptied to
    // leave just the one Convert opens.
    dialogs.clear();
    tk().call(window().convert_button(), "invoke");
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(
        dialogs.calls()[0].message(),
        "Please fix the following before starting the conversion:\n\n• one.mp4: Fade Out duration must be "
        "a whole number from 0 to 60 seconds.");
    dialogs.clear();

    // Not ticked, the empty box is read as 2.
    clear_box(window().fade_in_entry());
    // Both boxes are empty at this point, and the ticked fade-out still blocks the record.
    // Unticking it lifts the block and applies the whole record, so the stored fade-out goes from
    // 5 back to 2 along with the fade-in.
    tick(window().fade_out_check());
    EXPECT_FALSE(item->audio_options.fade_out_enabled);
    EXPECT_EQ(item->audio_options.fade_in_duration, 2);
    EXPECT_EQ(item->audio_options.fade_out_duration, 2);
}

TEST_F(AdvancedSettingsTest, TheFadeOutRangeFollowsTheShortestSelectedOutput) {
    const ItemView whole = item_of("whole.mp4", 90.0);
    EXPECT_EQ(std::stod(fade_out_upper()), 60.0);
    const ItemView section = section_of("part.mp4", "00:00:01.000", "00:00:09.500");
    ASSERT_EQ(section->end_ms, 9'500);
    // The limit is the shortest selected output in whole seconds, rounded down and capped at 60.
    // The 90 s video gives 60, the section from 1.0 to 9.5 s lasts 8.5 s and gives 8, and the one
    // of 0.4 s below gives 0. Once the section is deselected the limit is 60 again.
    EXPECT_EQ(std::stod(fade_out_upper()), 8.0);
    ASSERT_NO_FATAL_FAILURE(type_range(section, "00:00:01.000", "00:00:01.400"));
    ASSERT_EQ(section->end_ms, 1'400);
    EXPECT_EQ(std::stod(fade_out_upper()), 0.0);
    click(card_widgets(section).selection_box);
    ASSERT_FALSE(section->selected);
    EXPECT_EQ(std::stod(fade_out_upper()), 60.0);
    EXPECT_EQ(std::stod(cget(window().fade_in_entry(), "-to")), 60.0);

    // Ten seconds of fade-out do not fit the 8.5 s section: nothing is applied, although the box
    // takes the typed value.
    click(card_widgets(section).selection_box);
    ASSERT_NO_FATAL_FAILURE(type_range(section, "00:00:01.000", "00:00:09.500"));
    ASSERT_TRUE(section->selected);
    ASSERT_EQ(section->end_ms, 9'500);
    tick(window().fade_out_check());  // two seconds fit both
    ASSERT_TRUE(whole->audio_options.fade_out_enabled);
    tk().call(window().fade_out_entry(), "delete", 0, "end");
    type_keys(window().fade_out_entry(), "10");
    // The spin limit is 8 here, yet 10 can be typed, because the key check allows up to sixty
    // seconds whatever the selection.
    EXPECT_EQ(tk().call(window().fade_out_entry(), "get"), "10");
    // The 90 s video could take ten seconds but keeps 2 as well: a value that does not fit one
    // selected video is applied to none of them.
    for (const ItemView& item : {whole, section}) EXPECT_EQ(item->audio_options.fade_out_duration, 2);
}

TEST_F(AdvancedSettingsTest, AppliedChangesSendCompletedVideosBackToReadyOnlyWhenTheirRecordChanges) {
    const ItemView changed = item_of("changed.mp4");
    const ItemView same = item_of("same.mp4");
    const ItemView other = item_of("other.mp4");
    // 128 kbps for one, a reversed sound for the other, each converted over an earlier MP3.
    click(card_widgets(same).selection_box);
    click(card_widgets(other).selection_box);
    choose(window().bitrate_combo(), "128 kbps");
    // Ticking this video brings its own 192 kbps into the panel. After the other is unticked, the
    // reversal is therefore stored together with 192 and not with the 128 chosen before.
    click(card_widgets(same).selection_box);
    click(card_widgets(changed).selection_box);
    tick(window().reverse_audio_check());
    click(card_widgets(changed).selection_box);
    ASSERT_EQ(changed->audio_options.bitrate_kbps, 128);
    ASSERT_FALSE(changed->audio_options.reverse_audio);
    ASSERT_EQ(same->audio_options.bitrate_kbps, 192);
    ASSERT_TRUE(same->audio_options.reverse_audio);
    ASSERT_NO_FATAL_FAILURE(convert_selected({"changed.mp3", "same.mp3"}));
    for (const ItemView& item : {changed, same}) {
        ASSERT_EQ(item->status, ItemStatus::complete) << item->status_detail;
        ASSERT_EQ(item->status_detail, "Existing MP3 overwritten.");
        ASSERT_TRUE(item->output_saved);
    }
    // Ticking the third video on and off again shows the defaults without applying them.
    click(card_widgets(other).selection_box);
    click(card_widgets(other).selection_box);
    ASSERT_EQ(window().preset_var().get(), "");

    // The panel now shows 192 kbps without reversal, so this tick writes 192 kbps reversed into
    // both selected videos. That differs from the first one's 128 kbps and sends it back to ready;
    // the second already holds exactly this record and stays complete, losing just its detail
    // text.
    tick(window().reverse_audio_check());
    EXPECT_EQ(changed->status, ItemStatus::ready);
    EXPECT_EQ(changed->status_detail, "") << "the invalidation's detail is cleared too";
    EXPECT_FALSE(changed->output_saved);
    EXPECT_EQ(same->status, ItemStatus::complete);
    EXPECT_EQ(same->status_detail, "");
    EXPECT_EQ(label_text(card_widgets(changed).status), "Ready");
}

TEST_F(AdvancedSettingsTest, TickingAVideoShowsItsRecordWithoutApplyingIt) {
    const ItemView first = item_of("one.mp4");
    const ItemView second = item_of("two.mp4");
    // A record of its own for the second video, then the first alone selected under "Default".
    click(card_widgets(first).selection_box);
    choose(window().bitrate_combo(), "256 kbps");
    tk().call(window().volume_scale(), "set", 150);
    // The volume is stored once the event loop is idle, so the selection must not change before it
    // has arrived, or it could land in another video.
    ASSERT_TRUE(pump_until([&] { return second->audio_options.volume == 150; }));
    tick(window().fade_in_check());
    tk().call(window().fade_in_entry(), "delete", 0, "end");
    type_keys(window().fade_in_entry(), "7");
    click(card_widgets(first).selection_box);
    click(card_widgets(second).selection_box);
    choose(window().preset_combo(), "Default");
    ASSERT_FALSE(second->selected);
    ASSERT_EQ(second->audio_options, (AudioOptions{256, std::nullopt, 150, true, 7, false, 2, false}));
    ASSERT_EQ(first->audio_options, DEFAULT_AUDIO_OPTIONS);
    pump_for(std::chrono::milliseconds(50));

    click(card_widgets(second).selection_box);
    // An application caused by showing the record could come late, as the volume's does, so time
    // is given for it before the first video is checked for the defaults.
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
    // The note is on the screen only while the placer manages it, so its text counts as shown just
    // then; a text left in a hidden label reads as empty.
    const auto shown = [&]() -> std::string {
        return tk().call("winfo", "manager", note) == "place" ? cget(note, "-text") : "";
    };
    const ItemView item = item_of("one.mp4");
    const ItemView other = item_of("two.mp4");
    // A record of its own for the other video; then the first alone selected, its record shown.
    click(card_widgets(item).selection_box);
    choose(window().bitrate_combo(), "256 kbps");
    choose(window().sample_rate_combo(), "16 kHz");
    click(card_widgets(item).selection_box);
    click(card_widgets(other).selection_box);
    ASSERT_EQ(other->audio_options.bitrate_kbps, 256);
    ASSERT_EQ(other->audio_options.sample_rate_hz, 16000);
    ASSERT_FALSE(other->selected);

    EXPECT_EQ(shown(), "");
    choose(window().sample_rate_combo(), "22.05 kHz");
    // The bitrate is still the default 192, above the 160 allowed at this rate, so the note
    // appears. Choosing 160 removes it because the limit itself is allowed, and 320 brings it back
    // while the video's record keeps 320.
    EXPECT_EQ(shown(), "The MP3 will get 160 kbps: the most MP3 allows at 22.05 kHz.");
    // On a line of its own under the bitrate.
    tk().call("update", "idletasks");
    // Tk works out positions when idle, hence the forced update before. The note and the group
    // share a parent, so their coordinates can be compared directly: a group at y 0 with height 25
    // would need the note at 25 or lower.
    const std::string bitrate_group = tk().call("winfo", "parent", note) + ".bitrate_group";
    EXPECT_EQ(tk().call("winfo", "x", note), tk().call("winfo", "x", bitrate_group));
    EXPECT_GE(std::stoi(tk().call("winfo", "y", note)),
              std::stoi(tk().call("winfo", "y", bitrate_group)) +
                  std::stoi(tk().call("winfo", "height", bitrate_group)));

    choose(window().bitrate_combo(), "160 kbps");
    EXPECT_EQ(shown(), "");
    choose(window().bitrate_combo(), "320 kbps");
    EXPECT_EQ(shown(), "The MP3 will get 160 kbps: the most MP3 allows at 22.05 kHz.");
    EXPECT_EQ(item->audio_options.bitrate_kbps, 320);
    EXPECT_EQ(item->audio_options.sample_rate_hz, 22050);
    choose(window().sample_rate_combo(), "44.1 kHz");
    EXPECT_EQ(shown(), "");

    // A record shown in the panel brings its own line, and the defaults take it away.
    click(card_widgets(other).selection_box);
    EXPECT_EQ(shown(), "The MP3 will get 160 kbps: the most MP3 allows at 16 kHz.");
    tk().call(window().reset_options_button(), "invoke");
    EXPECT_EQ(shown(), "");
}

TEST_F(AdvancedSettingsTest, ResetShowsAndAppliesTheDefaults) {
    // Without a selection only the panel and the selector change.
    tick(window().reverse_audio_check());
    // A change made by hand blanks the selector, since the panel no longer shows the preset it
    // named. Reset puts "Default" back, and that entry cannot be deleted.
    EXPECT_EQ(window().preset_var().get(), "");
    tk().call(window().reset_options_button(), "invoke");
    EXPECT_FALSE(window().reverse_audio_var().get_bool());
    EXPECT_EQ(window().preset_var().get(), "Default");
    EXPECT_EQ(cget(window().delete_preset_button(), "-state"), "disabled");

    const ItemView item = item_of("done.mp4");
    tk().call(window().volume_scale(), "set", 50);
    // Converting before the volume is stored would let the late change reach a finished video and
    // spoil the status checked below.
    ASSERT_TRUE(pump_until([&] { return item->audio_options.volume == 50; }));
    ASSERT_NO_FATAL_FAILURE(convert_selected({"done.mp3"}));
    ASSERT_EQ(item->status, ItemStatus::complete) << item->status_detail;
    ASSERT_EQ(item->status_detail, "Existing MP3 overwritten.");
    tk().call(window().reset_options_button(), "invoke");
    EXPECT_EQ(item->audio_options, DEFAULT_AUDIO_OPTIONS);
    EXPECT_EQ(item->status, ItemStatus::ready);
    EXPECT_EQ(item->status_detail, "");
}

TEST_F(AdvancedSettingsTest, ABatchDisablesThePanelAndItsEndEnablesIt) {
    // Two selected videos with different records; the panel shows the first one's.
    const ItemView item = item_of("one.mp4");
    const ItemView reversed = item_of("reversed.mp4");
    click(card_widgets(item).selection_box);
    tick(window().reverse_audio_check());
    click(card_widgets(item).selection_box);
    ASSERT_TRUE(reversed->audio_options.reverse_audio);
    // Both videos are selected but the panel shows no reversal, while the second video's record
    // has it. Any application that slipped through during the batch would therefore turn that
    // reversal off and be noticed.
    ASSERT_FALSE(window().reverse_audio_var().get_bool());

    ASSERT_NO_FATAL_FAILURE(hold_batch());
    for (const std::string& combo :
         {window().bitrate_combo(), window().sample_rate_combo(), window().preset_combo()}) {
        EXPECT_EQ(cget(combo, "-state"), "disabled") << combo;
    }
    for (const std::string& control : {window().volume_scale(), window().fade_in_check(),
                                       window().fade_out_check(), window().reverse_audio_check()}) {
        EXPECT_EQ(tk().call(control, "instate", "disabled"), "1") << control;
    }
    for (const std::string& box : {window().fade_in_entry(), window().fade_out_entry()})
        EXPECT_EQ(cget(box, "-state"), "disabled");
    for (const std::string& button : {window().advanced_toggle(), window().save_preset_button(),
                                      window().delete_preset_button(), window().reset_options_button()}) {
        EXPECT_EQ(cget(button, "-state"), "disabled") << button;
    }
    // While a batch runs, the events that apply the panel reach its disabled controls all the
    // same, and are refused: the panel's record reaches no video.
    tk().call("event", "generate", window().bitrate_combo(), "<<ComboboxSelected>>");
    tk().call("event", "generate", window().fade_out_entry(), "<FocusOut>");
    tk().process_pending_events();
    EXPECT_TRUE(reversed->audio_options.reverse_audio);
    ASSERT_NO_FATAL_FAILURE(finish_held_batch());

    // At the batch's end Delete follows the preset shown. Each case converts a new video alone.
    struct Case {
        std::string preset;
        std::string delete_state;
    };
    int converted = 0;
    for (const Case& c : {Case{"", "disabled"}, Case{"Default", "disabled"}, Case{"Mine", "normal"}}) {
        SCOPED_TRACE(c.preset);
        const ItemView next = item_of("next" + std::to_string(++converted) + ".mp4");
        // Earlier videos are unticked so that the preset change and the batch concern the new one
        // alone. The counter gives each video its own name.
        for (const ItemView& earlier : window().queue_items()) {
            if (earlier != next && earlier->selected) click(card_widgets(earlier).selection_box);
        }
        if (c.preset.empty()) {
            // The blank selector cannot be chosen from the list; it is reached by changing an
            // option by hand.
            tick(window().fade_in_check());
        } else {
            choose(window().preset_combo(), c.preset);
        }
        ASSERT_EQ(window().preset_var().get(), c.preset);
        ASSERT_NO_FATAL_FAILURE(hold_batch());
        EXPECT_EQ(cget(window().delete_preset_button(), "-state"), "disabled");
        ASSERT_NO_FATAL_FAILURE(finish_held_batch());
        ASSERT_EQ(next->status, ItemStatus::complete) << next->status_detail;
        // Delete is off during the batch in all three cases, so its state here must be worked out
        // anew from the selector: it comes back for "Mine" and stays off for a blank selector and
        // for "Default".
        EXPECT_EQ(cget(window().delete_preset_button(), "-state"), c.delete_state);
        for (const std::string& combo :
             {window().bitrate_combo(), window().sample_rate_combo(), window().preset_combo()}) {
            EXPECT_EQ(cget(combo, "-state"), "readonly") << combo;
        }
        EXPECT_EQ(tk().call(window().volume_scale(), "instate", "!disabled"), "1");
        EXPECT_EQ(cget(window().fade_out_entry(), "-state"), "normal");
        EXPECT_EQ(cget(window().advanced_toggle(), "-state"), "normal");
    }
}

TEST_F(AdvancedSettingsTest, ABatchIsRefusedWhenAFadeDoesNotFitAVideo) {
    const ItemView item = section_of("short part.mp4", "0", "3");
    ASSERT_EQ(item->end_ms, 3'000);
    // Ticking uses the two seconds already in the box, which fit the 3 s section. The five typed
    // next are a valid number for the box but longer than the section, so the refusal comes from
    // the length and not from the format.
    tick(window().fade_out_check());
    tk().call(window().fade_out_entry(), "delete", 0, "end");
    type_keys(window().fade_out_entry(), "5");
    // The answer is laid ready before the button is invoked, because the folder dialog is asked
    // within that call. The calls are then cleared so that the count below covers Convert alone.
    dialogs.answer(folder.path().string());
    tk().call(window().output_folder_button(), "invoke");
    dialogs.clear();
    tk().call(window().convert_button(), "invoke");
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].title(), "Cannot Start Conversion");
    EXPECT_EQ(dialogs.calls()[0].message(),
              "Please fix the following before starting the conversion:\n\n• short part.mp4: Fade Out "
              "duration cannot "
              "be longer than the conversion duration.");
    EXPECT_FALSE(window().batch().running());
}

}  // namespace
}  // namespace trelvane
