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
        ASSERT_NO_FATAL_FAILURE(start_with_videos(8));
        tk().call(window().advanced_toggle(), "invoke");
        // Short enough that neither the window's content nor the queue fits its view.
        ASSERT_NO_FATAL_FAILURE(resize(1000, 620));
    }

    // The window with `count` ten-second videos in its queue, their cards built.
    void start_with_videos(int count) {
        QueueTest::SetUp();
        input = std::make_unique<fixtures::XInput>(tk());
        use_fake_ffprobe();
        std::vector<std::filesystem::path> videos;
        for (int i = 0; i < count; ++i) videos.push_back(stand_in("clip" + std::to_string(i) + ".mp4", 10.0));
        add_videos(videos);
        settle_cards();
    }
    void resize(int width, int height) {
        tk().call("wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(height));
        ASSERT_TRUE(pump_until([&] { return tk().call("winfo", "height", ".") == std::to_string(height); }));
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

// The bottom row is walked as it reads, left to right, and back.
TEST_F(RealFocusTest, TheBottomRowIsWalkedInReadingOrder) {
    const std::vector<std::string> row{window().convert_button(), window().about_button(),
                                       window().close_button(), window().open_output_button()};
    ASSERT_TRUE(focus_on(row.front()));
    for (std::size_t i = 1; i < row.size(); ++i) {
        input->key("Tab");
        EXPECT_EQ(tk().call("focus"), row[i]);
    }
    for (std::size_t i = row.size() - 1; i-- > 0;) {
        input->key("shift+Tab");
        EXPECT_EQ(tk().call("focus"), row[i]);
    }
}

// F6 and Ctrl+Tab go from region to region (the upload area, the queue, the advanced panel, the
// bottom row) and round again; with Shift they go back. Each control reached is on screen.
TEST_F(RealFocusTest, F6AndCtrlTabJumpBetweenTheMainRegions) {
    const std::vector<std::string> regions{window().choose_videos_button(), window().select_all_checkbutton(),
                                           window().advanced_toggle(), window().convert_button()};
    for (const auto& [forward_key, back_key] :
         {std::pair{"F6", "shift+F6"}, std::pair{"ctrl+Tab", "ctrl+shift+Tab"}}) {
        SCOPED_TRACE(forward_key);
        // From deep inside a region: a card's control belongs to the queue.
        ASSERT_TRUE(focus_on(card_widgets(window().queue_items()[0]).full_video.radio));
        input->key(forward_key);
        EXPECT_EQ(tk().call("focus"), regions[2]);
        for (std::size_t step = 1; step <= regions.size(); ++step) {
            input->key(forward_key);
            const std::string focused = tk().call("focus");
            EXPECT_EQ(focused, regions[(2 + step) % regions.size()]);
            EXPECT_TRUE(shown_by(window().outer_canvas(), focused)) << focused;
        }
        for (std::size_t step = 1; step <= regions.size(); ++step) {
            input->key(back_key);
            EXPECT_EQ(tk().call("focus"), regions[(2 + 2 * regions.size() - step) % regions.size()]);
        }
    }
}

// A Convert pressed with the keyboard stays in view when the progress bar and the messages of the
// batch appear above it.
TEST_F(RealFocusTest, TheFocusedControlStaysInViewWhenTheLayoutChangesUnderIt) {
    use_fake_ffmpeg("for last; do :; done\nwhile [ ! -e '" + (folder / "release").string() +
                    "' ]; do sleep 0.05; done\nprintf 'ID3' > \"$last\"");
    choose_output_folder_unless_chosen();
    // Reached with Tab from above, Convert stands at the bottom edge of the view.
    ASSERT_TRUE(focus_on(window().advanced_toggle()));
    for (int press = 0; press < 30 && tk().call("focus") != window().convert_button(); ++press)
        input->key("Tab");
    ASSERT_EQ(tk().call("focus"), window().convert_button());
    ASSERT_TRUE(shown_by(window().outer_canvas(), window().convert_button()));
    const int content_height = number("reqheight", window().outer());
    input->key("Return");
    ASSERT_TRUE(pump_until([&] { return tk().call("winfo", "ismapped", window().progress()) == "1"; }));
    ASSERT_GT(number("reqheight", window().outer()), content_height) << "the content grew above Convert";
    EXPECT_TRUE(pump_until([&] { return shown_by(window().outer_canvas(), window().convert_button()); }));
    EXPECT_EQ(tk().call("focus"), window().convert_button());
    fixtures::write_file(folder / "release", "");
    EXPECT_TRUE(pump_until([&] { return !window().batch().running(); }, std::chrono::seconds(60)));
}

// A long queue walked by the page and to its ends, each card built and shown as the focus comes.
class RealQueueKeysTest : public RealFocusTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_with_videos(120));
        ASSERT_NO_FATAL_FAILURE(resize(1000, 800));
    }

    // The index of the card the focus is on, and how many cards lie whole in the list's view.
    std::optional<std::size_t> focused_card() {
        const std::string focused = tk().call("focus");
        const auto items = window().queue_items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string card = window().card(*items[i]);
            if (!card.empty() && inside(focused, card)) return i;
        }
        return std::nullopt;
    }
    std::size_t cards_in_view() {
        std::size_t count = 0;
        for (const ItemView& item : window().queue_items()) {
            const std::string card = window().card(*item);
            if (!card.empty() && tk().call("winfo", "ismapped", card) == "1" &&
                shown_by(window().queue_canvas(), card))
                ++count;
        }
        return count;
    }
};

TEST_F(RealQueueKeysTest, PageKeysMoveByAPageOfCardsAndHomeAndEndGoToTheEnds) {
    const std::size_t last = window().queue_items().size() - 1;
    ASSERT_TRUE(focus_on(card_widgets(window().queue_items()[0]).selection_box));
    const auto expect_shown_at = [&](std::size_t index) {
        ASSERT_EQ(focused_card(), index);
        const std::string focused = tk().call("focus");
        EXPECT_TRUE(shown_by(window().queue_canvas(), focused)) << focused;
        EXPECT_TRUE(shown_by(window().queue_canvas(), window().card(*window().queue_items()[index])));
    };
    for (const auto& [key, target] : {std::pair{"End", last}, std::pair{"Home", std::size_t{0}},
                                      std::pair{"ctrl+End", last}, std::pair{"ctrl+Home", std::size_t{0}}}) {
        SCOPED_TRACE(key);
        input->key(key);
        ASSERT_NO_FATAL_FAILURE(expect_shown_at(target));
    }
    // A page: as many cards as the view holds, one at least.
    const std::size_t page = std::max<std::size_t>(1, cards_in_view());
    input->key("Next");
    const std::optional<std::size_t> after_page = focused_card();
    ASSERT_TRUE(after_page);
    EXPECT_GE(*after_page + 1, page);
    EXPECT_LE(*after_page, page + 1);
    ASSERT_NO_FATAL_FAILURE(expect_shown_at(*after_page));
    input->key("Prior");
    ASSERT_NO_FATAL_FAILURE(expect_shown_at(0));
    // The same kind of control on the card reached: a radio button leads to a radio button.
    ASSERT_TRUE(focus_on(card_widgets(window().queue_items()[0]).full_video.radio));
    input->key("ctrl+End");
    EXPECT_EQ(tk().call("focus"), card_widgets(window().queue_items()[last]).full_video.radio);
    // Outside the queue the keys do nothing of this.
    ASSERT_TRUE(focus_on(window().convert_button()));
    input->key("End");
    EXPECT_EQ(tk().call("focus"), window().convert_button());
}

}  // namespace
}  // namespace trelvane
