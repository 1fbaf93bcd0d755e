#pragma once

// Tk's standard message boxes, modal to a parent window. While one is open the event loop keeps
// running timers and posted callbacks.

#include <string_view>

namespace trelvane::tk {
class Interp;
}

namespace trelvane {

void show_info(tk::Interp& interp, std::string_view parent, std::string_view title, std::string_view message);
void show_warning(tk::Interp& interp, std::string_view parent, std::string_view title,
                  std::string_view message);
void show_error(tk::Interp& interp, std::string_view parent, std::string_view title,
                std::string_view message);

// A message box of the given icon ("info", "warning", "error") with an OK button.
void show_message(tk::Interp& interp, std::string_view parent, std::string_view icon, std::string_view title,
                  std::string_view message);

// A yes/no question; true for "yes". A failure of the box itself is thrown as tk::TclError.
bool ask_yes_no(tk::Interp& interp, std::string_view parent, std::string_view title,
                std::string_view message);

}  // namespace trelvane
