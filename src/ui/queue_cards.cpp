// The cards of the queue list. Each card is a window item of its own on the queue canvas, stacked
// in queue order: no widget grows with the queue, so no window or pixmap reaches X11's size limit.
// Only the items in and near the visible part of the list have a card; every other item keeps its
// place by the height its card had or, never built, is expected to have, so that the work and
// memory of the list do not grow with the queue. A built card is updated in place when its item
// shows something new.

#include <algorithm>
#include <string>
#include <unordered_set>

#include "model/size_text.h"
#include "model/time_text.h"
#include "tk/interp.h"
#include "tk/numbers.h"
#include "ui/card_widgets.h"
#include "ui/dialogs.h"
#include "ui/trelvane.h"

namespace trelvane {
namespace {

// Space around the list and above and below each card.
constexpr int LIST_PADDING = 4;
// The gap is added above and below a card, so at scale 1 neighbours stand 10 pixels apart and the
// first card starts at 4 + 5 = 9.
constexpr int CARD_GAP = 5;
// Cards are built this far above and below the visible part, and destroyed when farther than
// twice that. The visible cards are built at once; the others a few per turn of the event loop, so
// that a long list added in one go does not hold up the window.
constexpr int BUILD_MARGIN = 1500;
// The distance between building and destroying keeps a card near the edge from being destroyed and
// built again with each small scroll.
constexpr int KEEP_MARGIN = 2 * BUILD_MARGIN;
// This limit holds for one call of layout_queue_cards, over all its rounds together.
constexpr int MARGIN_CARDS_PER_TURN = 3;
// The expected height of a kind of card not yet seen.
constexpr int FIRST_ESTIMATE = 140;
// With this shared tag, resize_queue_scroll_frame can set the width of the built cards in a single
// canvas call.
constexpr std::string_view CARD_TAG = "card";

constexpr std::string_view SAVED_NOTICE =
    "MP3 already saved. Select another conversion range or change advanced audio settings to convert again.";
constexpr std::string_view OVERWRITTEN_NOTICE =
    "MP3 overwritten. Select another conversion range or change advanced audio settings to convert again.";

// The file's size text, or a dash when the file is gone or its size cannot be read.
std::string size_part(const std::filesystem::path& file) {
    // With an error code passed in, file_size reports a missing file through it instead of
    // throwing.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    return error ? "—" : format_bytes(size);
}

// This text is also part of the card's shape, because a longer detail can wrap onto more lines and
// make the card taller.
std::string card_status_text(const QueueItem& item) {
    std::string text(status_text(item.status));
    return item.status_detail.empty() ? text : text + " — " + item.status_detail;
}

}  // namespace

// Returns null when no queued item has the id, which happens when a command arrives for an item
// already removed.
QueueItemPtr Trelvane::queued_item(std::int64_t item_id) const {
    const auto found =
        std::ranges::find_if(queue_items, [&](const QueueItemPtr& item) { return item->item_id == item_id; });
    return found == queue_items.end() ? nullptr : *found;
}

bool Trelvane::is_queued(const QueueItemPtr& item) const {
    return std::ranges::find(queue_items, item) != queue_items.end();
}

// One Tcl command serves the cards for each action; a card's widget adds its item id as the first
// argument. The id is looked up when the command runs, so no item pointer is held in a script.
void Trelvane::create_card_commands() {
    // The cards share these commands and name their item.
    card_select_command = interp->create_command("on_select", [this](const tk::Args& args) {
        on_select(tk::read_int64(args.at(0), "a card's item"));
        return tk::Reply();
    });
    card_type_command = interp->create_command("on_type_change", [this](const tk::Args& args) {
        on_type_change(tk::read_int64(args.at(0), "a card's item"));
        return tk::Reply();
    });
    card_path_box_command = interp->create_command("show_video_path", [this](const tk::Args& args) {
        if (const QueueItemPtr item = queued_item(tk::read_int64(args.at(0), "a card's item"))) {
            show_info(*interp, root, "Video Path", item->file_path.string());
        }
        return tk::Reply();
    });
    // The bold font is created once from the family and size of TkDefaultFont, under a name unique
    // in the interpreter, and shared by the cards.
    card_bold_font = interp->unique_name("trelvane_card_bold");
    interp->call("font", "create", card_bold_font, "-family",
                 interp->call("font", "configure", "TkDefaultFont", "-family"), "-size",
                 interp->call("font", "configure", "TkDefaultFont", "-size"), "-weight", "bold");
}

// Collects what a card shows into one value. Callers compare it with the view last shown and touch
// the widgets only where the two differ. The file is looked up on disk at each call, so a file
// that has gone or come back shows at the next render.
Trelvane::CardView Trelvane::card_view(const QueueItem& item) const {
    CardView view;
    view.selected = item.selected;
    view.conversion_type = item.conversion_type;
    std::error_code error;
    view.file_exists = std::filesystem::exists(item.file_path, error);
    view.details = size_part(item.file_path);
    // The duration part is left out once its read has failed: nothing is being read any more.
    if (item.duration_ms) {
        view.details += " • " + format_time_ms(*item.duration_ms);
    } else if (!duration_reads_failed.contains(item.item_id)) {
        view.details += " • reading duration...";
    }
    view.status = card_status_text(item);
    // A running batch changes this part of the view, so an ordinary render is enough to lock or
    // unlock the controls of the built cards.
    view.controls_enabled = !batch.running();
    view.notice = card_notice(item);
    return view;
}

// The overwrite flag counts only together with a saved output; without one there is no notice,
// whatever the flag says.
Trelvane::CardNotice Trelvane::card_notice(const QueueItem& item) {
    if (!item.output_saved) return CardNotice::none;
    return item.overwrote_existing_output ? CardNotice::overwritten : CardNotice::saved;
}

// Holds the parts of an item that can change the height of its card: the time row, the notice and
// the wrapped status. A measured height stays usable as long as this value is the same.
Trelvane::CardShape Trelvane::card_shape(const QueueItem& item) const {
    return CardShape{item.conversion_type == ConversionType::section, card_notice(item),
                     card_status_text(item)};
}

// Takes the best height known, in three steps: the item's own measurement if its shape has not
// changed since, then the last height measured for a card with the same section mode and notice,
// then the scaled first estimate. If an item was measured at 180 and its status text then changes,
// the 180 is passed over until the card is measured again.
int Trelvane::card_height(const QueueItem& item) const {
    const CardShape shape = card_shape(item);
    const auto measured = measured_card_heights.find(item.item_id);
    if (measured != measured_card_heights.end() && measured->second.shape == shape)
        return measured->second.height;
    const auto typical = typical_card_heights.find({shape.section, shape.notice});
    return typical != typical_card_heights.end() ? typical->second : scaled(FIRST_ESTIMATE);
}

void Trelvane::render_queue() {
    std::unordered_set<std::int64_t> queued_ids;
    for (const QueueItemPtr& item : queue_items) queued_ids.insert(item->item_id);

    // Cards of removed items: the widgets go first, then their variables and time fields (an entry
    // whose variable is unset under it would set the variable again).
    std::vector<std::string> gone_widgets{"destroy"};
    std::vector<std::string> gone_canvas_items{queue_canvas, "delete"};
    for (const auto& [item_id, card] : queue_cards) {
        if (queued_ids.contains(item_id)) continue;
        gone_widgets.push_back(card.widget);
        gone_canvas_items.push_back(card.canvas_item);
    }
    // The first word is the command itself, so a size of 1 means that no card has gone. The
    // widgets and the canvas items are each removed by one command, however many cards go.
    if (gone_widgets.size() > 1) {
        interp->call_words(gone_widgets);
        interp->call_words(gone_canvas_items);
    }
    // Erasing the entries drops the cards' variables, so it has to follow the destruction of the
    // widgets that use them.
    std::erase_if(queue_cards, [&](const auto& entry) { return !queued_ids.contains(entry.first); });
    std::erase_if(measured_card_heights,
                  [&](const auto& entry) { return !queued_ids.contains(entry.first); });
    std::erase_if(duration_reads_failed, [&](std::int64_t item_id) { return !queued_ids.contains(item_id); });
    std::erase_if(duration_reads_pending,
                  [&](std::int64_t item_id) { return !queued_ids.contains(item_id); });

    // The cards are updated before the time field records are thinned out below. update_queue_card
    // tells from an item's record that its card has a time row to destroy; with the record erased
    // first, a card leaving section mode would keep that row.
    for (const QueueItemPtr& item : queue_items) {
        const auto card = queue_cards.find(item->item_id);
        if (card == queue_cards.end()) continue;
        const CardView view = card_view(*item);
        if (view != card->second.shown) update_queue_card(card->second, item, view);
    }
    // Time texts belong to items in section mode, whether their card is built or not.
    std::erase_if(time_field_records, [&](const TimeFieldRecord& record) {
        return !queued_ids.contains(record.item->item_id) ||
               record.item->conversion_type != ConversionType::section;
    });
    for (TimeFieldRecord& record : time_field_records) show_stored_range(record);
    layout_queue_cards();
}

// The caller passes the height that card_height gave before it changed the item. Comparing it with
// the height now shows whether the cards below must move, even when this item has no card and its
// height is an estimate.
void Trelvane::render_queue_item(const QueueItemPtr& item, int height_before) {
    for (TimeFieldRecord& record : time_field_records) {
        if (record.item == item) show_stored_range(record);
    }
    bool heights_changed = card_height(*item) != height_before;
    const auto card = queue_cards.find(item->item_id);
    if (card != queue_cards.end()) {
        const CardView view = card_view(*item);
        if (view != card->second.shown) update_queue_card(card->second, item, view);
        if (!card->second.measured) {
            // Tk works out a widget's requested size in idle tasks, so these must run before the
            // height is read.
            interp->call("update", "idletasks");
            // measure_card comes first in the expression because it has to run even when a change
            // is already known.
            heights_changed = measure_card(*item, card->second) || heights_changed;
        }
    }
    if (heights_changed) layout_queue_cards();
}

// Without a stored end the duration stands in, and without that 0.
void Trelvane::show_stored_range(TimeFieldRecord& record) {
    // A stored range that changed shows in its fields; typed text of an unchanged range stays.
    const std::int64_t end_ms = record.item->end_ms.value_or(record.item->duration_ms.value_or(0));
    // The comparison is with the range last shown, not with the text in the entries. If 0 to 60000
    // ms was shown and the user is typing another end, the typed text survives renders until the
    // stored range becomes something else.
    if (record.item->start_ms == record.shown_start_ms && end_ms == record.shown_end_ms) return;
    record.start_var.set(format_time_ms(record.item->start_ms));
    record.end_var.set(format_time_ms(end_ms));
    // The error spoke of the text that has just been replaced.
    record.error_var.set("");
    record.shown_start_ms = record.item->start_ms;
    record.shown_end_ms = end_ms;
}

// Records the real height for the item and for its kind, and returns whether the layout has to be
// worked out again.
bool Trelvane::measure_card(const QueueItem& item, QueueCard& card) {
    const int height = interp->call_int("winfo", "reqheight", card.widget);
    const CardShape shape = card_shape(item);
    // Read before the next line stores the new height, as card_height would otherwise return that
    // height and no change would be seen.
    bool changed = height != card_height(item);
    measured_card_heights[item.item_id] = MeasuredHeight{shape, height};
    // A kind not seen before starts here at 0, so its first measurement counts as a change and
    // items without a card get the new estimate in the next round.
    int& typical = typical_card_heights[{shape.section, shape.notice}];
    // The cards never built are expected to be as tall as the last one measured of their kind.
    changed = changed || typical != height;
    typical = height;
    card.measured = true;
    return changed;
}

// Builds the card from top to bottom in packing order: heading, status, type choice, time fields,
// notice. The new card is not measured or placed here; layout_queue_cards does both.
void Trelvane::build_queue_item(const QueueItemPtr& item) {
    tk::Interp& tk = *interp;
    const std::string id = std::to_string(item->item_id);
    const CardView view = card_view(*item);
    const std::string state{state_option(control_state(view.controls_enabled))};
    const std::string card = queue_canvas + ".card" + id;
    // The entry is stored before any widget is made, because the box and the radio buttons need
    // the names of its variables. The view goes in with it and is what later updates are compared
    // with.
    QueueCard& built =
        queue_cards
            .try_emplace(
                item->item_id,
                QueueCard{card, CardWidgets(card), "", tk::Variable(tk, "card_selected", item->selected),
                          tk::Variable(tk, "card_type", conversion_type_text(item->conversion_type)), view})
            .first->second;
    item->row = card;
    tk.call("frame", card, "-borderwidth", scaled(1), "-relief", "solid", "-padx", scaled(10), "-pady",
            scaled(10));
    register_drop_target(card);

    build_card_heading(built, *item, view, state);
    const std::string& status = built.parts.status;
    tk.call("label", status, "-text", view.status, "-anchor", "w", "-justify", "left", "-wraplength",
            scaled(880), "-font", card_bold_font);
    tk.call("pack", status, "-fill", "x", "-pady", scaled_pair(8, 6));
    build_conversion_type_choice(built, item->item_id, state);

    // A new card can belong to an item whose time texts are already kept, since destroying a card
    // leaves its record in place.
    if (item->conversion_type == ConversionType::section) build_time_fields(built.parts, item);
    if (view.notice != CardNotice::none) build_saved_notice(built.parts, view.notice);

    // A canvas not yet laid out reports a width of 1, which less the padding at scale 1 gives 1 -
    // 8 = -7; the floor of 1 keeps the width usable until the canvas is resized.
    const int width = std::max(1, tk.call_int("winfo", "width", queue_canvas) - 2 * scaled(LIST_PADDING));
    // The y of 0 is provisional until the layout sets the card's top. No height is given, so the
    // canvas uses the height the card asks for, the same one measure_card reads.
    built.canvas_item = tk.call(queue_canvas, "create", "window", scaled(LIST_PADDING), 0, "-window", card,
                                "-anchor", "nw", "-width", width, "-tags", CARD_TAG);
}

void Trelvane::build_card_heading(const QueueCard& card, const QueueItem& item, const CardView& view,
                                  const std::string& state) {
    tk::Interp& tk = *interp;
    const std::string id = std::to_string(item.item_id);
    const CardWidgets& widgets = card.parts;
    tk.call("frame", widgets.heading);
    tk.call("pack", widgets.heading, "-fill", "x");
    // Building the command as a Tcl list keeps the command name and the id separate words when Tk
    // runs it.
    tk.call("ttk::checkbutton", widgets.selection_box, "-variable", card.selected.name(), "-state", state,
            "-command", tk::list_text({card_select_command, id}));
    tk.call("pack", widgets.selection_box, "-side", "left", "-padx", scaled_pair(0, 8));
    tk.call("label", widgets.file_name, "-text", item.file_path.filename().string(), "-anchor", "w",
            "-justify", "left", "-wraplength", scaled(520), "-font", card_bold_font);
    tk.call("pack", widgets.file_name, "-side", "left", "-fill", "x", "-expand", 1);
    tk.call("label", widgets.details, "-text", view.details, "-anchor", "e", "-font", "TkDefaultFont");
    tk.call("pack", widgets.details, "-side", "right", "-padx", scaled_pair(8, 12));
    // The binding is made only while the file exists; update_queue_card adds or removes it when
    // that changes.
    if (view.file_exists) tk.bind(widgets.file_name, "<Button-3>", card_path_box_command, {id});
}

void Trelvane::build_conversion_type_choice(const QueueCard& card, std::int64_t item_id,
                                            const std::string& state) {
    tk::Interp& tk = *interp;
    const CardWidgets& widgets = card.parts;
    tk.call("frame", widgets.type_choice);
    tk.call("pack", widgets.type_choice, "-fill", "x", "-pady", scaled_pair(0, 8));
    // The two options differ only in this data, so one loop builds both. The widget names are held
    // by reference to the card's parts, which outlive the loop.
    struct ConversionOption {
        const CardWidgets::TypeOption& parts;
        ConversionType type;
        std::string_view text;
        std::string_view hint;
    };
    for (const ConversionOption& option :
         {ConversionOption{widgets.full_video, ConversionType::full, "Full Video",
                           "Convert the complete video."},
          ConversionOption{widgets.section, ConversionType::section, "Specific Section",
                           "Choose a start and end time (HH:MM:SS.MS)."}}) {
        tk.call("frame", option.parts.frame);
        // Only the first option has space below it, which separates it from the second.
        if (option.type == ConversionType::full) {
            tk.call("pack", option.parts.frame, "-fill", "x", "-anchor", "w", "-pady", scaled_pair(0, 7));
        } else {
            tk.call("pack", option.parts.frame, "-fill", "x", "-anchor", "w");
        }
        // A radio button appears chosen when the shared variable equals its value, so the value
        // must come from the same conversion_type_text that build_queue_item and update_queue_card
        // use to set the variable.
        tk.call("ttk::radiobutton", option.parts.radio, "-text", option.text, "-value",
                conversion_type_text(option.type), "-variable", card.conversion_type.name(), "-state", state,
                "-command", tk::list_text({card_type_command, std::to_string(item_id)}));
        tk.call("pack", option.parts.radio, "-anchor", "w");
        tk.call("ttk::label", option.parts.hint, "-text", option.hint);
        tk.call("pack", option.parts.hint, "-anchor", "w", "-padx", scaled_pair(22, 0));
    }
}

// The wording is fixed when the notice is built; to change from saved to overwritten,
// update_queue_card destroys the frame and calls this again.
void Trelvane::build_saved_notice(const CardWidgets& widgets, CardNotice shown) {
    tk::Interp& tk = *interp;
    tk.call("frame", widgets.saved_notice, "-borderwidth", scaled(1), "-relief", "solid", "-padx", scaled(8),
            "-pady", scaled(7));
    tk.call("pack", widgets.saved_notice, "-fill", "x", "-pady", scaled_pair(6, 0));
    tk.call("label", widgets.saved_notice_text, "-text",
            shown == CardNotice::overwritten ? OVERWRITTEN_NOTICE : SAVED_NOTICE, "-anchor", "w", "-justify",
            "left", "-wraplength", scaled(platform == Platform::windows ? 700 : 850), "-font",
            tk::list_text({"TkDefaultFont", 11, "bold"}));
    tk.call("pack", widgets.saved_notice_text, "-fill", "x");
}

// Changes only the widgets whose part of the view differs from the one shown, so the rest of the
// card, with its focus and typed text, is left alone.
void Trelvane::update_queue_card(QueueCard& card, const QueueItemPtr& item, const CardView& view) {
    tk::Interp& tk = *interp;
    const CardView& shown = card.shown;
    const CardWidgets& widgets = card.parts;
    // Setting the variable moves the tick without running the box's command, so on_select is not
    // called from here.
    if (view.selected != shown.selected) card.selected.set_bool(view.selected);
    if (view.conversion_type != shown.conversion_type)
        card.conversion_type.set(conversion_type_text(view.conversion_type));
    if (view.details != shown.details) tk.call(widgets.details, "configure", "-text", view.details);
    // The path box is offered while the file exists.
    if (view.file_exists != shown.file_exists) {
        if (view.file_exists) {
            tk.bind(widgets.file_name, "<Button-3>", card_path_box_command, {std::to_string(item->item_id)});
        } else {
            // Binding an empty script removes the binding.
            tk.call("bind", widgets.file_name, "<Button-3>", "");
        }
    }
    if (view.status != shown.status) tk.call(widgets.status, "configure", "-text", view.status);

    const auto fields = std::ranges::find_if(
        time_field_records, [&](const TimeFieldRecord& record) { return record.item == item; });
    // Remembered before the row is built or destroyed below; the later steps need to know what the
    // card had on entry.
    const bool has_fields = fields != time_field_records.end();
    const bool wants_fields = view.conversion_type == ConversionType::section;
    if (wants_fields && !has_fields) {
        build_time_fields(widgets, item);
    } else if (!wants_fields && has_fields) {
        // The entries are destroyed before the record that owns their variables is erased, in the
        // same order as for removed cards.
        tk.call("destroy", widgets.time_row, widgets.time_error);
        time_field_records.erase(fields);
    }

    if (view.controls_enabled != shown.controls_enabled) {
        const std::string state{state_option(control_state(view.controls_enabled))};
        for (const std::string& control :
             {widgets.selection_box, widgets.full_video.radio, widgets.section.radio}) {
            tk.call(control, "configure", "-state", state);
        }
        // The iterator is used only if the record was there on entry and is still wanted. After a
        // row has been built above it may be the old end or no longer valid, and has_fields, still
        // false, keeps it from being used.
        if (wants_fields && has_fields) {
            tk.call(fields->start_entry, "configure", "-state", state);
            tk.call(fields->end_entry, "configure", "-state", state);
        }
    }

    // The notice stays the card's last part: it is built anew after any new time fields.
    const bool fields_added = wants_fields && !has_fields;
    // New time fields are packed at the end, below a notice already there. Destroying the notice
    // and building it again puts it back at the bottom even when its wording is the same.
    if (view.notice != shown.notice || (fields_added && view.notice != CardNotice::none)) {
        if (shown.notice != CardNotice::none) tk.call("destroy", widgets.saved_notice);
        if (view.notice != CardNotice::none) build_saved_notice(widgets, view.notice);
    }
    // shown refers to this same object, so it can be overwritten only after the last comparison.
    card.shown = view;
    // Any update may have changed the height, so the card is marked to be measured at the next
    // chance.
    card.measured = false;
}

// Removes the widgets but keeps the item's measured height and its time field record. The item
// therefore keeps its place in the list, and its typed text is there when the card is built again.
void Trelvane::destroy_queue_card(const QueueItemPtr& item) {
    const auto card = queue_cards.find(item->item_id);
    if (card == queue_cards.end()) return;
    interp->call("destroy", card->second.widget);
    interp->call(queue_canvas, "delete", card->second.canvas_item);
    queue_cards.erase(card);
    item->row.clear();
}

void Trelvane::layout_queue_cards() {
    // This call does the work of a layout still waiting, so the waiting one is cancelled.
    if (card_layout_timer) {
        interp->cancel(*card_layout_timer);
        card_layout_timer.reset();
    }
    // Turns the top of the canvas window into a position in the list, so that it can be compared
    // with the card tops.
    const int view_top = static_cast<int>(interp->call_double(queue_canvas, "canvasy", 0));
    const int view_bottom = view_top + interp->call_int("winfo", "height", queue_canvas);
    const std::string focus = interp->call("focus");
    std::vector<int> tops(queue_items.size());
    // Set outside the rounds, so that repeating a round does not allow more cards to be built off
    // screen.
    int margin_budget = MARGIN_CARDS_PER_TURN;
    bool margin_left = false;
    // Building and measuring cards can move the ones after them; a few rounds settle it.
    for (int round = 0; round < 3; ++round) {
        margin_left = false;
        // Worked out again in each round, since the cards measured in the round before may have
        // moved those that follow.
        queue_list_height = queue_card_tops(tops);

        bool built_any = false;
        for (std::size_t i = 0; i < queue_items.size(); ++i) {
            const QueueItemPtr& item = queue_items[i];
            const int top = tops[i];
            const int bottom = top + card_height(*item);
            const auto built = queue_cards.find(item->item_id);
            if (built == queue_cards.end()) {
                // With a view from 4000 to 4600 at scale 1, cards touching that range are built at
                // once, and those touching 2500 to 6100 as far as the budget goes. A built card is
                // destroyed when it lies wholly above 1000 or below 7600.
                const bool visible = bottom >= view_top && top <= view_bottom;
                const bool nearby =
                    bottom >= view_top - scaled(BUILD_MARGIN) && top <= view_bottom + scaled(BUILD_MARGIN);
                if (visible || (nearby && margin_budget > 0)) {
                    if (!visible) --margin_budget;
                    build_queue_item(item);
                    built_any = true;
                } else if (nearby) {
                    margin_left = true;
                }
            } else if (bottom < view_top - scaled(KEEP_MARGIN) || top > view_bottom + scaled(KEEP_MARGIN)) {
                // The card holding the keyboard focus stays.
                const std::string& widget = built->second.widget;
                // The dot matters: without it, focus inside .card12 would also seem to be inside
                // .card1.
                if (!focus.starts_with(widget + ".") && focus != widget) destroy_queue_card(item);
            }
        }
        const bool any_unmeasured =
            std::ranges::any_of(queue_cards, [](const auto& entry) { return !entry.second.measured; });
        // Once no card is waiting to be measured, the tops of this round stand and no further
        // round is needed.
        if (!any_unmeasured) break;
        interp->call("update", "idletasks");
        bool any_changed = false;
        for (const QueueItemPtr& item : queue_items) {
            const auto found = queue_cards.find(item->item_id);
            if (found == queue_cards.end() || found->second.measured) continue;
            // The measurement stands before the || so that a change found in one card does not
            // stop the others from being measured.
            any_changed = measure_card(*item, found->second) || any_changed;
        }
        if (!any_changed && !built_any) break;
    }
    for (std::size_t i = 0; i < queue_items.size(); ++i) {
        const auto found = queue_cards.find(queue_items[i]->item_id);
        if (found == queue_cards.end()) continue;
        QueueCard& card = found->second;
        // Cards that stay where they are cost no canvas call.
        if (card.y != tops[i]) {
            interp->call(queue_canvas, "coords", card.canvas_item, scaled(LIST_PADDING), tops[i]);
            card.y = tops[i];
        }
    }
    update_queue_scrollregion();
    // The cards left over are built in later turns of the event loop: ten of them off screen take
    // four turns, as 3, 3, 3 and 1.
    if (margin_left) schedule_card_layout();
}

// Fills in the top of each card and returns the height of the whole list. Two cards of 140 and 200
// at scale 1 get the tops 9 and 159, and the list is 368 high: 159 + 200 + 5 for the last gap + 4
// for the padding. Items without a card count with their expected height.
int Trelvane::queue_card_tops(std::vector<int>& tops) const {
    tops.resize(queue_items.size());
    int y = scaled(LIST_PADDING);
    for (std::size_t i = 0; i < queue_items.size(); ++i) {
        tops[i] = y + scaled(CARD_GAP);
        y = tops[i] + card_height(*queue_items[i]) + scaled(CARD_GAP);
    }
    return y + scaled(LIST_PADDING);
}

// Scrolls as little as needed to show the whole card, and not at all if it is in view already. The
// index must be that of a queued item; at throws otherwise.
void Trelvane::reveal_queue_card(std::size_t index) {
    std::vector<int> tops;
    const int list_height = queue_card_tops(tops);
    const int top = tops.at(index);
    const int bottom = top + card_height(*queue_items[index]);
    const int view_top = static_cast<int>(interp->call_double(queue_canvas, "canvasy", 0));
    const int view_height = interp->call_int("winfo", "height", queue_canvas);
    int new_top = view_top;
    // A card taller than the view is aligned by its top, so that its heading is what shows.
    if (top < view_top || bottom - top > view_height) {
        new_top = top;
    } else if (bottom > view_top + view_height) {
        // With a view from 1000 to 1600 and a card from 1500 to 1700, the new top is 1700 - 600 =
        // 1100.
        new_top = bottom - view_height;
    }
    if (new_top != view_top && list_height > 0) {
        // Tk takes the position as a fraction of the scroll region, whose height is the list
        // height.
        interp->call(queue_canvas, "yview", "moveto", static_cast<double>(new_top) / list_height);
    }
    // Called directly rather than scheduled, so that the card has been built by the time this
    // method returns.
    layout_queue_cards();
    // Cards on the canvas are mapped when it is next drawn.
    interp->call("update", "idletasks");
}

void Trelvane::schedule_card_layout() {
    // One waiting layout is enough: it reads the view and the queue when it runs, not when it was
    // asked for.
    if (card_layout_timer) return;
    card_layout_timer = interp->after(0, [this] {
        // Cleared before the layout, which would otherwise cancel a timer that has already fired.
        card_layout_timer.reset();
        try {
            layout_queue_cards();
        } catch (const tk::TclError&) {
            // The window is going away.
        }
    });
}

void Trelvane::on_queue_scrolled(const std::string& first, const std::string& last) {
    interp->call(queue_scrollbar, "set", first, last);
    // The cards for a new view are built once the scroll has been drawn.
    const std::pair<std::string, std::string> view{first, last};
    // An unchanged view needs no new cards, and stopping here keeps a layout that only set the
    // scroll region from scheduling the next one without end. A layout already waiting will read
    // the new view itself.
    if (view == last_queue_view || card_layout_timer) return;
    last_queue_view = view;
    schedule_card_layout();
}

void Trelvane::update_queue_scrollregion() {
    const int width = interp->call_int("winfo", "width", queue_canvas);
    // Written as a Tcl list so that it can be compared as text with what the canvas returns.
    const std::string region = tk::list_text({0, 0, width, queue_list_height});
    // An unchanged region is not set again: setting it makes the canvas report its view anew.
    if (interp->call(queue_canvas, "cget", "-scrollregion") != region) {
        interp->call(queue_canvas, "configure", "-scrollregion", region);
    }
}

void Trelvane::resize_queue_scroll_frame(int width) {
    // This reaches only the cards now on the canvas; one built later reads the canvas width for
    // itself.
    interp->call(queue_canvas, "itemconfigure", CARD_TAG, "-width",
                 std::max(1, width - 2 * scaled(LIST_PADDING)));
    update_queue_scrollregion();
}

}  // namespace trelvane
