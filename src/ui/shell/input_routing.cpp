// Where the main window's input goes: its keys, the mouse wheel with the guard of the drop-down
// lists, Tab and Shift+Tab with the list's own walk, and files dropped onto the window.

#include "ui/shell/input_routing.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "model/video_paths.h"
#include "tk/interp.h"
#include "tk/numbers.h"
#include "tk/x_errors.h"
#include "ui/common/widget_queries.h"
#include "ui/shell/wheel_units.h"
#if defined(_WIN32)
#include "ui/shell/windows_drop_target.h"
#endif

namespace trelvane {
namespace {

// tkdnd's X11 drop handler, mended in three ways:
// - It reads the dropped data from another program with a reader of its own that stops after two
//   chunks of an incremental (INCR) transfer and reads no property past 512 KiB, so a large drop
//   loses files without a word. Tk's `selection get` reads the same selection whole; tkdnd's
//   reader is kept for what Tk cannot read. Tk gives data of a type it does not know as a list of
//   byte values, which are turned back into text.
// - A file list whose last line has no line end may have been cut short by the program it came
//   from. When that last name names nothing, it is left out of the drop and kept in
//   ::trelvane::cut_dropped_name for the window to tell the user.
// - When the program ends, or gives no data, before the drop is answered, the handler failed with
//   nothing to take the failure but Tk's error box, and any failure left the drag source without
//   an answer, holding the pointer. Every failure now refuses the drop, so the source is always
//   answered; a drop without data is refused silently, any other failure is reported afterwards
//   as a background error.
constexpr std::string_view MEND_DROP_HANDLER = R"tcl(
namespace eval ::trelvane {
    variable cut_dropped_name {}

    # The text of a selection as Tk gives it: text, or a list of byte values ("0x66 0x69 ...").
    proc selection_text {data} {
        if {[regexp {^\s*0x[0-9a-fA-F]{1,2}(\s+0x[0-9a-fA-F]{1,2})*\s*$} $data]} {
            return [encoding convertfrom utf-8 [binary format c* $data]]
        }
        return $data
    }

    # The last line of a file list without a line end, when it names no file: cut off by the source.
    proc cut_last_name {text} {
        if {$text eq "" || [string index $text end] in {"\n" "\r"}} {return {}}
        set lines [split [string map {"\r\n" "\n"} $text] "\n"]
        set last [string trim [lindex $lines end]]
        set path [::tkdnd::urn_unquote $last]
        if {[string match file://* $path]} {set path [string range $path 7 end]}
        if {$path eq "" || [file exists $path]} {return {}}
        return $path
    }
}

namespace eval ::tkdnd::xdnd {
    if {[namespace which _GetDroppedData] ne "" && [namespace which _HandleXdndDrop] ne ""} {
        rename _GetDroppedData _GetDroppedDataOfTkdnd
        proc _GetDroppedData {time} {
            variable _drop_target
            variable _common_drag_source_types
            set ::trelvane::cut_dropped_name {}
            foreach type $_common_drag_source_types {
                if {[catch {
                    selection get -displayof $_drop_target -selection XdndSelection -type $type
                } data]} continue
                set text [::trelvane::selection_text $data]
                if {[string match text/uri-list* $type]} {
                    set cut [::trelvane::cut_last_name $text]
                    if {$cut ne ""} {
                        set ::trelvane::cut_dropped_name [file tail $cut]
                        set text [string range $text 0 [string last "\n" $text]]
                    }
                }
                return [_normalise_data $type $text]
            }
            if {[catch {_GetDroppedDataOfTkdnd $time} data]} {
                return -code error -errorcode {TRELVANE DROP_WITHOUT_DATA} $data
            }
            return $data
        }
        rename _HandleXdndDrop _HandleXdndDropOfTkdnd
        proc _HandleXdndDrop {time} {
            try {
                return [_HandleXdndDropOfTkdnd $time]
            } trap {TRELVANE DROP_WITHOUT_DATA} {} {
                return refuse_drop
            } on error {message} {
                after idle [list error $message]
                return refuse_drop
            }
        }
    }
}
)tcl";

constexpr std::string_view COMBOBOX_POPUP_WHEEL_TAG = "TrelvaneComboboxPopupWheel";
// The list window of an open combobox is a child of this toplevel.
constexpr std::string_view POPUP_LISTBOX_SUFFIX = ".f.l";

constexpr std::string_view REFUSE_DROP = "refuse_drop";

std::string proposed_action(const std::string& action) { return action.empty() ? "copy" : action; }

bool edits_text(const std::string& widget_class) {
    return widget_class == "Entry" || widget_class == "TEntry" || widget_class == "TSpinbox" ||
           widget_class == "TCombobox" || widget_class == "Spinbox";
}

// tkdnd hands over a Tcl list of names; a text that is no valid list is read by the older
// grammar. tkdnd reads each byte of a percent-encoded file address as one character, which turns
// UTF-8 names into Latin-1 look-alikes, and names that are no UTF-8 into others: dropped_path
// finds the bytes again.
std::vector<std::string> dropped_paths(const std::string& data) {
    std::vector<std::string> names;
    try {
        names = tk::split_list(data);
    } catch (const tk::TclError&) {
        names = parse_drop_paths(data);
    }
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        if (!name.empty()) paths.push_back(dropped_path(name));
    }
    return paths;
}

int number(tk::Interp& tk, const std::string& query, const std::string& widget) {
    return tk.call_int("winfo", query, widget);
}

// Scrolls `canvas` as little as needed to show all of `widget`, which lies on the canvas (inside
// one of its window items); a widget taller than the view shows its top.
void reveal(tk::Interp& tk, const std::string& canvas, const std::string& widget) {
    const std::vector<std::string> region = tk.call_list(canvas, "cget", "-scrollregion");
    if (region.size() != 4) return;
    const double region_top = tk::read_double(region[1], canvas + " cget -scrollregion, top");
    const double region_height =
        tk::read_double(region[3], canvas + " cget -scrollregion, bottom") - region_top;
    if (region_height <= 0) return;
    const double top =
        tk.call_double(canvas, "canvasy", number(tk, "rooty", widget) - number(tk, "rooty", canvas)) -
        region_top;
    const double bottom = top + number(tk, "height", widget);
    const double view_top =
        tk::read_double(tk.call_list(canvas, "yview").at(0), canvas + " yview") * region_height;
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

bool drag_and_drop_installed(tk::Interp& interp) {
#if defined(_WIN32)
    (void)interp;
    return _windows_prepare_drops();
#else
    // Looks through the package index files as `package require` would, without loading.
    try {
        interp.eval("uplevel #0 [package unknown] tkdnd {{}}");
        return !interp.call("package", "versions", "tkdnd").empty();
    } catch (const tk::TclError&) {
        return false;
    }
#endif
}

bool load_drag_and_drop(tk::Interp& interp) {
#if defined(_WIN32)
    (void)interp;
    return _windows_prepare_drops();
#else
    try {
        interp.call("package", "require", "tkdnd");
    } catch (const tk::TclError&) {
        return false;
    }
    if (interp.call("namespace", "exists", "::trelvane::drops") == "0") {
        interp.eval(MEND_DROP_HANDLER);
        interp.eval("namespace eval ::trelvane::drops {}");
    }
    return true;
#endif
}

InputRouting::InputRouting(Shell& shell, bool drag_drop_available)
    : shell_(shell),
      window_(shell.window()),
      drag_drop_available_(drag_drop_available),
      outer_canvas_(shell.outer_canvas_) {
    bind_wheel_everywhere();
    bind_focus_scrolling();
    bind_return();
    bind_region_keys();
    keep_focus_in_view();
    give_focus_to_first_control();
    for (const std::string& zone :
         {std::string(ROOT_WINDOW), outer_canvas_, shell.content(), shell.upload_area()})
        accept_drops_on(zone);
    if (drag_drop_available_) shell.after_shown([this] { start_drops(); });
}

void InputRouting::start_drops() {
    if (!load_drag_and_drop(window_.tk)) {
        drag_drop_available_ = false;
        if (drop_handler_) drop_handler_->drops_unavailable();
        return;
    }
    drops_started_ = true;
#if defined(_WIN32)
    // One target on the main window takes the drops on every widget inside it.
    try {
        if (drop_handler_) _windows_register_drop_target();
    } catch (const std::exception&) {
        // As with tkdnd, a failed registration leaves the window without drops; the rest works.
    }
#else
    // A drag source may exit while its drop is being answered.
    tk::ignore_vanished_window_errors(window_.tk);
    for (const std::string& zone : std::exchange(drop_zones_, {})) register_drop_target(zone);
#endif
}

InputRouting::~InputRouting() = default;

// Keys.

void InputRouting::bind_return() {
    tk::Interp& tk = window_.tk;
    const std::string press_button = tk.create_command("press_focused_button", [&tk](const tk::Args& args) {
        const std::string& widget = args.at(0);
        const std::string widget_class = tk.call("winfo", "class", widget);
        // As the space bar does, with the button's pressed look.
        if (widget_class == "Button") tk.call("tk::ButtonInvoke", widget);
        if (widget_class == "TButton") tk.call("ttk::button::activate", widget);
        return tk::Reply();
    });
    for (const char* key : {"<Return>", "<KP_Enter>"}) tk.bind(ROOT_WINDOW, key, press_button, {"%W"});
}

void InputRouting::bind_region_keys() {
    for (const auto& [events, forward] :
         {std::pair{std::vector<std::string>{"<F6>", "<Control-Tab>"}, true},
          std::pair{std::vector<std::string>{"<Shift-F6>", "<Control-Shift-Tab>"}, false}}) {
        bind_key(events, InText::acts, [this, forward = forward](const std::string& widget) {
            const std::optional<std::string> target = region_focus(widget, forward);
            if (target) window_.tk.call("tk::TabToWindow", *target);
            // Taken even where no region has a control to offer, so that Ctrl+Tab never acts as Tab.
            return true;
        });
    }
    // X11 reports Shift+Tab as its own key.
    if (window_.tk.call("tk", "windowingsystem") == "x11") {
        bind_key({"<Control-ISO_Left_Tab>"}, InText::acts, [this](const std::string& widget) {
            const std::optional<std::string> target = region_focus(widget, false);
            if (target) window_.tk.call("tk::TabToWindow", *target);
            return true;
        });
    }
}

std::optional<std::string> InputRouting::region_focus(const std::string& widget, bool forward) {
    tk::Interp& tk = window_.tk;
    // The main regions, each the shell's regions it spans: the upload area, the queue (its header
    // and list), the advanced settings and the bottom row.
    std::vector<std::vector<std::string>> groups;
    const auto group_of = [&](std::initializer_list<Shell::Region> regions) {
        std::vector<std::string> widgets;
        for (Shell::Region region : regions) {
            const auto found = shell_.regions_.find(region);
            if (found != shell_.regions_.end()) widgets.push_back(found->second);
        }
        if (!widgets.empty()) groups.push_back(std::move(widgets));
    };
    group_of({Shell::Region::upload_area});
    group_of({Shell::Region::queue_header, Shell::Region::queue_list});
    group_of({Shell::Region::advanced_settings});
    group_of({Shell::Region::bottom_row});
    if (groups.empty()) return std::nullopt;

    const auto count = static_cast<std::ptrdiff_t>(groups.size());
    std::ptrdiff_t current = -1;
    for (std::ptrdiff_t i = 0; i < count && current < 0; ++i) {
        for (const std::string& region : groups[static_cast<std::size_t>(i)]) {
            if (_is_descendant_of(tk, widget, region)) current = i;
        }
    }
    // The first region's control from outside every region, going forward; the last's going back.
    std::ptrdiff_t index = current < 0 ? (forward ? 0 : count - 1) : current + (forward ? 1 : -1);
    for (std::ptrdiff_t tried = 0; tried < count; ++tried, index += forward ? 1 : -1) {
        const auto& group = groups[static_cast<std::size_t>(((index % count) + count) % count)];
        for (const std::string& region : group) {
            // Tab's order enters a region's children first: what it reaches from the region
            // itself is the region's first control, when it has one that takes the focus now.
            const std::string first = tk.call("tk_focusNext", region);
            if (!first.empty() && first != region && _is_descendant_of(tk, first, region)) return first;
        }
    }
    return std::nullopt;
}

void InputRouting::keep_focus_in_view() {
    tk::Interp& tk = window_.tk;
    // The content's size changes when a part of it shows, hides or grows; the view's when the
    // window is resized. Tk reports a window's move the same way, and the content moves whenever
    // the window scrolls: only a new size counts.
    for (const std::string& widget : {shell_.content(), outer_canvas_}) {
        const std::string reveal = tk.create_command(
            "reveal_focus", [this, last_size = std::string()](const tk::Args& args) mutable {
                const std::string size = args.at(0) + "x" + args.at(1);
                if (size != last_size) {
                    last_size = size;
                    reveal_focus_when_idle();
                }
                return tk::Reply();
            });
        tk.bind(widget, "<Configure>", reveal, {"%w", "%h"}, tk::BindMode::add);
    }
}

void InputRouting::reveal_focus_when_idle() {
    if (focus_reveal_pending_) return;
    focus_reveal_pending_ = true;
    // Once the change has been laid out.
    window_.tk.after_idle([this] {
        focus_reveal_pending_ = false;
        try {
            const std::string focus = window_.tk.call("focus");
            if (!focus.empty() && focus != ROOT_WINDOW) scroll_into_view(focus);
        } catch (const tk::TclError&) {
            // The window is going away.
        }
    });
}

void InputRouting::give_focus_to_first_control() {
    tk::Interp& tk = window_.tk;
    // Checked once Tk is idle: after whatever the event's source does next (a dialog closing gives
    // the focus back first and then lets go of its grab), and once for many events.
    auto pending = std::make_shared<bool>(false);
    const auto check_when_idle = [&tk, pending] {
        if (*pending) return;
        *pending = true;
        tk.after_idle([&tk, pending] {
            *pending = false;
            try {
                if (tk.call("focus") != ROOT_WINDOW) return;
                const std::string first = tk.call("tk_focusNext", ROOT_WINDOW);
                if (!first.empty() && first != ROOT_WINDOW) tk.call("focus", first);
            } catch (const tk::TclError&) {
                // The window is going away.
            }
        });
    };
    // Bound on the main window's own tag, which every widget in it shares: the main window itself
    // taking the focus (a dialog gave it back to the window), and a widget going away, which may
    // have held the focus (Tk then leaves it with the window, telling no one).
    tk.bind(ROOT_WINDOW, "<FocusIn>",
            tk.create_command("focus_first_control",
                              [check_when_idle](const tk::Args& args) {
                                  if (args.at(0) == ROOT_WINDOW) check_when_idle();
                                  return tk::Reply();
                              }),
            {"%W"}, tk::BindMode::add);
    tk.bind(ROOT_WINDOW, "<Destroy>", tk.create_action("focus_after_destroy", check_when_idle), {},
            tk::BindMode::add);
}

void InputRouting::bind_key(const std::vector<std::string>& events, InText in_text,
                            const std::function<bool(const std::string& widget)>& action) {
    tk::Interp& tk = window_.tk;
    // Bound on the main window's own binding tag: the key acts in the main window only, and after
    // the focused widget's own bindings, so keys that edit text stay with the entries.
    const std::string command = tk.create_command("window_key", [&tk, in_text, action](const tk::Args& args) {
        const std::string& widget = args.at(0);
        if (in_text == InText::passes && edits_text(tk.call("winfo", "class", widget))) return tk::Reply();
        return action(widget) ? tk::Reply::stop_event() : tk::Reply();
    });
    for (const std::string& event : events) tk.bind(ROOT_WINDOW, event, command, {"%W"});
}

// The wheel.

void InputRouting::bind_wheel_everywhere() {
    tk::Interp& tk = window_.tk;
    tk.bind("all", "<MouseWheel>",
            tk.create_command("on_global_mousewheel",
                              [this](const tk::Args& args) {
                                  bool handled = on_global_mousewheel(
                                      args.at(0), tk::read_int(args.at(1), "%X of <MouseWheel>"),
                                      tk::read_int(args.at(2), "%Y of <MouseWheel>"),
                                      tk::read_int(args.at(3), "%D of <MouseWheel>"));
                                  return handled ? tk::Reply::stop_event() : tk::Reply();
                              }),
            {"%W", "%X", "%Y", "%D"}, tk::BindMode::add);
    for (auto [event, units] :
         {std::pair{"<Button-4>", -X11_WHEEL_UNITS}, std::pair{"<Button-5>", X11_WHEEL_UNITS}}) {
        tk.bind("all", event,
                tk.create_command("scroll_mousewheel",
                                  [this, units = units](const tk::Args& args) {
                                      // A notch outside an open list reaches the list's window,
                                      // which the list's own binding has just closed: it only
                                      // closes the list.
                                      if (_is_combobox_popup_event(args.at(0)))
                                          return tk::Reply::stop_event();
                                      return scroll_mousewheel(units) ? tk::Reply::stop_event() : tk::Reply();
                                  }),
                {"%W"}, tk::BindMode::add);
    }
}

void InputRouting::route_to_list(const std::string& canvas, FocusWalk& walk) {
    list_canvas_ = canvas;
    list_walk_ = &walk;
}

std::string InputRouting::combobox_popup(const std::string& combobox) {
    // ttk makes a list's window, the combobox's child "popdown", when the list first opens. Until
    // then there is none, and none is made here: the lists' windows, made when the window is
    // built, would delay its first showing.
    const std::string popup = combobox + ".popdown";
    return window_exists(window_.tk, popup) ? popup : std::string();
}

bool InputRouting::_is_any_combobox_popup_mapped() {
    return std::ranges::any_of(_registered_comboboxes, [this](const std::string& combobox) {
        try {
            const std::string popup = combobox_popup(combobox);
            return !popup.empty() && window_mapped(window_.tk, popup);
        } catch (const tk::TclError&) {
            return false;
        }
    });
}

bool InputRouting::_is_combobox_popup_event(const std::string& widget) {
    if (widget.empty()) return false;
    std::string toplevel;
    try {
        toplevel = window_.tk.call("winfo", "toplevel", widget);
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

bool InputRouting::_is_pointer_over_combobox_popup(int x, int y) {
    tk::Interp& tk = window_.tk;
    return std::ranges::any_of(_registered_comboboxes, [&](const std::string& combobox) {
        try {
            const std::string popup = combobox_popup(combobox);
            if (popup.empty() || !window_mapped(tk, popup)) return false;
            const int left = tk.call_int("winfo", "rootx", popup);
            const int top = tk.call_int("winfo", "rooty", popup);
            const int width = tk.call_int("winfo", "width", popup);
            const int height = tk.call_int("winfo", "height", popup);
            return left <= x && x < left + width && top <= y && y < top + height;
        } catch (const tk::TclError&) {
            return false;
        }
    });
}

std::string InputRouting::wheel_target_at(int x, int y) {
    if (list_canvas_.empty()) return outer_canvas_;
    const std::optional<std::string> widget = _safe_winfo_containing(window_.tk, x, y);
    // The rows are the list canvas's children; the canvas itself is the empty space below them.
    const bool over_row =
        widget && *widget != list_canvas_ && _is_descendant_of(window_.tk, *widget, list_canvas_);
    return over_row ? list_canvas_ : outer_canvas_;
}

bool InputRouting::on_global_mousewheel(const std::string& widget, int screen_x, int screen_y, int delta) {
    if (_is_any_combobox_popup_mapped()) return false;
    if (_is_combobox_popup_event(widget)) return false;
    if (_is_pointer_over_combobox_popup(screen_x, screen_y)) return false;
    window_.tk.call(wheel_target_at(screen_x, screen_y), "yview", "scroll",
                    mousewheel_units(window_.platform, delta), "units");
    return true;
}

bool InputRouting::scroll_mousewheel(int units) {
    tk::Interp& tk = window_.tk;
    if (_is_any_combobox_popup_mapped()) return false;
    const std::vector<std::string> pointer = tk.call_list("winfo", "pointerxy", ROOT_WINDOW);
    const int x = tk::read_int(pointer.at(0), "winfo pointerxy, x");
    const int y = tk::read_int(pointer.at(1), "winfo pointerxy, y");
    if (_is_pointer_over_combobox_popup(x, y)) return false;
    tk.call(wheel_target_at(x, y), "yview", "scroll", units, "units");
    return true;
}

void InputRouting::guard_combobox(const std::string& combobox) {
    tk::Interp& tk = window_.tk;
    if (std::ranges::find(_registered_comboboxes, combobox) == _registered_comboboxes.end()) {
        _registered_comboboxes.push_back(combobox);
    }
    if (_combobox_popup_wheel_tag.empty()) {
        _combobox_popup_wheel_tag = COMBOBOX_POPUP_WHEEL_TAG;
        const std::string handler =
            tk.create_command("on_combobox_popup_wheel", [this](const tk::Args& args) {
                _on_combobox_popup_wheel(args.at(0), tk::read_int(args.at(1), "%X of a popup's wheel"),
                                         tk::read_int(args.at(2), "%D of a popup's wheel"));
                return tk::Reply::stop_event();
            });
        tk.bind(_combobox_popup_wheel_tag, "<MouseWheel>", handler, {"%W", "%D", "0"});
        tk.bind(_combobox_popup_wheel_tag, "<Button-4>", handler, {"%W", "0", "4"});
        tk.bind(_combobox_popup_wheel_tag, "<Button-5>", handler, {"%W", "0", "5"});
    }

    keep_wheel_from_changing_choice(combobox);

    auto protect_popup = [this, combobox] { protect_combobox_popup(combobox); };
    const std::string schedule_protection = tk.create_action("schedule_protection", [&tk, protect_popup] {
        // ttk shows the list a moment after the click or key; one of these runs finds it shown.
        tk.after_idle(protect_popup);
        tk.after(25, protect_popup);
        tk.after(100, protect_popup);
    });
    for (const char* event : {"<Button-1>", "<KeyPress-Down>", "<Alt-Down>"}) {
        tk.bind(combobox, event, schedule_protection, {}, tk::BindMode::add);
    }
    try {
        tk.call(combobox, "configure", "-postcommand", schedule_protection);
    } catch (const tk::TclError&) {
        // The combobox is already gone: there is no popup left to protect.
    }
    tk.after_idle(protect_popup);
}

void InputRouting::keep_wheel_from_changing_choice(const std::string& combobox) {
    tk::Interp& tk = window_.tk;
    // Tk's combobox bindings step through the values on every wheel notch, so a turn meant to
    // scroll the window would change a setting unseen. Bound on the combobox itself, these run
    // first, scroll as over any other control and stop the event before the class bindings.
    const std::string wheel = tk.create_command("combobox_mousewheel", [this](const tk::Args& args) {
        on_global_mousewheel(args.at(0), tk::read_int(args.at(1), "%X of <MouseWheel>"),
                             tk::read_int(args.at(2), "%Y of <MouseWheel>"),
                             tk::read_int(args.at(3), "%D of <MouseWheel>"));
        return tk::Reply::stop_event();
    });
    tk.bind(combobox, "<MouseWheel>", wheel, {"%W", "%X", "%Y", "%D"}, tk::BindMode::add);
    const std::string x11_wheel = tk.create_command("combobox_x11_wheel", [this](const tk::Args& args) {
        scroll_mousewheel(tk::read_int(args.at(0), "wheel units"));
        return tk::Reply::stop_event();
    });
    tk.bind(combobox, "<Button-4>", x11_wheel, {std::to_string(-X11_WHEEL_UNITS)}, tk::BindMode::add);
    tk.bind(combobox, "<Button-5>", x11_wheel, {std::to_string(X11_WHEEL_UNITS)}, tk::BindMode::add);
}

void InputRouting::protect_combobox_popup(const std::string& combobox) {
    tk::Interp& tk = window_.tk;
    try {
        const std::string popup = combobox_popup(combobox);
        if (popup.empty() || !window_mapped(tk, popup)) return;
        const std::string listbox = popup + std::string(POPUP_LISTBOX_SUFFIX);
        if (!window_exists(tk, listbox)) return;
        std::vector<std::string> tags = tk.call_list("bindtags", listbox);
        if (std::ranges::find(tags, _combobox_popup_wheel_tag) != tags.end()) return;
        // Second place: ahead of the listbox's class bindings and of the "all" tag, where the
        // window's own wheel bindings sit.
        tags.insert(tags.begin() + (tags.empty() ? 0 : 1), _combobox_popup_wheel_tag);
        tk.call("bindtags", listbox, tk::list_text(tags));
    } catch (const tk::TclError&) {
        // The popup closed and was destroyed meanwhile; the next one is protected when it opens.
    }
}

void InputRouting::_on_combobox_popup_wheel(const std::string& widget, int delta, int button) {
    tk::Interp& tk = window_.tk;
    try {
        if (widget.empty() || tk.call("winfo", "class", widget) != "Listbox") return;
    } catch (const tk::TclError&) {
        return;
    }
    int units = 0;
    if (button == 4) {
        units = -X11_WHEEL_UNITS;
    } else if (button == 5) {
        units = X11_WHEEL_UNITS;
    } else {
        units = mousewheel_units(window_.platform, delta);
    }
    try {
        tk.call(widget, "yview", "scroll", units, "units");
    } catch (const tk::TclError&) {
        // The widget was destroyed between the wheel event and its handling: nothing to scroll.
    }
}

// The keyboard focus.

void InputRouting::bind_focus_scrolling() {
    tk::Interp& tk = window_.tk;
    // Tk's Tab traversal announces the control it moves to with <<TraverseIn>>.
    tk.bind("all", "<<TraverseIn>>",
            tk.create_command("scroll_into_view",
                              [this](const tk::Args& args) {
                                  scroll_into_view(args.at(0));
                                  return tk::Reply();
                              }),
            {"%W"}, tk::BindMode::add);
    // Tk's own traversal follows the widgets' stacking order and passes over what is not mapped;
    // the list's rows may be built in any order and only near its visible part. These replace
    // Tk's bindings of Tab and Shift+Tab, and move the focus the way Tk's do.
    for (const auto& [event, forward] :
         {std::pair{"<<NextWindow>>", true}, std::pair{"<<PrevWindow>>", false}}) {
        tk.bind("all", event,
                tk.create_command("traverse",
                                  [this, &tk, forward = forward](const tk::Args& args) {
                                      tk.call("tk::TabToWindow", next_focus(args.at(0), forward));
                                      return tk::Reply();
                                  }),
                {"%W"});
    }
}

std::string InputRouting::next_focus(const std::string& widget, bool forward) {
    tk::Interp& tk = window_.tk;
    const std::string standard = tk.call(forward ? "tk_focusNext" : "tk_focusPrev", widget);
    if (tk.call("winfo", "toplevel", widget) != ROOT_WINDOW || !list_walk_) return standard;
    return list_walk_->next_focus(widget, standard, forward).value_or(standard);
}

void InputRouting::scroll_into_view(const std::string& widget) {
    tk::Interp& tk = window_.tk;
    try {
        if (!list_canvas_.empty() && widget != list_canvas_ && _is_descendant_of(tk, widget, list_canvas_))
            reveal(tk, list_canvas_, widget);
        if (_is_descendant_of(tk, widget, shell_.content())) reveal(tk, outer_canvas_, widget);
    } catch (const std::exception&) {
        // The widget went away meanwhile (a Tk error or an empty answer): there is nothing to show.
    }
}

// Drops.

void InputRouting::accept_drops_on(const std::string& widget) {
    // Widgets come and go (the queue's cards): only those accepted before drops start are kept.
    if (drops_started_) {
        register_drop_target(widget);
    } else {
        drop_zones_.push_back(widget);
    }
}

void InputRouting::route_drops_to(DropHandler& handler) { drop_handler_ = &handler; }

void InputRouting::stop_drops() {
    drop_handler_ = nullptr;
#if defined(_WIN32)
    _windows_drop_target.reset();
#endif
}

void InputRouting::register_drop_target(const std::string& widget) {
    // A Windows build has one target on the main window for the drops on every widget
    // (route_drops_to).
    if (!drops_started_ || current_platform() == Platform::windows) return;
    tk::Interp& tk = window_.tk;
    // A failure leaves the widget without drops; the rest of the window keeps them.
    try {
        if (!drop_commands_) {
            const auto answer = [](const tk::Args& args) { return tk::Reply(proposed_action(args.at(0))); };
            drop_commands_ = DropCommands{tk.create_command("handle_drag_enter", answer),
                                          tk.create_command("handle_drag_position", answer),
                                          tk.create_action("handle_drag_leave", [] {}),
                                          tk.create_command("handle_drop", [this](const tk::Args& args) {
                                              return tk::Reply(handle_drop(args.at(0), args.at(1)));
                                          })};
        }
        tk.call("tkdnd::drop_target", "register", widget, DND_FILES);
        tk.bind(widget, "<<DropEnter>>", drop_commands_->enter, {"%A"});
        tk.bind(widget, "<<DropPosition>>", drop_commands_->position, {"%A"});
        tk.bind(widget, "<<DropLeave>>", drop_commands_->leave);
        tk.bind(widget, "<<Drop>>", drop_commands_->drop, {"%A", "%D"});
    } catch (const tk::TclError&) {
        // See above: this widget only refuses drops.
    }
}

std::string InputRouting::handle_drop(const std::string& action, const std::string& data) {
    if (!drop_handler_ || drop_handler_->refuse_drop()) return std::string(REFUSE_DROP);
    std::vector<std::string> paths;
    try {
        paths = dropped_paths(data);
    } catch (const std::exception&) {
        drop_handler_->drop_failed();
        return std::string(REFUSE_DROP);
    }
    // The last name of the list, when the program the files came from cut it off (see
    // MEND_DROP_HANDLER): it was left out of the data, and is named to the user.
    tk::Interp& tk = window_.tk;
    std::string cut_name;
    if (tk.call("info", "exists", "::trelvane::cut_dropped_name") == "1") {
        cut_name = decode_misread_utf8(tk.call("set", "::trelvane::cut_dropped_name"));
        tk.call("set", "::trelvane::cut_dropped_name", "");
    }
    drop_handler_->take_drop(std::move(paths), std::move(cut_name));
    return proposed_action(action);
}

}  // namespace trelvane
