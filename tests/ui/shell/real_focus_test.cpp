// Moving through the window with the Tab key, as a keyboard user does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/queue_fixture.h"
#include "fixtures/real_input.h"
#include "tk/interp.h"
#include "ui/common/action_button.h"
#include "ui/common/display_density.h"

namespace trelvane {
namespace {

using fixtures::ItemView;

class RealFocusTest : public fixtures::QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        input = std::make_unique<fixtures::XInput>(tk());
        use_fake_ffprobe();
        std::vector<std::filesystem::path> videos;
        for (int i = 0; i < 8; ++i) videos.push_back(stand_in("clip" + std::to_string(i) + ".mp4", 10.0));
        add_videos(videos);
        settle_cards();
        tk().call(window().advanced_toggle(), "invoke");
        // Short enough that neither the window's content nor the queue fits its view.
        tk().call("wm", "geometry", ".", "1000x620");
        ASSERT_TRUE(pump_until([&] { return tk().call("winfo", "height", ".") == "620"; }));
    }

    int number(const std::string& query, const std::string& widget) {
        return std::stoi(tk().call("winfo", query, widget));
    }

    // Whether all of the widget lies within the part of the canvas on screen.
    bool shown_by(const std::string& canvas, const std::string& widget) {
        const int top = number("rooty", widget);
        const int view_top = number("rooty", canvas);
        return top >= view_top && top + number("height", widget) <= view_top + number("height", canvas);
    }

    // Whether the widget is the ancestor or lies within it, by their Tk path names.
    static bool inside(const std::string& widget, const std::string& ancestor) {
        return widget == ancestor || widget.starts_with(ancestor + ".");
    }

    // Puts the video in section mode with its card's radio button.
    void choose_section(const ItemView& item) {
        ASSERT_FALSE(card(item).empty()) << "the card is not built";
        click(card_widgets(item).section.radio);
        ASSERT_EQ(item->conversion_type, ConversionType::section);
        settle_cards();
    }

    std::unique_ptr<fixtures::XInput> input;
};

TEST_F(RealFocusTest, TabBringsEveryControlIntoView) {
    ASSERT_TRUE(focus_on(window().choose_videos_button()));
    std::set<std::string> outer_views{tk().call(window().outer_canvas(), "yview")};
    std::set<std::string> queue_views{tk().call(window().queue_canvas(), "yview")};
    std::set<std::string> visited;
    for (int press = 0; press < 70; ++press) {
        input->key("Tab");
        tk().call("update", "idletasks");
        const std::string focused = tk().call("focus");
        ASSERT_NE(focused, "");
        visited.insert(focused);
        if (focused != window().queue_canvas() && inside(focused, window().queue_canvas())) {
            EXPECT_TRUE(shown_by(window().queue_canvas(), focused)) << focused;
            EXPECT_TRUE(shown_by(window().outer_canvas(), window().queue_canvas()) ||
                        shown_by(window().outer_canvas(), focused))
                << focused;
        } else if (inside(focused, window().outer())) {
            EXPECT_TRUE(shown_by(window().outer_canvas(), focused)) << focused;
        }
        outer_views.insert(tk().call(window().outer_canvas(), "yview"));
        queue_views.insert(tk().call(window().queue_canvas(), "yview"));
    }
    // The walk went through the cards and the panel, and both areas had to move for it.
    EXPECT_TRUE(visited.contains(window().convert_button()));
    EXPECT_TRUE(visited.contains(window().bitrate_combo()));
    EXPECT_GT(outer_views.size(), 1u);
    EXPECT_GT(queue_views.size(), 1u);
}

// Tab and Shift+Tab meet every card's controls in queue order, also those of cards that were not
// built before the focus came to them, and go on past the queue; the focused control is on screen.
TEST_F(RealFocusTest, TabAndShiftTabReachEveryCardInQueueOrder) {
    const ItemView last = window().queue_items().back();
    ASSERT_NO_FATAL_FAILURE(choose_section(last));
    std::vector<std::string> expected;
    for (const ItemView& item : window().queue_items()) {
        const CardWidgets widgets = card_widgets(item);
        expected.insert(expected.end(),
                        {widgets.selection_box, widgets.full_video.radio, widgets.section.radio});
    }
    expected.push_back(card_widgets(last).start_entry);
    expected.push_back(card_widgets(last).end_entry);
    for (const auto& [from, to, key] :
         {std::tuple{window().remove_button(), window().advanced_toggle(), "Tab"},
          std::tuple{window().advanced_toggle(), window().remove_button(), "shift+Tab"}}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(focus_on(from));
        std::vector<std::string> walked;
        for (int press = 0; press < 60; ++press) {
            input->key(key);
            const std::string focused = tk().call("focus");
            if (focused == to) break;
            ASSERT_TRUE(inside(focused, window().queue_canvas())) << focused;
            EXPECT_TRUE(shown_by(window().queue_canvas(), focused)) << focused;
            walked.push_back(focused);
        }
        EXPECT_EQ(walked, expected);
        std::ranges::reverse(expected);
    }
}

// Each kind of control that takes the focus shows it with a ring along its edge: the pixels of the
// edge differ with and without the focus (inside, an entry's blinking cursor would differ anyway).
TEST_F(RealFocusTest, TheFocusShowsAsARingOnEveryKindOfControl) {
    const ItemView item = window().queue_items().front();
    ASSERT_NO_FATAL_FAILURE(choose_section(item));
    tk().call("wm", "geometry", ".", "1000x900+0+0");
    ASSERT_TRUE(pump_until([&] { return tk().call("winfo", "height", ".") == "900"; }));
    const int ring = std::max(1, scale_pixels(BUTTON_FOCUS_RING_WIDTH, window().density()));
    const auto edge = [&](const std::string& widget) {
        const int width = number("width", widget);
        const int height = number("height", widget);
        const std::string pixels =
            input->pixels({number("rootx", widget), number("rooty", widget)}, width, height);
        std::string band;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const bool on_edge = x < ring || y < ring || x >= width - ring || y >= height - ring;
                if (on_edge) band += pixels.substr(static_cast<std::size_t>(3 * (y * width + x)), 3);
            }
        }
        return band;
    };
    for (const std::string& control :
         {window().convert_button(), card_widgets(item).selection_box, card_widgets(item).full_video.radio,
          card_widgets(item).start_entry, window().bitrate_combo(), window().volume_scale(),
          window().fade_in_check(), window().fade_in_entry()}) {
        SCOPED_TRACE(control);
        // Shown as it would be when reached with Tab, then the focus is moved away.
        ASSERT_TRUE(focus_on(control));
        tk().call("event", "generate", control, "<<TraverseIn>>");
        ASSERT_TRUE(focus_on(window().choose_videos_button()));
        const std::string without_focus = edge(control);
        ASSERT_TRUE(focus_on(control));
        const std::string with_focus = edge(control);
        ASSERT_EQ(with_focus.size(), without_focus.size());
        ASSERT_FALSE(with_focus.empty());
        EXPECT_NE(with_focus, without_focus);
    }
}

}  // namespace
}  // namespace trelvane
