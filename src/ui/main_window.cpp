// The main window's frame: layout, action buttons, outer scrolling, wrapping of the status texts,
// the collapsible advanced section and the About box.

#include <algorithm>
#include <string>
#include <vector>

#include "tk/interp.h"
#include "tk/numbers.h"
#include "ui/dialogs.h"
#include "ui/trelvane.h"
#include "ui/wheel_units.h"
#include "ui/window_geometry.h"

namespace trelvane {
namespace {

// Builds the window as one tall frame inside a scrolling canvas and keeps the two in step as
// either changes size. build_ui runs the section builders in order; they record widget paths in
// fields that the later methods use to reconfigure those widgets. A size change of the frame
// renews the scroll region, and a size change of the canvas sets the frame's width and the status
// texts' wrapping; both then let the queue list take up or give back spare height. Opening or
// closing the advanced panel goes through the same scroll region update. Button clicks, wheel
// turns and resizes come back as Tcl commands bound to member functions.
constexpr std::string_view ADVANCED_COLLAPSED_TEXT = "▶ Advanced Settings — Apply to Selected Videos";
constexpr std::string_view ADVANCED_EXPANDED_TEXT = "▼ Advanced Settings — Apply to Selected Videos";
// The queue list's height when the window has no room to spare; it takes whatever room there is.
constexpr int QUEUE_LIST_LEAST_HEIGHT = 260;

// Joins a Tk path. The root's own path is already the separator, so it is dropped: "." and "x"
// give ".x", not "..x", while ".outer_canvas" and "outer" give ".outer_canvas.outer".
std::string child(const std::string& parent, std::string_view name) {
    return (parent == "." ? "" : parent) + "." + std::string(name);
}

// The background a widget placed in `parent` stands on.
std::string surrounding_background(tk::Interp& tk, const std::string& parent) {
    // Classic Tk widgets answer cget for -background. A themed widget raises an error instead, and
    // the handler then asks the style that themed frames are drawn with.
    try {
        return tk.call(parent, "cget", "-background");
    } catch (const tk::TclError&) {
        return tk.call("ttk::style", "lookup", "TFrame", "-background");  // themed frames have no option
    }
}

// A script calling one subcommand of a widget, as scroll bars and scrollable widgets take them.
std::string view_command(const std::string& widget, std::string_view subcommand) {
    // Built as a Tcl list, so each part stays one word when Tk evaluates the script. Tk appends
    // its own arguments: a canvas adds the two view fractions after "set", a scroll bar adds its
    // moveto or scroll request after "yview".
    return tk::list_text({widget, subcommand});
}

// Packs a canvas (left, filling) beside its vertical scroll bar (right) into their parent.
void build_scrolling_canvas(tk::Interp& tk, const std::string& canvas,
                            const std::vector<std::string>& canvas_options, const std::string& scrollbar) {
    // The canvas is told of the scroll bar before the scroll bar exists. That works because the
    // option is only a script, which Tk runs later, when it reports the view; by then the widget
    // has been created below.
    std::vector<std::string> create_canvas{
        "canvas", canvas, "-highlightthickness", "0", "-yscrollcommand", view_command(scrollbar, "set")};
    // The caller's options come last, so one that names an option already given above overrides
    // it.
    create_canvas.insert(create_canvas.end(), canvas_options.begin(), canvas_options.end());
    tk.call_words(create_canvas);
    tk.call("pack", canvas, "-side", "left", "-fill", "both", "-expand", 1);
    tk.call("ttk::scrollbar", scrollbar, "-orient", "vertical", "-command", view_command(canvas, "yview"));
    tk.call("pack", scrollbar, "-side", "right", "-fill", "y");
}

// A scrolling canvas that shows `frame`, a child of the canvas, as a window item at its top left.
// Returns the item.
std::string build_scroll_area(tk::Interp& tk, const std::string& canvas,
                              const std::vector<std::string>& canvas_options, const std::string& scrollbar,
                              const std::string& frame, int frame_padding) {
    // The canvas has to exist before the frame, because the frame's path lies beneath it and Tk
    // refuses to create a widget whose parent is missing.
    build_scrolling_canvas(tk, canvas, canvas_options, scrollbar);
    tk.call("ttk::frame", frame, "-padding", frame_padding);
    // With the anchor at "nw" the point 0,0 is the frame's top left corner, so content grows to
    // the right and down. No size is given, so the item follows the size the frame asks for until
    // someone sets one; the returned id is what a later itemconfigure needs for that.
    return tk.call(canvas, "create", "window", 0, 0, "-window", frame, "-anchor", "nw");
}

}  // namespace

// Creates the button but leaves it unplaced: the caller packs it under the returned path. The
// colours are chosen from the starting state here, and set_action_button_state must be used for
// later changes so that state and colours stay together.
std::string Trelvane::create_action_button(const std::string& parent, std::string_view name,
                                           std::string_view text, const std::string& command,
                                           ControlState state, const std::vector<std::string>& options) {
    const bool enabled = state == ControlState::enabled;
    const std::string button = child(parent, name);
    // The focus ring is drawn in the colour around the button until the button has the focus;
    // the padding gives up the ring's width, so the button keeps its size and unfocused look.
    interp->call("button", button, "-text", text, "-command", command, "-state", state_option(state),
                 "-background", enabled ? BUTTON_ENABLED_BG : BUTTON_DISABLED_BG, "-foreground",
                 enabled ? BUTTON_ENABLED_FG : BUTTON_DISABLED_FG, "-activebackground", BUTTON_ACTIVE_BG,
                 "-activeforeground", BUTTON_ENABLED_FG, "-disabledforeground", BUTTON_DISABLED_FG, "-relief",
                 "raised", "-borderwidth", scaled(1), "-highlightthickness", scaled(BUTTON_FOCUS_RING_WIDTH),
                 "-highlightcolor", BUTTON_FOCUS_RING_COLOR, "-highlightbackground",
                 surrounding_background(*interp, parent), "-padx",
                 scaled(10) - scaled(BUTTON_FOCUS_RING_WIDTH), "-pady",
                 std::max(0, scaled(3) - scaled(BUTTON_FOCUS_RING_WIDTH)));
    // Applied in a second call, after the standard look, so a caller's option wins over the one
    // set above, including the padding that was reduced for the focus ring.
    if (!options.empty()) {
        std::vector<std::string> configure{button, "configure"};
        configure.insert(configure.end(), options.begin(), options.end());
        interp->call_words(configure);
    }
    return button;
}

// Changes the state and its colours in one configure call. Setting -state alone would leave the
// background of the previous state, since a classic button has no separate option for a disabled
// background. The focus ring and the active colours don't depend on the state and are left as
// created.
void Trelvane::set_action_button_state(const std::string& button, ControlState state) {
    const bool enabled = state == ControlState::enabled;
    interp->call(button, "configure", "-state", state_option(state), "-background",
                 enabled ? BUTTON_ENABLED_BG : BUTTON_DISABLED_BG, "-foreground",
                 enabled ? BUTTON_ENABLED_FG : BUTTON_DISABLED_FG, "-disabledforeground", BUTTON_DISABLED_FG);
}

// The order matters. The outer frame comes first, as the sections are its children, and the
// sections are packed from top to bottom in the order they are built. The wrap length is updated
// only after build_status_section, which sets the paths of the two labels it configures.
void Trelvane::build_ui() {
    tk::Interp& tk = *interp;
    configure_themed_widgets();

    outer_canvas = ".outer_canvas";
    outer_scrollbar = ".outer_scrollbar";
    outer = child(outer_canvas, "outer");
    // The item id is kept for resize_outer_scroll_frame, which sets the item's width to that of
    // the canvas.
    outer_window =
        build_scroll_area(tk, outer_canvas, {"-borderwidth", "0"}, outer_scrollbar, outer, scaled(18));
    keep_scroll_area_in_step(outer_canvas, outer, &Trelvane::update_outer_scrollregion,
                             &Trelvane::resize_outer_scroll_frame);

    bind_wheel_everywhere();
    bind_focus_scrolling();
    bind_window_keys();
    build_heading();
    build_upload_area();
    build_queue_section();
    build_advanced_section();
    build_status_section();
    update_status_wraplength();
    build_controls();
}

// Binds the wheel on the "all" tag, so one set of bindings serves the whole window, including
// widgets created later. By default a widget's tags end with "all", so its own and its class's
// bindings run first. The add mode keeps whatever else is bound to "all".
void Trelvane::bind_wheel_everywhere() {
    tk::Interp& tk = *interp;
    tk.bind("all", "<MouseWheel>",
            tk.create_command("on_global_mousewheel",
                              [this](const tk::Args& args) {
                                  // The arguments arrive as text in the order of the substitutions
                                  // listed below: widget, pointer x and y on the screen, and wheel
                                  // delta. Changing that list means changing these indexes too.
                                  bool handled = on_global_mousewheel(
                                      args.at(0), tk::read_int(args.at(1), "%X of <MouseWheel>"),
                                      tk::read_int(args.at(2), "%Y of <MouseWheel>"),
                                      tk::read_int(args.at(3), "%D of <MouseWheel>"));
                                  return handled ? tk::Reply::stop_event() : tk::Reply();
                              }),
            {"%W", "%X", "%Y", "%D"}, tk::BindMode::add);
    // X11 has traditionally reported wheel notches as presses of buttons 4 and 5. They carry no
    // delta, so the direction comes from the button: 4 is up and gives negative units, 5 is down
    // and gives positive ones.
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
                                      // The event is stopped only if something scrolled; otherwise
                                      // it goes on to any binding that follows.
                                      return scroll_mousewheel(units) ? tk::Reply::stop_event() : tk::Reply();
                                  }),
                {"%W"}, tk::BindMode::add);
    }
}

void Trelvane::build_heading() {
    tk::Interp& tk = *interp;
    tk.call("ttk::label", child(outer, "heading"), "-text", APP_NAME, "-font",
            tk::list_text({"TkDefaultFont", 20, "bold"}));
    tk.call("pack", child(outer, "heading"), "-anchor", "w");
    tk.call("ttk::label", child(outer, "introduction"), "-text",
            "Convert MP4, MKV, AVI and MOV videos to MP3. Multiple videos can be queued and converted "
            "sequentially.",
            "-wraplength", scaled(920));
    tk.call("pack", child(outer, "introduction"), "-anchor", "w", "-pady", scaled_pair(4, 14));
}

void Trelvane::build_upload_area() {
    tk::Interp& tk = *interp;
    upload_area = child(outer, "upload_area");
    tk.call("frame", upload_area, "-borderwidth", scaled(1), "-relief", "solid", "-highlightthickness", 0,
            "-padx", scaled(18), "-pady", scaled(18));
    tk.call("pack", upload_area, "-fill", "x", "-pady", scaled_pair(0, 14));
    const std::string upload_title = child(upload_area, "title");
    tk.call("label", upload_title, "-text", "Select Videos", "-font",
            tk::list_text({"TkDefaultFont", 15, "bold"}));
    tk.call("pack", upload_title);
    const std::string upload_hint = child(upload_area, "hint");
    // The hint mentions dropping files only where that is available, so the text never offers a
    // gesture the window can't take.
    tk.call("label", upload_hint, "-text",
            DRAG_DROP_AVAILABLE ? "Choose one or more videos or drag & drop them here."
                                : "Choose one or more videos.",
            "-wraplength", scaled(900));
    tk.call("pack", upload_hint, "-pady", scaled_pair(5, 10));
    const std::string choose_row = child(upload_area, "choose_row");
    tk.call("ttk::frame", choose_row);
    tk.call("pack", choose_row);
    choose_videos_button = create_action_button(choose_row, "choose_videos", "Choose Videos",
                                                command_for("choose_videos", &Trelvane::choose_videos));
    tk.call("pack", choose_videos_button, "-padx", scaled(5));
    const std::string output_row = child(upload_area, "output_row");
    tk.call("ttk::frame", output_row);
    tk.call("pack", output_row, "-fill", "x", "-pady", scaled_pair(12, 0));
    output_folder_button =
        create_action_button(output_row, "output_folder", "Output Folder",
                             command_for("choose_output_folder", &Trelvane::choose_output_folder));
    tk.call("pack", output_folder_button, "-side", "left", "-padx", scaled_pair(0, 10));
    const std::string output_label = child(output_row, "folder");
    // The label is tied to the variable, so a new output folder shows up as soon as the variable
    // is set, with no call to this widget. Long paths wrap at the given length.
    tk.call("label", output_label, "-textvariable", output_folder_var.name(), "-anchor", "w", "-justify",
            "left", "-wraplength", scaled(820));
    tk.call("pack", output_label, "-side", "left", "-fill", "x", "-expand", 1);
}

// Builds the header row, the summary line and the scrolling list. Of the blocks packed into the
// outer frame, the list's container is the one that expands, but the extra height itself comes
// from fit_queue_to_window, which sets the canvas's -height.
void Trelvane::build_queue_section() {
    tk::Interp& tk = *interp;
    const std::string queue_header = child(outer, "queue_header");
    tk.call("ttk::frame", queue_header);
    tk.call("pack", queue_header, "-fill", "x", "-pady", scaled_pair(0, 8));
    const std::string header_left = child(queue_header, "left");
    tk.call("ttk::frame", header_left);
    tk.call("pack", header_left, "-side", "left", "-fill", "x", "-expand", 1);
    select_all_checkbutton = child(header_left, "select_all");
    tk.call("ttk::checkbutton", select_all_checkbutton, "-text", "Select All", "-variable",
            select_all_var.name(), "-command",
            command_for("toggle_select_all", &Trelvane::toggle_select_all));
    tk.call("pack", select_all_checkbutton, "-side", "left");
    const std::string queue_title = child(header_left, "title");
    tk.call("ttk::label", queue_title, "-text", "Video Queue", "-font",
            tk::list_text({"TkDefaultFont", 14, "bold"}));
    tk.call("pack", queue_title, "-side", "left", "-padx", scaled_pair(14, 0));
    const std::string header_right = child(queue_header, "right");
    tk.call("ttk::frame", header_right);
    tk.call("pack", header_right, "-side", "right");
    const std::string queue_count = child(header_right, "count");
    tk.call("ttk::label", queue_count, "-textvariable", queue_count_var.name());
    tk.call("pack", queue_count, "-side", "left", "-padx", scaled_pair(0, 10));
    // Starts disabled, unlike the other buttons made here, which take the default state.
    remove_button = create_action_button(
        header_right, "remove", "Remove Selected",
        command_for("remove_selected_videos", &Trelvane::remove_selected_videos), ControlState::disabled);
    tk.call("pack", remove_button, "-side", "left");

    const std::string queue_summary = child(outer, "queue_summary");
    tk.call("ttk::label", queue_summary, "-textvariable", queue_status_var.name(), "-wraplength",
            scaled(920));
    tk.call("pack", queue_summary, "-fill", "x", "-pady", scaled_pair(0, 8));

    const std::string queue_container = child(outer, "queue_container");
    tk.call("ttk::frame", queue_container);
    tk.call("pack", queue_container, "-fill", "both", "-expand", 1, "-pady", scaled_pair(0, 12));
    queue_canvas = child(queue_container, "canvas");
    queue_scrollbar = child(queue_container, "scrollbar");
    // The cards are window items of the canvas itself (see queue_cards.cpp).
    build_scrolling_canvas(tk, queue_canvas, {"-height", std::to_string(scaled(QUEUE_LIST_LEAST_HEIGHT))},
                           queue_scrollbar);
    // The list's canvas has its own handler for width changes rather than
    // keep_scroll_area_in_step, because it holds no inner frame whose size could be followed.
    interp->bind(queue_canvas, "<Configure>",
                 interp->create_command("resize_queue_cards",
                                        [this](const tk::Args& args) {
                                            resize_queue_scroll_frame(
                                                tk::read_int(args.at(0), "%w of the queue's <Configure>"));
                                            return tk::Reply();
                                        }),
                 {"%w"});
    // Replaces the script that build_scrolling_canvas installed, so it has to come after that
    // call. From here on the canvas reports its view to on_queue_scrolled and no longer straight
    // to the scroll bar; the two arguments are the first and last visible fractions, from 0 to 1,
    // as text.
    interp->call(queue_canvas, "configure", "-yscrollcommand",
                 interp->create_command("on_queue_scrolled", [this](const tk::Args& args) {
                     on_queue_scrolled(args.at(0), args.at(1));
                     return tk::Reply();
                 }));
    create_card_commands();
    layout_queue_cards();
}

void Trelvane::build_advanced_section() {
    tk::Interp& tk = *interp;
    advanced_section = child(outer, "advanced_section");
    tk.call("ttk::frame", advanced_section);
    tk.call("pack", advanced_section, "-fill", "x", "-pady", scaled_pair(0, 10));
    advanced_toggle =
        create_action_button(advanced_section, "toggle", ADVANCED_COLLAPSED_TEXT,
                             command_for("toggle_advanced_settings", &Trelvane::toggle_advanced_settings));
    tk.call("pack", advanced_toggle, "-fill", "x", "-anchor", "w");
    // The panel is created and filled but not packed, so it starts hidden, which matches the
    // collapsed text on the toggle. toggle_advanced_settings packs it when it is first opened.
    advanced_frame = child(advanced_section, "panel");
    tk.call("ttk::labelframe", advanced_frame, "-padding", scaled(12));
    build_advanced_settings();
}

void Trelvane::build_status_section() {
    tk::Interp& tk = *interp;
    const std::string status_frame = child(outer, "status_frame");
    tk.call("ttk::frame", status_frame);
    tk.call("pack", status_frame, "-fill", "x", "-pady", scaled_pair(0, 8));
    main_status_label = child(status_frame, "status");
    tk.call("label", main_status_label, "-textvariable", status_var.name(), "-anchor", "w", "-justify",
            "left", "-wraplength", scaled(920), "-font", tk::list_text({"TkDefaultFont", 11, "bold"}));
    tk.call("pack", main_status_label, "-fill", "x");
    progress = child(status_frame, "progress");
    tk.call("ttk::progressbar", progress, "-orient", "horizontal", "-mode", "determinate", "-maximum", 100);
    tk.call("pack", progress, "-fill", "x", "-pady", scaled_pair(8, 0));
    // The bar exists from the start but takes no room until it is packed again. Tk drops the
    // packing options on "forget", so whoever shows it has to give the fill and padding anew.
    tk.call("pack", "forget", progress);

    // The warning is a child of the outer frame, not of the status frame, and starts with no text.
    // It shares its wrapping with the status label through update_status_wraplength.
    warning_label = child(outer, "warning");
    tk.call("label", warning_label, "-text", "", "-anchor", "w", "-justify", "left", "-wraplength",
            scaled(920), "-padx", scaled(10), "-pady", scaled(8), "-font",
            tk::list_text({"TkDefaultFont", 11, "bold"}));
    tk.call("pack", warning_label, "-fill", "x", "-pady", scaled_pair(0, 8));
}

void Trelvane::build_controls() {
    tk::Interp& tk = *interp;
    const std::string controls = child(outer, "controls");
    tk.call("ttk::frame", controls);
    tk.call("pack", controls, "-fill", "x", "-pady", scaled_pair(0, 8));
    convert_button =
        create_action_button(controls, "convert", "Convert to MP3",
                             command_for("start_batch_conversion", &Trelvane::start_batch_conversion));
    tk.call("pack", convert_button, "-side", "left", "-padx", scaled_pair(0, 8));
    cancel_button =
        create_action_button(controls, "cancel", "Cancel Current",
                             command_for("cancel_current_conversion", &Trelvane::cancel_current_conversion));
    tk.call("pack", cancel_button, "-side", "left");
    // Hidden until packed again, and the side and padding must be given again then. Being packed
    // to the left, it would stand next to the convert button even though it then comes last in the
    // packing order.
    tk.call("pack", "forget", cancel_button);
    open_output_button =
        create_action_button(controls, "open_output", "Open Output Folder",
                             command_for("open_output_folder", &Trelvane::open_output_folder));
    // Widgets packed to the right fill up from the edge inwards, so the first one packed ends
    // outermost. From left to right the row reads About, Close, Open Output Folder.
    tk.call("pack", open_output_button, "-side", "right", "-padx", scaled_pair(8, 0));
    close_button = create_action_button(controls, "close", "Close",
                                        command_for("close_application", &Trelvane::close_application));
    tk.call("pack", close_button, "-side", "right", "-padx", scaled_pair(8, 0));
    about_button =
        create_action_button(controls, "about", "About", command_for("show_about", &Trelvane::show_about));
    tk.call("pack", about_button, "-side", "right", "-padx", scaled_pair(8, 0));
}

// Ties the two directions together: when the frame's size changes, the scroll region is renewed;
// when the canvas's size changes, the frame is given the new width. The handlers are passed as
// member function pointers and called on this window, so the window must outlive the bindings.
void Trelvane::keep_scroll_area_in_step(const std::string& canvas, const std::string& frame,
                                        void (Trelvane::*update_scrollregion)(),
                                        void (Trelvane::*resize_frame)(int width)) {
    interp->bind(frame, "<Configure>", command_for("update_scrollregion", update_scrollregion));
    interp->bind(canvas, "<Configure>",
                 interp->create_command("resize_frame",
                                        [this, resize_frame](const tk::Args& args) {
                                            (this->*resize_frame)(
                                                tk::read_int(args.at(0), "%w of a canvas's <Configure>"));
                                            return tk::Reply();
                                        }),
                 {"%w"});
}

void Trelvane::update_outer_scrollregion() {
    // The inner call runs first and returns the box around everything on the canvas, which becomes
    // the area that can be scrolled. It must be renewed whenever the content's size changes, or
    // the end of the content could not be reached.
    interp->call(outer_canvas, "configure", "-scrollregion", interp->call(outer_canvas, "bbox", "all"));
    fit_queue_to_window();
}

void Trelvane::resize_outer_scroll_frame(int width) {
    // Only the width is forced, so content packed with a horizontal fill spans the window. The
    // height stays what the frame asks for, which is what fit_queue_to_window measures.
    interp->call(outer_canvas, "itemconfigure", outer_window, "-width", width);
    update_status_wraplength(width);
    fit_queue_to_window();
}

void Trelvane::fit_queue_to_window() {
    // Called when the window's view or the content's size changed. Changing the list's height
    // changes the content's by as much, so the next call finds nothing to change.
    try {
        const int view_height = interp->call_int("winfo", "height", outer_canvas);
        // Tk reports a height of 1 for a widget that has not been laid out. Fitting to that would
        // shrink the list to its least height for no reason.
        if (view_height <= 1) return;  // not laid out yet
        // The requested height is read, not the actual one: it is what the content needs,
        // including the list at its present height.
        const int content_height = interp->call_int("winfo", "reqheight", outer);
        const int list_height = interp->call_int(queue_canvas, "cget", "-height");
        // The list gets its present height plus the room left over, or minus the shortfall. With a
        // view of 800, content of 900 and a list of 400, it becomes 300; the content is then 800
        // and the next call again gives 300. With a view of 600 the sum is 100, so the least
        // height holds (260 at a scale of 1), the content stays taller than the view, and the
        // window scrolls.
        const int wanted =
            std::max(scaled(QUEUE_LIST_LEAST_HEIGHT), list_height + view_height - content_height);
        if (wanted != list_height) interp->call(queue_canvas, "configure", "-height", wanted);
    } catch (const tk::TclError&) {
        // The window is being taken down around the list: there is nothing left to fit.
    }
}

void Trelvane::update_status_wraplength(std::optional<int> available_width) {
    // A resize passes the new width along. Without one, as when build_ui calls this, the width is
    // read from the canvas, and if the canvas is gone there is nothing to do.
    if (!available_width) {
        try {
            available_width = interp->call_int("winfo", "width", outer_canvas);
        } catch (const tk::TclError&) {
            return;
        }
    }
    const std::optional<int> wrap = status_wraplength(platform, *available_width, density);
    // With no wrap length for this width, both labels keep the one they have.
    if (!wrap) return;
    for (const std::string& label : {main_status_label, warning_label}) {
        // Each label has its own try, so an error on the first doesn't keep the second from being
        // updated.
        try {
            interp->call(label, "configure", "-wraplength", *wrap);
        } catch (const tk::TclError&) {
            // The label is destroyed with the window on its way out: nothing left to wrap.
        }
    }
}

void Trelvane::toggle_advanced_settings() {
    // Ignored while a batch runs: the panel stays as it is, open or closed.
    if (batch.running()) return;
    advanced_expanded = !advanced_expanded;
    if (advanced_expanded) {
        interp->call(advanced_toggle, "configure", "-text", ADVANCED_EXPANDED_TEXT);
        // The packing options are given on each opening, because "pack forget" below discards
        // them.
        interp->call("pack", advanced_frame, "-fill", "x", "-pady", scaled_pair(4, 0));
    } else {
        interp->call(advanced_toggle, "configure", "-text", ADVANCED_COLLAPSED_TEXT);
        interp->call("pack", "forget", advanced_frame);
    }
    // Packing only schedules the new layout. Running the idle tasks makes Tk work it out now, so
    // that the box read by update_outer_scrollregion already includes the opened panel, or no
    // longer includes the closed one.
    interp->call("update", "idletasks");
    update_outer_scrollregion();
}

void Trelvane::update_convert_button_state() {
    // Only a running batch disables the button. The queue isn't consulted, so the button is
    // enabled with an empty queue as well.
    set_action_button_state(convert_button, control_state(!batch.running()));
}

void Trelvane::show_about() {
    show_info(*interp, root, "About " + std::string(APP_NAME),
              std::string(APP_NAME) + "\n\nVersion " + std::string(APP_VERSION) +
                  "\n\nConvert MP4, MKV, AVI and MOV videos to MP3 audio.");
}

}  // namespace trelvane
