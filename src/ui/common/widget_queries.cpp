/*
 * Turns the text answers of Tk's winfo into C++ values; the first two queries catch Tk errors, the
 * last two let them through.
 */
#include "ui/common/widget_queries.h"

#include "tk/interp.h"

namespace trelvane {

std::optional<std::string> _safe_winfo_containing(tk::Interp& tk, int x, int y) {
    try {
        std::string widget = tk.call("winfo", "containing", x, y);
        if (widget.empty()) return std::nullopt;
        return widget;
    } catch (const tk::TclError&) {
        return std::nullopt;
    }
}

bool _is_descendant_of(tk::Interp& tk, const std::string& widget, const std::string& ancestor) {
    try {
        // The root's parent is the empty string, which ends the walk: ".a.b" is tested, then ".a",
        // then ".".
        for (std::string current = widget; !current.empty(); current = tk.call("winfo", "parent", current)) {
            if (current == ancestor) return true;
        }
    } catch (const tk::TclError&) {
        // A widget destroyed on the way up is inside nothing any more.
    }
    return false;
}

bool window_exists(tk::Interp& tk, const std::string& window) {
    return tk.call("winfo", "exists", window) == "1";
}

bool window_mapped(tk::Interp& tk, const std::string& window) {
    // Existence comes first because winfo ismapped raises an error for a missing window.
    return window_exists(tk, window) && tk.call("winfo", "ismapped", window) == "1";
}

}  // namespace trelvane
