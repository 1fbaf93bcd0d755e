// The window on small and dense screens, each case in a virtual display of its own: it lies inside
// the screen, no control is narrower than it asks to be, every button can be scrolled into view
// with the wheel and clicked, and the queue list takes the height the window gives it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "fixtures/queue_fixture.h"
#include "fixtures/real_input.h"
#include "fixtures/virtual_display.h"
#include "presets/preset_file.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using fixtures::ItemView;

using fixtures::ScreenSpec;

std::string screen_name(const ScreenSpec& screen) {
    return std::to_string(screen.width) + "x" + std::to_string(screen.height) + "_" +
           std::to_string(screen.dpi) + "dpi";
}

class RealScreenTest : public fixtures::QueueTest, public ::testing::WithParamInterface<ScreenSpec> {
protected:
    // With a preset file holding one preset, so that Delete Preset can be enabled.
    TrelvaneSetup initial_setup() override {
        TrelvaneSetup setup = QueueTest::initial_setup();
        setup.preset_file = folder / "settings" / "presets.json";
        PresetMap presets;
        AudioOptions loud;
        loud.volume = 150;
        presets.insert_or_assign("Loud", loud);
        save_presets(*setup.preset_file, presets);
        return setup;
    }

    void SetUp() override {
        display = std::make_unique<fixtures::VirtualDisplay>(GetParam());
        ASSERT_TRUE(display->started());
        QueueTest::SetUp();
        input = std::make_unique<fixtures::XInput>(tk());
        ASSERT_TRUE(
            pump_until([&] { return tk().call("winfo", "viewable", window().convert_button()) == "1"; }));
    }

    void TearDown() override {
        QueueTest::TearDown();
        input.reset();
        display.reset();
    }

    int number(const std::string& query, const std::string& widget) {
        return std::stoi(tk().call("winfo", query, widget));
    }

    // Whether all of the widget lies within the part of the window's content on screen.
    bool shown(const std::string& widget) {
        tk().call("update", "idletasks");
        const std::string& view = window().outer_canvas();
        const int left = number("rootx", widget);
        const int top = number("rooty", widget);
        return left >= number("rootx", view) && top >= number("rooty", view) &&
               left + number("width", widget) <= number("rootx", view) + number("width", view) &&
               top + number("height", widget) <= number("rooty", view) + number("height", view);
    }

    std::vector<std::string> action_buttons() {
        return {
            window().choose_videos_button(), window().output_folder_button(), window().remove_button(),
            window().advanced_toggle(),      window().save_preset_button(),   window().delete_preset_button(),
            window().reset_options_button(), window().convert_button(),       window().about_button(),
            window().close_button(),         window().open_output_button()};
    }

    std::unique_ptr<fixtures::VirtualDisplay> display;
    std::unique_ptr<fixtures::XInput> input;
};

TEST_P(RealScreenTest, TheWindowLiesInsideTheScreen) {
    const int left = number("rootx", ".");
    const int top = number("rooty", ".");
    EXPECT_GE(left, 0);
    EXPECT_GE(top, 0);
    EXPECT_LE(left + number("width", "."), GetParam().width);
    EXPECT_LE(top + number("height", "."), GetParam().height);
}

TEST_P(RealScreenTest, NoControlIsNarrowerThanItAsksToBe) {
    use_fake_ffprobe();
    const ItemView item = add_videos({stand_in("clip.mp4", 10.0)}).at(0);
    settle_cards();
    click(card_widgets(item).section.radio);
    ASSERT_EQ(item->conversion_type, ConversionType::section);
    tk().call(window().advanced_toggle(), "invoke");
    tk().call("update");
    std::vector<std::string> controls = action_buttons();
    // The volume slider, which has no text, may be shorter than it asks to be in a narrow window.
    for (const std::string& control :
         {window().select_all_checkbutton(), window().bitrate_combo(), window().sample_rate_combo(),
          window().fade_in_check(), window().fade_in_entry(), window().fade_out_check(),
          window().fade_out_entry(), window().reverse_audio_check(), window().preset_combo(),
          card_widgets(item).selection_box, card_widgets(item).full_video.radio,
          card_widgets(item).section.radio, card_widgets(item).start_entry, card_widgets(item).end_entry}) {
        controls.push_back(control);
    }
    for (const std::string& control : controls) {
        const int width = number("width", control);
        const int height = number("height", control);
        EXPECT_GE(width, number("reqwidth", control)) << control;
        EXPECT_GE(height, number("reqheight", control)) << control;
        // What was measured, for the record of each density.
        std::cout << screen_name(GetParam()) << " " << control << " width " << width << " of "
                  << number("reqwidth", control) << "\n";
    }
}

TEST_P(RealScreenTest, EveryButtonCanBeScrolledIntoViewAndClicked) {
    use_fake_ffprobe();
    add_videos({stand_in("clip.mp4", 10.0)});
    settle_cards();
    tk().call(window().advanced_toggle(), "invoke");
    // A user preset shown, so that Delete Preset takes clicks.
    tk().call(window().preset_combo(), "set", "Loud");
    tk().call("event", "generate", window().preset_combo(), "<<ComboboxSelected>>");
    ASSERT_TRUE(pump_until([&] { return !window().presets_busy(); })) << "the preset was not read";
    ASSERT_EQ(cget(window().delete_preset_button(), "-state"), "normal");
    tk().call("update");
    // A click shows in the list instead of doing the button's work.
    for (const std::string& button : action_buttons())
        tk().call(button, "configure", "-command", tk::list_text({"lappend", "::clicked", button}));
    const fixtures::ScreenPoint wheel_point = fixtures::centre_of(tk(), window().outer_scrollbar());
    for (const std::string& button : action_buttons()) {
        SCOPED_TRACE(button);
        tk().call(window().outer_canvas(), "yview", "moveto", 0);
        for (int notch = 0; notch < 40 && !shown(button); ++notch) input->wheel(wheel_point, 5);
        ASSERT_TRUE(shown(button));
        const fixtures::ScreenPoint centre = fixtures::centre_of(tk(), button);
        EXPECT_LT(centre.x, GetParam().width);
        EXPECT_LT(centre.y, GetParam().height);
        input->click(centre);
        EXPECT_THAT(tk().call_list("set", "::clicked"), ::testing::Contains(button));
    }
}

// On screens with room to spare beyond the whole content.
class RealRoomyScreenTest : public RealScreenTest {};

TEST_P(RealRoomyScreenTest, TheQueueListFollowsTheWindowsHeight) {
    const int list_height = number("height", window().queue_canvas());
    const std::vector<std::string> others{window().outer() + ".upload_area",
                                          window().outer() + ".queue_header", window().advanced_section(),
                                          window().outer() + ".controls"};
    std::map<std::string, int> heights;
    for (const std::string& widget : others) heights[widget] = number("height", widget);
    const int width = number("width", ".");
    const int height = number("height", ".");
    // As a window manager resizes it: without one, Xvfb's window takes no size from another
    // program (xdotool's windowsize has no effect), so the window is asked through Tk.
    const auto resize = [&](int new_height) {
        tk().call("wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(new_height));
        return pump_until([&] { return number("height", ".") == new_height; });
    };

    // Taller: the list takes all of the new room, the rest keeps its size, nothing scrolls.
    ASSERT_TRUE(shown(window().convert_button()));
    const int taller = height + 200;
    ASSERT_TRUE(resize(taller));
    EXPECT_TRUE(pump_until([&] {
        return number("height", window().queue_canvas()) == list_height + taller - height;
    })) << number("height", window().queue_canvas());
    for (const std::string& widget : others) EXPECT_EQ(number("height", widget), heights[widget]) << widget;
    EXPECT_TRUE(shown(window().convert_button()));

    // Shorter again: the list gives the room back.
    ASSERT_TRUE(resize(height));
    EXPECT_TRUE(pump_until([&] { return number("height", window().queue_canvas()) == list_height; }))
        << number("height", window().queue_canvas());
}

INSTANTIATE_TEST_SUITE_P(Screens, RealScreenTest,
                         ::testing::Values(ScreenSpec{1024, 600, 96}, ScreenSpec{800, 600, 96},
                                           ScreenSpec{1920, 1080, 96}, ScreenSpec{1920, 1080, 144},
                                           ScreenSpec{1920, 1080, 192}),
                         [](const ::testing::TestParamInfo<ScreenSpec>& info) {
                             return screen_name(info.param);
                         });
INSTANTIATE_TEST_SUITE_P(Screens, RealRoomyScreenTest,
                         ::testing::Values(ScreenSpec{1920, 1080, 96}, ScreenSpec{3840, 2160, 192}),
                         [](const ::testing::TestParamInfo<ScreenSpec>& info) {
                             return screen_name(info.param);
                         });

}  // namespace
}  // namespace trelvane
