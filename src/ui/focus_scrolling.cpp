// Moving the keyboard focus with Tab and Shift+Tab: the queue's cards are walked in queue order,
// and a control reached is scrolled into view, in the queue list and in the whole window.

#include <algorithm>
#include <string>
#include <vector>

#include "tk/interp.h"
#include "tk/numbers.h"
#include "ui/card_widgets.h"
#include "ui/trelvane.h"

namespace trelvane {
namespace {

int number(tk::Interp& tk, const std::string& query, const std::string& widget) {
    return tk.call_int("winfo", query, widget);
}

// Scrolls `canvas` as little as needed to show all of `widget`, which lies on the canvas (inside
// one of its window items); a widget taller than the view shows its top.
void reveal(tk::Interp& tk, const std::string& canvas, const std::string& widget) {
    const std::vector<std::string> region = tk.call_list(canvas, "cget", "-scrollregion");
    if (region.size() != 4) return;
    const double region_top = tk::read_double(region[1], canvas + " cget -scrollregion, top");
    const double region_height =
        tk::read_double(region[3], canvas + " cget -scrollregion, bottom") - region_top;
    if (region_height <= 0) return;
    const double top =
        tk.call_double(canvas, "canvasy", number(tk, "rooty", widget) - number(tk, "rooty", canvas)) -
        region_top;
    const double bottom = top + number(tk, "height", widget);
    const double view_top =
        tk::read_double(tk.call_list(canvas, "yview").at(0), canvas + " yview") * region_height;
    const int view_height = number(tk, "height", canvas);
    double new_top = view_top;
    if (top < view_top || bottom - top > view_height) {
        new_top = top;
    } else if (bottom > view_top + view_height) {
        new_top = bottom - view_height;
    }
    if (new_top == view_top) return;
    tk.call(canvas, "yview", "moveto", new_top / region_height);
    // Let the canvas place its windows anew, so that positions read next are current.
    tk.call("update", "idletasks");
}

}  // namespace

void Trelvane::bind_focus_scrolling() {
    // Tk's Tab traversal announces the control it moves to with <<TraverseIn>>.
    interp->bind("all", "<<TraverseIn>>",
                 interp->create_command("scroll_into_view",
                                        [this](const tk::Args& args) {
                                            scroll_into_view(args.at(0));
                                            return tk::Reply();
                                        }),
                 {"%W"}, tk::BindMode::add);
    // Tk's own traversal follows the widgets' stacking order and passes over what is not mapped;
    // cards are built in any order and only near the visible part of the list. These replace Tk's
    // bindings of Tab and Shift+Tab, and move the focus the way Tk's do.
    for (const auto& [event, forward] :
         {std::pair{"<<NextWindow>>", true}, std::pair{"<<PrevWindow>>", false}}) {
        interp->bind("all", event,
                     interp->create_command("traverse",
                                            [this, forward = forward](const tk::Args& args) {
                                                const std::string target = next_focus(args.at(0), forward);
                                                interp->call("tk::TabToWindow", target);
                                                return tk::Reply();
                                            }),
                     {"%W"});
    }
}

std::string Trelvane::next_focus(const std::string& widget, bool forward) {
    const std::string standard = interp->call(forward ? "tk_focusNext" : "tk_focusPrev", widget);
    if (interp->call("winfo", "toplevel", widget) != root) return standard;
    // What lies beyond the queue in each direction.
    const auto leave_queue = [&] {
        return forward ? interp->call("tk_focusNext", queue_scrollbar)
                       : interp->call("tk_focusPrev", queue_canvas);
    };
    // The first control met in the cards from `index` on, or where the walk leaves the queue.
    // During a batch the cards' controls are disabled: the walk passes over the queue at once.
    const auto enter_card = [&](std::ptrdiff_t index) {
        const auto count = static_cast<std::ptrdiff_t>(queue_items.size());
        for (; !batch.running() && index >= 0 && index < count; index += forward ? 1 : -1) {
            const std::vector<std::string> controls =
                focusable_card_controls(static_cast<std::size_t>(index));
            if (!controls.empty()) return forward ? controls.front() : controls.back();
        }
        return leave_queue();
    };

    if (const std::optional<std::size_t> index = queue_index_of_card_widget(widget)) {
        const std::vector<std::string> controls = focusable_card_controls(*index);
        const auto here = std::ranges::find(controls, widget);
        if (here != controls.end()) {
            if (forward && here + 1 != controls.end()) return *(here + 1);
            if (!forward && here != controls.begin()) return *(here - 1);
        }
        return enter_card(static_cast<std::ptrdiff_t>(*index) + (forward ? 1 : -1));
    }
    if (standard != queue_canvas && _is_descendant_of(standard, queue_canvas))
        return enter_card(forward ? 0 : static_cast<std::ptrdiff_t>(queue_items.size()) - 1);
    return standard;
}

std::optional<std::size_t> Trelvane::queue_index_of_card_widget(const std::string& widget) const {
    for (const auto& [item_id, card] : queue_cards) {
        if (widget != card.widget && !widget.starts_with(card.widget + ".")) continue;
        const auto found = std::ranges::find_if(
            queue_items, [item_id = item_id](const QueueItemPtr& item) { return item->item_id == item_id; });
        if (found == queue_items.end()) return std::nullopt;
        return static_cast<std::size_t>(found - queue_items.begin());
    }
    return std::nullopt;
}

std::vector<std::string> Trelvane::focusable_card_controls(std::size_t index) {
    reveal_queue_card(index);
    const auto card = queue_cards.find(queue_items.at(index)->item_id);
    if (card == queue_cards.end()) return {};
    const CardWidgets& widgets = card->second.parts;
    std::vector<std::string> controls;
    for (const std::string& control : {widgets.selection_box, widgets.full_video.radio, widgets.section.radio,
                                       widgets.start_entry, widgets.end_entry}) {
        if (interp->call("winfo", "exists", control) == "1" && interp->call("tk::FocusOK", control) == "1")
            controls.push_back(control);
    }
    return controls;
}

void Trelvane::scroll_into_view(const std::string& widget) {
    try {
        if (widget != queue_canvas && _is_descendant_of(widget, queue_canvas))
            reveal(*interp, queue_canvas, widget);
        if (_is_descendant_of(widget, outer)) reveal(*interp, outer_canvas, widget);
    } catch (const std::exception&) {
        // The widget went away meanwhile (a Tk error or an empty answer): there is nothing to show.
    }
}

}  // namespace trelvane
