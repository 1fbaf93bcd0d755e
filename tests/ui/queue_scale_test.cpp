// A queue far longer than one X11 window can be tall, cards built only near the visible part of
// it, and the cards of other items left alone when one item changes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "fixtures/queue_fixture.h"
#include "model/time_text.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

// X11 refuses windows and pixmaps taller than this.
constexpr int X11_SIZE_LIMIT = 32'767;

class QueueScaleTest : public fixtures::QueueTest {
protected:
    // Items of files that need not exist, with a duration as if read.
    std::vector<QueueItemPtr> add_items(int count) {
        std::vector<QueueItemPtr> items;
        for (int i = 0; i < count; ++i) {
            items.push_back(queue_item(folder / ("episode " + std::to_string(i) + ".mkv")));
            items.back()->duration_ms = 60'000 + i;
            items.back()->end_ms = items.back()->duration_ms;
        }
        return items;
    }

    // Scrolls the queue to its end and waits until the card is drawn in the visible part of the
    // queue canvas.
    void expect_shown_at_the_end(const QueueItemPtr& item) {
        tk().call(window().queue_canvas(), "yview", "moveto", 1.0);
        ASSERT_TRUE(pump_until([&] {
            return !item->row.empty() && tk().call("winfo", "ismapped", card(item)) == "1";
        })) << "the last card is not drawn";
        // Its place may still settle once the cards around it have been measured.
        tk().call(window().queue_canvas(), "yview", "moveto", 1.0);
        pump_for(std::chrono::milliseconds(200));
        ASSERT_EQ(tk().call("winfo", "ismapped", card(item)), "1") << "the last card is not drawn";
        tk().call("update", "idletasks");
        const int canvas_top = std::stoi(tk().call("winfo", "rooty", window().queue_canvas()));
        const int canvas_bottom =
            canvas_top + std::stoi(tk().call("winfo", "height", window().queue_canvas()));
        const int card_top = std::stoi(tk().call("winfo", "rooty", card(item)));
        const int card_bottom = card_top + std::stoi(tk().call("winfo", "height", card(item)));
        EXPECT_GE(card_top, canvas_top);
        EXPECT_LE(card_bottom, canvas_bottom);
        EXPECT_EQ(label_text(card_widgets(item).file_name), item->file_path.filename().string());
        EXPECT_EQ(label_text(card_widgets(item).details), "— • " + format_time_ms(*item->duration_ms));
    }

    // Every widget of a card with the X window it has: a rebuilt widget gets a new window.
    std::map<std::string, std::string> windows_of(const QueueItemPtr& item) {
        std::map<std::string, std::string> windows;
        std::vector<std::string> open{card(item)};
        while (!open.empty()) {
            const std::string widget = open.back();
            open.pop_back();
            windows[widget] = tk().call("winfo", "id", widget);
            for (const std::string& child : tk().call_list("winfo", "children", widget))
                open.push_back(child);
        }
        return windows;
    }

    // Every option value of every widget of the card, by widget and option.
    std::map<std::string, std::string> options_of(const QueueItemPtr& item) {
        std::map<std::string, std::string> options;
        for (const auto& [widget, window] : windows_of(item)) {
            for (const std::string& option : tk().call_list(widget, "configure")) {
                const std::vector<std::string> words = tk::split_list(option);
                if (words.size() == 5) options[widget + " " + words[0]] = words[4];
            }
        }
        return options;
    }
};

TEST_F(QueueScaleTest, ThousandsOfCardsAreDrawnInTheirPlaceAndCanBeRemoved) {
    const std::vector<QueueItemPtr> items = add_items(5000);
    refresh();
    const std::size_t built_at_the_top = card_count();
    EXPECT_GT(built_at_the_top, 2u);
    EXPECT_LT(built_at_the_top, 100u) << "only the cards near the visible part are built";
    EXPECT_EQ(tk().call("winfo", "ismapped", card(items.front())), "1");
    const std::vector<std::string> region = tk().call_list(window().queue_canvas(), "cget", "-scrollregion");
    ASSERT_EQ(region.size(), 4u);
    ASSERT_GT(std::stoi(region[3]), 10 * X11_SIZE_LIMIT) << "the queue must be far taller than X11 allows";
    ASSERT_NO_FATAL_FAILURE(expect_shown_at_the_end(items.back()));
    EXPECT_LT(card_count(), 100u);
    EXPECT_TRUE(items.front()->row.empty()) << "cards far from the view are destroyed";

    // A card built again in the middle shows its own item.
    tk().call(window().queue_canvas(), "yview", "moveto", 0.5);
    const QueueItemPtr middle = items[2500];
    ASSERT_TRUE(pump_until([&] { return !middle->row.empty(); }));
    EXPECT_EQ(label_text(card_widgets(middle).file_name), "episode 2500.mkv");

    // Remove every second video, the last one among them, as a user would.
    for (std::size_t i = 0; i < items.size(); ++i) items[i]->selected = i % 2 == 1;
    app().update_selection_ui();
    dialogs.answer("yes");
    tk().call(window().remove_button(), "invoke");
    ASSERT_EQ(window().queue_items().size(), 2500u);
    EXPECT_LT(card_count(), 100u);
    ASSERT_NO_FATAL_FAILURE(expect_shown_at_the_end(window().queue_items().back()));
    EXPECT_EQ(window().queue_items().back(), items[items.size() - 2]);

    // The built cards are stacked in queue order, 10 pixels apart, with no gap where removed ones
    // were.
    std::map<std::string, double> top_of;
    for (const std::string& canvas_item : tk().call_list(window().queue_canvas(), "find", "all")) {
        top_of[tk().call(window().queue_canvas(), "itemcget", canvas_item, "-window")] =
            std::stod(tk().call_list(window().queue_canvas(), "coords", canvas_item).at(1));
    }
    ASSERT_EQ(top_of.size(), card_count());
    const QueueItemPtr* previous = nullptr;
    for (const QueueItemPtr& item : window().queue_items()) {
        if (item->row.empty()) {
            previous = nullptr;
            continue;
        }
        if (previous) {
            EXPECT_EQ(top_of.at(item->row), top_of.at((*previous)->row) +
                                                std::stoi(tk().call("winfo", "reqheight", (*previous)->row)) +
                                                10)
                << item->row;
        }
        previous = &item;
    }
    const std::string last = window().queue_items().back()->row;
    EXPECT_EQ(std::stod(tk().call_list(window().queue_canvas(), "cget", "-scrollregion").at(3)),
              top_of.at(last) + std::stoi(tk().call("winfo", "reqheight", last)) + 5 + 4);
}

TEST_F(QueueScaleTest, AChangeToOneItemLeavesTheOtherCardsUntouched) {
    const std::vector<QueueItemPtr> items = add_items(6);
    items[3]->duration_ms.reset();
    items[3]->end_ms.reset();
    refresh();
    std::map<QueueItemPtr, std::map<std::string, std::string>> windows;
    std::map<QueueItemPtr, std::map<std::string, std::string>> options;
    for (const QueueItemPtr& item : items) {
        windows[item] = windows_of(item);
        options[item] = options_of(item);
    }
    const std::string changed_details = card_widgets(items[3]).details;

    // A duration arrives, the video is switched to a section and deselected, each by its own way in.
    app().apply_metadata(items[3], 90'000);
    click(card_widgets(items[3]).section.radio);
    click(card_widgets(items[3]).selection_box);
    ASSERT_EQ(items[3]->conversion_type, ConversionType::section);
    ASSERT_FALSE(items[3]->selected);

    for (const QueueItemPtr& item : items) {
        if (item == items[3]) continue;
        EXPECT_EQ(windows_of(item), windows[item]) << item->row << " was rebuilt";
        EXPECT_EQ(options_of(item), options[item]) << item->row << " was changed";
    }
    // The changed card is updated in place.
    EXPECT_EQ(card_widgets(items[3]).details, changed_details);
    for (const auto& [widget, window] : windows[items[3]]) {
        EXPECT_EQ(tk().call("winfo", "id", widget), window) << widget << " was rebuilt";
    }
    EXPECT_EQ(label_text(card_widgets(items[3]).details), "— • 00:01:30.000");
    EXPECT_EQ(tk().call("winfo", "exists", card_widgets(items[3]).start_entry), "1");
    EXPECT_EQ(tk().call("set", cget(card_widgets(items[3]).selection_box, "-variable")), "0");
}

TEST_F(QueueScaleTest, ACardBuiltWhenScrolledToShowsItsItemAsItIsThen) {
    const std::vector<QueueItemPtr> items = add_items(400);
    items.front()->conversion_type = ConversionType::section;
    refresh();
    ASSERT_TRUE(items.back()->row.empty()) << "the last card must be far from the view";

    // Typed, uncommitted text of a card that scrolls far away and back.
    const std::string start_entry = card_widgets(items.front()).start_entry;
    tk().call(start_entry, "delete", 0, "end");
    tk().call(start_entry, "insert", 0, "00:00:07");

    // A change while the card does not exist shows when it is built.
    items.back()->status = ItemStatus::failed;
    items.back()->status_detail = "late";
    refresh();
    tk().call(window().queue_canvas(), "yview", "moveto", 1.0);
    ASSERT_TRUE(pump_until([&] { return !items.back()->row.empty(); }));
    EXPECT_EQ(label_text(card_widgets(items.back()).status), "Failed — late");
    ASSERT_TRUE(pump_until([&] { return items.front()->row.empty(); }));

    tk().call(window().queue_canvas(), "yview", "moveto", 0.0);
    ASSERT_TRUE(pump_until([&] { return !items.front()->row.empty(); }));
    EXPECT_EQ(label_text(card_widgets(items.front()).status), "Ready");
    EXPECT_EQ(tk().call(card_widgets(items.front()).start_entry, "get"), "00:00:07");
}

}  // namespace
}  // namespace trelvane
