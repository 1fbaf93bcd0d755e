#pragma once

// Where the main window's input goes: the window's keys, the mouse wheel (the list under the
// pointer or the whole window, never the choice of a drop-down list), the keyboard focus with Tab
// and Shift+Tab, and files dropped onto the window. The parts say what a key, a walk through the
// list or a drop does; the routing decides which of them an event reaches. Everything here belongs
// to the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/shell/shell.h"

namespace trelvane {

namespace fixtures {
class WindowView;
}
class WindowsDropTarget;

// tkdnd's type of a list of files.
inline constexpr std::string_view DND_FILES = "DND_Files";

// Whether files can be dropped onto the window: tkdnd is installed where the interpreter finds its
// packages, or on Windows the program's own drop target is prepared. Cheap: tkdnd itself is loaded
// once the window is shown (load_drag_and_drop).
bool drag_and_drop_installed(tk::Interp& interp);

// Loads the tkdnd extension into the interpreter, with the mends of its X11 drop handler, once:
// a second call finds it loaded. False when it cannot be loaded. On Windows: whether the program's
// own drop target is prepared.
bool load_drag_and_drop(tk::Interp& interp);

// How a list that holds its own focusable rows is walked with Tab: the widget the focus goes to
// from `widget`, given where Tk's own order would take it (`standard`); absent when the list has
// no say in it.
class FocusWalk {
public:
    virtual std::optional<std::string> next_focus(const std::string& widget, const std::string& standard,
                                                  bool forward) = 0;

protected:
    ~FocusWalk() = default;
};

// What files dropped onto the window do. Called while the drag source waits for its answer: none
// of these may open a box or wait.
class DropHandler {
public:
    // Whether drops are refused now; a refused drop is answered "refuse_drop".
    virtual bool refuse_drop() = 0;
    // The dropped paths in the source's order (UTF-8); `cut_name` is a last name the source cut off,
    // which was left out of `paths`.
    virtual void take_drop(std::vector<std::string> paths, std::string cut_name) = 0;
    // The drop's data could not be read.
    virtual void drop_failed() = 0;
    // Drag and drop, found installed, could not be loaded: no drop will come.
    virtual void drops_unavailable() {}

protected:
    ~DropHandler() = default;
};

class InputRouting {
    friend class fixtures::WindowView;

public:
    // Binds the wheel, Tab and Return in the shell's window.
    InputRouting(Shell& shell, bool drag_drop_available);
    ~InputRouting();
    InputRouting(const InputRouting&) = delete;
    InputRouting& operator=(const InputRouting&) = delete;

    // Whether a key binding acts while the focus is in a control that edits text.
    enum class InText { acts, passes };
    // Binds `events` (e.g. "<Delete>") in the main window, after the focused widget's own bindings.
    // `action` gets the focused widget and returns whether it took the key (its other bindings then
    // stop).
    void bind_key(const std::vector<std::string>& events, InText in_text,
                  const std::function<bool(const std::string& widget)>& action);

    // The list that scrolls on its own: the wheel over its rows (its canvas's children) scrolls it,
    // a control that gets the focus inside it is scrolled into view, and `walk` decides Tab there.
    void route_to_list(const std::string& canvas, FocusWalk& walk);
    // Keeps the wheel from changing the combobox's choice and, while its list is open, from
    // scrolling anything but the list.
    void guard_combobox(const std::string& combobox);

    // Drops onto the widget reach the drop handler (nothing without drag and drop).
    void accept_drops_on(const std::string& widget);
    // Where drops go; the widgets accepted before and after it take drops once drag and drop is
    // loaded, a moment after the window is shown.
    void route_drops_to(DropHandler& handler);
    // Takes the drop target away while the window still exists; no drop arrives afterwards.
    void stop_drops();

    // The wheel, as Tk reports it on any widget; both return whether the event has been handled.
    bool on_global_mousewheel(const std::string& widget, int screen_x, int screen_y, int delta);
    bool scroll_mousewheel(int units);

private:
    void bind_wheel_everywhere();
    void bind_focus_scrolling();
    void bind_return();
    // F6 and Ctrl+Tab move the focus to the next region of the window, Shift with them to the one
    // before.
    void bind_region_keys();
    // The focused control stays in view when the content changes size under it.
    void keep_focus_in_view();
    // When the window gets the focus with no control holding it (at start, or after a dialog that
    // gave it back to the window itself), the first control that Tab reaches takes it.
    void give_focus_to_first_control();
    // The first control that takes the focus in the region after (or before) the widget's.
    std::optional<std::string> region_focus(const std::string& widget, bool forward);

    // Keeps the open drop-down list of a combobox from scrolling the window behind it.
    bool _is_any_combobox_popup_mapped();
    bool _is_combobox_popup_event(const std::string& widget);
    bool _is_pointer_over_combobox_popup(int screen_x, int screen_y);
    // The toplevel that ttk shows as the combobox's list; empty until the list first opens.
    std::string combobox_popup(const std::string& combobox);
    void protect_combobox_popup(const std::string& combobox);
    void keep_wheel_from_changing_choice(const std::string& combobox);
    // `button` is 4 or 5 for the X11 wheel, else 0 and `delta` tells the turn.
    void _on_combobox_popup_wheel(const std::string& widget, int delta, int button);
    // The list's canvas when the position is over its rows, else the window's.
    std::string wheel_target_at(int screen_x, int screen_y);

    // Scrolls the window, and the list, as needed to show the widget.
    void scroll_into_view(const std::string& widget);
    void reveal_focus_when_idle();
    std::string next_focus(const std::string& widget, bool forward);

    void register_drop_target(const std::string& widget);
    std::string handle_drop(const std::string& action, const std::string& data);
#if defined(_WIN32)
    // The drop target on the main window, in place of tkdnd's (windows_drop_target.cpp).
    void _windows_register_drop_target();
#endif

    // Loads drag and drop and registers the widgets that take drops.
    void start_drops();

    Shell& shell_;
    const WindowContext& window_;
    bool drag_drop_available_;
    // tkdnd is loaded, or on Windows the drop target's registration has been tried.
    bool drops_started_ = false;
    std::string outer_canvas_;
    std::string list_canvas_;
    FocusWalk* list_walk_ = nullptr;
    bool focus_reveal_pending_ = false;
    std::vector<std::string> _registered_comboboxes;
    std::string _combobox_popup_wheel_tag;

    DropHandler* drop_handler_ = nullptr;
    std::vector<std::string> drop_zones_;
    // The Tcl commands of the drop handlers, made at the first registration and shared.
    struct DropCommands {
        std::string enter;
        std::string position;
        std::string leave;
        std::string drop;
    };
    std::optional<DropCommands> drop_commands_;
#if defined(_WIN32)
    std::unique_ptr<WindowsDropTarget> _windows_drop_target;
#endif
};

}  // namespace trelvane
