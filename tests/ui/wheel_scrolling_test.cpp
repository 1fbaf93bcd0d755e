/*
 * Tests how turns of the mouse wheel scroll the running Tk window: which view moves, the queue's
 * canvas or the window's outer one, and when neither may. The conversion from wheel delta to
 * scroll units is checked on its own first. The other tests share a fixture that fills the queue
 * and shrinks the window until both views overflow, then send events and read how far each view
 * has moved. A derived fixture adds a combobox whose open list must keep the wheel to itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/queue_fixture.h"
#include "tk/interp.h"
#include "ui/wheel_units.h"

namespace trelvane {
namespace {

// The units have the opposite sign of the delta, as a positive count scrolls down in Tk. On macOS
// only the sign counts, so 240 gives -1. For Platform::other whole notches of 120 count, but at
// least one: 180 and 60 both give -1. A delta of 0 gives 1.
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
        for (int i = 0; i < 10; ++i)
            items.push_back(queue_item(stand_in("clip" + std::to_string(i) + ".mp4")));
        refresh();
        // Short enough that the window's content needs scrolling as well.
        tk().call("wm", "geometry", ".", "1000x620");
        // Tk maps the cards and applies the new size only while events are handled; positions read
        // earlier would belong to an unfinished layout.
        ASSERT_TRUE(pump_until([&] {
            return tk().call("winfo", "ismapped", card(items[0])) == "1" &&
                   tk().call("winfo", "height", ".") == "620";
        }));
    }

    // yview answers the top and bottom of the visible part as fractions of the content, so 0.0
    // means scrolled fully up.
    double view_top(const std::string& canvas) { return std::stod(tk().call_list(canvas, "yview").at(0)); }

    // The screen position of a point a few pixels inside a widget.
    std::pair<int, int> inside(const std::string& widget, int dx = 5, int dy = 5) {
        return {std::stoi(tk().call("winfo", "rootx", widget)) + dx,
                std::stoi(tk().call("winfo", "rooty", widget)) + dy};
    }

    // Turns the wheel by `delta` with the pointer over `widget`, as Tk reports it on Windows.
    void wheel_over(const std::string& widget, int delta, int dx = 5, int dy = 5) {
        const auto [x, y] = inside(widget, dx, dy);
        // The point is given both within the widget and on the screen, so a handler may go by
        // either. The event is handled before the call returns, so the views can be read straight
        // afterwards.
        tk().call("event", "generate", widget, "<MouseWheel>", "-delta", delta, "-x", dx, "-y", dy, "-rootx",
                  x, "-rooty", y);
    }

    void reset_views() {
        tk().call(window().queue_canvas(), "yview", "moveto", 0);
        tk().call(window().outer_canvas(), "yview", "moveto", 0);
    }

    std::vector<QueueItemPtr> items;
};

TEST_F(WheelScrollingTest, TheWheelScrollsTheQueueOverItsCardsAndTheWindowElsewhere) {
    // A bottom fraction below 1.0 means that content lies beyond the visible part. A view with
    // nothing to scroll would stay at 0.0 whatever the wheel did.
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
        // Without the reset, the scroll from the previous widget would already satisfy the check.
        reset_views();
        wheel_over(elsewhere, -120);
        EXPECT_GT(view_top(window().outer_canvas()), 0.0) << elsewhere;
    }

    // Below the last card the queue canvas is empty: the window scrolls, not the queue.
    reset_views();
    // With one card left, a point five pixels above the canvas's lower edge lies on bare canvas.
    app().queue_items.resize(1);
    app().render_queue();
    const int canvas_height = std::stoi(tk().call("winfo", "height", window().queue_canvas()));
    wheel_over(window().queue_canvas(), -120, 20, canvas_height - 5);
    EXPECT_GT(view_top(window().outer_canvas()), 0.0);
    EXPECT_EQ(view_top(window().queue_canvas()), 0.0);
}

TEST_F(WheelScrollingTest, TheX11WheelFollowsThePointer) {
    const auto [x, y] = inside(card_widgets(items[0]).file_name);
    // scroll_mousewheel is given no position, so the real pointer has to be over the card. The
    // offsets are relative to the main window: a screen x of 300 with the window at 100 becomes
    // 200.
    tk().call("event", "generate", ".", "<Motion>", "-warp", 1, "-x",
              x - std::stoi(tk().call("winfo", "rootx", ".")), "-y",
              y - std::stoi(tk().call("winfo", "rooty", ".")));
    ASSERT_TRUE(pump_until([&] { return tk().call("winfo", "pointerxy", ".") == tk::list_text({x, y}); }));

    EXPECT_TRUE(app().scroll_mousewheel(X11_WHEEL_UNITS));
    EXPECT_GT(view_top(window().queue_canvas()), 0.0);
    EXPECT_EQ(view_top(window().outer_canvas()), 0.0);
    EXPECT_TRUE(app().scroll_mousewheel(-X11_WHEEL_UNITS));
    EXPECT_EQ(view_top(window().queue_canvas()), 0.0);

    // Buttons 4 and 5 anywhere reach the same operation.
    tk().call("event", "generate", window().convert_button(), "<Button-5>");
    // The event went to the convert button, yet the queue moves, because the pointer still rests
    // on the card.
    EXPECT_GT(view_top(window().queue_canvas()), 0.0);
}

class ComboboxGuardTest : public WheelScrollingTest {
protected:
    void SetUp() override {
        WheelScrollingTest::SetUp();
        // The combobox is packed into the advanced frame, so it can only be mapped once that frame
        // is shown.
        tk().call(window().advanced_toggle(), "invoke");
        combobox = window().advanced_frame() + ".test_combo";
        std::vector<std::string> values;
        for (int i = 0; i < 40; ++i) values.push_back("choice " + std::to_string(i));
        tk().call("ttk::combobox", combobox, "-values", tk::list_text(values), "-state", "readonly");
        tk().call("pack", combobox);
        app()._register_combobox_popup(combobox);
        ASSERT_TRUE(pump_until([&] { return tk().call("winfo", "ismapped", combobox) == "1"; }));
        // PopdownWindow creates the list's window if there is none yet, so the list can be
        // inspected before it is first shown.
        popup = tk().call("ttk::combobox::PopdownWindow", combobox);
        listbox = popup + ".f.l";
    }
    void TearDown() override {
        // Closes a list that a test left open. The combobox may be gone already, as one test
        // destroys it.
        if (app_running() && tk().call("winfo", "exists", combobox) == "1") {
            tk().call("ttk::combobox::Unpost", combobox);
        }
        WheelScrollingTest::TearDown();
    }

    // Opens the list the way a click does and waits until it is guarded.
    void open_list() {
        tk().call("ttk::combobox::Post", combobox);
        // The guard arrives while events are handled. The count must be exactly 1, so a tag added
        // twice fails here too.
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
    // Tk runs bindings in the order of the tags, so in second place the guard comes after the
    // list's own bindings and before those of its class.
    EXPECT_EQ(tags[1], "TrelvaneComboboxPopupWheel");

    tk().call("ttk::combobox::Unpost", combobox);
    open_list();
    pump_for(std::chrono::milliseconds(150));
    EXPECT_EQ(tk().call_list("bindtags", listbox), tags);

    app()._register_combobox_popup(combobox);
    EXPECT_EQ(std::ranges::count(window().registered_comboboxes(), combobox), 1);
}

TEST_F(ComboboxGuardTest, AnOpenListScrollsAloneAndNothingElseMoves) {
    open_list();
    ASSERT_TRUE(app()._is_any_combobox_popup_mapped());
    EXPECT_TRUE(app()._is_combobox_popup_event(listbox));
    EXPECT_FALSE(app()._is_combobox_popup_event(card(items[0])));
    EXPECT_FALSE(app()._is_combobox_popup_event(""));
    const auto [inside_x, inside_y] = inside(popup, 1, 1);
    EXPECT_TRUE(app()._is_pointer_over_combobox_popup(inside_x, inside_y));
    // inside_x is one pixel right of the popup's left edge, so two less is one pixel outside it.
    EXPECT_FALSE(app()._is_pointer_over_combobox_popup(inside_x - 2, inside_y));

    // The window's wheel does nothing, wherever the pointer is.
    const auto [card_x, card_y] = inside(card_widgets(items[0]).file_name);
    EXPECT_FALSE(app().on_global_mousewheel(card_widgets(items[0]).file_name, card_x, card_y, -120));
    EXPECT_FALSE(app().scroll_mousewheel(X11_WHEEL_UNITS));
    EXPECT_EQ(view_top(window().queue_canvas()), 0.0);
    EXPECT_EQ(view_top(window().outer_canvas()), 0.0);

    // Over the list: one notch is one line; the X11 buttons three lines.
    wheel_over(listbox, -120);
    // Lines count from 0: the notch moves the top line from 0 to 1, Button-5 from 1 to 4, and
    // Button-4 back to 1.
    EXPECT_EQ(first_visible_line(), 1);
    tk().call("event", "generate", listbox, "<Button-5>");
    EXPECT_EQ(first_visible_line(), 4);
    tk().call("event", "generate", listbox, "<Button-4>");
    EXPECT_EQ(first_visible_line(), 1);
    EXPECT_EQ(view_top(window().queue_canvas()), 0.0);
    EXPECT_EQ(view_top(window().outer_canvas()), 0.0);

    // Once the list is closed the window scrolls again.
    tk().call("ttk::combobox::Unpost", combobox);
    EXPECT_FALSE(app()._is_any_combobox_popup_mapped());
    EXPECT_TRUE(app().on_global_mousewheel(card_widgets(items[0]).file_name, card_x, card_y, -120));
    EXPECT_GT(view_top(window().queue_canvas()), 0.0);
}

TEST_F(ComboboxGuardTest, AGoneComboboxCountsAsClosed) {
    open_list();
    tk().call("ttk::combobox::Unpost", combobox);
    // A registered combobox whose widget no longer exists must not keep the window's wheel
    // blocked.
    tk().call("destroy", combobox);
    EXPECT_FALSE(app()._is_any_combobox_popup_mapped());
    const auto [x, y] = inside(card_widgets(items[0]).file_name);
    EXPECT_TRUE(app().on_global_mousewheel(card_widgets(items[0]).file_name, x, y, -120));
    EXPECT_GT(view_top(window().queue_canvas()), 0.0);
}

}  // namespace
}  // namespace trelvane
