// A control reached with Tab is scrolled into view, in the queue list and in the whole window.

#include <string>

#include "tk/interp.h"
#include "ui/trelvane.h"

namespace trelvane {
namespace {

int number(tk::Interp& tk, const std::string& query, const std::string& widget) {
    return std::stoi(tk.call("winfo", query, widget));
}

// Scrolls `canvas`, which shows `frame` from its top left, as little as needed to show all of
// `widget`, a descendant of the frame; a widget taller than the view shows its top.
void reveal(tk::Interp& tk, const std::string& canvas, const std::string& frame, const std::string& widget) {
    const int frame_height = number(tk, "height", frame);
    if (frame_height <= 0) return;
    const int top = number(tk, "rooty", widget) - number(tk, "rooty", frame);
    const int bottom = top + number(tk, "height", widget);
    const double view_top = std::stod(tk.call_list(canvas, "yview").at(0)) * frame_height;
    const int view_height = number(tk, "height", canvas);
    double new_top = view_top;
    if (top < view_top || bottom - top > view_height) {
        new_top = top;
    } else if (bottom > view_top + view_height) {
        new_top = bottom - view_height;
    }
    if (new_top == view_top) return;
    tk.call(canvas, "yview", "moveto", new_top / frame_height);
    // Let the canvas place its window anew, so that positions read next are current.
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
        if (_is_descendant_of(widget, queue_scroll_frame))
            reveal(*interp, queue_canvas, queue_scroll_frame, widget);
        if (_is_descendant_of(widget, outer)) reveal(*interp, outer_canvas, outer, widget);
    } catch (const std::exception&) {
        // The widget went away meanwhile (a Tk error or an empty answer): there is nothing to show.
    }
}

}  // namespace trelvane
