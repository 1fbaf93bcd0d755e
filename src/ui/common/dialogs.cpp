/*
 * Each function here runs one tk_messageBox command through message_box, which returns only once a
 * button is pressed and hands back that button's name. The OK boxes drop the answer; the yes/no
 * box compares it. No Tk error is caught here.
 */
#include "ui/common/dialogs.h"

#include "tk/interp.h"

namespace trelvane {
namespace {

std::string message_box(tk::Interp& interp, std::string_view parent, std::string_view type,
                        std::string_view icon, std::string_view title, std::string_view message) {
    return interp.call("tk_messageBox", "-parent", parent, "-type", type, "-icon", icon, "-title", title,
                       "-message", message);
}

}  // namespace

void show_info(tk::Interp& interp, std::string_view parent, std::string_view title,
               std::string_view message) {
    message_box(interp, parent, "ok", "info", title, message);
}

void show_warning(tk::Interp& interp, std::string_view parent, std::string_view title,
                  std::string_view message) {
    message_box(interp, parent, "ok", "warning", title, message);
}

void show_error(tk::Interp& interp, std::string_view parent, std::string_view title,
                std::string_view message) {
    message_box(interp, parent, "ok", "error", title, message);
}

void show_message(tk::Interp& interp, std::string_view parent, std::string_view icon, std::string_view title,
                  std::string_view message) {
    message_box(interp, parent, "ok", icon, title, message);
}

bool ask_yes_no(tk::Interp& interp, std::string_view parent, std::string_view title,
                std::string_view message) {
    // Tk returns the button's symbolic name, "yes" or "no", not its label, so the comparison also
    // holds where the label is shown in another language.
    return message_box(interp, parent, "yesno", "question", title, message) == "yes";
}

}  // namespace trelvane
