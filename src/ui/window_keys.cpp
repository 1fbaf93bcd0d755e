// The main window's keys: Return and the keypad's Enter press the focused button, Delete removes
// the selected videos, Ctrl+O chooses videos and Ctrl+A selects every video from within the queue.
// They are bound on the main window's own binding tag, so they act in the main window only and
// after the focused widget's own bindings; keys that edit text stay with the entries.

#include <string>

#include "tk/interp.h"
#include "ui/trelvane.h"

namespace trelvane {
namespace {

bool edits_text(const std::string& widget_class) {
    return widget_class == "Entry" || widget_class == "TEntry" || widget_class == "TSpinbox" ||
           widget_class == "TCombobox" || widget_class == "Spinbox";
}

}  // namespace

void Trelvane::bind_window_keys() {
    tk::Interp& tk = *interp;
    const std::string press_button = tk.create_command("press_focused_button", [this](const tk::Args& args) {
        const std::string& widget = args.at(0);
        const std::string widget_class = interp->call("winfo", "class", widget);
        // As the space bar does, with the button's pressed look.
        if (widget_class == "Button") interp->call("tk::ButtonInvoke", widget);
        if (widget_class == "TButton") interp->call("ttk::button::activate", widget);
        return tk::Reply();
    });
    for (const char* key : {"<Return>", "<KP_Enter>"}) tk.bind(root, key, press_button, {"%W"});

    const std::string remove = tk.create_command("delete_key", [this](const tk::Args& args) {
        if (!edits_text(interp->call("winfo", "class", args.at(0)))) remove_selected_videos();
        return tk::Reply();
    });
    tk.bind(root, "<Delete>", remove, {"%W"});
    tk.bind(root, "<KP_Delete>", remove, {"%W"});

    const std::string choose = command_for("choose_videos_key", &Trelvane::choose_videos);
    for (const char* key : {"<Control-o>", "<Control-O>"}) tk.bind(root, key, choose);

    const std::string select_all = tk.create_command("select_all_key", [this](const tk::Args& args) {
        const std::string& widget = args.at(0);
        const bool in_queue = widget == select_all_checkbutton || _is_descendant_of(widget, queue_canvas);
        if (!in_queue || edits_text(interp->call("winfo", "class", widget)) || batch.running())
            return tk::Reply();
        select_all_var.set_bool(true);
        toggle_select_all();
        return tk::Reply::stop_event();
    });
    for (const char* key : {"<Control-a>", "<Control-A>"}) tk.bind(root, key, select_all, {"%W"});
}

}  // namespace trelvane
