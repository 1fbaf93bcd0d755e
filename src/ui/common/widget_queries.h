#pragma once

// Questions about widgets that may have gone by the time they are asked: a destroyed widget, or
// none at a screen position, is an answer, not a failure. Main thread only.

#include <optional>
#include <string>

namespace trelvane::tk {
class Interp;
}

namespace trelvane {

// The widget at a screen position; absent when there is none or Tk cannot tell.
std::optional<std::string> _safe_winfo_containing(tk::Interp& tk, int screen_x, int screen_y);

// Whether `widget` is `ancestor` or lies inside it; false once either is gone.
bool _is_descendant_of(tk::Interp& tk, const std::string& widget, const std::string& ancestor);

bool window_exists(tk::Interp& tk, const std::string& window);
bool window_mapped(tk::Interp& tk, const std::string& window);

}  // namespace trelvane
