// The cards of the queue list. Each card is a window item of its own on the queue canvas, stacked
// in queue order: no widget grows with the queue, so no window or pixmap reaches X11's size limit.
// Only the items in and near the visible part of the list have a card; every other item keeps its
// place by the height its card had or, never built, is expected to have, so that the work and
// memory of the list do not grow with the queue. A built card is updated in place when its item
// shows something new.

#include <algorithm>
#include <string>
#include <unordered_set>

#include "ui/queue/queue_cards.h"

#include "model/size_text.h"
#include "model/time_text.h"
#include "tk/numbers.h"
#include "ui/common/control_state.h"
#include "ui/common/dialogs.h"
#include "ui/common/widget_queries.h"

namespace trelvane {
namespace {

// Space around the list and above and below each card.
constexpr int LIST_PADDING = 4;
// The gap is applied on both sides of a card, so two neighbours stand 2 * 5 = 10 units apart
// before scaling.
constexpr int CARD_GAP = 5;
// Cards are built this far above and below the visible part, and destroyed when farther than
// twice that. The visible cards are built at once; the others a few per turn of the event loop, so
// that a long list added in one go does not hold up the window.
constexpr int BUILD_MARGIN = 1500;
// The distance between building at 1500 and destroying beyond 3000 keeps a card at the edge from
// being built and destroyed again by small scrolls back and forth.
constexpr int KEEP_MARGIN = 2 * BUILD_MARGIN;
// Counted per call of layout_queue_cards(), over all its rounds. Visible cards do not use it up.
constexpr int MARGIN_CARDS_PER_TURN = 3;
// The expected height of a kind of card not yet seen.
constexpr int FIRST_ESTIMATE = 140;
// Put on every card's canvas item, so that resize_queue_scroll_frame() can set all widths with one
// call.
constexpr std::string_view CARD_TAG = "card";

constexpr std::string_view SAVED_NOTICE =
    "MP3 already saved. Select another conversion range or change advanced audio settings to convert again.";
constexpr std::string_view OVERWRITTEN_NOTICE =
    "MP3 overwritten. Select another conversion range or change advanced audio settings to convert again.";

// The file's size text, or a dash when the file is gone or its size cannot be read.
std::string size_part(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    return error ? "—" : format_bytes(size);
}

// The text is also part of a card's CardShape: a longer detail may wrap onto another line, so a
// height measured with the old text no longer counts.
std::string card_status_text(const QueueItem& item) {
    std::string text(status_text(item.status));
    return item.status_detail.empty() ? text : text + " — " + item.status_detail;
}

}  // namespace

// Sets up the canvas and its scroll bar, then the commands the cards share, and lays out the list
// last. The Tcl commands created here capture `this`, so the object must stay at its address while
// they can run.
QueueCards::QueueCards(const WindowContext& window, InputRouting& routing, const std::string& container,
                       const Queue& items, TimeFields& time_fields, Commands commands)
    : window_(window),
      tk_(window.tk),
      routing_(routing),
      queue_items(items),
      time_fields_(time_fields),
      commands_(std::move(commands)),
      queue_canvas(child_path(container, "canvas")),
      queue_scrollbar(child_path(container, "scrollbar")) {
    tk::Interp& tk = tk_;
    // The cards are window items of the canvas itself.
    tk.call("canvas", queue_canvas, "-highlightthickness", "0", "-yscrollcommand",
            tk::list_text({queue_scrollbar, "set"}), "-height", window_.scaled(QUEUE_LIST_LEAST_HEIGHT));
    tk.call("pack", queue_canvas, "-side", "left", "-fill", "both", "-expand", 1);
    // Packed beside the canvas while the list is longer than its view (on_queue_scrolled).
    tk.call("ttk::scrollbar", queue_scrollbar, "-orient", "vertical", "-command",
            tk::list_text({queue_canvas, "yview"}));
    tk.bind(queue_canvas, "<Configure>",
            tk.create_command("resize_queue_cards",
                              [this](const tk::Args& args) {
                                  resize_queue_scroll_frame(
                                      tk::read_int(args.at(0), "%w of the queue's <Configure>"));
                                  return tk::Reply();
                              }),
            {"%w"});
    // Replaces the direct link to the scroll bar given when the canvas was created. From now on a
    // change of view also reaches on_queue_scrolled(), which has the cards for that view built.
    tk.call(queue_canvas, "configure", "-yscrollcommand",
            tk.create_command("on_queue_scrolled", [this](const tk::Args& args) {
                on_queue_scrolled(args.at(0), args.at(1));
                return tk::Reply();
            }));
    // This must come before the layout: build_queue_item() uses the command names and the bold
    // font created here.
    create_card_commands();
    bind_card_keys();
    layout_queue_cards();
}

void QueueCards::bind_card_keys() {
    using InText = InputRouting::InText;
    // The handler returns the result of move_focus_to_card(), which is false for a widget outside
    // the cards.
    const auto bind = [this](const std::vector<std::string>& events, InText in_text, CardMove move) {
        routing_.bind_key(events, in_text, [this, move](const std::string& widget) {
            return move_focus_to_card(widget, move);
        });
    };
    bind({"<Prior>", "<KP_Prior>"}, InText::acts, CardMove::page_up);
    bind({"<Next>", "<KP_Next>"}, InText::acts, CardMove::page_down);
    // In a time field, Home and End move within its text.
    bind({"<Home>", "<KP_Home>"}, InText::passes, CardMove::first);
    bind({"<End>", "<KP_End>"}, InText::passes, CardMove::last);
    bind({"<Control-Home>", "<Control-KP_Home>"}, InText::acts, CardMove::first);
    bind({"<Control-End>", "<Control-KP_End>"}, InText::acts, CardMove::last);
}

// Moves the focus from a card's widget to another card, scrolling that one into view. Returns
// false, with nothing moved, when the widget belongs to no queued card, and true otherwise, even
// if the target has no control to take the focus.
bool QueueCards::move_focus_to_card(const std::string& widget, CardMove move) {
    const std::optional<std::size_t> index = queue_index_of_card_widget(widget);
    if (!index || queue_items.empty()) return false;
    const std::size_t last = queue_items.size() - 1;
    // A page is as many cards as the list's view holds, counting by the card the focus is on.
    const int view_height = tk_.call_int("winfo", "height", queue_canvas);
    // Unscaled example: a card of 140 takes 140 + 2 * 5 = 150, so a view of 600 makes a page of 4
    // cards. Both limits to 1 matter: one prevents a division by zero, the other keeps a page key
    // moving when a card is taller than the view.
    const int card_step = card_height(*queue_items[*index]) + 2 * window_.scaled(CARD_GAP);
    const std::size_t page = static_cast<std::size_t>(std::max(1, view_height / std::max(1, card_step)));
    std::size_t target = *index;
    switch (move) {
        case CardMove::page_up:
            // Compared before subtracting, since the unsigned index would wrap: from card 2 with a
            // page of 4 the target is 0.
            target = *index > page ? *index - page : 0;
            break;
        case CardMove::page_down:
            target = std::min(last, *index + page);
            break;
        case CardMove::first:
            target = 0;
            break;
        case CardMove::last:
            target = last;
            break;
    }
    // The same control on the new card where it has one, else its first.
    const std::vector<std::string> here = focusable_card_controls(*index);
    // A widget that is not among the controls gets the position one past the end. For example, the
    // end time is position 4 on a section card; a target with only its 3 basic controls has no
    // such position, and its selection box is taken instead.
    const auto position = std::ranges::find(here, widget) - here.begin();
    const std::vector<std::string> there = focusable_card_controls(target);
    if (there.empty()) return true;
    const std::string& control = position < static_cast<std::ptrdiff_t>(there.size())
                                     ? there[static_cast<std::size_t>(position)]
                                     : there.front();
    // Tk's own Tab procedure, rather than a bare focus command, so that the widget also gets the
    // traversal events it would get from the Tab key.
    tk_.call("tk::TabToWindow", control);
    return true;
}

// One set of Tcl commands serves all cards: each card passes its item's id as the first argument,
// so building or destroying a card neither creates nor removes these commands.
void QueueCards::create_card_commands() {
    // The cards share these commands and name their item.
    card_select_command = tk_.create_command("on_select", [this](const tk::Args& args) {
        commands_.ticked(tk::read_int64(args.at(0), "a card's item"));
        return tk::Reply();
    });
    card_type_command = tk_.create_command("on_type_change", [this](const tk::Args& args) {
        commands_.type_chosen(tk::read_int64(args.at(0), "a card's item"));
        return tk::Reply();
    });
    card_path_box_command = tk_.create_command("show_video_path", [this](const tk::Args& args) {
        const std::int64_t item_id = tk::read_int64(args.at(0), "a card's item");
        // The item is looked up when the click arrives, not remembered when the card is built. If
        // it has left the queue since, nothing is shown.
        const auto item =
            std::ranges::find(queue_items, item_id, [](const QueueItemPtr& i) { return i->item_id; });
        if (item != queue_items.end()) show_info(tk_, ROOT_WINDOW, "Video Path", (*item)->file_path.string());
        return tk::Reply();
    });
    card_resized_command = tk_.create_command("card_resized", [this](const tk::Args& args) {
        card_resized(tk::read_int64(args.at(0), "a card's item"), tk::read_int(args.at(1), "%h of a card"));
        return tk::Reply();
    });
    // Tk refuses to create a named font whose name is taken, hence the unique name. Family and
    // size are read from TkDefaultFont once, here.
    card_bold_font = tk_.unique_name("trelvane_card_bold");
    tk_.call("font", "create", card_bold_font, "-family",
             tk_.call("font", "configure", "TkDefaultFont", "-family"), "-size",
             tk_.call("font", "configure", "TkDefaultFont", "-size"), "-weight", "bold");
}

// Gathers what a card displays into one value, which is compared with the card's `shown` to decide
// whether any widget needs changing. It queries the file system on each call, so a file that has
// vanished is noticed at the card's next update.
QueueCards::CardView QueueCards::card_view(const QueueItem& item) const {
    CardView view;
    view.selected = item.selected;
    view.conversion_type = item.conversion_type;
    std::error_code error;
    // A query that fails counts as a missing file; with an error_code it does not throw.
    view.file_exists = std::filesystem::exists(item.file_path, error);
    view.details = size_part(item.file_path);
    // The duration part is left out once its read has failed: nothing is being read any more.
    if (item.duration_ms) {
        view.details += " • " + format_time_ms(*item.duration_ms);
    } else if (!item.duration_unreadable) {
        view.details += " • reading duration...";
    }
    view.status = card_status_text(item);
    view.controls_enabled = controls_enabled_;
    view.notice = card_notice(item);
    return view;
}

QueueCards::CardNotice QueueCards::card_notice(const QueueItem& item) {
    // The overwritten flag has no effect until an output is saved.
    if (!item.output_saved) return CardNotice::none;
    return item.overwrote_existing_output ? CardNotice::overwritten : CardNotice::saved;
}

// The properties a measured height is filed under. When one of them differs, card_height()
// disregards the old measurement. The file name and details are not included: a change of height
// caused by their wrapping is reported through card_resized().
QueueCards::CardShape QueueCards::card_shape(const QueueItem& item) const {
    return CardShape{item.conversion_type == ConversionType::section, card_notice(item),
                     card_status_text(item)};
}

// Looks for the best height known, in this order: the card's own measurement if its shape is
// unchanged, the last height measured for a card of the same kind, and the scaled first estimate.
// It works without a card, which is how items never built keep a place in the list.
int QueueCards::card_height(const QueueItem& item) const {
    const CardShape shape = card_shape(item);
    const auto measured = measured_card_heights.find(item.item_id);
    if (measured != measured_card_heights.end() && measured->second.shape == shape)
        return measured->second.height;
    const auto typical = typical_card_heights.find({shape.section, shape.notice});
    return typical != typical_card_heights.end() ? typical->second : window_.scaled(FIRST_ESTIMATE);
}

// Brings the built cards in line with the queue: removes those whose id is not in queued_ids and
// updates those showing something old. It moves nothing itself; an updated card is left
// unmeasured, to be measured and placed by a later layout_queue_cards().
void QueueCards::update_cards(const std::unordered_set<std::int64_t>& queued_ids) {
    // Cards of removed items: the widgets go first, then their variables and time fields (an entry
    // whose variable is unset under it would set the variable again).
    std::vector<std::string> gone_widgets{"destroy"};
    std::vector<std::string> gone_canvas_items{queue_canvas, "delete"};
    for (const auto& [item_id, card] : queue_cards) {
        if (queued_ids.contains(item_id)) continue;
        gone_widgets.push_back(card.widget);
        gone_canvas_items.push_back(card.canvas_item);
    }
    // Both lists start with their command words, so more than one word in gone_widgets means that
    // a card was found. All such cards go in a single pair of calls.
    if (gone_widgets.size() > 1) {
        tk_.call_words(gone_widgets);
        tk_.call_words(gone_canvas_items);
    }
    std::erase_if(queue_cards, [&](const auto& entry) { return !queued_ids.contains(entry.first); });
    // Heights are dropped with their items so that these maps do not outgrow the queue.
    // typical_card_heights is kept, as it describes kinds of cards, not items.
    std::erase_if(measured_card_heights,
                  [&](const auto& entry) { return !queued_ids.contains(entry.first); });
    std::erase_if(laid_out_heights_, [&](const auto& entry) { return !queued_ids.contains(entry.first); });

    for (const QueueItemPtr& item : queue_items) {
        const auto card = queue_cards.find(item->item_id);
        // An item without a card needs no update: build_queue_item() reads its state afresh when
        // the card is made.
        if (card == queue_cards.end()) continue;
        const CardView view = card_view(*item);
        if (view != card->second.shown) update_queue_card(card->second, item, view);
    }
}

// Refreshes one item and returns whether the places of the cards may have changed. With lay_out
// false, the caller must run layout_queue_cards() afterwards, since a changed card is then left
// unmeasured and nothing is moved.
bool QueueCards::render_queue_item(const QueueItemPtr& item, bool lay_out) {
    time_fields_.show_stored_range(item);
    const auto laid_out = laid_out_heights_.find(item->item_id);
    // An item no layout has placed yet counts as changed, as does one whose height differs from
    // the height the last layout used for it.
    bool heights_changed = laid_out == laid_out_heights_.end() || card_height(*item) != laid_out->second;
    const auto card = queue_cards.find(item->item_id);
    if (card != queue_cards.end()) {
        const CardView view = card_view(*item);
        if (view != card->second.shown) update_queue_card(card->second, item, view);
        if (!card->second.measured) {
            if (!lay_out) return true;  // measured by the layout that follows
            // Tk works out requested sizes in idle tasks; without this, measure_card() would read
            // the height from before the update.
            tk_.call("update", "idletasks");
            // measure_card() stands on the left of || so that it runs even when a change is
            // already known.
            heights_changed = measure_card(*item, card->second) || heights_changed;
        }
    }
    if (heights_changed && lay_out) layout_queue_cards();
    return heights_changed;
}

// Reacts to the height in a card's <Configure> event. A card waiting to be measured is skipped,
// since a layout will read its height anyway, and so is a report equal to the stored height, which
// stops the layout's own changes from setting off another one.
void QueueCards::card_resized(std::int64_t item_id, int height) {
    const auto card = queue_cards.find(item_id);
    const auto measured = measured_card_heights.find(item_id);
    if (card == queue_cards.end() || !card->second.measured || measured == measured_card_heights.end() ||
        measured->second.height == height)
        return;
    // Measured again, and the cards after it moved, once the change has settled.
    card->second.measured = false;
    // Deferred so that several cards rewrapping at once, as after a change of width, share one
    // layout.
    schedule_card_layout();
}

// Stores the card's requested height under its present shape and as the typical height of its
// kind. Returns true if either value changed, because a new typical height also moves the cards
// that follow items never built. Pending idle tasks must have run before the call.
bool QueueCards::measure_card(const QueueItem& item, QueueCard& card) {
    const int height = tk_.call_int("winfo", "reqheight", card.widget);
    const CardShape shape = card_shape(item);
    // Asked before the new height is stored; afterwards card_height() would return that same
    // height and no change would be seen.
    bool changed = height != card_height(item);
    measured_card_heights[item.item_id] = MeasuredHeight{shape, height};
    // For a kind not seen before, this creates an entry of 0, so its first measurement counts as a
    // change.
    int& typical = typical_card_heights[{shape.section, shape.notice}];
    // The cards never built are expected to be as tall as the last one measured of their kind.
    changed = changed || typical != height;
    typical = height;
    card.measured = true;
    return changed;
}

// Creates the widgets of an item that has no card yet and puts them on the canvas at a provisional
// position. layout_queue_cards(), which calls this, then measures the card and moves it to its
// place.
void QueueCards::build_queue_item(const QueueItemPtr& item) {
    tk::Interp& tk = tk_;
    const std::string id = std::to_string(item->item_id);
    const CardView view = card_view(*item);
    const std::string state{state_option(control_state(view.controls_enabled))};
    // The item's id makes the path unique and keeps it the same when the card is destroyed and
    // built again: item 7 gets the canvas path followed by ".card7".
    const std::string card = queue_canvas + ".card" + id;
    // The record is stored before the widgets are made, because they are linked by name to the two
    // Tcl variables it owns.
    QueueCard& built =
        queue_cards
            .try_emplace(
                item->item_id,
                QueueCard{card, CardWidgets(card), "", tk::Variable(tk, "card_selected", item->selected),
                          tk::Variable(tk, "card_type", conversion_type_text(item->conversion_type)), view})
            .first->second;
    tk.call("frame", card, "-borderwidth", window_.scaled(1), "-relief", "solid", "-padx", window_.scaled(10),
            "-pady", window_.scaled(10));
    routing_.accept_drops_on(card);
    // Its texts wrap at the card's width: a new width, or a new text, may change its height.
    tk.bind(card, "<Configure>", card_resized_command, {id, "%h"});

    // The parts are packed from the top in the order they are built, so the order of these calls
    // is the order seen on the card.
    build_card_heading(built, *item, view, state);
    const std::string& status = built.parts.status;
    tk.call("label", status, "-text", view.status, "-anchor", "w", "-justify", "left", "-font",
            card_bold_font);
    tk.call("pack", status, "-fill", "x", "-pady", window_.scaled_pair(8, 6));
    wrap_to_width(window_, status, 880);
    build_conversion_type_choice(built, item->item_id, state);

    // A card of the other type has no time widgets at all; update_queue_card() adds them if the
    // type changes to a section.
    if (item->conversion_type == ConversionType::section)
        time_fields_.build_time_fields(built.parts, item, control_state(view.controls_enabled));
    if (view.notice != CardNotice::none) build_saved_notice(built.parts, view.notice);

    // Before the canvas is shown its width is 1, and 1 - 2 * 4 would be negative. The floor of 1
    // also avoids 0, which the canvas reads as "use the window's own width". The canvas's
    // <Configure> sets the real width later.
    const int width =
        std::max(1, tk.call_int("winfo", "width", queue_canvas) - 2 * window_.scaled(LIST_PADDING));
    // The y of 0 is a placeholder until the layout sets the coordinates. No height is given, so
    // the canvas uses the height the card requests, the one measure_card() reads.
    built.canvas_item = tk.call(queue_canvas, "create", "window", window_.scaled(LIST_PADDING), 0, "-window",
                                card, "-anchor", "nw", "-width", width, "-tags", CARD_TAG);
}

void QueueCards::build_card_heading(const QueueCard& card, const QueueItem& item, const CardView& view,
                                    const std::string& state) {
    tk::Interp& tk = tk_;
    const std::string id = std::to_string(item.item_id);
    const CardWidgets& widgets = card.parts;
    tk.call("frame", widgets.heading);
    tk.call("pack", widgets.heading, "-fill", "x");
    // The check button changes its variable before it runs the command, so ticked() already
    // returns the new state when the command asks for it.
    tk.call("ttk::checkbutton", widgets.selection_box, "-variable", card.selected.name(), "-state", state,
            "-command", tk::list_text({card_select_command, id}));
    tk.call("pack", widgets.selection_box, "-side", "left", "-padx", window_.scaled_pair(0, 8));
    tk.call("label", widgets.file_name, "-text", item.file_path.filename().string(), "-anchor", "w",
            "-justify", "left", "-font", card_bold_font);
    tk.call("label", widgets.details, "-text", view.details, "-anchor", "e", "-font", "TkDefaultFont");
    // The details are packed first, so that they keep their width and the name wraps in what is
    // left.
    tk.call("pack", widgets.details, "-side", "right", "-padx", window_.scaled_pair(8, 12));
    tk.call("pack", widgets.file_name, "-side", "left", "-fill", "x", "-expand", 1);
    wrap_to_width(window_, widgets.file_name, 520);
    if (view.file_exists) tk.bind(widgets.file_name, "<Button-3>", card_path_box_command, {id});
}

void QueueCards::build_conversion_type_choice(const QueueCard& card, std::int64_t item_id,
                                              const std::string& state) {
    tk::Interp& tk = tk_;
    const CardWidgets& widgets = card.parts;
    tk.call("frame", widgets.type_choice);
    tk.call("pack", widgets.type_choice, "-fill", "x", "-pady", window_.scaled_pair(0, 8));
    // `parts` refers to the card's own paths instead of copying them; they live in the stored
    // QueueCard and outlast the loop.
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
        if (option.type == ConversionType::full) {
            tk.call("pack", option.parts.frame, "-fill", "x", "-anchor", "w", "-pady",
                    window_.scaled_pair(0, 7));
        } else {
            tk.call("pack", option.parts.frame, "-fill", "x", "-anchor", "w");
        }
        // Both radio buttons share the card's variable and differ in -value. The one whose value
        // equals the variable's text is shown as chosen, so setting the variable is enough to
        // switch them.
        tk.call("ttk::radiobutton", option.parts.radio, "-text", option.text, "-value",
                conversion_type_text(option.type), "-variable", card.conversion_type.name(), "-state", state,
                "-command", tk::list_text({card_type_command, std::to_string(item_id)}));
        tk.call("pack", option.parts.radio, "-anchor", "w");
        tk.call("ttk::label", option.parts.hint, "-text", option.hint);
        tk.call("pack", option.parts.hint, "-anchor", "w", "-padx", window_.scaled_pair(22, 0));
    }
}

// Expects a notice other than none: any value but overwritten gets the "already saved" text. An
// older notice must be destroyed first, because the new frame takes the same widget path.
void QueueCards::build_saved_notice(const CardWidgets& widgets, CardNotice shown) {
    tk::Interp& tk = tk_;
    tk.call("frame", widgets.saved_notice, "-borderwidth", window_.scaled(1), "-relief", "solid", "-padx",
            window_.scaled(8), "-pady", window_.scaled(7));
    tk.call("pack", widgets.saved_notice, "-fill", "x", "-pady", window_.scaled_pair(6, 0));
    tk.call("label", widgets.saved_notice_text, "-text",
            shown == CardNotice::overwritten ? OVERWRITTEN_NOTICE : SAVED_NOTICE, "-anchor", "w", "-justify",
            "left", "-font", tk::list_text({"TkDefaultFont", 11, "bold"}));
    tk.call("pack", widgets.saved_notice_text, "-fill", "x");
    wrap_to_width(window_, widgets.saved_notice_text, window_.platform == Platform::windows ? 700 : 850);
}

// Changes only the widgets whose content differs between `view` and what the card shows.
// Afterwards the card is marked unmeasured whatever the change was, so the caller has to see that
// it is measured again.
void QueueCards::update_queue_card(QueueCard& card, const QueueItemPtr& item, const CardView& view) {
    tk::Interp& tk = tk_;
    // A reference into the card, not a copy: card.shown may be replaced only after the last
    // comparison below.
    const CardView& shown = card.shown;
    const CardWidgets& widgets = card.parts;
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

    // Read before any fields are built or destroyed. The steps below rely on the earlier answer to
    // tell fields that were already there from new ones.
    const bool has_fields = time_fields_.has_fields(item);
    const bool wants_fields = view.conversion_type == ConversionType::section;
    if (wants_fields && !has_fields) {
        time_fields_.build_time_fields(widgets, item, control_state(view.controls_enabled));
    } else if (!wants_fields && has_fields) {
        // Widgets first, then what time_fields_ keeps for them, in the same order as for removed
        // cards in update_cards().
        tk.call("destroy", widgets.time_row, widgets.time_error);
        time_fields_.forget(item);
    }

    if (view.controls_enabled != shown.controls_enabled) {
        const std::string state{state_option(control_state(view.controls_enabled))};
        for (const std::string& control :
             {widgets.selection_box, widgets.full_video.radio, widgets.section.radio}) {
            tk.call(control, "configure", "-state", state);
        }
        // Fields built a few lines above were given the current state already, so this concerns
        // only those that existed before.
        if (wants_fields && has_fields) time_fields_.set_state(item, control_state(view.controls_enabled));
    }

    // The notice stays the card's last part: it is built anew after any new time fields.
    const bool fields_added = wants_fields && !has_fields;
    // New time fields are packed at the end and would land below an existing notice. The notice is
    // therefore destroyed and built again even when its kind has not changed.
    if (view.notice != shown.notice || (fields_added && view.notice != CardNotice::none)) {
        if (shown.notice != CardNotice::none) tk.call("destroy", widgets.saved_notice);
        if (view.notice != CardNotice::none) build_saved_notice(widgets, view.notice);
    }
    card.shown = view;
    card.measured = false;
}

// Takes the card away but leaves its measured height, so the item keeps its place in the list and
// the cards after it do not jump. Does nothing for an item without a card.
void QueueCards::destroy_queue_card(const QueueItemPtr& item) {
    const auto card = queue_cards.find(item->item_id);
    if (card == queue_cards.end()) return;
    tk_.call("destroy", card->second.widget);
    // Destroying the widget does not serve as removing the canvas item that held it, so the item
    // is deleted by its own id.
    tk_.call(queue_canvas, "delete", card->second.canvas_item);
    queue_cards.erase(card);
}

// Decides which items have a card and where each card stands. A round computes the tops from the
// heights known so far, builds cards near the view, destroys those far from it and measures what
// is new or changed; a changed height may call for another round. Then the cards are moved, the
// scroll region is set and, if cards in the margin are still to be built, a further layout is
// scheduled.
void QueueCards::layout_queue_cards() {
    // This run does the work of a layout still waiting, so that one is cancelled.
    if (card_layout_timer) {
        tk_.cancel(*card_layout_timer);
        card_layout_timer.reset();
    }
    // Converts the window's top edge to canvas coordinates, the ones used in `tops`, so that cards
    // and view can be compared directly.
    const int view_top = static_cast<int>(tk_.call_double(queue_canvas, "canvasy", 0));
    const int view_bottom = view_top + tk_.call_int("winfo", "height", queue_canvas);
    const std::string focus = tk_.call("focus");
    std::vector<int> tops(queue_items.size());
    // Set outside the loop: the three rounds share the allowance instead of each getting three
    // cards.
    int margin_budget = MARGIN_CARDS_PER_TURN;
    bool margin_left = false;
    // Building and measuring cards can move the ones after them; a few rounds settle it.
    for (int round = 0; round < 3; ++round) {
        margin_left = false;
        // Computed anew in each round, because the measuring at the end of the previous one may
        // have changed heights.
        queue_list_height = queue_card_tops(tops);

        bool built_any = false;
        for (std::size_t i = 0; i < queue_items.size(); ++i) {
            const QueueItemPtr& item = queue_items[i];
            const int top = tops[i];
            const int bottom = top + card_height(*item);
            const auto built = queue_cards.find(item->item_id);
            if (built == queue_cards.end()) {
                const bool visible = bottom >= view_top && top <= view_bottom;
                // Unscaled example with the view from 0 to 600: a card starting at 2000 is near
                // enough to build (limit 2100), one starting at 2500 is left alone whether built
                // or not, and one starting at 3700 is destroyed (limit 3600).
                const bool nearby = bottom >= view_top - window_.scaled(BUILD_MARGIN) &&
                                    top <= view_bottom + window_.scaled(BUILD_MARGIN);
                if (visible || (nearby && margin_budget > 0)) {
                    if (!visible) --margin_budget;
                    build_queue_item(item);
                    built_any = true;
                } else if (nearby) {
                    margin_left = true;
                }
            } else if (bottom < view_top - window_.scaled(KEEP_MARGIN) ||
                       top > view_bottom + window_.scaled(KEEP_MARGIN)) {
                // The card holding the keyboard focus stays.
                const std::string& widget = built->second.widget;
                // The dot matters: without it, focus in ".card12" would also seem to be in
                // ".card1". Destroying the focused card would leave the keyboard user with no
                // place in the list.
                if (!focus.starts_with(widget + ".") && focus != widget) destroy_queue_card(item);
            }
        }
        // Covers cards changed by update_queue_card() as well as new ones. If none is waiting, no
        // height has changed since the tops were computed and they can be used as they are.
        const bool any_unmeasured =
            std::ranges::any_of(queue_cards, [](const auto& entry) { return !entry.second.measured; });
        if (!any_unmeasured) break;
        // Lets Tk compute the requested heights without handling user input in the middle of the
        // layout.
        tk_.call("update", "idletasks");
        bool any_changed = false;
        for (const QueueItemPtr& item : queue_items) {
            const auto found = queue_cards.find(item->item_id);
            if (found == queue_cards.end() || found->second.measured) continue;
            // measure_card() comes first in the expression so that every waiting card is measured,
            // not just those up to the first change.
            any_changed = measure_card(*item, found->second) || any_changed;
        }
        if (!any_changed && !built_any) break;
    }
    // The height is recorded for every item, built or not, as render_queue_item() compares against
    // it to see whether a new layout is needed. Cards that stay where they are cost no call to Tk.
    for (std::size_t i = 0; i < queue_items.size(); ++i) {
        laid_out_heights_[queue_items[i]->item_id] = card_height(*queue_items[i]);
        const auto found = queue_cards.find(queue_items[i]->item_id);
        if (found == queue_cards.end()) continue;
        QueueCard& card = found->second;
        if (card.y != tops[i]) {
            tk_.call(queue_canvas, "coords", card.canvas_item, window_.scaled(LIST_PADDING), tops[i]);
            card.y = tops[i];
        }
    }
    update_queue_scrollregion();
    // The rest of the margin is built a few cards at a time by further layouts, until one of them
    // finds nothing left over.
    if (margin_left) schedule_card_layout();
}

// Fills in the top of every item's card and returns the height of the whole list. Unscaled example
// with two cards of 140: the tops are 4 + 5 = 9 and 9 + 140 + 5 + 5 = 159, and the list is 159 +
// 140 + 5 + 4 = 308 high. An empty queue gives just the padding, 8.
int QueueCards::queue_card_tops(std::vector<int>& tops) const {
    tops.resize(queue_items.size());
    int y = window_.scaled(LIST_PADDING);
    for (std::size_t i = 0; i < queue_items.size(); ++i) {
        tops[i] = y + window_.scaled(CARD_GAP);
        y = tops[i] + card_height(*queue_items[i]) + window_.scaled(CARD_GAP);
    }
    return y + window_.scaled(LIST_PADDING);
}

// Scrolls no farther than needed to show the card at `index`, which must be within the queue, and
// makes sure that it is built and mapped on return. Callers can then look at its widgets at once.
void QueueCards::reveal_queue_card(std::size_t index) {
    std::vector<int> tops;
    const int list_height = queue_card_tops(tops);
    const int top = tops.at(index);
    const int bottom = top + card_height(*queue_items[index]);
    const int view_top = static_cast<int>(tk_.call_double(queue_canvas, "canvasy", 0));
    const int view_height = tk_.call_int("winfo", "height", queue_canvas);
    int new_top = view_top;
    // A card taller than the view is aligned by its top. Otherwise a card below the view is
    // aligned by its bottom: with the view at 100 and 600 high, a card from 650 to 790 moves the
    // view to 790 - 600 = 190.
    if (top < view_top || bottom - top > view_height) {
        new_top = top;
    } else if (bottom > view_top + view_height) {
        new_top = bottom - view_height;
    }
    if (new_top != view_top && list_height > 0) {
        // The canvas expects a fraction of the scroll region's height, not a pixel position: 190
        // in a list of 1900 is 0.1.
        tk_.call(queue_canvas, "yview", "moveto", static_cast<double>(new_top) / list_height);
    }
    // Run even when nothing was scrolled, since the card may lie in the view without having been
    // built. Visible cards are built regardless of the margin's allowance.
    layout_queue_cards();
    // Cards on the canvas are mapped when it is next drawn.
    tk_.call("update", "idletasks");
}

// Requests made while a layout is waiting are merged into it. Running it from a timer also lets
// the event being handled finish first.
void QueueCards::schedule_card_layout() {
    if (card_layout_timer) return;
    card_layout_timer = tk_.after(0, [this] {
        // Cleared before the layout starts, so that it does not try to cancel the timer that is
        // just running and can schedule the next one.
        card_layout_timer.reset();
        try {
            layout_queue_cards();
        } catch (const tk::TclError&) {
            // The window is going away.
        }
    });
}

// Receives the visible range as two fractions of the list, in the form the canvas reports them. It
// updates the scroll bar at once and leaves the building of cards to a scheduled layout.
void QueueCards::on_queue_scrolled(const std::string& first, const std::string& last) {
    show_scroll_bar_when_needed(tk_, queue_scrollbar, queue_canvas, first, last);
    // The cards for a new view are built once the scroll has been drawn.
    const std::pair<std::string, std::string> view{first, last};
    // An unchanged view needs no cards, and ignoring it keeps reports caused by the layout itself
    // from repeating forever. If a layout is already waiting, it will read the view as it is by
    // then.
    if (view == last_queue_view || card_layout_timer) return;
    last_queue_view = view;
    schedule_card_layout();
}

// Uses the queue_list_height left by the last layout, so it has to be called after that value is
// computed.
void QueueCards::update_queue_scrollregion() {
    const int width = tk_.call_int("winfo", "width", queue_canvas);
    const std::string region = tk::list_text({0, 0, width, queue_list_height});
    // An unchanged region is not set again: setting it makes the canvas report its view anew.
    if (tk_.call(queue_canvas, "cget", "-scrollregion") != region) {
        tk_.call(queue_canvas, "configure", "-scrollregion", region);
    }
}

// Sets the width of the built cards only; later ones read the canvas's width when they are built.
// Where a text wraps differently at the new width, the card's own <Configure> leads to a new
// layout.
void QueueCards::resize_queue_scroll_frame(int width) {
    tk_.call(queue_canvas, "itemconfigure", CARD_TAG, "-width",
             std::max(1, width - 2 * window_.scaled(LIST_PADDING)));
    update_queue_scrollregion();
}

// The state of the check box itself, which may be ahead of the item's stored one. Absent when the
// item has no card, and so no box to read; chosen_type() works the same way.
std::optional<bool> QueueCards::ticked(std::int64_t item_id) const {
    const auto card = queue_cards.find(item_id);
    if (card == queue_cards.end()) return std::nullopt;
    return card->second.selected.get_bool();
}

std::optional<std::string> QueueCards::chosen_type(std::int64_t item_id) const {
    const auto card = queue_cards.find(item_id);
    if (card == queue_cards.end()) return std::nullopt;
    return card->second.conversion_type.get();
}

// Sets the radio buttons from the item without running their command, which Tk runs only when a
// button is invoked. An item without a card needs nothing: its type is read when the card is
// built.
void QueueCards::show_type(const QueueItem& item) {
    const auto card = queue_cards.find(item.item_id);
    if (card != queue_cards.end())
        card->second.conversion_type.set(conversion_type_text(item.conversion_type));
}

// Tab and Shift+Tab walk the cards in queue order, each built and shown when the focus comes to it.
std::optional<std::string> QueueCards::next_focus(const std::string& widget, const std::string& standard,
                                                  bool forward) {
    // What lies beyond the queue in each direction.
    const auto leave_queue = [&] {
        // Going forward, the search starts from the scroll bar, and going back from the canvas, so
        // that it does not lead into the cards again.
        return forward ? tk_.call("tk_focusNext", queue_scrollbar) : tk_.call("tk_focusPrev", queue_canvas);
    };
    // The first control met in the cards from `index` on, or where the walk leaves the queue.
    // During a batch the cards' controls are disabled: the walk passes over the queue at once.
    const auto enter_card = [&](std::ptrdiff_t index) {
        // Signed, because the walk backwards ends at -1, which an unsigned index could not hold.
        const auto count = static_cast<std::ptrdiff_t>(queue_items.size());
        for (; controls_enabled_ && index >= 0 && index < count; index += forward ? 1 : -1) {
            const std::vector<std::string> controls =
                focusable_card_controls(static_cast<std::size_t>(index));
            // Going back, a card is entered at its last control, so that Shift+Tab visits the
            // controls in exactly the reverse order of Tab.
            if (!controls.empty()) return forward ? controls.front() : controls.back();
        }
        return leave_queue();
    };

    if (const std::optional<std::size_t> index = queue_index_of_card_widget(widget)) {
        const std::vector<std::string> controls = focusable_card_controls(*index);
        const auto here = std::ranges::find(controls, widget);
        // A widget of the card that is not one of its focusable controls, such as the card's
        // frame, has no neighbour here, and the walk goes on to the next card in its direction.
        if (here != controls.end()) {
            if (forward && here + 1 != controls.end()) return *(here + 1);
            if (!forward && here != controls.begin()) return *(here - 1);
        }
        return enter_card(static_cast<std::ptrdiff_t>(*index) + (forward ? 1 : -1));
    }
    // The focus is outside the cards but `standard` lies within the canvas: the walk enters at the
    // end it comes from. With five items that is index 0 going forward and 4 going back. Anything
    // else gets an absent result.
    if (standard != queue_canvas && _is_descendant_of(tk_, standard, queue_canvas))
        return enter_card(forward ? 0 : static_cast<std::ptrdiff_t>(queue_items.size()) - 1);
    return std::nullopt;
}

// Finds the item by comparing widget paths with those of the built cards. The dot after the card's
// path keeps a widget of ".card12" from matching ".card1".
std::optional<std::size_t> QueueCards::queue_index_of_card_widget(const std::string& widget) const {
    for (const auto& [item_id, card] : queue_cards) {
        if (widget != card.widget && !widget.starts_with(card.widget + ".")) continue;
        const auto found = std::ranges::find_if(
            queue_items, [item_id = item_id](const QueueItemPtr& item) { return item->item_id == item_id; });
        // A card can outlast its item until update_cards() removes it; such a card has no index.
        if (found == queue_items.end()) return std::nullopt;
        return static_cast<std::size_t>(found - queue_items.begin());
    }
    return std::nullopt;
}

// Returns the card's usable controls in the order Tab visits them. It scrolls to the card as a
// side effect, which is needed: the widgets may not exist before, and tk::FocusOK turns down
// widgets that are not on screen.
std::vector<std::string> QueueCards::focusable_card_controls(std::size_t index) {
    reveal_queue_card(index);
    const auto card = queue_cards.find(queue_items.at(index)->item_id);
    if (card == queue_cards.end()) return {};
    const CardWidgets& widgets = card->second.parts;
    std::vector<std::string> controls;
    for (const std::string& control : {widgets.selection_box, widgets.full_video.radio, widgets.section.radio,
                                       widgets.start_entry, widgets.end_entry}) {
        // CardWidgets holds paths for the time entries on every card, but only section cards have
        // the widgets, so existence is checked before Tk is asked about them.
        if (window_exists(tk_, control) && tk_.call("tk::FocusOK", control) == "1")
            controls.push_back(control);
    }
    return controls;
}

}  // namespace trelvane
