// The refresh of every text and state that depends on the queue as a whole, and the commands of
// the cards, of "Select All" and of the remove button.

#include <algorithm>
#include <set>
#include <string>

#include "tk/interp.h"
#include "ui/dialogs.h"
#include "ui/trelvane.h"

namespace trelvane {
namespace {

// A complete sentence with its own full stop, so warning_text returns it as it stands, unlike the
// fragment below.
constexpr std::string_view ALL_COMPLETE_WARNING =
    "All videos are converted and downloaded. Select another conversion range or change advanced audio "
    "settings to continue with the conversion.";
// This fragment follows a count such as "2 completed videos are" and has no full stop, because
// warning_text may still add the remaining categories before closing the sentence.
constexpr std::string_view COMPLETE_SELECTED_ADVICE =
    "selected. Deselect them or select another conversion range or change advanced audio settings to enable "
    "conversion";

// The test for a wholly complete queue comes first, so its message wins even when nothing is
// selected. Otherwise an empty text means that no completed video is selected. With two of them
// and no remaining categories the text starts "2 completed videos are selected." and ends "to
// enable conversion."
std::string warning_text(const Queue& queue) {
    const std::int64_t complete_selected =
        static_cast<std::int64_t>(get_selected_complete_items(queue).size());
    if (all_items_complete(queue)) return std::string(ALL_COMPLETE_WARNING);
    if (complete_selected == 0) return "";
    const std::string phrase = complete_selected == 1 ? "completed video is" : "completed videos are";
    const std::string remaining = remaining_categories_for_warning(queue);
    std::string text =
        std::to_string(complete_selected) + " " + phrase + " " + std::string(COMPLETE_SELECTED_ADVICE);
    if (!remaining.empty()) text += " of the completed videos and the remaining " + remaining;
    return text + ".";
}

}  // namespace

// Derives everything from queue_items and does not touch the cards; the commands below therefore
// call render_queue first and this method second, after they have changed the items.
void Trelvane::update_selection_ui() {
    const std::size_t total = queue_items.size();
    const std::size_t selected = get_selected_items(queue_items).size();

    update_fade_widget_limits();
    queue_count_var.set(std::to_string(total) + " videos • " + std::to_string(selected) + " selected");
    queue_status_var.set(summary_text(queue_items));

    // The status line is left alone while a batch runs or its summary still stands, so a mere
    // change of selection does not wipe those messages.
    if (!batch.summary_stands(queue_items) && !batch.running()) {
        status_var.set(total == 0 ? "Select one or more videos to begin." : "");
    }

    // Without the test of total, an empty queue would count as fully selected, since 0 equals 0,
    // and the button would offer to remove all videos.
    const bool all_selected = total > 0 && selected == total;
    select_all_var.set_bool(all_selected);
    set_action_button_state(remove_button, control_state(!batch.running() && selected >= 1));
    interp->call(remove_button, "configure", "-text", all_selected ? "Remove All Videos" : "Remove Selected");

    interp->call(warning_label, "configure", "-text", batch.running() ? "" : warning_text(queue_items));
    update_convert_button_state();
}

// The card's variable is the source and the item follows it. An id with no queued item or no card
// is ignored.
void Trelvane::on_select(std::int64_t item_id) {
    const QueueItemPtr item = queued_item(item_id);
    const auto card = queue_cards.find(item_id);
    if (!item || card == queue_cards.end()) return;
    item->selected = card->second.selected.get_bool();
    if (item->selected) {
        load_audio_options_to_panel(item->audio_options);
        // A section whose range lies within a known duration is kept; any other range is reset to
        // the whole video. With a duration of 60000 ms, a range of 50000 to 70000 becomes 0 to
        // 60000. When the duration is unknown, neither branch runs and the range and its validity
        // stay as they were.
        if (item->conversion_type == ConversionType::section) {
            const auto& duration = item->duration_ms;
            if (duration && item->end_ms && 0 <= item->start_ms && item->start_ms < *item->end_ms &&
                *item->end_ms <= *duration) {
                item->time_valid = true;
            } else if (duration && *duration > 0) {
                item->start_ms = 0;
                item->end_ms = *duration;
                item->time_valid = true;
            }
        }
    }
    render_queue();
    update_selection_ui();
}

void Trelvane::on_type_change(std::int64_t item_id) {
    const QueueItemPtr item = queued_item(item_id);
    const auto card = queue_cards.find(item_id);
    if (!item || card == queue_cards.end()) return;
    tk::Variable& type_var = card->second.conversion_type;
    const std::optional<ConversionType> chosen = conversion_type_from_text(type_var.get());
    // The list already shows the new choice at this point, so a refused one is undone by writing
    // the item's current type back.
    if (batch.running() || !chosen) {
        type_var.set(conversion_type_text(item->conversion_type));
        return;
    }
    // Choosing the same type again ends here, before a finished item could be invalidated for
    // nothing.
    if (*chosen == item->conversion_type) return;
    item->conversion_type = *chosen;
    item->status_detail.clear();
    if (*chosen == ConversionType::full) {
        item->start_ms = 0;
        item->time_valid = true;
        if (item->duration_ms) item->end_ms = item->duration_ms;
    } else {
        // A section keeps the range it has; only a missing end is filled, from the duration when
        // that is known. The result is then judged afresh.
        if (item->duration_ms && !item->end_ms) item->end_ms = item->duration_ms;
        item->time_valid = range_fits_video(item->start_ms, item->end_ms, item->duration_ms);
    }
    if (item->status != ItemStatus::ready) invalidate_completed_item(*item);
    render_queue();
    update_selection_ui();
}

void Trelvane::toggle_select_all() {
    if (batch.running()) return;
    const bool selected = select_all_var.get_bool();
    // The items are written directly, not through on_select, so this step loads no audio options
    // into the panel and corrects no section range.
    for (const QueueItemPtr& item : queue_items) item->selected = selected;
    render_queue();
    update_selection_ui();
}

void Trelvane::remove_selected_videos() {
    if (batch.running()) return;
    // What the question names is what goes, even if videos are added or selected while it is open.
    const Queue chosen = get_selected_items(queue_items);
    const std::size_t selected = chosen.size();
    if (selected == 0) return;
    const std::string question = selected == queue_items.size()
                                     ? "Remove all videos from the queue?"
                                     : "Remove " + std::to_string(selected) + " selected " +
                                           (selected == 1 ? "video" : "videos") + " from the queue?";
    if (!ask_yes_no(*interp, root, "Remove Videos", question)) return;
    // The set compares the pointers themselves, so exactly the chosen entries go, and one that has
    // already left the queue during the question is simply not found.
    const std::set<QueueItemPtr> removed(chosen.begin(), chosen.end());
    std::erase_if(queue_items, [&](const QueueItemPtr& item) { return removed.contains(item); });
    render_queue();
    update_selection_ui();
}

}  // namespace trelvane
