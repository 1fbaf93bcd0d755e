// The queue's list and header: adding items, taking in their durations, the refresh of every text
// that depends on the queue as a whole, and the commands of the cards, of "Select All" and of the
// remove button.

#include "ui/queue/video_queue.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "model/queue_rules.h"
#include "tk/interp.h"
#include "tk/numbers.h"
#include "ui/common/action_button.h"
#include "ui/common/dialogs.h"
#include "ui/common/widget_queries.h"

namespace trelvane {

// The constructor builds the header, the summary line and the cards; after that a change goes into
// the items first, render_queue brings the cards in step with them, and update_selection_ui
// refreshes the texts, Remove and the listeners. The hooks capture this and look up the lock and
// the queue when they are called, so the time fields get the current answer. As time_fields_ is
// declared before cards_, it exists when the cards are given it and is destroyed after them.
VideoQueue::VideoQueue(Shell& shell, InputRouting& routing)
    : tk_(shell.window().tk),
      queue_count_var(tk_, "queue_count_var", "0 videos"),
      select_all_var(tk_, "select_all_var", false),
      queue_status_var(tk_, "queue_status_var", "Total 0 videos."),
      time_fields_(
          shell.window(),
          TimeFields::Hooks{
              .locked = [this] { return locked(); },
              .queued = [this](const QueueItemPtr& item) { return item && find(item->item_id) == item; },
              .committed = [this] { update_selection_ui(); },
          }) {
    const WindowContext& window = shell.window();
    build_header(shell);

    const std::string summary = child_path(shell.content(), "queue_summary");
    tk_.call("ttk::label", summary, "-textvariable", queue_status_var.name(), "-wraplength",
             window.scaled(920));
    wrap_to_width(window, summary, 920);
    shell.place(Shell::Region::queue_summary, summary, {"-fill", "x", "-pady", window.scaled_pair(0, 8)});

    const std::string container = child_path(shell.content(), "queue_container");
    tk_.call("ttk::frame", container);
    shell.place(Shell::Region::queue_list, container,
                {"-fill", "both", "-expand", "1", "-pady", window.scaled_pair(0, 12)});
    // The cards report an item's id rather than its pointer; on_select and on_type_change look it
    // up again, so a command for an item that has left the queue does nothing.
    cards_ = std::make_unique<QueueCards>(
        window, routing, container, queue_items, time_fields_,
        QueueCards::Commands{
            .ticked = [this](std::int64_t item_id) { on_select(item_id); },
            .type_chosen = [this](std::int64_t item_id) { on_type_change(item_id); },
        });
    shell.set_stretching_list(cards_->canvas(), QUEUE_LIST_LEAST_HEIGHT);
    routing.route_to_list(cards_->canvas(), *cards_);
    routing.accept_drops_on(cards_->canvas());
    bind_keys(routing);
}

void VideoQueue::build_header(Shell& shell) {
    const WindowContext& window = shell.window();
    tk::Interp& tk = tk_;
    const std::string queue_header = child_path(shell.content(), "queue_header");
    tk.call("ttk::frame", queue_header);
    shell.place(Shell::Region::queue_header, queue_header, {"-fill", "x", "-pady", window.scaled_pair(0, 8)});
    // Where the window is too narrow for both halves, the count and Remove go to a second line.
    header_flow_ = std::make_unique<FlowRow>(window, queue_header);
    const std::string header_left = child_path(queue_header, "left");
    tk.call("ttk::frame", header_left);
    select_all_checkbutton = child_path(header_left, "select_all");
    // Tk writes the box's new value to select_all_var before it runs the command, so
    // toggle_select_all reads the choice from the variable.
    tk.call("ttk::checkbutton", select_all_checkbutton, "-text", "Select All", "-variable",
            select_all_var.name(), "-command",
            tk.create_action("toggle_select_all", [this] { toggle_select_all(); }));
    tk.call("pack", select_all_checkbutton, "-side", "left");
    const std::string queue_title = child_path(header_left, "title");
    tk.call("ttk::label", queue_title, "-text", "Video Queue", "-font",
            tk::list_text({"TkDefaultFont", 14, "bold"}));
    tk.call("pack", queue_title, "-side", "left", "-padx", window.scaled_pair(14, 0));
    const std::string header_right = child_path(queue_header, "right");
    tk.call("ttk::frame", header_right);
    const std::string queue_count = child_path(header_right, "count");
    tk.call("ttk::label", queue_count, "-textvariable", queue_count_var.name());
    tk.call("pack", queue_count, "-side", "left", "-padx", window.scaled_pair(0, 10));
    // Remove starts disabled because an empty queue has nothing to remove; update_selection_ui
    // enables it once an item is selected.
    remove_button =
        create_action_button(window, header_right, "remove", "Remove Selected",
                             tk.create_action("remove_selected_videos", [this] { remove_selected_videos(); }),
                             ControlState::disabled);
    tk.call("pack", remove_button, "-side", "left");
    header_flow_->add({.widget = header_left, .pad_after = 10});
    header_flow_->add({.widget = header_right, .at_end = true});
}

void VideoQueue::bind_keys(InputRouting& routing) {
    // Delete removes the selected videos, after the same question as the button.
    routing.bind_key({"<Delete>", "<KP_Delete>"}, InputRouting::InText::passes, [this](const std::string&) {
        remove_selected_videos();
        return false;
    });
    // Ctrl+A selects every video while the focus is in the queue.
    routing.bind_key(
        {"<Control-a>", "<Control-A>"}, InputRouting::InText::passes, [this](const std::string& widget) {
            const bool in_queue =
                widget == select_all_checkbutton || _is_descendant_of(tk_, widget, cards_->canvas());
            // The lock is tested before the variable is touched, so during a batch the box does
            // not change.
            if (!in_queue || locked()) return false;
            // toggle_select_all takes its direction from this variable. Setting it to true first
            // makes Ctrl+A select the videos even when they are selected already, where a click on
            // the box would clear them.
            select_all_var.set_bool(true);
            toggle_select_all();
            return true;
        });
}

void VideoQueue::add_listener(QueueListener& listener) { listeners_.push_back(&listener); }

QueueItemPtr VideoQueue::find(std::int64_t item_id) const {
    const auto found = items_by_id_.find(item_id);
    return found == items_by_id_.end() ? nullptr : found->second;
}

// Ids count up and are not given out again, so a late duration result for a removed item cannot
// reach a newer one. The same path given twice makes two items.
Queue VideoQueue::add_videos(const std::vector<std::filesystem::path>& paths) {
    Queue added;
    for (const std::filesystem::path& path : paths) {
        auto item = std::make_shared<QueueItem>(next_item_id++, path);
        item->audio_options = DEFAULT_AUDIO_OPTIONS;
        items_by_id_.emplace(item->item_id, item);
        queue_items.push_back(item);
        // The pointer is moved only here, after the map and the list have taken their copies.
        added.push_back(std::move(item));
    }
    return added;
}

// On failure the duration and the range keep the values they had; the item is marked failed with
// the reason. On success the range is completed and judged against the new duration.
void VideoQueue::take_duration(QueueItem& item, const DurationResult& result) {
    if (!result.duration_ms) {
        item.duration_unreadable = true;
        item.status = ItemStatus::failed;
        item.status_detail = "Could not read the video duration. " + result.error;
        return;
    }
    const std::int64_t duration_ms = *result.duration_ms;
    item.duration_ms = duration_ms;
    item.audio_streams = result.audio_streams;
    // Only a missing end is filled in. With a duration of 60000 ms, a section without an end gets
    // 60000, while one that already ends at 90000 keeps that end and is left to the check below.
    if (!item.end_ms) item.end_ms = duration_ms;
    if (item.conversion_type == ConversionType::full) {
        item.start_ms = 0;
        item.end_ms = duration_ms;
        time_fields_.set_range_valid(item, true);
    } else {
        time_fields_.set_range_valid(item, range_fits_video(item.start_ms, item.end_ms, duration_ms));
    }
}

Queue VideoQueue::take_durations(const std::vector<DurationResult>& results) {
    Queue taken;
    bool heights_changed = false;
    for (const DurationResult& result : results) {
        const QueueItemPtr item = find(result.item_id);
        if (!item) continue;  // removed meanwhile
        take_duration(*item, result);
        // The call stands before the || so that it runs for each item taken; the other way round,
        // the first changed height would stop the later cards from being rendered. Layout is held
        // back here and done once after the loop.
        heights_changed = cards_->render_queue_item(item, /*lay_out=*/false) || heights_changed;
        taken.push_back(item);
    }
    // When the results name no item still in the queue, nothing has changed, so the layout and the
    // listeners are left alone.
    if (taken.empty()) return taken;
    if (heights_changed) cards_->layout_queue_cards();
    update_selection_ui();
    return taken;
}

// Two sets are gathered in one pass: the cards follow the queued items, the time texts only those
// in section mode. The layout comes last because it places the cards after their contents have
// been brought in step.
void VideoQueue::render_queue() {
    std::unordered_set<std::int64_t> queued_ids;
    std::unordered_set<std::int64_t> section_ids;
    for (const QueueItemPtr& item : queue_items) {
        queued_ids.insert(item->item_id);
        if (item->conversion_type == ConversionType::section) section_ids.insert(item->item_id);
    }
    cards_->update_cards(queued_ids);
    // Time texts belong to items in section mode, whether their card is built or not.
    time_fields_.keep_only(section_ids);
    time_fields_.show_stored_ranges();
    cards_->layout_queue_cards();
}

void VideoQueue::render_item(const QueueItemPtr& item) { cards_->render_queue_item(item); }

void VideoQueue::update_selection_ui() {
    const std::size_t total = queue_items.size();
    const std::size_t selected = get_selected_items(queue_items).size();

    queue_count_var.set(std::to_string(total) + " videos • " + std::to_string(selected) + " selected");
    queue_status_var.set(summary_text(queue_items));

    // Without the test on total, an empty queue would count as fully selected, since 0 == 0, and
    // the box would be ticked.
    const bool all_selected = total > 0 && selected == total;
    // Setting the variable from code moves the tick but does not run the box's command, so this
    // does not call toggle_select_all again.
    select_all_var.set_bool(all_selected);
    set_action_button_state(tk_, remove_button, control_state(!locked() && selected >= 1));
    tk_.call(remove_button, "configure", "-text", all_selected ? "Remove All Videos" : "Remove Selected");

    // The listeners come last, when the counts, Select All and Remove already match the queue.
    for (QueueListener* listener : listeners_) listener->queue_refreshed();
}

void VideoQueue::commit_typed_ranges() { time_fields_.normalize_all_pending_time_fields(std::nullopt); }

bool VideoQueue::range_invalid(const QueueItem& item) const { return time_fields_.range_invalid(item); }

void VideoQueue::set_batch_activity(BatchActivity activity) {
    // Stored first, because locked() is worked out from it and the lines below depend on the
    // answer.
    batch_activity_ = activity;
    cards_->set_controls_enabled(!locked());
    tk_.call(select_all_checkbutton, "configure", "-state", state_option(control_state(!locked())));
    // Unlocked, Remove follows the selection (update_selection_ui).
    if (locked()) set_action_button_state(tk_, remove_button, ControlState::disabled);
}

// The box on the card has already changed when this runs; the item takes its value from there.
// With no item or no tick to read, nothing changes.
void VideoQueue::on_select(std::int64_t item_id) {
    const QueueItemPtr item = find(item_id);
    const std::optional<bool> ticked = cards_->ticked(item_id);
    if (!item || !ticked) return;
    item->selected = *ticked;
    if (item->selected) {
        // Listeners hear of the tick before the section range is checked below, so at this point
        // the item still has its old range.
        for (QueueListener* listener : listeners_) listener->video_ticked(*item);
        if (item->conversion_type == ConversionType::section) {
            const auto& duration = item->duration_ms;
            // A range counts as fitting when 0 <= start < end <= duration.
            if (duration && item->end_ms && 0 <= item->start_ms && item->start_ms < *item->end_ms &&
                *item->end_ms <= *duration) {
                time_fields_.set_range_valid(*item, true);
            } else if (duration && *duration > 0) {
                // A section that does not fit becomes the whole video when it is ticked: 50000 to
                // 90000 ms in a video of 60000 turns into 0 to 60000. While the duration is
                // unknown or zero, the range and its validity stay as they are.
                item->start_ms = 0;
                item->end_ms = *duration;
                time_fields_.set_range_valid(*item, true);
            }
        }
    }
    render_queue();
    update_selection_ui();
}

void VideoQueue::on_type_change(std::int64_t item_id) {
    const QueueItemPtr item = find(item_id);
    const std::optional<std::string> chosen_text = cards_->chosen_type(item_id);
    if (!item || !chosen_text) return;
    const std::optional<ConversionType> chosen = conversion_type_from_text(*chosen_text);
    if (locked() || !chosen) {
        // The radio button already shows the new choice, so when the choice is refused the card is
        // set back to the type the item still has.
        cards_->show_type(*item);
        return;
    }
    // A radio button runs its command even when the chosen option is clicked again; returning here
    // keeps the item's status and detail in that case.
    if (*chosen == item->conversion_type) return;
    item->conversion_type = *chosen;
    clear_status_detail(*item);
    if (*chosen == ConversionType::full) {
        item->start_ms = 0;
        // A full conversion has no typed range to get wrong, so it is valid even before the
        // duration is known; take_duration then sets the end.
        time_fields_.set_range_valid(*item, true);
        if (item->duration_ms) item->end_ms = item->duration_ms;
    } else {
        // An end that is already set is kept, so a video that was converted in full starts its
        // section as the whole video.
        if (item->duration_ms && !item->end_ms) item->end_ms = item->duration_ms;
        time_fields_.set_range_valid(*item,
                                     range_fits_video(item->start_ms, item->end_ms, item->duration_ms));
    }
    if (item->status != ItemStatus::ready) invalidate_completed_item(*item);
    render_queue();
    update_selection_ui();
}

void VideoQueue::toggle_select_all() {
    if (locked()) return;
    const bool selected = select_all_var.get_bool();
    // The items are set directly and not through on_select, so listeners get no video_ticked for
    // them and section ranges are not reset; they hear one queue_refreshed from the update below.
    for (const QueueItemPtr& item : queue_items) item->selected = selected;
    render_queue();
    update_selection_ui();
}

void VideoQueue::remove_selected_videos() {
    if (locked()) return;
    // What the question names is what goes, even if videos are added or selected while it is open.
    const Queue chosen = get_selected_items(queue_items);
    const std::size_t selected = chosen.size();
    if (selected == 0) return;
    // One of three selected asks "Remove 1 selected video from the queue?"; three of three asks
    // about all videos.
    const std::string question = selected == queue_items.size()
                                     ? "Remove all videos from the queue?"
                                     : "Remove " + std::to_string(selected) + " selected " +
                                           (selected == 1 ? "video" : "videos") + " from the queue?";
    if (!ask_yes_no(tk_, ROOT_WINDOW, "Remove Videos", question)) return;
    // Items are matched by pointer, and the set spares a search through the chosen list for each
    // queued item.
    const std::set<QueueItemPtr> removed(chosen.begin(), chosen.end());
    std::erase_if(queue_items, [&](const QueueItemPtr& item) { return removed.contains(item); });
    // The id map must lose the same items as the list, or find would go on returning removed ones.
    // The chosen list keeps them alive until this method ends.
    for (const QueueItemPtr& item : chosen) items_by_id_.erase(item->item_id);
    render_queue();
    update_selection_ui();
}

}  // namespace trelvane
