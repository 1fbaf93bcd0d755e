/*
 * Drives the preset selector, its Delete button and the save dialog of the real window through Tk
 * calls, and checks the panel, the queued videos, the message boxes and the preset file after each
 * action. The fixture writes a seeded file into a temporary folder and starts the application on
 * it; helpers then pick, press and type as a user would and wait until the window is no longer
 * busy with the file. Many tests are tables of rows, and those that change the file start a fresh
 * application for each row. Rewriting the file behind the window stands for another program.
 * Answers to message boxes must be queued before the press that opens them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/queue_fixture.h"
#include "fixtures/temp_folder.h"
#include "presets/preset_file.h"
#include "presets/preset_options.h"
#include "tk/interp.h"

namespace trelvane {

// GoogleTest finds this overload by the argument's type and uses it in failure messages, so a
// mismatch prints both records as JSON.
void PrintTo(const AudioOptions& options, std::ostream* out) { *out << to_json(options).dump(); }

namespace {

using fixtures::ItemView;

namespace fs = std::filesystem;
using fixtures::TempFolder;
using fixtures::write_file;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Names = std::vector<std::string>;
using Entries = std::vector<std::pair<std::string, AudioOptions>>;

// The values run in the order bitrate, sample rate, volume, fade-in switch and seconds, fade-out
// switch and seconds, reversal. The selector is matched by record, so these records must differ
// from each other and from the defaults; two equal ones would make the expected name ambiguous.
// Durations count even when their fade is off.
const AudioOptions BANANA{320, 48000, 150, true, 5, true, 7, true};
const AudioOptions ZEBRA{128, 44100, 80, false, 2, false, 2, false};
const AudioOptions APPLE{256, std::nullopt, 100, false, 3, false, 2, true};
const AudioOptions ECLAIR{224, 22050, 120, false, 2, true, 4, false};
const AudioOptions HIDDEN{160, 32000, 60, false, 2, false, 2, false};
// Held by no preset of the seeded file.
const AudioOptions OTHER{160, 16000, 40, true, 9, false, 11, false};

// Deliberately out of order; "default" and "DEFAULT" are named like the built-in preset and
// "Plain" holds the built-in preset's record.
const Entries SEEDED{{"Zebra", ZEBRA},
                     {"apple", APPLE},
                     {"default", HIDDEN},
                     {"\u00C9clair", ECLAIR},
                     {"Banana", BANANA},
                     {"DEFAULT", HIDDEN},
                     {"Plain", DEFAULT_AUDIO_OPTIONS}};
// The built-in name comes first, then the others by code point: "Zebra" (Z is 90) stands before
// "apple" (a is 97), and the accented capital (201) comes last. "default" and "DEFAULT" are in the
// file but not in this list.
const Names SEEDED_LIST{"Default", "Banana", "Plain", "Zebra", "apple", "\u00C9clair"};

// The status detail of a video converted over an older file. It disappears when a later choice
// reaches the video, so its presence in an expected state means that the video was left alone.
const std::string OVERWRITTEN = "Existing MP3 overwritten.";

// An FFmpeg stand-in that writes its output at once.
constexpr const char* WRITING_FFMPEG = "for last; do :; done\nprintf 'ID3' > \"$last\"";

// Reads in binary mode so that comparisons are byte for byte. A file that cannot be opened gives
// an empty string and no failure of its own.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps the iteration order of the map, so comparing the result with an entry list checks the
// order of the presets in the file as well as their contents.
Entries entries_of(const PresetMap& presets) { return {presets.begin(), presets.end()}; }

// The new entry goes last, because saving under a new name is expected to append to the file and
// leave the order of the others alone.
Entries seeded_and(const std::string& name, const AudioOptions& options) {
    Entries entries = SEEDED;
    entries.emplace_back(name, options);
    return entries;
}

// Replaces the record in place, because saving over an existing name is expected to keep its
// position. A name that is not seeded gives an unchanged copy.
Entries seeded_but(const std::string& name, const AudioOptions& options) {
    Entries entries = SEEDED;
    for (auto& entry : entries) {
        if (entry.first == name) entry.second = options;
    }
    return entries;
}

// The match is exact and case-sensitive: leaving out "default" would keep "DEFAULT".
Entries seeded_without(const std::string& name) {
    Entries entries;
    for (const auto& entry : SEEDED) {
        if (entry.first != name) entries.push_back(entry);
    }
    return entries;
}

// While it lives, no file of this process may grow beyond its first byte, as on a full disk: a
// longer write fails with "File too large", for root too. The signal that would end the process
// at such a write is ignored meanwhile.
class FullDisk {
public:
    // The signal is ignored before the limit drops, so there is no moment at which a write could
    // end the process. The old handler is kept for the destructor.
    FullDisk() : previous_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
        // Works on a copy and lowers only the soft limit. The hard limit stays as it was, which
        // lets the destructor raise the soft one again without special rights.
        rlimit limit = saved_;
        limit.rlim_cur = 1;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // Undoes the constructor in reverse: the limit goes back first, while the signal is still
    // ignored, and the old handler follows.
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    // A copy would restore the limit and the handler when it died, while the original still
    // counted on them.
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    void (*previous_handler_)(int);
    rlimit saved_{};
};

// A snapshot of what choosing or deleting a preset may change in a video. The defaulted comparison
// covers all three fields, so a test that expects a state also checks that the detail text was
// kept or cleared.
struct ItemState {
    AudioOptions options;
    ItemStatus status;
    std::string detail;
    bool operator==(const ItemState&) const = default;
};

void PrintTo(const ItemState& state, std::ostream* out) {
    *out << to_json(state.options).dump() << " " << status_text(state.status) << " \"" << state.detail
         << "\"";
}

// Copies the fields out of the live item, so the result does not follow later changes to the
// video.
ItemState state_of(const ItemView& item) { return {item->audio_options, item->status, item->status_detail}; }

enum class Submit { save_button, return_key };

// The constructor is deliberately not explicit, so tables and calls can write an attempt as a
// braced pair; without a second value the Save button is used.
struct Attempt {
    Attempt(std::string text, Submit how = Submit::save_button) : typed(std::move(text)), submit(how) {}

    std::string typed;
    Submit submit;
};

// What a test saw of the save dialog.
struct DialogVisit {
    std::string dialog;  // empty when no dialog was found
    std::string title;
    std::vector<bool> open_after_attempt;  // one per attempt made
};

// Each test begins with an application running on the seeded file. The helpers come in three
// kinds: those that act like the user and wait for the window, those that read what the window
// shows, and those that read or write the file directly without the window knowing.
class PresetSelectionTest : public fixtures::QueueTest {
protected:
    void SetUp() override {
        // The test's own tools, so that FFprobe and FFmpeg can be stand-ins.
        setup_ = QueueTest::initial_setup();
        // The application gets the same path that write_presets() and stored() use, so that both
        // sides work on one file inside the temporary folder.
        setup_.preset_file = preset_path();
        use_fake_ffprobe();
        launch(SEEDED);
    }
    // A test that stops early, for instance at a failed ASSERT, may leave a batch held. It is
    // finished here before the base fixture tears down. app_running() is asked first, so window()
    // is reached only while an application is up.
    void TearDown() override {
        if (app_running() && window().batch().running()) finish_held_batch();
        QueueTest::TearDown();
    }

    fs::path preset_path() const { return settings / "presets.json"; }

    // Writes the file without going through the window, so it also plays the other program that
    // changes presets meanwhile. Entries are assigned by name; of two with the same name the last
    // record would win.
    void write_presets(const Entries& entries) {
        Json file = Json::object();
        for (const auto& [name, options] : entries) file[name] = to_json(options);
        write_file(preset_path(), file.dump(2));
    }

    // A fresh application over a preset file holding `entries`, its advanced panel open.
    void launch(const Entries& entries) {
        // remove_all also clears a folder standing at this path, with its contents, which a plain
        // remove would refuse to do.
        fs::remove_all(preset_path());
        write_presets(entries);
        // Forgets the boxes recorded so far, so that a row that relaunches counts only its own.
        dialogs.clear();
        // Comes after the file is written, so the window finds the given presets from the start.
        start(setup_);
        press(window().advanced_toggle());
        // Waits until Tk has really put the combobox on screen. A failed ASSERT only leaves this
        // function, not the calling test, which is why the callers wrap launch() in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(
            pump_until([&] { return tk().call("winfo", "viewable", window().preset_combo()) == "1"; }));
    }

    // Reads the file again on each call with the program's own loader, so it tells what is on disk
    // and not what the window believes.
    PresetMap stored() { return load_presets(preset_path()); }
    std::string selector() { return window().preset_var().get(); }
    // The values come back from Tk as a list and are split as one, so a name with spaces such as
    // "My Mix" stays a single element.
    Names listed() { return tk().call_list(window().preset_combo(), "cget", "-values"); }
    std::string delete_state() { return cget(window().delete_preset_button(), "-state"); }

    AudioOptions shown() { return panel_options(); }

    // The user picks an entry of a read-only combobox; a preset's choice reads the preset file,
    // which the user sees finish when the panel is no longer busy.
    void pick(const std::string& combobox, const std::string& label) {
        // Setting a combobox from a script does not raise the selection event that a user's click
        // does, so the event is generated separately on the next line.
        tk().call(combobox, "set", label);
        tk().call("event", "generate", combobox, "<<ComboboxSelected>>");
        wait_for_presets();
    }
    void choose_preset(const std::string& name) { pick(window().preset_combo(), name); }
    // Invoking a disabled button does nothing, so the same helper serves to show that a press has
    // no effect. When the button opens a modal dialog, the call returns only after that dialog has
    // closed.
    void press(const std::string& button) {
        tk().call(button, "invoke");
        wait_for_presets();
    }
    // The result of reading the file is delivered by the event loop, so the loop has to run here.
    // Running out of time is recorded as a failure, but the test goes on.
    void wait_for_presets() {
        EXPECT_TRUE(pump_until([&] { return !window().presets_busy(); })) << "the preset file stays busy";
    }
    // Text inserted by a script causes no key events, so one key release is generated at the end
    // to tell the window that the box has changed. An empty text just clears the box.
    void type_into(const std::string& entry, const std::string& text) {
        EXPECT_TRUE(focus_on(entry));
        tk().call(entry, "delete", 0, "end");
        tk().call(entry, "insert", 0, text);
        tk().call("event", "generate", entry, "<KeyRelease>");
    }
    // Pending events are processed before returning, so that callers can read the selector right
    // after the move.
    void slide_volume(int volume) {
        tk().call(window().volume_scale(), "set", volume);
        tk().process_pending_events();
    }
    // Sets every control of the panel to the record, as a user would, one control after another:
    // each change applies the panel to the selected videos and moves the selector.
    void set_panel(const AudioOptions& options) {
        // The label functions are the program's own, so the text picked here follows the labels of
        // the list instead of repeating them.
        pick(window().bitrate_combo(), std::string(bitrate_label(options.bitrate_kbps).value_or("")));
        pick(window().sample_rate_combo(),
             std::string(sample_rate_label(options.sample_rate_hz).value_or("")));
        slide_volume(options.volume);
        // Sets the seconds first and the switch second. The seconds are set even for a fade that
        // is off, since the record holds them all the same: OTHER has its fade-out off but 11
        // seconds.
        const auto fade = [this](const std::string& check, const std::string& box,
                                 const tk::Variable& enabled, bool on, int seconds) {
            tk().call(box, "set", seconds);
            tk().call("event", "generate", box, "<FocusOut>");
            // A press toggles, so the check button is pressed only when it does not yet stand as
            // wanted; pressing it regardless would turn a correct switch the wrong way.
            if (enabled.get_bool() != on) press(check);
        };
        fade(window().fade_in_check(), window().fade_in_entry(), window().fade_in_enabled_var(),
             options.fade_in_enabled, options.fade_in_duration);
        fade(window().fade_out_check(), window().fade_out_entry(), window().fade_out_enabled_var(),
             options.fade_out_enabled, options.fade_out_duration);
        if (window().reverse_audio_var().get_bool() != options.reverse_audio)
            press(window().reverse_audio_check());
        tk().process_pending_events();
        // Confirms that the whole record arrived, so a later mismatch in a test cannot come from a
        // control that was not set.
        EXPECT_EQ(shown(), options);
    }

    // Adds a minute-long stand-in video as a user does; it is selected.
    ItemView add_video(const std::string& name) { return add_videos({stand_in(name, 60)}).front(); }

    // Adds a video, selected alone, and gives it `options` through the panel. When `overwritten`,
    // converts it over an MP3 of its name already in the output folder, the user agreeing, so that
    // it ends complete with "Existing MP3 overwritten.".
    ItemView queued(const std::string& name, const AudioOptions& options, bool overwritten = false) {
        // Changes of the panel go to all selected videos. Without clearing the selection first,
        // setting up this video would also change the ones queued before it.
        select_only({});
        const ItemView video = add_video(name);
        set_panel(options);
        // The panel was set while the new video was the only one selected, so the video must now
        // hold the same record.
        EXPECT_EQ(video->audio_options, options);
        if (overwritten) convert_over_existing_mp3(video);
        return video;
    }
    void convert_over_existing_mp3(const ItemView& video) {
        // The output folder is chosen once for each launch: the first conversion answers the
        // folder dialog and later ones find the folder already set.
        if (!window().output_directory()) {
            fs::create_directories(output);
            dialogs.answer(output.string());
            press(window().output_folder_button());
        }
        // The older file has to exist before the conversion starts, because it is what brings up
        // the question. For "changing.mp4" it is "changing.mp3".
        write_file(output / (video->file_path.stem().string() + ".mp3"), "an older MP3");
        use_fake_ffmpeg(WRITING_FFMPEG);
        dialogs.answer("yes");
        press(window().convert_button());
        // Pressing Convert only starts the batch, so its end is awaited here with a generous
        // limit.
        ASSERT_TRUE(pump_until([&] { return !window().batch().running(); }, std::chrono::seconds(60)));
        ASSERT_EQ(video->status, ItemStatus::complete) << video->status_detail;
        ASSERT_EQ(video->status_detail, OVERWRITTEN);
        // Drops the boxes of the setup, so that a test counts only those of the action it checks.
        dialogs.clear();
    }
    // Clears the selection boxes of all other videos, then ticks those of `chosen` in their order:
    // the panel shows the options of the last one ticked.
    void select_only(const std::vector<ItemView>& chosen) {
        // Boxes are cleared before any is ticked, since the last tick decides what the panel
        // shows. A chosen video that is already ticked is not clicked again; when the panel must
        // show the last of several, start from select_only({}) or make sure the last one is not
        // yet ticked.
        for (const ItemView& video : window().queue_items()) {
            if (video->selected && std::ranges::find(chosen, video) == chosen.end())
                click(card_widgets(video).selection_box);
        }
        for (const ItemView& video : chosen) {
            if (!video->selected) click(card_widgets(video).selection_box);
        }
    }

    // Lists the windows that are direct children of the main one. with_save_dialog() compares the
    // lists from before and after the press to recognise the new dialog.
    std::vector<std::string> toplevels() {
        std::vector<std::string> found;
        for (const std::string& child : tk().call_list("winfo", "children", ".")) {
            if (tk().call("winfo", "class", child) == "Toplevel") found.push_back(child);
        }
        return found;
    }
    // Returns the first child of the class. When there is none, the failure is recorded and the
    // dialog itself is returned, so that the caller's next Tk call still names an existing window.
    std::string child_of_class(const std::string& dialog, const std::string& widget_class) {
        for (const std::string& child : tk().call_list("winfo", "children", dialog)) {
            if (tk().call("winfo", "class", child) == widget_class) return child;
        }
        ADD_FAILURE() << "no " << widget_class << " in the save dialog";
        return dialog;
    }

    // Presses "Save Preset" and, once a new window of the main window is up, runs `inside` on it. A
    // dialog still open afterwards is closed the way the window manager closes it.
    DialogVisit with_save_dialog(const std::function<void(const std::string&, DialogVisit&)>& inside) {
        // Shared with the timer's callback, which fills it in while press() below is still waiting
        // for the dialog to close.
        auto visit = std::make_shared<DialogVisit>();
        const std::vector<std::string> before = toplevels();
        // The timer has to be set before the press: the modal dialog keeps press() from returning,
        // and only the event loop that runs meanwhile can reach the test's code. Scheduling it
        // afterwards would come too late.
        const tk::TimerId timer = tk().after(10, [&, visit] {
            for (const std::string& window : toplevels()) {
                // Windows that were open before the press are passed over, so only the new dialog
                // is handed to `inside`.
                if (std::ranges::find(before, window) != before.end()) continue;
                visit->dialog = window;
                visit->title = tk().call("wm", "title", window);
                inside(window, *visit);
                // `inside` may have closed the dialog itself by saving. If the window is still
                // there, destroying it lets the waiting press() return.
                if (tk().call("winfo", "exists", window) == "1") tk().call("destroy", window);
                return;
            }
        });
        press(window().save_preset_button());
        // The callback refers to local variables and to `inside`, so it must not be left waiting
        // after this function returns. Cancelling matters when the press opened no dialog.
        tk().cancel(timer);
        EXPECT_FALSE(visit->dialog.empty()) << "no dialog was open";
        EXPECT_EQ(visit->title, "Save Preset");
        return *visit;
    }

    // Types each attempt into the dialog's entry and submits it, until the dialog closes.
    DialogVisit save_as(const std::vector<Attempt>& attempts) {
        // Runs while the dialog is open. Each attempt replaces the whole text of the entry, so
        // nothing from a refused attempt is left in front of the next one.
        return with_save_dialog([&](const std::string& dialog, DialogVisit& visit) {
            const std::string entry = child_of_class(dialog, "TEntry");
            for (const Attempt& attempt : attempts) {
                tk().call(entry, "delete", 0, "end");
                tk().call(entry, "insert", 0, attempt.typed);
                if (attempt.submit == Submit::save_button) {
                    tk().call(child_of_class(dialog, "TButton"), "invoke");
                } else {
                    // Tk delivers generated key events properly only to a window that has the
                    // focus, so the entry must have it before the Return key is sent.
                    EXPECT_TRUE(focus_on(entry));
                    tk().call("event", "generate", entry, "<Return>");
                }
                // A refused name leaves the dialog open and an accepted one closes it, after which
                // its entry no longer exists and no further attempt can be typed. Typing "" and
                // then "Fixed" therefore gives true, false.
                const bool open = tk().call("winfo", "exists", dialog) == "1";
                visit.open_after_attempt.push_back(open);
                if (!open) break;
            }
        });
    }

    TempFolder settings;

private:
    // Kept for the whole test, so each launch() starts the application with the same paths and
    // tools.
    TrelvaneSetup setup_;
};

// The file holds seven presets but the list shows five of them after "Default". The panel starts
// on the defaults, where there is nothing to delete.
TEST_F(PresetSelectionTest, ListsDefaultThenUserNamesByCodePointLeavingOutNamesLikeDefault) {
    EXPECT_THAT(listed(), ElementsAreArray(SEEDED_LIST));
    EXPECT_EQ(selector(), "Default");
    EXPECT_EQ(shown(), DEFAULT_AUDIO_OPTIONS);
    EXPECT_EQ(delete_state(), "disabled");
}

// Each row does what a user does and reads the selector and the Delete button afterwards. Every
// row starts on a fresh window; a running batch converts a stand-in video with an FFmpeg that waits.
TEST_F(PresetSelectionTest, SelectorAndDeleteButtonAfterEachOperation) {
    using Step = std::function<void()>;
    // The name is captured by value, because the step runs later from the table, when the
    // parameter of this lambda is gone.
    const auto chosen = [this](std::string name) { return [this, name] { choose_preset(name); }; };
    // The selector shows a preset that another program has since removed from the preset file:
    // the window learns of it at the next choice, save or delete.
    const auto removed_after_choice = [this](std::string name) {
        return [this, name] {
            choose_preset(name);
            // The window is not told about the rewrite. The check that follows makes sure that the
            // selector still shows the old name when the operation begins.
            write_presets(seeded_without(name));
            ASSERT_EQ(selector(), name);
        };
    };
    // A preset chosen after another program has removed it from the preset file: a box says so.
    const auto chosen_after_removal = [this](std::string name) {
        return [this, name] {
            // Here the removal comes before the choice, so it is the choice itself that finds the
            // preset missing.
            write_presets(seeded_without(name));
            dialogs.clear();
            choose_preset(name);
            ASSERT_EQ(dialogs.calls().size(), 1U);
            EXPECT_EQ(dialogs.calls().front().title(), "Preset Error");
        };
    };
    // A control moved away from every preset empties the selector.
    const Step emptied = [this] {
        choose_preset("Banana");
        // Banana has volume 150 and no seeded preset has its other values with 90, so nothing
        // matches any more.
        slide_volume(90);
        ASSERT_EQ(selector(), "");
    };
    // The panel's controls set one after another to a record, from what `shown` left.
    const auto panel = [this](AudioOptions options) { return [this, options] { set_panel(options); }; };
    // A batch needs a video to convert, and the video is added first so that the step's changes
    // reach it as well.
    const auto with_video = [this](Step step) {
        return [this, step] {
            add_video("video.mp4");
            step();
        };
    };
    // The step is done before the batch is held, so the selector already shows its text when the
    // batch starts. The row's operation then ends that batch.
    const auto during_batch = [this, with_video](Step step) {
        return [this, prepare = with_video(step)] {
            prepare();
            hold_batch();
        };
    };
    // The name the selector shows, picked again in its list.
    const Step load = [this] { choose_preset(selector()); };
    const Step reset = [this] { press(window().reset_options_button()); };
    const Step batch_start = [this] { hold_batch(); };
    const Step batch_end = [this] { finish_held_batch(); };

    struct Row {
        std::string label;
        Step prepare;
        Step operation;
        std::string text;
        std::string state;
    };
    // In these rows the Delete button is enabled just when the selector names a user preset and no
    // batch is running. That holds even for a preset another program has removed, because the
    // window has not read the file since.
    const std::vector<Row> rows{
        {"panel set to a user preset's record", emptied, panel(BANANA), "Banana", "normal"},
        {"panel set to the defaults held by a user preset", chosen("Banana"), panel(DEFAULT_AUDIO_OPTIONS),
         "Default", "disabled"},
        {"panel set to a record held only by names like Default", chosen("Zebra"), panel(HIDDEN), "",
         "disabled"},
        {"panel set to a record no preset holds", chosen("Banana"), panel(OTHER), "", "disabled"},
        {"load of a user preset", chosen("Zebra"), chosen("Banana"), "Banana", "normal"},
        {"load of the preset shown", chosen("Banana"), load, "Banana", "normal"},
        {"load of Default", chosen("Default"), load, "Default", "disabled"},
        {"load of a preset no longer in the file, the panel on another", chosen("Zebra"),
         chosen_after_removal("Banana"), "Zebra", "normal"},
        {"load of a preset no longer in the file, the panel on none", panel(OTHER),
         chosen_after_removal("Banana"), "", "disabled"},
        {"Reset All Options", chosen("Banana"), reset, "Default", "disabled"},
        {"start of a batch", with_video(chosen("Banana")), batch_start, "Banana", "disabled"},
        {"start of a batch on a panel matched to a preset", with_video([&] {
             // Reaches Banana by moving the controls and not by picking the name, so the
             // selector's text comes from matching the record.
             emptied();
             set_panel(BANANA);
         }),
         batch_start, "Banana", "disabled"},
        {"end of a batch on a user preset", during_batch(chosen("Banana")), batch_end, "Banana", "normal"},
        {"end of a batch on a preset no longer in the file", during_batch(removed_after_choice("Banana")),
         batch_end, "Banana", "normal"},
        {"end of a batch on Default", during_batch(chosen("Default")), batch_end, "Default", "disabled"},
        {"end of a batch on an empty text", during_batch(emptied), batch_end, "", "disabled"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_NO_FATAL_FAILURE(launch(SEEDED));
        // Clears what an earlier row may have converted, so that no overwrite question comes up
        // when this row starts its batch.
        fs::remove_all(output);
        ASSERT_NO_FATAL_FAILURE(row.prepare());
        row.operation();
        EXPECT_EQ(selector(), row.text);
        EXPECT_EQ(delete_state(), row.state);
        // The rows that only start a batch leave it held; it must end before the next row launches
        // a new application.
        if (window().batch().running()) finish_held_batch();
    }
}

TEST_F(PresetSelectionTest, ChangingAControlAwayFromThePresetEmptiesTheSelectorAndBackShowsItAgain) {
    using Change = std::function<void()>;
    // These small factories wrap the fixture's helpers, so that each row can hold its two changes
    // as values and run them later.
    const auto choose = [this](std::string combobox, std::string label) {
        return [this, combobox, label] { pick(combobox, label); };
    };
    const auto click = [this](std::string check) { return [this, check] { press(check); }; };
    const auto type = [this](std::string entry, std::string text) {
        return [this, entry, text] { type_into(entry, text); };
    };
    const auto slide = [this](int volume) { return [this, volume] { slide_volume(volume); }; };
    struct Row {
        std::string label;
        Change away;
        Change back;
    };
    // Each row moves one control off Banana's value and then back to it: 320 kbps, 48 kHz, volume
    // 150, fades of 5 and 7 seconds. A check button returns with a second press. The widget paths
    // are read once here, which works because this test does not relaunch between rows.
    const std::vector<Row> rows{
        {"bitrate", choose(window().bitrate_combo(), "128 kbps"),
         choose(window().bitrate_combo(), "320 kbps")},
        {"sample rate", choose(window().sample_rate_combo(), "Auto"),
         choose(window().sample_rate_combo(), "48 kHz")},
        {"volume", slide(90), slide(150)},
        {"fade in", click(window().fade_in_check()), click(window().fade_in_check())},
        {"fade in duration", type(window().fade_in_entry(), "9"), type(window().fade_in_entry(), "5")},
        {"fade out", click(window().fade_out_check()), click(window().fade_out_check())},
        {"fade out duration", type(window().fade_out_entry(), "3"), type(window().fade_out_entry(), "7")},
        {"reverse audio", click(window().reverse_audio_check()), click(window().reverse_audio_check())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        choose_preset("Banana");
        ASSERT_EQ(shown(), BANANA);
        row.away();
        // Guards the test itself: if the change did not alter the record, the empty selector would
        // prove nothing.
        EXPECT_NE(shown(), BANANA);
        EXPECT_EQ(selector(), "");
        EXPECT_EQ(delete_state(), "disabled");
        row.back();
        EXPECT_EQ(shown(), BANANA);
        EXPECT_EQ(selector(), "Banana");
        EXPECT_EQ(delete_state(), "normal");
    }
}

TEST_F(PresetSelectionTest, OfTwoPresetsWithOneRecordTheShownOneStaysThenTheFirstInListOrder) {
    // The file holds "Twin B" before "Twin A" while the list sorts them the other way, so the test
    // can tell the list order from the file order.
    ASSERT_NO_FATAL_FAILURE(launch({{"Twin B", BANANA}, {"Twin A", BANANA}, {"Zebra", ZEBRA}}));
    choose_preset("Twin B");
    EXPECT_EQ(selector(), "Twin B");
    pick(window().bitrate_combo(), "320 kbps");  // the same bitrate again: the record stays
    EXPECT_EQ(selector(), "Twin B");
    EXPECT_EQ(delete_state(), "normal");
    pick(window().bitrate_combo(), "128 kbps");
    EXPECT_EQ(selector(), "");
    // The selector was empty just before, so there is no shown preset to stay on. Both twins
    // match, and the first in list order, "Twin A", is taken instead of the "Twin B" chosen
    // earlier.
    pick(window().bitrate_combo(), "320 kbps");
    EXPECT_EQ(selector(), "Twin A");
    EXPECT_EQ(delete_state(), "normal");
}

// The Delete button depends on how the defaults were reached. After "Plain" is picked it is
// enabled although the selector reads "Default"; after the bitrate is moved to 320 and back to 192
// by hand, the same text comes with a disabled button.
TEST_F(PresetSelectionTest, APresetHoldingTheDefaultsIsShownAsDefault) {
    choose_preset("Plain");
    EXPECT_EQ(shown(), DEFAULT_AUDIO_OPTIONS);
    EXPECT_EQ(selector(), "Default");
    EXPECT_EQ(delete_state(), "normal");
    pick(window().bitrate_combo(), "320 kbps");
    EXPECT_EQ(selector(), "");
    pick(window().bitrate_combo(), "192 kbps");
    EXPECT_EQ(selector(), "Default");
    EXPECT_EQ(delete_state(), "disabled");
}

TEST_F(PresetSelectionTest, ChoosingAPresetShowsItAndGivesItToTheSelectedVideos) {
    struct Row {
        std::string label;
        std::string before;
        std::string choice;
        bool removed_from_file;
        std::string text;
        // Used twice: as the options that the "keeping" video gets beforehand, and as the record
        // expected in the panel when the choice is applied.
        AudioOptions panel;
        std::string state;
        bool applied;
    };
    const std::vector<Row> rows{
        {"a user preset", "Zebra", "Banana", false, "Banana", BANANA, "normal", true},
        {"Default", "Banana", "Default", false, "Default", DEFAULT_AUDIO_OPTIONS, "disabled", true},
        // The selector shows what the panel holds among the presets the file holds now: none.
        {"a preset removed from the file meanwhile", "Zebra", "Banana", true, "", ZEBRA, "disabled", false},
    };
    const ItemStatus complete = ItemStatus::complete;
    const ItemStatus ready = ItemStatus::ready;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_NO_FATAL_FAILURE(launch(SEEDED));
        // Four videos cover the cases: a finished one whose options will change, a finished one
        // that already holds the chosen record, a finished one left unticked and one still
        // waiting. Each is queued alone, so setting one up does not disturb the others.
        const ItemView changing = queued("changing.mp4", OTHER, /*overwritten=*/true);
        const ItemView keeping = queued("keeping.mp4", row.panel, /*overwritten=*/true);
        const ItemView unselected = queued("unselected.mp4", OTHER, /*overwritten=*/true);
        const ItemView waiting = queued("waiting.mp4", OTHER);
        // Nothing is selected while the starting preset is chosen, so that choice does not
        // overwrite the options the videos were just given.
        select_only({});
        choose_preset(row.before);
        // Ticked last, a video with other options than the chosen preset's is what the panel shows.
        select_only({keeping, changing, waiting});
        // Ticking videos changes the panel but not the selector: the panel now shows OTHER while
        // the selector still has the earlier name.
        ASSERT_EQ(selector(), row.before);
        ASSERT_EQ(shown(), OTHER);
        // The file changes only after the window has its list, so the window still offers the
        // preset that is gone.
        if (row.removed_from_file) write_presets(seeded_without(row.choice));
        dialogs.clear();

        choose_preset(row.choice);

        if (row.removed_from_file) {
            ASSERT_EQ(dialogs.calls().size(), 1U);
            EXPECT_EQ(dialogs.calls().front().title(), "Preset Error");
            EXPECT_EQ(dialogs.calls().front().message(),
                      "The preset \"Banana\" is no longer in the preset file " + preset_path().string() +
                          ". The list now shows the presets the file holds.");
            EXPECT_THAT(listed(), ElementsAre("Default", "Plain", "Zebra", "apple", "\u00C9clair"));
        } else {
            EXPECT_THAT(dialogs.calls(), IsEmpty());
        }
        EXPECT_EQ(selector(), row.text);
        // A preset no longer in the file leaves the panel as it was.
        EXPECT_EQ(shown(), row.applied ? row.panel : OTHER);
        EXPECT_EQ(delete_state(), row.state);
        if (row.applied) {
            EXPECT_EQ(state_of(waiting), (ItemState{row.panel, ready, ""}));
            // New options make a finished video ready again and clear its detail text.
            EXPECT_EQ(state_of(changing), (ItemState{row.panel, ready, ""}));
            // This video already held the chosen record, so it remains complete, but it loses the
            // detail text about the overwritten file.
            EXPECT_EQ(state_of(keeping), (ItemState{row.panel, complete, ""}));
        } else {
            EXPECT_EQ(state_of(waiting), (ItemState{OTHER, ready, ""}));
            // When the preset was missing, even the detail texts stay, which shows that the
            // selected videos were not touched at all.
            EXPECT_EQ(state_of(changing), (ItemState{OTHER, complete, OVERWRITTEN}));
            EXPECT_EQ(state_of(keeping), (ItemState{row.panel, complete, OVERWRITTEN}));
        }
        EXPECT_EQ(state_of(unselected), (ItemState{OTHER, complete, OVERWRITTEN}));
    }
}

// A choice reads the preset file on a thread, and its result waits for the event loop: until
// then the panel is busy, its pointer a watch, and the keys typed go to no control of it.
TEST_F(PresetSelectionTest, WhileThePresetFileIsReadThePanelIsBusyAndTakesNoKeys) {
    const std::string panel = window().advanced_frame();
    // The focus is put into a box of the panel on purpose, so that a key that got through would
    // show up in its text.
    ASSERT_TRUE(focus_on(window().fade_in_entry()));
    // pick() is not used here, because it waits for the file; the checks below have to run while
    // the read is still pending.
    tk().call(window().preset_combo(), "set", "Banana");
    tk().call("event", "generate", window().preset_combo(), "<<ComboboxSelected>>");

    EXPECT_TRUE(window().presets_busy());
    EXPECT_EQ(tk().call("tk", "busy", "status", panel), "1");
    EXPECT_EQ(tk().call("tk", "busy", "cget", panel, "-cursor"), "watch");
    const std::string focus = tk().call("focus");
    // The focus may be neither the panel nor anything inside it. The added dot keeps a neighbour
    // whose path merely begins with the same letters from counting as a child.
    EXPECT_FALSE(focus == panel || focus.starts_with(panel + ".")) << focus;
    tk().call("event", "generate", focus, "<KeyPress>", "-keysym", "7");
    tk().call("event", "generate", focus, "<KeyRelease>", "-keysym", "7");
    // The box still holds the default of 2 seconds; if the key had reached it, the 7 would be in
    // its text.
    EXPECT_EQ(window().fade_in_duration_var().get(), "2");

    wait_for_presets();
    EXPECT_EQ(tk().call("tk", "busy", "status", panel), "0");
    EXPECT_EQ(tk().call("focus"), window().fade_in_entry()) << "the focus is back where it was";
    EXPECT_EQ(shown(), BANANA);
    EXPECT_EQ(selector(), "Banana");
}

TEST_F(PresetSelectionTest, ChoosingAPresetWithNoVideoSelectedChangesOnlyThePanelAndTheSelector) {
    const ItemView done = queued("done.mp4", OTHER, /*overwritten=*/true);
    const ItemView waiting = queued("waiting.mp4", OTHER);
    // Unticks the waiting video, which queued() left selected. The choice below must then leave
    // both videos' options and the finished one's detail alone.
    select_only({});
    choose_preset("Banana");
    EXPECT_EQ(shown(), BANANA);
    EXPECT_EQ(selector(), "Banana");
    EXPECT_EQ(delete_state(), "normal");
    EXPECT_EQ(state_of(waiting), (ItemState{OTHER, ItemStatus::ready, ""}));
    EXPECT_EQ(state_of(done), (ItemState{OTHER, ItemStatus::complete, OVERWRITTEN}));
}

TEST_F(PresetSelectionTest, SaveDialogAsksForTheNameOverTheMainWindow) {
    // Everything is collected while the dialog is open and checked after it has closed, when its
    // widgets can no longer be asked.
    struct Seen {
        std::string transient;
        std::vector<std::string> classes;
        std::string label_text;
        std::map<std::string, std::string> label_pack;
        std::string entry_width;
        std::string entry_text;
        std::map<std::string, std::string> entry_pack;
        std::string button_text;
        std::map<std::string, std::string> button_pack;
        std::string focus;
        std::string grab;
    } seen;
    std::vector<std::string> slaves;
    const DialogVisit visit = with_save_dialog([&](const std::string& dialog, DialogVisit&) {
        seen.transient = tk().call("wm", "transient", dialog);
        slaves = pack_slaves(dialog);
        for (const std::string& slave : slaves) seen.classes.push_back(tk().call("winfo", "class", slave));
        // The lines below index the three expected children. With another number they would read
        // past the end, so the function stops here and the check of the classes afterwards reports
        // what was found.
        if (slaves.size() != 3) return;
        seen.label_text = cget(slaves[0], "-text");
        seen.label_pack = pack_info(slaves[0]);
        seen.entry_width = cget(slaves[1], "-width");
        seen.entry_text = tk().call(slaves[1], "get");
        seen.entry_pack = pack_info(slaves[1]);
        seen.button_text = cget(slaves[2], "-text");
        seen.button_pack = pack_info(slaves[2]);
        // Tk gives the entry the focus once it is shown, which may be after this timer fired.
        pump_until([&] { return tk().call("focus", "-lastfor", dialog) == slaves[1]; });
        seen.focus = tk().call("focus", "-lastfor", dialog);
        seen.grab = tk().call("grab", "current");
    });
    EXPECT_EQ(seen.transient, ".");
    ASSERT_THAT(seen.classes, ElementsAre("TLabel", "TEntry", "TButton"));
    EXPECT_EQ(seen.label_text, "Preset name:");
    EXPECT_EQ(seen.label_pack["-padx"], "14");
    EXPECT_EQ(seen.label_pack["-pady"], "14 6");
    EXPECT_EQ(seen.entry_width, "34");
    EXPECT_EQ(seen.entry_text, "");
    EXPECT_EQ(seen.entry_pack["-padx"], "14");
    EXPECT_EQ(seen.entry_pack["-pady"], "0 10");
    EXPECT_EQ(seen.button_text, "Save");
    EXPECT_EQ(seen.button_pack["-padx"], "0");
    EXPECT_EQ(seen.button_pack["-pady"], "0 14");
    // The index is valid here because the ASSERT on the classes has already made sure that there
    // are three children.
    EXPECT_EQ(seen.focus, slaves[1]);
    EXPECT_EQ(seen.grab, visit.dialog);
    EXPECT_THAT(dialogs.calls(), IsEmpty());
}

const std::string INVALID_TITLE = "Invalid Preset Name";
const std::string INVALID_TEXT = "Please provide a preset name.";
const std::string RESERVED_TITLE = "Reserved Preset Name";
const std::string RESERVED_TEXT =
    "\"Default\" is the built-in preset name.\n\nPlease choose a different preset name.";

TEST_F(PresetSelectionTest, SaveDialogRefusesAnEmptyOrReservedNameAndStaysOpen) {
    struct Row {
        std::string typed;
        Submit submit;
        std::string title;
        std::string message;
    };
    // The rows show that spaces around a name do not count and that the reserved name is
    // recognised in any case: "   " is refused as empty and "  Default  " as reserved.
    const std::vector<Row> rows{
        {"", Submit::save_button, INVALID_TITLE, INVALID_TEXT},
        {"   ", Submit::return_key, INVALID_TITLE, INVALID_TEXT},
        {"default", Submit::save_button, RESERVED_TITLE, RESERVED_TEXT},
        {"DEFAULT", Submit::return_key, RESERVED_TITLE, RESERVED_TEXT},
        {"  Default  ", Submit::save_button, RESERVED_TITLE, RESERVED_TEXT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("\"" + row.typed + "\"");
        ASSERT_NO_FATAL_FAILURE(launch(SEEDED));
        // No preset holds this record, so after the second attempt the selector can show only the
        // name just saved.
        set_panel(OTHER);

        // The second attempt is typed into the same dialog, which shows that a refusal leaves it
        // usable and not merely visible.
        const DialogVisit visit =
            save_as({Attempt{row.typed, row.submit}, Attempt{"Fixed", Submit::save_button}});

        EXPECT_THAT(visit.open_after_attempt, ElementsAre(true, false));
        ASSERT_EQ(dialogs.calls().size(), 1U);
        const fixtures::DialogCall& warning = dialogs.calls().front();
        EXPECT_EQ(warning.title(), row.title);
        EXPECT_EQ(warning.message(), row.message);
        EXPECT_EQ(warning.icon(), "warning");
        // The warning belongs to the save dialog and not to the main window, unlike the boxes for
        // a file that cannot be read or written.
        EXPECT_EQ(warning.parent(), visit.dialog);
        EXPECT_THAT(entries_of(stored()), ElementsAreArray(seeded_and("Fixed", OTHER)));
        EXPECT_EQ(selector(), "Fixed");
    }
}

TEST_F(PresetSelectionTest, SavingStoresThePanelUnderTheCleanedNameAndLoadsIt) {
    const AudioOptions soft{224, std::nullopt, 100, false, 6, true, 8, false};
    // The panel is set to a fade-in of 6 seconds and the box is then emptied. What gets stored is
    // 2, not 6, with the fade itself off.
    AudioOptions soft_stored = soft;
    soft_stored.fade_in_duration = 2;
    struct Row {
        std::string label;
        AudioOptions panel;
        bool fade_in_box_emptied;
        Attempt attempt;
        AudioOptions record;
        Entries file;
        Names list;
        std::string text;
    };
    // Each row names the expected file order and list order separately. "banana" is a new preset
    // beside "Banana": it goes last in the file but between "apple" and the accented name in the
    // list. A copy of the defaults is stored too, yet the selector shows "Default" for it.
    const std::vector<Row> rows{
        {"spaces around the name",
         OTHER,
         false,
         {"  My Mix  ", Submit::save_button},
         OTHER,
         seeded_and("My Mix", OTHER),
         {"Default", "Banana", "My Mix", "Plain", "Zebra", "apple", "\u00C9clair"},
         "My Mix"},
        {"the name of a preset",
         OTHER,
         false,
         {"Zebra", Submit::return_key},
         OTHER,
         seeded_but("Zebra", OTHER),
         SEEDED_LIST,
         "Zebra"},
        {"a name differing from a preset's in case",
         OTHER,
         false,
         {"banana", Submit::save_button},
         OTHER,
         seeded_and("banana", OTHER),
         {"Default", "Banana", "Plain", "Zebra", "apple", "banana", "\u00C9clair"},
         "banana"},
        {"an empty fade box",
         soft,
         true,
         {"Soft", Submit::save_button},
         soft_stored,
         seeded_and("Soft", soft_stored),
         {"Default", "Banana", "Plain", "Soft", "Zebra", "apple", "\u00C9clair"},
         "Soft"},
        {"the defaults",
         DEFAULT_AUDIO_OPTIONS,
         false,
         {"Plain Copy", Submit::return_key},
         DEFAULT_AUDIO_OPTIONS,
         seeded_and("Plain Copy", DEFAULT_AUDIO_OPTIONS),
         {"Default", "Banana", "Plain", "Plain Copy", "Zebra", "apple", "\u00C9clair"},
         "Default"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_NO_FATAL_FAILURE(launch(SEEDED));
        // The video stays selected with a record of its own, so the panel changes and the saved
        // record are expected to reach it.
        const ItemView video = queued("video.mp4", HIDDEN);
        set_panel(row.panel);
        if (row.fade_in_box_emptied) type_into(window().fade_in_entry(), "");

        const DialogVisit visit = save_as({row.attempt});

        EXPECT_THAT(visit.open_after_attempt, ElementsAre(false));
        EXPECT_THAT(dialogs.calls(), IsEmpty());
        EXPECT_THAT(entries_of(stored()), ElementsAreArray(row.file));
        EXPECT_THAT(listed(), ElementsAreArray(row.list));
        EXPECT_EQ(selector(), row.text);
        EXPECT_EQ(delete_state(), "normal");
        // Compares with the stored record and not with what was typed, so an emptied fade box must
        // be filled with its 2 seconds again once the preset is loaded.
        EXPECT_EQ(shown(), row.record);
        EXPECT_EQ(video->audio_options, row.record);
    }
}

TEST_F(PresetSelectionTest, ClosingTheSaveDialogSavesNothing) {
    const ItemView video = add_video("video.mp4");
    choose_preset("Banana");
    // The video keeps Banana's record while the panel shows another.
    click(card_widgets(video).selection_box);
    set_panel(OTHER);
    const std::string before = read_bytes(preset_path());

    // A name is typed but not submitted; with_save_dialog() then destroys the window that is still
    // open.
    const DialogVisit visit = with_save_dialog([&](const std::string& dialog, DialogVisit&) {
        tk().call(child_of_class(dialog, "TEntry"), "insert", 0, "Unsaved");
    });

    EXPECT_FALSE(visit.dialog.empty());
    EXPECT_EQ(read_bytes(preset_path()), before);
    EXPECT_THAT(listed(), ElementsAreArray(SEEDED_LIST));
    EXPECT_EQ(selector(), "");
    EXPECT_EQ(shown(), OTHER);
    EXPECT_EQ(video->audio_options, BANANA);
    EXPECT_THAT(dialogs.calls(), IsEmpty());
}

// The disk takes no more bytes, as a full one: the file size limit of the test's process stops the
// write of the new file, and the message names the folder it was written into.
TEST_F(PresetSelectionTest, AFailedWriteShowsTheSystemsTextAndChangesNothing) {
    // Taken from the system's error table, so the expected message follows the wording of the
    // platform the test runs on.
    const std::string system_text = std::make_error_code(std::errc::file_too_large).message();
    struct Row {
        std::string label;
        std::function<void()> act;
        std::size_t dialogs_shown;
        std::string message;
    };
    // A failed save shows just the error, while a failed delete shows two boxes: the question,
    // which needs its "yes" queued, and then the error.
    const std::vector<Row> rows{
        {"save",
         [this] {
             save_as({{"My Mix", Submit::save_button}});
         },
         1, "The preset could not be saved."},
        {"delete",
         [this] {
             dialogs.answer("yes");
             press(window().delete_preset_button());
         },
         2, "The preset could not be deleted."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_NO_FATAL_FAILURE(launch(SEEDED));
        const ItemView video = add_video("video.mp4");
        choose_preset("Banana");
        const std::string before = read_bytes(preset_path());
        dialogs.clear();

        {
            // The limit holds for the whole process, including anything the test itself writes to
            // a file, so it covers only the action and ends before the checks can report.
            const FullDisk full;
            row.act();
        }

        ASSERT_EQ(dialogs.calls().size(), row.dialogs_shown);
        const fixtures::DialogCall& error = dialogs.calls().back();
        EXPECT_EQ(error.title(), "Preset Error");
        EXPECT_EQ(error.message(), row.message + "\n\nCannot write into " + settings.path().string() + ": " +
                                       system_text + ".");
        EXPECT_EQ(error.icon(), "error");
        EXPECT_EQ(error.parent(), ".");
        EXPECT_EQ(selector(), "Banana");
        EXPECT_THAT(listed(), ElementsAreArray(SEEDED_LIST));
        EXPECT_EQ(shown(), BANANA);
        EXPECT_EQ(delete_state(), "normal");
        EXPECT_EQ(video->audio_options, BANANA);
        // Lists everything in the settings folder to show that the failed write left no partial or
        // temporary file beside the old one.
        Names left;
        for (const auto& entry : fs::recursive_directory_iterator(settings.path())) {
            left.push_back(fs::relative(entry.path(), settings.path()).string());
        }
        std::ranges::sort(left);
        EXPECT_THAT(left, ElementsAre("presets.json"));
        EXPECT_EQ(read_bytes(preset_path()), before);
    }
}

// A box the window showed: its title, its kind ("yesno", or the icon of a plain box) and its text.
struct Box {
    std::string title;
    std::string kind;
    std::string message;
    bool operator==(const Box&) const = default;
};

void PrintTo(const Box& box, std::ostream* out) {
    *out << box.title << " (" << box.kind << "): \"" << box.message << "\"";
}

// Another program changes the preset file while the window is open: it cuts the file short, makes
// it invalid JSON or puts a folder in its place. Then the user chooses a preset, deletes one or
// saves one. What the user saved is never lost without a word: the file stays as it was unless the
// user agrees to replace it, and then its bytes are kept beside it.
TEST_F(PresetSelectionTest, APresetFileChangedByAnotherProgramIsToldAndKept) {
    const std::string seeded = read_bytes(preset_path());
    const std::string path = preset_path().string();
    // Cuts just before the second preset, so the text ends after a complete first entry and its
    // comma, with the outer object still open.
    const std::string truncated = seeded.substr(0, seeded.find("\"apple\""));
    std::string invalid = seeded;
    invalid.erase(invalid.find("},") + 1, 1);  // the comma after the first preset
    ASSERT_NE(invalid, seeded);
    const auto replaced_by = [this](std::string bytes) {
        return [this, bytes] { write_file(preset_path(), bytes); };
    };
    const auto replaced_by_folder = [this] {
        fs::remove(preset_path());
        fs::create_directories(preset_path());
        // A file inside the folder makes it possible to check afterwards that the window neither
        // emptied nor replaced the folder.
        write_file(preset_path() / "kept.txt", "kept");
    };
    const auto unreadable = [&](const std::string& problem) {
        return Box{
            "Preset Error", "error",
            "The preset file " + path + " could not be read: " + problem + ".\n\nNo preset was changed."};
    };
    const auto replace_question = [&](const std::string& problem) {
        return Box{"Save Preset", "yesno",
                   "The preset file " + path + " could not be read: " + problem +
                       ".\n\nIt will be kept as presets.damaged-<date>-<time>.json with its bytes, and a new "
                       "preset file will be written. Continue?"};
    };
    // A folder has a message of its own and, unlike a damaged file, brings no offer to replace it
    // when saving.
    const Box folder{
        "Preset Error", "error",
        "A folder is where the preset file should be:\n\n" + path + "\n\nNo preset was changed."};
    const Box delete_question{"Delete Preset", "yesno", "Delete preset \"Banana\"?"};
    // What stands for the kept copy's path in the box after a save, its name checked apart.
    const std::string KEPT = "<kept>";
    const Box kept{"Save Preset", "info", "The unreadable preset file was kept as " + KEPT + "."};

    const auto choose = [this] { choose_preset("Zebra"); };
    const auto delete_banana = [this] { press(window().delete_preset_button()); };
    const auto save_my_mix = [this] { save_as({{"My Mix", Submit::save_button}}); };

    struct Row {
        std::string label;
        std::function<void()> change;
        std::function<void()> act;
        std::vector<std::string> answers;
        std::vector<Box> boxes;
        bool replaced;  // the damaged file was kept and a new one written
    };
    std::vector<Row> rows;
    // Each kind of damage gives four rows: a choice, a delete, a refused save and an agreed save.
    // With the three folder rows below that makes eleven.
    const std::vector<std::tuple<std::string, std::string, std::string>> damaged{
        {"cut short", truncated, "it breaks off before its end"},
        {"invalid JSON", invalid, "it is not valid JSON"},
    };
    for (const auto& [label, bytes, problem] : damaged) {
        rows.push_back(
            {label + ", a preset chosen", replaced_by(bytes), choose, {}, {unreadable(problem)}, false});
        rows.push_back({label + ", a preset deleted",
                        replaced_by(bytes),
                        delete_banana,
                        {"yes"},
                        {delete_question, unreadable(problem)},
                        false});
        rows.push_back({label + ", a save refused",
                        replaced_by(bytes),
                        save_my_mix,
                        {"no"},
                        {replace_question(problem)},
                        false});
        rows.push_back({label + ", a save agreed",
                        replaced_by(bytes),
                        save_my_mix,
                        {"yes"},
                        {replace_question(problem), kept},
                        true});
    }
    rows.push_back({"folder, a preset chosen", replaced_by_folder, choose, {}, {folder}, false});
    rows.push_back({"folder, a preset deleted",
                    replaced_by_folder,
                    delete_banana,
                    {"yes"},
                    {delete_question, folder},
                    false});
    rows.push_back({"folder, a preset saved", replaced_by_folder, save_my_mix, {}, {folder}, false});

    // The time in the name cannot be known beforehand, so only its shape is checked: eight digits,
    // a hyphen and six digits. The dots are escaped to match only dots.
    const std::regex kept_name(R"(presets\.damaged-\d{8}-\d{6}\.json)");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row starts in an empty settings folder: no copy that an earlier row kept.
        for (const auto& entry : fs::directory_iterator(settings.path())) fs::remove_all(entry.path());
        ASSERT_NO_FATAL_FAILURE(launch(SEEDED));
        const ItemView video = add_video("video.mp4");
        choose_preset("Banana");
        ASSERT_EQ(video->audio_options, BANANA);
        row.change();
        // Taken after the damage and before the action, so that the list of names describes the
        // state the window must leave unchanged.
        Names before;
        for (const auto& entry : fs::recursive_directory_iterator(settings.path()))
            before.push_back(fs::relative(entry.path(), settings.path()).string());
        // A folder has no bytes to read; the empty string then stays unused, because the later
        // comparisons read a regular file or the file inside the folder.
        const std::string damaged_bytes = fs::is_regular_file(preset_path()) ? read_bytes(preset_path()) : "";
        dialogs.clear();
        for (const std::string& answer : row.answers) dialogs.answer(answer);

        row.act();

        Names left;
        std::optional<fs::path> copy;
        for (const auto& entry : fs::recursive_directory_iterator(settings.path())) {
            left.push_back(fs::relative(entry.path(), settings.path()).string());
            if (entry.path().filename().string().starts_with("presets.damaged-")) copy = entry.path();
        }
        std::vector<Box> boxes;
        for (const fixtures::DialogCall& call : dialogs.calls()) {
            std::string message = call.message();
            // The path of the copy contains the time, so it is replaced by the placeholder before
            // comparing. Only a message that ends with exactly this copy's path and a full stop is
            // changed, so a wrong path in the box still fails the comparison.
            if (copy && message.ends_with(copy->string() + "."))
                message.replace(message.rfind(copy->string()), copy->string().size(), KEPT);
            // Reduces the recorded call to the three compared fields: a question counts by its
            // type and a plain box by its icon.
            boxes.push_back({call.title(), call.type() == "yesno" ? "yesno" : call.icon(), message});
            EXPECT_EQ(call.parent(), ".");
        }
        EXPECT_THAT(boxes, ElementsAreArray(row.boxes));
        // The panel and the video keep what they had; the list shows what the file now holds.
        EXPECT_EQ(shown(), BANANA);
        EXPECT_EQ(video->audio_options, BANANA);
        if (row.replaced) {
            ASSERT_TRUE(copy.has_value()) << "no copy of the damaged file";
            EXPECT_TRUE(std::regex_match(copy->filename().string(), kept_name)) << *copy;
            EXPECT_EQ(copy->parent_path(), settings.path());
            EXPECT_EQ(read_bytes(*copy), damaged_bytes);
            // The new file holds only the preset just saved, with the panel's record; the seeded
            // ones live on in the kept copy.
            EXPECT_THAT(entries_of(stored()), ElementsAre(std::pair{std::string("My Mix"), BANANA}));
            EXPECT_THAT(listed(), ElementsAre("Default", "My Mix"));
            EXPECT_EQ(selector(), "My Mix");
            EXPECT_EQ(delete_state(), "normal");
        } else {
            EXPECT_FALSE(copy.has_value());
            std::ranges::sort(before);
            std::ranges::sort(left);
            // Both lists are sorted first, because directory iteration has no fixed order. Equal
            // names show that nothing was added or removed, and the byte checks below that nothing
            // was rewritten.
            EXPECT_EQ(left, before);
            if (fs::is_regular_file(preset_path())) {
                EXPECT_EQ(read_bytes(preset_path()), damaged_bytes);
            } else {
                EXPECT_EQ(read_bytes(preset_path() / "kept.txt"), "kept");
            }
            // Once the file could not be read, the window offers no user presets. The selector is
            // empty although the panel still shows Banana's record, because no listed preset holds
            // it any more.
            EXPECT_THAT(listed(), ElementsAre("Default"));
            EXPECT_EQ(selector(), "");
            EXPECT_EQ(delete_state(), "disabled");
        }
    }
}

TEST_F(PresetSelectionTest, DeletingAsksFirstThenRemovesThePresetAndLoadsDefault) {
    // The quotes, braces, dollar sign and brackets mean something to Tcl. The name has to pass
    // through the list, the selector and the question as plain text, without being split or
    // substituted.
    const std::string late = "Late \"Night\" {Mix} $x [y]";
    const Entries entries{{"Banana", BANANA}, {late, APPLE}, {"Zebra", ZEBRA}};
    const ItemStatus complete = ItemStatus::complete;
    const ItemStatus ready = ItemStatus::ready;
    struct Row {
        std::string answer;
        Entries file;
        std::string text;
        AudioOptions panel;
        Names list;
        std::string state;
        AudioOptions videos;
        ItemState done;
    };
    // Refusing must change nothing, down to the detail text of the finished video. Agreeing loads
    // the defaults into the panel and both selected videos, which makes the finished one ready
    // again.
    const std::vector<Row> rows{
        {"no",
         entries,
         late,
         APPLE,
         {"Default", "Banana", late, "Zebra"},
         "normal",
         APPLE,
         ItemState{APPLE, complete, OVERWRITTEN}},
        {"yes",
         {{"Banana", BANANA}, {"Zebra", ZEBRA}},
         "Default",
         DEFAULT_AUDIO_OPTIONS,
         {"Default", "Banana", "Zebra"},
         "disabled",
         DEFAULT_AUDIO_OPTIONS,
         ItemState{DEFAULT_AUDIO_OPTIONS, ready, ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        ASSERT_NO_FATAL_FAILURE(launch(entries));
        // The finished video holds the options of the preset that is chosen for the waiting one.
        const ItemView unselected = queued("unselected.mp4", OTHER, /*overwritten=*/true);
        const ItemView done = queued("done.mp4", APPLE, /*overwritten=*/true);
        const ItemView waiting = queued("waiting.mp4", OTHER);
        // Only the waiting video is selected at this point, so it takes on the preset's record
        // while the other two keep theirs.
        choose_preset(late);
        // The waiting video is already ticked, so only the finished one is clicked. It holds the
        // same record as the chosen preset, and the panel therefore stays on it.
        select_only({waiting, done});
        dialogs.answer(row.answer);

        press(window().delete_preset_button());

        ASSERT_EQ(dialogs.calls().size(), 1U);
        const fixtures::DialogCall& question = dialogs.calls().front();
        EXPECT_EQ(question.title(), "Delete Preset");
        EXPECT_EQ(question.message(), "Delete preset \"" + late + "\"?");
        EXPECT_EQ(question.type(), "yesno");
        EXPECT_EQ(question.parent(), ".");
        EXPECT_THAT(entries_of(stored()), ElementsAreArray(row.file));
        EXPECT_EQ(selector(), row.text);
        EXPECT_EQ(shown(), row.panel);
        EXPECT_THAT(listed(), ElementsAreArray(row.list));
        EXPECT_EQ(delete_state(), row.state);
        EXPECT_EQ(state_of(waiting), (ItemState{row.videos, ready, ""}));
        EXPECT_EQ(state_of(done), row.done);
        EXPECT_EQ(state_of(unselected), (ItemState{OTHER, complete, OVERWRITTEN}));
    }
}

TEST_F(PresetSelectionTest, DeletingDoesNothingForDefaultOrAnEmptySelector) {
    struct Row {
        std::string label;
        std::function<void()> prepare;
        std::string text;
        std::function<void()> press_delete;
    };
    // The button is enabled here, so this row shows that the press itself has no effect while the
    // selector reads "Default", although "Plain" was picked.
    const auto press_button = [this] {
        ASSERT_EQ(delete_state(), "normal");
        press(window().delete_preset_button());
    };
    // The button is disabled: a press does nothing.
    const auto press_disabled = [this] {
        ASSERT_EQ(delete_state(), "disabled");
        press(window().delete_preset_button());
    };
    const std::vector<Row> rows{
        {"Default shown for a preset holding the defaults", [this] { choose_preset("Plain"); }, "Default",
         press_button},
        {"Default", [this] { choose_preset("Default"); }, "Default", press_disabled},
        {"an empty selector", [this] { set_panel(OTHER); }, "", press_disabled},
    };
    // Read once for all rows: none of them may change the file, so the same bytes must still be
    // there after the last one.
    const std::string before = read_bytes(preset_path());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        row.prepare();
        ASSERT_EQ(selector(), row.text);
        // Taken after the row's preparation, since each row leaves the panel on a record of its
        // own; the delete press must not move it.
        const AudioOptions panel = shown();
        dialogs.clear();

        row.press_delete();

        EXPECT_THAT(dialogs.calls(), IsEmpty());
        EXPECT_EQ(read_bytes(preset_path()), before);
        EXPECT_EQ(selector(), row.text);
        EXPECT_EQ(shown(), panel);
    }
}

}  // namespace
}  // namespace trelvane
