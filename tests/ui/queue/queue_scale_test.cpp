// A queue far longer than one X11 window can be tall, cards built only near the visible part of
// it, and the cards of other items left alone when one item changes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/queue_fixture.h"
#include "model/time_text.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using fixtures::ItemView;

// X11 refuses windows and pixmaps taller than this.
constexpr int X11_SIZE_LIMIT = 32'767;

class QueueScaleTest : public fixtures::QueueTest {
protected:
    // FFprobe answers as use_fake_ffprobe's does, but not for a video held by hold() until release().
    // It is the shell alone: thousands of them run one after another.
    void SetUp() override {
        QueueTest::SetUp();
        fixtures::write_script(folder / "bin" / "ffprobe",
                               "for last; do :; done\n"
                               "while [ -e \"$last.held\" ]; do sleep 0.05; done\n"
                               "IFS= read -r line < \"$last\"\n"
                               "case $line in seconds=*) echo "
                               "\"{\\\"format\\\":{\\\"duration\\\":\\\"${line#seconds=}\\\"}}\" ;; esac");
    }
    void hold(const std::filesystem::path& video) { fixtures::write_file(held_marker(video), ""); }
    void release(const std::filesystem::path& video) { std::filesystem::remove(held_marker(video)); }
    static std::filesystem::path held_marker(const std::filesystem::path& video) {
        return video.string() + ".held";
    }

    // Stand-in videos "episode 0.mkv", "episode 1.mkv", ..., each a millisecond longer than the one
    // before.
    std::vector<std::filesystem::path> episodes(int count) {
        std::vector<std::filesystem::path> videos;
        for (int i = 0; i < count; ++i)
            videos.push_back(stand_in("episode " + std::to_string(i) + ".mkv", 60 + i / 1000.0));
        return videos;
    }

    // Adds the videos as a user does and waits for the durations of all but the held ones.
    std::vector<ItemView> add(const std::vector<std::filesystem::path>& videos) {
        std::vector<std::string> paths;
        for (const std::filesystem::path& video : videos) paths.push_back(video.string());
        drop_paths(paths);
        const auto queue = window().queue_items();
        EXPECT_EQ(queue.size(), videos.size());
        EXPECT_TRUE(pump_until(
            [&] {
                return std::ranges::all_of(queue, [](const ItemView& item) {
                    return item->duration_ms || item->status == ItemStatus::failed ||
                           std::filesystem::exists(held_marker(item->file_path));
                });
            },
            std::chrono::seconds(300)));
        return queued();
    }

    // What a card's details show for a stand-in: its size, then its duration.
    static std::string size_of(const QueueItem& item) {
        return std::to_string(std::filesystem::file_size(item.file_path)) + " B";
    }
    static std::string details_of(const QueueItem& item) {
        return size_of(item) + " • " + format_time_ms(*item.duration_ms);
    }

    // Gives each video from place `first` to the end of the list the selection `wanted` asks for,
    // clicking its selection box where it differs, going down the list: the cards near the view
    // are built, and the view moves on to the last one built each time.
    void select_from(std::size_t first, const std::function<bool(std::size_t)>& wanted) {
        const std::vector<ItemView> queue = queued();
        const std::string canvas = window().queue_canvas();
        double view_top = static_cast<double>(first) / static_cast<double>(queue.size());
        tk().call(canvas, "yview", "moveto", view_top);
        while (true) {
            tk().call("update", "idletasks");
            ASSERT_TRUE(pump_until([&] { return !window().queue_cards_pending(); }));
            std::size_t last_built = 0;
            for (std::size_t i = 0; i < queue.size(); ++i) {
                if (card(queue[i]).empty()) continue;
                last_built = i;
                if (i >= first && queue[i]->selected != wanted(i))
                    click(card_widgets(queue[i]).selection_box);
            }
            if (std::stod(tk().call_list(canvas, "yview").at(1)) >= 1.0) return;
            const double next_top = top_of_card(queue[last_built]) /
                                    std::stod(tk().call_list(canvas, "cget", "-scrollregion").at(3));
            ASSERT_GT(next_top, view_top) << "the view does not move on";
            view_top = next_top;
            tk().call(canvas, "yview", "moveto", view_top);
        }
    }

    // Where the item's card is placed on the queue canvas.
    double top_of_card(const ItemView& item) {
        for (const std::string& canvas_item : tk().call_list(window().queue_canvas(), "find", "all")) {
            if (tk().call(window().queue_canvas(), "itemcget", canvas_item, "-window") == card(item))
                return std::stod(tk().call_list(window().queue_canvas(), "coords", canvas_item).at(1));
        }
        ADD_FAILURE() << card(item) << " is not on the queue canvas";
        return 0.0;
    }

    // Scrolls the queue to its end and waits until the card is drawn in the visible part of the
    // queue canvas, showing its item, which has no duration.
    void expect_shown_at_the_end(const ItemView& item) {
        tk().call(window().queue_canvas(), "yview", "moveto", 1.0);
        ASSERT_TRUE(pump_until([&] {
            return !card(item).empty() && tk().call("winfo", "ismapped", card(item)) == "1";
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
        EXPECT_EQ(label_text(card_widgets(item).details), size_of(*item)) << "no duration was read";
        EXPECT_EQ(label_text(card_widgets(item).status),
                  "Failed — Could not read the video duration. FFprobe is not available in the "
                  "application bundle.");
    }

    // Every widget of a card with the X window it has: a rebuilt widget gets a new window.
    std::map<std::string, std::string> windows_of(const ItemView& item) {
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
    std::map<std::string, std::string> options_of(const ItemView& item) {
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
    // Without FFprobe each video fails to get its duration at once: no program is started for each
    // of them.
    std::filesystem::remove(folder / "bin" / "ffprobe");
    const std::vector<ItemView> items = add(episodes(3500));
    settle_cards();
    const std::size_t built_at_the_top = card_count();
    EXPECT_GT(built_at_the_top, 2u);
    EXPECT_LT(built_at_the_top, 100u) << "only the cards near the visible part are built";
    EXPECT_EQ(tk().call("winfo", "ismapped", card(items.front())), "1");
    const std::vector<std::string> region = tk().call_list(window().queue_canvas(), "cget", "-scrollregion");
    ASSERT_EQ(region.size(), 4u);
    ASSERT_GT(std::stoi(region[3]), 10 * X11_SIZE_LIMIT) << "the queue must be far taller than X11 allows";
    ASSERT_NO_FATAL_FAILURE(expect_shown_at_the_end(items.back()));
    EXPECT_LT(card_count(), 100u);
    EXPECT_TRUE(card(items.front()).empty()) << "cards far from the view are destroyed";

    // A card built again in the middle shows its own item.
    tk().call(window().queue_canvas(), "yview", "moveto", 0.5);
    const ItemView middle = items[1750];
    ASSERT_TRUE(pump_until([&] { return !card(middle).empty(); }));
    EXPECT_EQ(label_text(card_widgets(middle).file_name), "episode 1750.mkv");

    // Remove every second video of the last 200, the last one among them, as a user would: none
    // selected, then their boxes ticked one by one.
    click(window().select_all_checkbutton());
    ASSERT_EQ(window().queue_count_var().get(), "3500 videos • 0 selected");
    ASSERT_NO_FATAL_FAILURE(select_from(3300, [](std::size_t i) { return i % 2 == 1; }));
    ASSERT_EQ(window().queue_count_var().get(), "3500 videos • 100 selected");
    remove_selected();
    ASSERT_EQ(window().queue_items().size(), 3400u);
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
    const ItemView* previous = nullptr;
    const std::vector<ItemView> queue = queued();
    for (const ItemView& item : queue) {
        if (card(item).empty()) {
            previous = nullptr;
            continue;
        }
        if (previous) {
            EXPECT_EQ(
                top_of.at(card(item)),
                top_of.at(card(*previous)) + std::stoi(tk().call("winfo", "reqheight", card(*previous))) + 10)
                << card(item);
        }
        previous = &item;
    }
    const std::string last = card(window().queue_items().back());
    EXPECT_EQ(std::stod(tk().call_list(window().queue_canvas(), "cget", "-scrollregion").at(3)),
              top_of.at(last) + std::stoi(tk().call("winfo", "reqheight", last)) + 5 + 4);
}

TEST_F(QueueScaleTest, AChangeToOneItemLeavesTheOtherCardsUntouched) {
    const std::vector<std::filesystem::path> videos = episodes(6);
    hold(videos[3]);
    const std::vector<ItemView> items = add(videos);
    settle_cards();
    ASSERT_FALSE(items[3]->duration_ms.has_value());
    std::map<ItemView, std::map<std::string, std::string>> windows;
    std::map<ItemView, std::map<std::string, std::string>> options;
    for (const ItemView& item : items) {
        windows[item] = windows_of(item);
        options[item] = options_of(item);
    }
    const std::string changed_details = card_widgets(items[3]).details;

    // A duration arrives, the video is switched to a section and deselected, each by its own way in.
    release(videos[3]);
    ASSERT_TRUE(pump_until([&] { return items[3]->duration_ms.has_value(); }));
    click(card_widgets(items[3]).section.radio);
    click(card_widgets(items[3]).selection_box);
    ASSERT_EQ(items[3]->conversion_type, ConversionType::section);
    ASSERT_FALSE(items[3]->selected);

    for (const ItemView& item : items) {
        if (item == items[3]) continue;
        EXPECT_EQ(windows_of(item), windows[item]) << card(item) << " was rebuilt";
        EXPECT_EQ(options_of(item), options[item]) << card(item) << " was changed";
    }
    // The changed card is updated in place.
    EXPECT_EQ(card_widgets(items[3]).details, changed_details);
    for (const auto& [widget, window] : windows[items[3]]) {
        EXPECT_EQ(tk().call("winfo", "id", widget), window) << widget << " was rebuilt";
    }
    EXPECT_EQ(label_text(card_widgets(items[3]).details), details_of(*items[3]));
    EXPECT_EQ(*items[3]->duration_ms, 60'003);
    EXPECT_EQ(tk().call("winfo", "exists", card_widgets(items[3]).start_entry), "1");
    EXPECT_EQ(tk().call("set", cget(card_widgets(items[3]).selection_box, "-variable")), "0");
}

TEST_F(QueueScaleTest, ACardBuiltWhenScrolledToShowsItsItemAsItIsThen) {
    // The last video's duration cannot be read; FFprobe gives up on it only later.
    std::vector<std::filesystem::path> videos = episodes(400);
    videos.back() = stand_in(videos.back().filename().string());
    hold(videos.back());
    const std::vector<ItemView> items = add(videos);
    settle_cards();
    click(card_widgets(items.front()).section.radio);
    ASSERT_TRUE(card(items.back()).empty()) << "the last card must be far from the view";

    // Typed, uncommitted text of a card that scrolls far away and back.
    const std::string start_entry = card_widgets(items.front()).start_entry;
    tk().call(start_entry, "delete", 0, "end");
    tk().call(start_entry, "insert", 0, "00:00:07");

    // A change while the card does not exist shows when it is built.
    release(videos.back());
    ASSERT_TRUE(pump_until([&] { return items.back()->status == ItemStatus::failed; }));
    ASSERT_TRUE(card(items.back()).empty());
    tk().call(window().queue_canvas(), "yview", "moveto", 1.0);
    ASSERT_TRUE(pump_until([&] { return !card(items.back()).empty(); }));
    EXPECT_EQ(label_text(card_widgets(items.back()).status),
              "Failed — Could not read the video duration. The video duration could not be read.");
    ASSERT_TRUE(pump_until([&] { return card(items.front()).empty(); }));

    tk().call(window().queue_canvas(), "yview", "moveto", 0.0);
    ASSERT_TRUE(pump_until([&] { return !card(items.front()).empty(); }));
    EXPECT_EQ(label_text(card_widgets(items.front()).status), "Ready");
    EXPECT_EQ(tk().call(card_widgets(items.front()).start_entry, "get"), "00:00:07");
}

}  // namespace
}  // namespace trelvane
