// A control reached with Tab is scrolled into view, in the queue list and in the whole window.

#include <string>
#include <vector>

#include "tk/interp.h"
#include "ui/trelvane.h"

namespace trelvane {
namespace {

int number(tk::Interp& tk, const std::string& query, const std::string& widget) {
    return std::stoi(tk.call("winfo", query, widget));
}

// Scrolls `canvas` as little as needed to show all of `widget`, which lies on the canvas (inside
// one of its window items); a widget taller than the view shows its top.
void reveal(tk::Interp& tk, const std::string& canvas, const std::string& widget) {
    const std::vector<std::string> region = tk.call_list(canvas, "cget", "-scrollregion");
    if (region.size() != 4) return;
    const double region_top = std::stod(region[1]);
    const double region_height = std::stod(region[3]) - region_top;
    if (region_height <= 0) return;
    const double top =
        std::stod(tk.call(canvas, "canvasy", number(tk, "rooty", widget) - number(tk, "rooty", canvas))) -
        region_top;
    const double bottom = top + number(tk, "height", widget);
    const double view_top = std::stod(tk.call_list(canvas, "yview").at(0)) * region_height;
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
