#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/queue_fixture.h"
#include "presets/preset_file.h"
#include "tk/interp.h"
#include "ui/shell/wheel_units.h"

namespace trelvane {
namespace {

using fixtures::ItemView;

using ::testing::UnorderedElementsAre;

TEST(MousewheelUnits, FollowThePlatform) {
    struct Case {
        Platform platform;
        int delta;
        int units;
    };
    const std::vector<Case> cases{
        {Platform::other, 120, -1}, {Platform::other, 240, -2},   {Platform::other, 180, -1},
        {Platform::other, -120, 1}, {Platform::other, 60, -1},    {Platform::other, -60, 1},
        {Platform::other, 0, 1},    {Platform::windows, 120, -1}, {Platform::windows, -360, 3},
        {Platform::macos, 3, -1},   {Platform::macos, 240, -1},   {Platform::macos, -1, 1},
        {Platform::macos, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mousewheel_units(c.platform, c.delta), c.units)
            << static_cast<int>(c.platform) << " " << c.delta;
    }
}

class WheelScrollingTest : public fixtures::QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        use_fake_ffprobe();
        std::vector<std::filesystem::path> videos;
        for (int i = 0; i < 10; ++i) videos.push_back(stand_in("clip" + std::to_string(i) + ".mp4", 10));
        items = add_videos(videos);
        settle_cards();
        // Short enough that the window's content needs scrolling as well.
        tk().call("wm", "geometry", ".", "1000x620");
        ASSERT_TRUE(pump_until([&] {
            return tk().call("winfo", "ismapped", card(items[0])) == "1" &&
                   tk().call("winfo", "height", ".") == "620";
        }));
    }

    double view_top(const std::string& canvas) { return std::stod(tk().call_list(canvas, "yview").at(0)); }

    // The screen position of a point a few pixels inside a widget.
    std::pair<int, int> inside(const std::string& widget, int dx = 5, int dy = 5) {
        return {std::stoi(tk().call("winfo", "rootx", widget)) + dx,
                std::stoi(tk().call("winfo", "rooty", widget)) + dy};
    }

    // Turns the wheel by `delta` with the pointer over `widget`, as Tk reports it on Windows.
    void wheel_over(const std::string& widget, int delta, int dx = 5, int dy = 5) {
        const auto [x, y] = inside(widget, dx, dy);
        wheel_at(widget, delta, x, y);
    }
    // A turn of the wheel that Tk reports on `widget` with the pointer at a screen position.
    void wheel_at(const std::string& widget, int delta, int screen_x, int screen_y) {
        tk().call("event", "generate", widget, "<MouseWheel>", "-delta", delta, "-rootx", screen_x, "-rooty",
                  screen_y);
    }

    void reset_views() {
        tk().call(window().queue_canvas(), "yview", "moveto", 0);
        tk().call(window().outer_canvas(), "yview", "moveto", 0);
    }

    std::vector<ItemView> items;
};

TEST_F(WheelScrollingTest, TheWheelScrollsTheQueueOverItsCardsAndTheWindowElsewhere) {
    ASSERT_GT(std::stod(tk().call_list(window().queue_canvas(), "yview").at(1)), 0.0);
    ASSERT_LT(std::stod(tk().call_list(window().queue_canvas(), "yview").at(1)), 1.0)
        << "the queue must need scrolling";
    ASSERT_LT(std::stod(tk().call_list(window().outer_canvas(), "yview").at(1)), 1.0)
        << "the window must need scrolling";

    wheel_over(card_widgets(items[0]).file_name, -120);
    EXPECT_GT(view_top(window().queue_canvas()), 0.0);
    EXPECT_EQ(view_top(window().outer_canvas()), 0.0);

    const double queue_top = view_top(window().queue_canvas());
    wheel_over(card_widgets(items[0]).status, 120);
    EXPECT_LT(view_top(window().queue_canvas()), queue_top) << "a positive delta scrolls back up";

    for (const std::string& elsewhere :
         {window().advanced_toggle(), window().convert_button(), window().queue_scrollbar()}) {
        reset_views();
        wheel_over(elsewhere, -120);
        EXPECT_GT(view_top(window().outer_canvas()), 0.0) << elsewhere;
    }

    // Below the last card the queue canvas is empty: the window scrolls, not the queue. All videos
    // but the first are removed.
    reset_views();
    click(card_widgets(items[0]).selection_box);
    dialogs.answer("yes");
    tk().call(window().remove_button(), "invoke");
    ASSERT_EQ(queued(), std::vector<ItemView>{items[0]});
    const int canvas_height = std::stoi(tk().call("winfo", "height", window().queue_canvas()));
    wheel_over(window().queue_canvas(), -120, 20, canvas_height - 5);
    EXPECT_GT(view_top(window().outer_canvas()), 0.0);
    EXPECT_EQ(view_top(window().queue_canvas()), 0.0);
}

TEST_F(WheelScrollingTest, TheX11WheelFollowsThePointer) {
    const auto [x, y] = inside(card_widgets(items[0]).file_name);
    tk().call("event", "generate", ".", "<Motion>", "-warp", 1, "-x",
              x - std::stoi(tk().call("winfo", "rootx", ".")), "-y",
              y - std::stoi(tk().call("winfo", "rooty", ".")));
    ASSERT_TRUE(pump_until([&] { return tk().call("winfo", "pointerxy", ".") == tk::list_text({x, y}); }));

    // Buttons 5 and 4 on the widget under the pointer.
    tk().call("event", "generate", card_widgets(items[0]).file_name, "<Button-5>");
    EXPECT_GT(view_top(window().queue_canvas()), 0.0);
    EXPECT_EQ(view_top(window().outer_canvas()), 0.0);
    tk().call("event", "generate", card_widgets(items[0]).file_name, "<Button-4>");
    EXPECT_EQ(view_top(window().queue_canvas()), 0.0);

    // Buttons 4 and 5 anywhere reach the same operation.
    tk().call("event", "generate", window().convert_button(), "<Button-5>");
    EXPECT_GT(view_top(window().queue_canvas()), 0.0);
}

// The guard on the preset list, with presets enough that its list scrolls: "Default" and 39 more.
class ComboboxGuardTest : public WheelScrollingTest {
protected:
    TrelvaneSetup initial_setup() override {
        TrelvaneSetup setup = WheelScrollingTest::initial_setup();
        PresetMap presets;
        for (int i = 0; i < 39; ++i) {
            AudioOptions options;
            options.volume = 10 + i;
            presets.insert_or_assign("preset " + std::string(i < 10 ? "0" : "") + std::to_string(i), options);
        }
        setup.preset_file = folder / "presets.json";
        save_presets(*setup.preset_file, presets);
        return setup;
    }
    void SetUp() override {
        WheelScrollingTest::SetUp();
        tk().call(window().advanced_toggle(), "invoke");
        combobox = window().preset_combo();
        ASSERT_EQ(tk().call_list(combobox, "cget", "-values").size(), 40u);
        ASSERT_TRUE(pump_until([&] { return tk().call("winfo", "ismapped", combobox) == "1"; }));
        popup = tk().call("ttk::combobox::PopdownWindow", combobox);
        listbox = popup + ".f.l";
    }
    void TearDown() override {
        if (app_running() && tk().call("winfo", "exists", combobox) == "1") {
            tk().call("ttk::combobox::Unpost", combobox);
        }
        WheelScrollingTest::TearDown();
    }

    // Opens the list the way a click does and waits until it is guarded.
    void open_list() {
        tk().call("ttk::combobox::Post", combobox);
        ASSERT_TRUE(pump_until([&] { return guard_tags() == 1; }));
    }
    long guard_tags() {
        if (tk().call("winfo", "exists", listbox) != "1") return 0;
        return std::ranges::count(tk().call_list("bindtags", listbox), "TrelvaneComboboxPopupWheel");
    }
    int first_visible_line() { return std::stoi(tk().call(listbox, "index", "@0,0")); }

    std::string combobox;
    std::string popup;
    std::string listbox;
};

TEST_F(ComboboxGuardTest, TheGuardSitsSecondInTheListsBindTagsOnce) {
    EXPECT_EQ(guard_tags(), 0) << "the list is guarded when it is first shown";
    open_list();
    std::vector<std::string> tags = tk().call_list("bindtags", listbox);
    ASSERT_GE(tags.size(), 2u);
    EXPECT_EQ(tags[0], listbox);
    EXPECT_EQ(tags[1], "TrelvaneComboboxPopupWheel");

    tk().call("ttk::combobox::Unpost", combobox);
    open_list();
    pump_for(std::chrono::milliseconds(150));
    EXPECT_EQ(tk().call_list("bindtags", listbox), tags);

    // Every list of the window is guarded, each once.
    EXPECT_THAT(window().registered_comboboxes(),
                UnorderedElementsAre(window().bitrate_combo(), window().sample_rate_combo(), combobox));
}

TEST_F(ComboboxGuardTest, AnOpenListScrollsAloneAndNothingElseMoves) {
    open_list();
    // The window's wheel does nothing, wherever the pointer is: over the list, just beside it, over
    // a card.
    const auto [inside_x, inside_y] = inside(popup, 1, 1);
    const auto [card_x, card_y] = inside(card_widgets(items[0]).file_name);
    const std::string name = card_widgets(items[0]).file_name;
    wheel_at(name, -120, inside_x - 2, inside_y);
    wheel_at(name, -120, card_x, card_y);
    tk().call("event", "generate", name, "<Button-5>");
    EXPECT_EQ(view_top(window().queue_canvas()), 0.0);
    EXPECT_EQ(view_top(window().outer_canvas()), 0.0);
    EXPECT_EQ(first_visible_line(), 0);

    // Over the list: one notch is one line; the X11 buttons three lines.
    wheel_over(listbox, -120);
    EXPECT_EQ(first_visible_line(), 1);
    tk().call("event", "generate", listbox, "<Button-5>");
    EXPECT_EQ(first_visible_line(), 4);
    tk().call("event", "generate", listbox, "<Button-4>");
    EXPECT_EQ(first_visible_line(), 1);
    EXPECT_EQ(view_top(window().queue_canvas()), 0.0);
    EXPECT_EQ(view_top(window().outer_canvas()), 0.0);

    // Once the list is closed, a notch that still reaches its window only closes it; elsewhere the
    // window scrolls again.
    tk().call("ttk::combobox::Unpost", combobox);
    tk().call("event", "generate", popup, "<Button-5>");
    EXPECT_EQ(view_top(window().queue_canvas()), 0.0);
    EXPECT_EQ(view_top(window().outer_canvas()), 0.0);
    wheel_at(name, -120, card_x, card_y);
    const double queue_top = view_top(window().queue_canvas());
    EXPECT_GT(queue_top, 0.0);
    wheel_at(name, -120, card_x, card_y);
    EXPECT_GT(view_top(window().queue_canvas()), queue_top);
}

TEST_F(ComboboxGuardTest, AGoneComboboxCountsAsClosed) {
    open_list();
    tk().call("ttk::combobox::Unpost", combobox);
    // The presets row goes, its list with it.
    tk().call("destroy", tk().call("winfo", "parent", combobox));
    const auto [x, y] = inside(card_widgets(items[0]).file_name);
    wheel_at(card_widgets(items[0]).file_name, -120, x, y);
    EXPECT_GT(view_top(window().queue_canvas()), 0.0);
}

}  // namespace
}  // namespace trelvane
