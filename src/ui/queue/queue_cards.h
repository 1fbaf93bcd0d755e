#pragma once

// The cards of the queue list. Each card is a window item of its own on the list's canvas, stacked
// in queue order: no widget grows with the queue, so no window or pixmap reaches X11's size limit.
// Only the items in and near the visible part of the list have a card; every other item keeps its
// place by the height its card had or, never built, is expected to have, so that the work and
// memory of the list do not grow with the queue. A built card is updated in place when its item
// shows something new. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/queue_item.h"
#include "tk/interp.h"
#include "tk/variable.h"
#include "ui/common/window_context.h"
#include "ui/queue/card_widgets.h"
#include "ui/queue/time_fields.h"
#include "ui/shell/input_routing.h"

namespace trelvane {

namespace fixtures {
class WindowView;
}

// The list's height when the window has no room to spare; it takes whatever room there is.
inline constexpr int QUEUE_LIST_LEAST_HEIGHT = 260;

class QueueCards : public FocusWalk {
    friend class fixtures::WindowView;

public:
    // What the cards' controls do, given the item's id.
    struct Commands {
        std::function<void(std::int64_t)> ticked;
        std::function<void(std::int64_t)> type_chosen;
    };

    // The list's canvas and scroll bar, in `container`. `items` is the queue, which outlives the
    // cards.
    QueueCards(const WindowContext& window, InputRouting& routing, const std::string& container,
               const Queue& items, TimeFields& time_fields, Commands commands);
    QueueCards(const QueueCards&) = delete;
    QueueCards& operator=(const QueueCards&) = delete;

    const std::string& canvas() const { return queue_canvas; }
    // The cards' controls take input, or not while a batch runs.
    void set_controls_enabled(bool enabled) { controls_enabled_ = enabled; }

    // Brings the built cards in step with the queue: destroys those of items no longer queued and
    // updates in place those whose item shows something new; the list is laid out afterwards. No
    // card widget path held across a call may be used after it.
    void update_cards(const std::unordered_set<std::int64_t>& queued_ids);
    // Updates one item's card after a change to that item alone; the list is laid out again only
    // when its heights changed, or not at all when `lay_out` is false (the caller lays out once
    // after many).
    bool render_queue_item(const QueueItemPtr& item, bool lay_out = true);
    // Gives every item its place in the list, builds the cards near the visible part, destroys
    // those far from it, places the built ones and sets the scroll region.
    void layout_queue_cards();
    // Whether cards near the visible part of the list are still to be built in a later turn.
    bool queue_cards_pending() const { return card_layout_timer.has_value(); }

    // What the user chose on the item's card: its box, and its type; absent without a card.
    std::optional<bool> ticked(std::int64_t item_id) const;
    std::optional<std::string> chosen_type(std::int64_t item_id) const;
    // Shows the item's own type again on its card, after a choice that did not take.
    void show_type(const QueueItem& item);

    std::optional<std::string> next_focus(const std::string& widget, const std::string& standard,
                                          bool forward) override;

private:
    // The line under a card whose MP3 has been written.
    enum class CardNotice { none, saved, overwritten };
    static CardNotice card_notice(const QueueItem& item);
    // What a card shows of its item, apart from the time fields' texts.
    struct CardView {
        bool selected = false;
        ConversionType conversion_type = ConversionType::full;
        bool file_exists = false;
        std::string details;
        std::string status;
        bool controls_enabled = true;
        CardNotice notice = CardNotice::none;

        bool operator==(const CardView&) const = default;
    };
    // One built card: its widget, its canvas item, its two variables and what it shows.
    struct QueueCard {
        std::string widget;
        CardWidgets parts;
        std::string canvas_item;
        tk::Variable selected;
        tk::Variable conversion_type;
        CardView shown;
        int y = -1;
        bool measured = false;
    };
    // What decides a card's height, and the heights measured: per item while its shape stays, and
    // per kind of card for the items whose card has not been built.
    struct CardShape {
        bool section = false;
        CardNotice notice = CardNotice::none;
        std::string status;

        bool operator==(const CardShape&) const = default;
    };
    struct MeasuredHeight {
        CardShape shape;
        int height = 0;
    };

    void create_card_commands();
    // Page Up and Down, Home and End (also with Ctrl) move the focus from card to card.
    void bind_card_keys();
    enum class CardMove { page_up, page_down, first, last };
    // Moves the focus from the card control `widget` to the card the move leads to, built and
    // scrolled into view; false when the focus is not on a card.
    bool move_focus_to_card(const std::string& widget, CardMove move);
    // A built card took a new height: its texts wrapped anew.
    void card_resized(std::int64_t item_id, int height);
    CardView card_view(const QueueItem& item) const;
    CardShape card_shape(const QueueItem& item) const;
    // The height a card has or is expected to have.
    int card_height(const QueueItem& item) const;
    // Builds the card of one item as a window item of the canvas.
    void build_queue_item(const QueueItemPtr& item);
    // The card's first row: the selection box, the file name and the details.
    void build_card_heading(const QueueCard& card, const QueueItem& item, const CardView& view,
                            const std::string& state);
    // The two conversion types, each with its hint.
    void build_conversion_type_choice(const QueueCard& card, std::int64_t item_id, const std::string& state);
    void build_saved_notice(const CardWidgets& card, CardNotice notice);
    // Updates the widgets of a built card whose item shows something new.
    void update_queue_card(QueueCard& card, const QueueItemPtr& item, const CardView& view);
    void destroy_queue_card(const QueueItemPtr& item);
    // Takes a built card's height; true when the list's heights changed with it.
    bool measure_card(const QueueItem& item, QueueCard& card);
    // Lays the cards out again in a later turn of the event loop.
    void schedule_card_layout();
    // Fills `tops` with the place of each item's card in the list; returns the list's height.
    int queue_card_tops(std::vector<int>& tops) const;
    // Scrolls the list as little as needed to show the item's card, and builds and maps it.
    void reveal_queue_card(std::size_t index);
    void update_queue_scrollregion();
    // The canvas's scroll command: moves the scroll bar and brings the cards into view.
    void on_queue_scrolled(const std::string& first, const std::string& last);
    void resize_queue_scroll_frame(int width);

    // The queue index of the item whose card holds `widget`.
    std::optional<std::size_t> queue_index_of_card_widget(const std::string& widget) const;
    // The controls of the item's card that take the focus, in Tab order; builds and shows the card.
    std::vector<std::string> focusable_card_controls(std::size_t index);

    const WindowContext& window_;
    tk::Interp& tk_;
    InputRouting& routing_;
    const Queue& queue_items;
    TimeFields& time_fields_;
    Commands commands_;
    bool controls_enabled_ = true;

    std::string queue_canvas;
    std::string queue_scrollbar;
    // Keyed by item id. Cards call one shared command per action with their item's id.
    std::unordered_map<std::int64_t, QueueCard> queue_cards;
    std::unordered_map<std::int64_t, MeasuredHeight> measured_card_heights;
    std::map<std::pair<bool, CardNotice>, int> typical_card_heights;
    // The height each item's card had in the last layout.
    std::unordered_map<std::int64_t, int> laid_out_heights_;
    std::optional<tk::TimerId> card_layout_timer;
    // The canvas's view as last reported to its scroll command.
    std::pair<std::string, std::string> last_queue_view;
    // The height of the stacked cards with the space around them.
    int queue_list_height = 0;
    std::string card_select_command;
    std::string card_type_command;
    std::string card_path_box_command;
    std::string card_resized_command;
    std::string card_bold_font;
};

}  // namespace trelvane
