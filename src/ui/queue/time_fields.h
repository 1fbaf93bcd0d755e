#pragma once

// The start and end entries of the section cards: the texts typed into them (kept while a card is
// built again), the live check on every key release, and the commit that stores a checked range
// when the user clicks anywhere else or the focus leaves the entries. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/queue_item.h"
#include "tk/variable.h"
#include "ui/common/control_state.h"
#include "ui/common/window_context.h"
#include "ui/queue/card_widgets.h"

namespace trelvane {

namespace fixtures {
class WindowView;
}

// The entries of one section card.
struct TimeFieldRecord {
    QueueItemPtr item;
    tk::Variable start_var;
    tk::Variable end_var;
    tk::Variable error_var;
    std::string start_entry;
    std::string end_entry;
    // The stored range the two texts were last set from; typed text stays until the range changes.
    std::int64_t shown_start_ms = 0;
    std::int64_t shown_end_ms = 0;
};

class TimeFields {
    friend class fixtures::WindowView;

public:
    struct Hooks {
        // Whether a batch holds the queue: nothing is checked or stored then.
        std::function<bool()> locked;
        // Whether the item is still in the queue.
        std::function<bool(const QueueItemPtr&)> queued;
        // A commit has stored what it could: the queue refreshes its texts.
        std::function<void()> committed;
    };

    TimeFields(const WindowContext& window, Hooks hooks);

    // Builds the row of entries and its error line in a section item's card. A card built again
    // for an item that keeps its section shows the texts it had, typed or not.
    void build_time_fields(const CardWidgets& card, const QueueItemPtr& item, ControlState state);
    // Whether the item's texts are kept: its card has, or had, the row of entries.
    bool has_fields(const QueueItemPtr& item) { return record_of(item) != nullptr; }
    // The card's entries take the state (a batch locks them).
    void set_state(const QueueItemPtr& item, ControlState state);
    // Drops the texts of the item (its card leaves section mode, or it leaves the queue).
    void forget(const QueueItemPtr& item);
    // Keeps the texts and the validity of these items, the queued ones in section mode, only.
    void keep_only(const std::unordered_set<std::int64_t>& section_items);
    // The fields of items whose stored range changed show it; typed text of an unchanged range stays.
    void show_stored_ranges();
    void show_stored_range(const QueueItemPtr& item);

    // The commit of every card's texts but those of the card holding `excluded_widget`, at once.
    void normalize_all_pending_time_fields(const std::optional<std::string>& excluded_widget);

    // Whether the item's range, as typed or as set, is not valid: a batch refuses it.
    bool range_invalid(const QueueItem& item) const;
    void set_range_valid(const QueueItem& item, bool valid);

private:
    TimeFieldRecord* record_of(const QueueItemPtr& item);
    // The live check of a card's two texts, on every key release in them.
    void schedule_time_validation(TimeFieldRecord& record);
    void on_global_left_click(int screen_x, int screen_y);
    // Runs the commit when the event loop is next idle, unless one is waiting.
    void schedule_time_commit(const std::optional<std::string>& excluded_widget);

    const WindowContext& window_;
    Hooks hooks_;
    std::vector<TimeFieldRecord> time_field_records;
    std::unordered_set<std::int64_t> invalid_ranges_;
    bool _time_normalization_scheduled = false;
    // The key-release command of the entries, shared by the cards and called with the item id.
    std::string time_validation_command;
    // The focus-out command of the entries, shared by the cards.
    std::string time_focus_out_command;
};

}  // namespace trelvane
