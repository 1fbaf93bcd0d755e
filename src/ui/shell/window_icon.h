#pragma once

// The application icon on a toplevel window, for the window manager's title bar, task switcher and
// the desktop's grouping of the window under its menu entry.

#include <string_view>

namespace trelvane::tk {
class Interp;
}

namespace trelvane {

// Sets the application icon, in every size built in, on `window` and on the toplevels made later.
void set_window_icon(tk::Interp& interp, std::string_view window);

}  // namespace trelvane
