// The wheel turned over the drop-down lists of the advanced settings, closed and open, with real
// button 4 and 5 events under the real pointer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/queue_fixture.h"
#include "fixtures/real_input.h"
#include "presets/preset_file.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

constexpr int WHEEL_UP = 4;
constexpr int WHEEL_DOWN = 5;

class RealWheelTest : public fixtures::QueueTest {
protected:
    // Presets to choose from, so that a wheel turn over their list could change the choice.
    TrelvaneSetup initial_setup() override {
        TrelvaneSetup setup = QueueTest::initial_setup();
        PresetMap presets;
        for (const auto& [name, volume] : {std::pair{"Podcast", 80}, {"Music", 120}, {"Voice", 90}}) {
            AudioOptions options;
            options.volume = volume;
            presets.insert_or_assign(name, options);
        }
        setup.preset_file = folder / "presets.json";
        save_presets(*setup.preset_file, presets);
        return setup;
    }

    void SetUp() override {
        QueueTest::SetUp();
        input = std::make_unique<fixtures::XInput>(tk());
        use_fake_ffprobe();
        std::vector<std::filesystem::path> videos;
        for (int i = 0; i < 6; ++i) videos.push_back(stand_in("clip" + std::to_string(i) + ".mp4", 10));
        add_videos(videos);
        settle_cards();
        // A preset in the middle of the list is chosen, as picking it from the list does.
        tk().call(window().preset_combo(), "set", "Music");
        tk().call("event", "generate", window().preset_combo(), "<<ComboboxSelected>>");
        ASSERT_TRUE(pump_until([&] { return !window().presets_busy(); })) << "the preset was not read";
        ASSERT_EQ(tk().call_list(window().preset_combo(), "cget", "-values"),
                  (std::vector<std::string>{"Default", "Music", "Podcast", "Voice"}));
        ASSERT_EQ(tk().call(window().preset_combo(), "get"), "Music");
        tk().call(window().advanced_toggle(), "invoke");
        // Short enough that the window's content scrolls.
        tk().call("wm", "geometry", ".", "1000x620");
        ASSERT_TRUE(pump_until([&] { return tk().call("winfo", "height", ".") == "620"; }));
    }

    // Scrolls the window so that the widget sits in the middle of the view, or as near as the
    // content allows.
    void show_in_middle(const std::string& widget) {
        const double offset = std::stod(tk().call("winfo", "rooty", widget)) -
                              std::stod(tk().call("winfo", "rooty", window().outer()));
        const double height = std::stod(tk().call("winfo", "height", window().outer()));
        const double visible = std::stod(tk().call("winfo", "height", window().outer_canvas()));
        tk().call(window().outer_canvas(), "yview", "moveto", (offset - visible / 2) / height);
        pump_for(std::chrono::milliseconds(100));
    }

    std::string view(const std::string& canvas) { return tk().call(canvas, "yview"); }

    std::vector<std::string> comboboxes() {
        return {window().bitrate_combo(), window().sample_rate_combo(), window().preset_combo()};
    }

    bool list_open(const std::string& combobox) {
        const std::string popup = tk().call("ttk::combobox::PopdownWindow", combobox);
        return tk().call("winfo", "ismapped", popup) == "1";
    }

    // Opens the combobox's list with a real click in the middle of the view.
    void open_list(const std::string& combobox) {
        show_in_middle(combobox);
        input->click(fixtures::centre_of(tk(), combobox));
        ASSERT_TRUE(pump_until([&] { return list_open(combobox); }));
    }

    std::unique_ptr<fixtures::XInput> input;
};

TEST_F(RealWheelTest, AClosedListScrollsTheWindowAndKeepsItsChoice) {
    for (const std::string& combobox : comboboxes()) {
        SCOPED_TRACE(combobox);
        show_in_middle(combobox);
        const std::string choice = tk().call(combobox, "get");
        const std::string view_before = view(window().outer_canvas());
        input->wheel(fixtures::centre_of(tk(), combobox), WHEEL_UP);
        EXPECT_EQ(tk().call(combobox, "get"), choice);
        const std::string view_after_up = view(window().outer_canvas());
        EXPECT_NE(view_after_up, view_before) << "the window scrolls as over any other control";
        // The lists sit near the end of the content, so the view goes back there to turn down.
        show_in_middle(combobox);
        input->wheel(fixtures::centre_of(tk(), combobox), WHEEL_DOWN);
        EXPECT_EQ(tk().call(combobox, "get"), choice);
        EXPECT_FALSE(list_open(combobox));
    }
}

TEST_F(RealWheelTest, ANotchOutsideAnOpenListClosesItAndScrollsNothing) {
    for (const std::string& combobox : comboboxes()) {
        SCOPED_TRACE(combobox);
        const std::string choice = tk().call(combobox, "get");
        ASSERT_NO_FATAL_FAILURE(open_list(combobox));
        const std::string outer_view = view(window().outer_canvas());
        const std::string queue_view = view(window().queue_canvas());
        // Over the queue's cards, which the wheel would otherwise scroll.
        input->wheel(fixtures::centre_of(tk(), window().queue_canvas()), WHEEL_DOWN);
        EXPECT_TRUE(pump_until([&] { return !list_open(combobox); }));
        pump_for(std::chrono::milliseconds(100));
        EXPECT_EQ(view(window().outer_canvas()), outer_view);
        EXPECT_EQ(view(window().queue_canvas()), queue_view);
        EXPECT_EQ(tk().call(combobox, "get"), choice);
    }
}

TEST_F(RealWheelTest, ANotchOverAnOpenListMovesOnlyTheList) {
    for (const std::string& combobox : comboboxes()) {
        SCOPED_TRACE(combobox);
        const std::string choice = tk().call(combobox, "get");
        ASSERT_NO_FATAL_FAILURE(open_list(combobox));
        const std::string outer_view = view(window().outer_canvas());
        const std::string queue_view = view(window().queue_canvas());
        const std::string list = tk().call("ttk::combobox::PopdownWindow", combobox) + ".f.l";
        input->wheel(fixtures::centre_of(tk(), list), WHEEL_DOWN);
        EXPECT_TRUE(list_open(combobox));
        EXPECT_EQ(view(window().outer_canvas()), outer_view);
        EXPECT_EQ(view(window().queue_canvas()), queue_view);
        input->key("Escape");
        EXPECT_TRUE(pump_until([&] { return !list_open(combobox); }));
        EXPECT_EQ(tk().call(combobox, "get"), choice);
    }
}

}  // namespace
}  // namespace trelvane
