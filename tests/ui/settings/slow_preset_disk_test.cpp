// The real program on a slow disk: every fsync, fdatasync and rename in its settings folder takes
// three seconds (slow_disk_shim.cpp, preloaded into it), as with a network home or a failing USB
// stick. Saving and deleting a preset write there; meanwhile the window must go on answering, and
// the advanced panel shows a busy pointer until the preset file is written.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/real_program.h"
#include "fixtures/temp_folder.h"
#include "presets/preset_file.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int STALL_SECONDS = 3;

// How long a round trip over send may take while the disk is slow. A window whose event loop
// waited for the disk would hold a ping for the rest of a stall, and for every stall that follows
// (with the save on the event loop, one ping waited the whole 12 s of the save's four stalls). A
// free event loop answers in a few milliseconds: 3 to 30 ms for the longest of some 220 pings in
// the Release build on two cores shared with other builds. A loaded machine's scheduler alone
// holds single pings longer now and then, whatever the disk does: up to 217 ms in the Release
// build, 590 ms under AddressSanitizer with three tests at once. So no ping may take two thirds
// of a stall, which a window that waits for even one stall cannot meet, and the typical ping, the
// median, must come back within 100 ms, thirty times below a stall.
constexpr milliseconds PING_BOUND{100};
constexpr milliseconds PING_LIMIT{STALL_SECONDS * 1000 * 2 / 3};

const AudioOptions LOUD{320, 48000, 150, false, 2, false, 2, false};

// What the test saw while one preset operation ran.
struct Watch {
    std::vector<milliseconds> pings;  // each round trip
    bool seen_busy = false;
    std::string busy_cursor;
    milliseconds took{0};
    bool finished = false;
};

void expect_answering(Watch watch) {
    ASSERT_FALSE(watch.pings.empty());
    std::ranges::sort(watch.pings);
    const milliseconds median = watch.pings[watch.pings.size() / 2];
    const milliseconds longest = watch.pings.back();
    const auto late = std::ranges::count_if(watch.pings, [](milliseconds ping) { return ping > PING_BOUND; });
    std::cout << watch.pings.size() << " pings in " << watch.took.count() << " ms: the median "
              << median.count() << " ms, the longest " << longest.count() << " ms, " << late << " beyond "
              << PING_BOUND.count() << " ms\n";
    EXPECT_LT(longest, PING_LIMIT);
    EXPECT_LT(median, PING_BOUND);
}

class SlowPresetDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver = tk::Interp::create("driver");
        driver->call("wm", "withdraw", ".");
        fs::create_directories(config);
        config = fs::canonical(config);
        PresetMap presets;
        presets.insert_or_assign("Loud", LOUD);
        save_presets(preset_file(), presets);
        program = fixtures::make_application_folder(folder / "app");
    }

    fs::path preset_file() const { return config / "Quenzaby" / "Trelvane" / "presets.json"; }

    // The program with the slow disk preloaded. Every message box answers "yes" and is kept in
    // ::asked.
    std::unique_ptr<fixtures::RealProgram> start_program() {
        // AddressSanitizer wants its runtime loaded first; the shim comes first here, and touches
        // nothing it watches.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        auto started = std::make_unique<fixtures::RealProgram>(
            *driver, program,
            std::vector<std::string>{
                "HOME=" + (folder / "home").string(), "XDG_CONFIG_HOME=" + config.string(),
                "LD_PRELOAD=" SLOW_DISK_SHIM, "SLOW_DISK_FOLDER=" + config.string(),
                "SLOW_DISK_SECONDS=" + std::to_string(STALL_SECONDS),
                "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"});
        if (!started->started()) return started;
        started->send("set ::asked {}; proc tk_messageBox args {lappend ::asked $args; return yes}");
        return started;
    }

    // Presses a button of the program from its own event loop, so that the send returns at once
    // whatever the button opens.
    void press(const std::string& button) {
        app->send(tk::list_text({"after", "0", tk::list_text({button, "invoke"})}));
    }
    std::string ask(std::initializer_list<tk::Word> words) { return app->send(tk::list_text(words)); }

    // Starts the program, opens the advanced panel as a user opens it (so that its busy pointer
    // would show) and finds the preset row's widgets once the list has been read.
    void open_panel() {
        app = start_program();
        ASSERT_TRUE(app->started());
        app->send("[::test_widget_showing {*Advanced Settings*}] invoke");
        save_button = app->widget_showing("Save Preset");
        delete_button = app->widget_showing("Delete Preset");
        ASSERT_FALSE(save_button.empty());
        const std::string row = ask({"winfo", "parent", save_button});
        panel = ask({"winfo", "parent", row});
        for (const std::string& child : tk::split_list(ask({"winfo", "children", row}))) {
            if (ask({"winfo", "class", child}) == "TCombobox") combo = child;
        }
        ASSERT_FALSE(combo.empty());
        ASSERT_TRUE(app->wait_until([&] {
            return ask({"winfo", "ismapped", panel}) == "1" &&
                   ask({combo, "cget", "-values"}) == "Default Loud";
        })) << "the preset list was not read";
    }

    // Ticks "Reverse Audio", presses "Save Preset" and saves under the name typed into its dialog.
    void save_reversed_as(const std::string& name) {
        app->send("[::test_widget_showing {Reverse Audio}] invoke");
        press(save_button);
        ASSERT_TRUE(app->wait_until([&] { return app->dialog_open("Save Preset"); }));
        const std::string dialog = app->send(
            "foreach w [winfo children .] {if {[winfo class $w] eq {Toplevel} && [wm title $w] eq {Save "
            "Preset}} "
            "{return $w}}");
        std::string entry, button;
        for (const std::string& child : tk::split_list(ask({"winfo", "children", dialog}))) {
            const std::string kind = ask({"winfo", "class", child});
            if (kind == "TEntry") entry = child;
            if (kind == "TButton") button = child;
        }
        ASSERT_FALSE(entry.empty());
        ASSERT_FALSE(button.empty());
        ask({entry, "insert", "0", name});
        press(button);
    }

    // Pings the program over send until `done` holds, noting each round trip and whether the panel
    // was busy with the watch for its pointer.
    Watch watch_until(const std::function<bool()>& done) {
        Watch watch;
        const Clock::time_point start = Clock::now();
        const Clock::time_point deadline = start + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            const Clock::time_point sent = Clock::now();
            const std::string busy = ask({"tk", "busy", "status", panel});
            const auto round_trip = std::chrono::duration_cast<milliseconds>(Clock::now() - sent);
            watch.pings.push_back(round_trip);
            if (busy == "1") {
                if (!watch.seen_busy) watch.busy_cursor = ask({"tk", "busy", "cget", panel, "-cursor"});
                watch.seen_busy = true;
            } else if (done()) {
                watch.finished = true;
                break;
            }
            app->wait_until([] { return false; }, milliseconds(50));
        }
        watch.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        return watch;
    }

    bool holds(const std::string& name) { return load_presets(preset_file()).find(name) != nullptr; }

    fixtures::TempFolder folder;
    fs::path config = folder / "config";
    fs::path program;
    std::unique_ptr<tk::Interp> driver;
    std::unique_ptr<fixtures::RealProgram> app;
    std::string panel;
    std::string combo;
    std::string save_button;
    std::string delete_button;
};

AudioOptions reversed_defaults() {
    AudioOptions options = DEFAULT_AUDIO_OPTIONS;
    options.reverse_audio = true;
    return options;
}

TEST_F(SlowPresetDiskTest, SavingAndDeletingAPresetLeaveTheWindowAnswering) {
    ASSERT_NO_FATAL_FAILURE(open_panel());
    ASSERT_NO_FATAL_FAILURE(save_reversed_as("Slow Mix"));

    const Watch saving = watch_until([&] { return holds("Slow Mix"); });

    ASSERT_TRUE(saving.finished) << "the preset was not saved";
    expect_answering(saving);
    // The disk was as slow as the shim makes it: the save waited for at least one stall.
    EXPECT_GE(saving.took, std::chrono::seconds(STALL_SECONDS));
    EXPECT_TRUE(saving.seen_busy);
    EXPECT_EQ(saving.busy_cursor, "watch");
    EXPECT_TRUE(app->wait_until([&] { return ask({combo, "get"}) == "Slow Mix"; }));
    EXPECT_EQ(app->send("set ::asked"), "");
    const PresetMap after_save = load_presets(preset_file());
    ASSERT_NE(after_save.find("Slow Mix"), nullptr);
    EXPECT_EQ(*after_save.find("Slow Mix"), reversed_defaults());
    EXPECT_NE(after_save.find("Loud"), nullptr);

    // "Delete Preset", the question answered yes.
    press(delete_button);
    const Watch deleting = watch_until([&] { return !holds("Slow Mix"); });

    ASSERT_TRUE(deleting.finished) << "the preset was not deleted";
    expect_answering(deleting);
    EXPECT_GE(deleting.took, std::chrono::seconds(STALL_SECONDS));
    EXPECT_TRUE(deleting.seen_busy);
    EXPECT_THAT(app->send("set ::asked"), ::testing::HasSubstr("Delete preset \"Slow Mix\"?"));
    EXPECT_TRUE(app->wait_until([&] { return ask({combo, "get"}) == "Default"; }));
    EXPECT_TRUE(holds("Loud"));
    EXPECT_TRUE(app->terminate());
}

// The window closed while the preset is still being written: the program ends once the file is
// written, the preset in it.
TEST_F(SlowPresetDiskTest, ClosingTheWindowDuringASaveKeepsThePreset) {
    ASSERT_NO_FATAL_FAILURE(open_panel());
    ASSERT_NO_FATAL_FAILURE(save_reversed_as("Slow Mix"));
    ASSERT_TRUE(app->wait_until([&] { return ask({"tk", "busy", "status", panel}) == "1"; }));

    // What the window manager's close button runs.
    app->send("after 0 {eval [wm protocol . WM_DELETE_WINDOW]}");

    EXPECT_TRUE(app->wait_for_exit(std::chrono::seconds(30)));
    const PresetMap saved = load_presets(preset_file());
    ASSERT_NE(saved.find("Slow Mix"), nullptr);
    EXPECT_EQ(*saved.find("Slow Mix"), reversed_defaults());
    EXPECT_NE(saved.find("Loud"), nullptr);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(preset_file().parent_path()))
        left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, ::testing::ElementsAre("presets.json"));
}

}  // namespace
}  // namespace trelvane
