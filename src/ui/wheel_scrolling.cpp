// Which canvas the mouse wheel scrolls (the queue list over its cards, the whole window elsewhere),
// the guard that keeps an open drop-down list from scrolling the window behind it, and the queue
// canvas's scroll region and width.

#include <algorithm>

#include "tk/interp.h"
#include "tk/numbers.h"
#include "ui/trelvane.h"
#include "ui/wheel_units.h"

namespace trelvane {
namespace {

constexpr std::string_view COMBOBOX_POPUP_WHEEL_TAG = "TrelvaneComboboxPopupWheel";

// The list window of an open combobox is a child of this toplevel.
constexpr std::string_view POPUP_LISTBOX_SUFFIX = ".f.l";

bool window_exists(tk::Interp& tk, const std::string& window) {
    return tk.call("winfo", "exists", window) == "1";
}

bool window_mapped(tk::Interp& tk, const std::string& window) {
    return window_exists(tk, window) && tk.call("winfo", "ismapped", window) == "1";
}

}  // namespace

std::string Trelvane::combobox_popup(const std::string& combobox) {
    // ttk makes a list's window, the combobox's child "popdown", when the list first opens. Until
    // then there is none, and none is made here: the lists' windows, made when the window is
    // built, would delay its first showing.
    const std::string popup = combobox + ".popdown";
    return window_exists(*interp, popup) ? popup : std::string();
}

bool Trelvane::_is_any_combobox_popup_mapped() {
    return std::ranges::any_of(_registered_comboboxes, [this](const std::string& combobox) {
        try {
            const std::string popup = combobox_popup(combobox);
            return !popup.empty() && window_mapped(*interp, popup);
        } catch (const tk::TclError&) {
            return false;
        }
    });
}

bool Trelvane::_is_combobox_popup_event(const std::string& widget) {
    if (widget.empty()) return false;
    std::string toplevel;
    try {
        toplevel = interp->call("winfo", "toplevel", widget);
    } catch (const tk::TclError&) {
        return false;
    }
    return std::ranges::any_of(_registered_comboboxes, [&](const std::string& combobox) {
        try {
            return combobox_popup(combobox) == toplevel;
        } catch (const tk::TclError&) {
            return false;
        }
    });
}

bool Trelvane::_is_pointer_over_combobox_popup(int x, int y) {
    return std::ranges::any_of(_registered_comboboxes, [&](const std::string& combobox) {
        try {
            const std::string popup = combobox_popup(combobox);
            if (popup.empty() || !window_mapped(*interp, popup)) return false;
            const int left = interp->call_int("winfo", "rootx", popup);
            const int top = interp->call_int("winfo", "rooty", popup);
            const int width = interp->call_int("winfo", "width", popup);
            const int height = interp->call_int("winfo", "height", popup);
            return left <= x && x < left + width && top <= y && y < top + height;
        } catch (const tk::TclError&) {
            return false;
        }
    });
}

std::optional<std::string> Trelvane::_safe_winfo_containing(int x, int y) {
    try {
        std::string widget = interp->call("winfo", "containing", x, y);
        if (widget.empty()) return std::nullopt;
        return widget;
    } catch (const tk::TclError&) {
        return std::nullopt;
    }
}

bool Trelvane::_is_descendant_of(const std::string& widget, const std::string& ancestor) {
    try {
        for (std::string current = widget; !current.empty();
             current = interp->call("winfo", "parent", current)) {
            if (current == ancestor) return true;
        }
    } catch (const tk::TclError&) {
        // A widget destroyed on the way up is inside nothing any more.
    }
    return false;
}

std::string Trelvane::wheel_target_at(int x, int y) {
    const std::optional<std::string> widget = _safe_winfo_containing(x, y);
    // The cards are the queue canvas's children; the canvas itself is the empty space below them.
    const bool over_card = widget && *widget != queue_canvas && _is_descendant_of(*widget, queue_canvas);
    return over_card ? queue_canvas : outer_canvas;
}

bool Trelvane::on_global_mousewheel(const std::string& widget, int screen_x, int screen_y, int delta) {
    if (_is_any_combobox_popup_mapped()) return false;
    if (_is_combobox_popup_event(widget)) return false;
    if (_is_pointer_over_combobox_popup(screen_x, screen_y)) return false;
    interp->call(wheel_target_at(screen_x, screen_y), "yview", "scroll", mousewheel_units(platform, delta),
                 "units");
    return true;
}

bool Trelvane::scroll_mousewheel(int units) {
    if (_is_any_combobox_popup_mapped()) return false;
    const std::vector<std::string> pointer = interp->call_list("winfo", "pointerxy", root);
    const int x = tk::read_int(pointer.at(0), "winfo pointerxy, x");
    const int y = tk::read_int(pointer.at(1), "winfo pointerxy, y");
    if (_is_pointer_over_combobox_popup(x, y)) return false;
    interp->call(wheel_target_at(x, y), "yview", "scroll", units, "units");
    return true;
}

void Trelvane::_register_combobox_popup(const std::string& combobox) {
    if (std::ranges::find(_registered_comboboxes, combobox) == _registered_comboboxes.end()) {
        _registered_comboboxes.push_back(combobox);
    }
    if (_combobox_popup_wheel_tag.empty()) {
        _combobox_popup_wheel_tag = COMBOBOX_POPUP_WHEEL_TAG;
        const std::string handler =
            interp->create_command("on_combobox_popup_wheel", [this](const tk::Args& args) {
                _on_combobox_popup_wheel(args.at(0), tk::read_int(args.at(1), "%X of a popup's wheel"),
                                         tk::read_int(args.at(2), "%D of a popup's wheel"));
                return tk::Reply::stop_event();
            });
        interp->bind(_combobox_popup_wheel_tag, "<MouseWheel>", handler, {"%W", "%D", "0"});
        interp->bind(_combobox_popup_wheel_tag, "<Button-4>", handler, {"%W", "0", "4"});
        interp->bind(_combobox_popup_wheel_tag, "<Button-5>", handler, {"%W", "0", "5"});
    }

    keep_wheel_from_changing_choice(combobox);

    auto protect_popup = [this, combobox] { protect_combobox_popup(combobox); };
    const std::string schedule_protection =
        interp->create_action("schedule_protection", [this, protect_popup] {
            // ttk shows the list a moment after the click or key; one of these runs finds it shown.
            interp->after_idle(protect_popup);
            interp->after(25, protect_popup);
            interp->after(100, protect_popup);
        });
    for (const char* event : {"<Button-1>", "<KeyPress-Down>", "<Alt-Down>"}) {
        interp->bind(combobox, event, schedule_protection, {}, tk::BindMode::add);
    }
    try {
        interp->call(combobox, "configure", "-postcommand", schedule_protection);
    } catch (const tk::TclError&) {
        // The combobox is already gone: there is no popup left to protect.
    }
    interp->after_idle(protect_popup);
}

void Trelvane::keep_wheel_from_changing_choice(const std::string& combobox) {
    // Tk's combobox bindings step through the values on every wheel notch, so a turn meant to
    // scroll the window would change a setting unseen. Bound on the combobox itself, these run
    // first, scroll as over any other control and stop the event before the class bindings.
    const std::string wheel = interp->create_command("combobox_mousewheel", [this](const tk::Args& args) {
        on_global_mousewheel(args.at(0), tk::read_int(args.at(1), "%X of <MouseWheel>"),
                             tk::read_int(args.at(2), "%Y of <MouseWheel>"),
                             tk::read_int(args.at(3), "%D of <MouseWheel>"));
        return tk::Reply::stop_event();
    });
    interp->bind(combobox, "<MouseWheel>", wheel, {"%W", "%X", "%Y", "%D"}, tk::BindMode::add);
    const std::string x11_wheel = interp->create_command("combobox_x11_wheel", [this](const tk::Args& args) {
        scroll_mousewheel(tk::read_int(args.at(0), "wheel units"));
        return tk::Reply::stop_event();
    });
    interp->bind(combobox, "<Button-4>", x11_wheel, {std::to_string(-X11_WHEEL_UNITS)}, tk::BindMode::add);
    interp->bind(combobox, "<Button-5>", x11_wheel, {std::to_string(X11_WHEEL_UNITS)}, tk::BindMode::add);
}

void Trelvane::protect_combobox_popup(const std::string& combobox) {
    try {
        const std::string popup = combobox_popup(combobox);
        if (popup.empty() || !window_mapped(*interp, popup)) return;
        const std::string listbox = popup + std::string(POPUP_LISTBOX_SUFFIX);
        if (!window_exists(*interp, listbox)) return;
        std::vector<std::string> tags = interp->call_list("bindtags", listbox);
        if (std::ranges::find(tags, _combobox_popup_wheel_tag) != tags.end()) return;
        // Second place: ahead of the listbox's class bindings and of the "all" tag, where the
        // window's own wheel bindings sit.
        tags.insert(tags.begin() + (tags.empty() ? 0 : 1), _combobox_popup_wheel_tag);
        interp->call("bindtags", listbox, tk::list_text(tags));
    } catch (const tk::TclError&) {
        // The popup closed and was destroyed meanwhile; the next one is protected when it opens.
    }
}

void Trelvane::_on_combobox_popup_wheel(const std::string& widget, int delta, int button) {
    try {
        if (widget.empty() || interp->call("winfo", "class", widget) != "Listbox") return;
    } catch (const tk::TclError&) {
        return;
    }
    int units = 0;
    if (button == 4) {
        units = -X11_WHEEL_UNITS;
    } else if (button == 5) {
        units = X11_WHEEL_UNITS;
    } else {
        units = mousewheel_units(platform, delta);
    }
    try {
        interp->call(widget, "yview", "scroll", units, "units");
    } catch (const tk::TclError&) {
        // The widget was destroyed between the wheel event and its handling: nothing to scroll.
    }
}

}  // namespace trelvane
