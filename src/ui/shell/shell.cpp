// The main window's frame: the content on a scrolling canvas, the regions in their order, the
// bottom row, the wrapping of the status texts, the window's size on the screen and the About box.

#include "ui/shell/shell.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "tk/interp.h"
#include "tk/numbers.h"
#include "tk/screen.h"
#include "ui/common/action_button.h"
#include "ui/common/dialogs.h"
#include "ui/common/display_density.h"
#include "ui/common/widget_queries.h"
#include "ui/shell/window_geometry.h"
#include "ui/shell/window_icon.h"

namespace trelvane {
namespace {

// A script calling one subcommand of a widget, as scroll bars and scrollable widgets take them.
std::string view_command(const std::string& widget, std::string_view subcommand) {
    return tk::list_text({widget, subcommand});
}

bool is_left_button(Shell::BottomButton which) {
    return which == Shell::BottomButton::convert || which == Shell::BottomButton::cancel;
}

// How long the window waits, before it first shows, for the window manager to tell the frame it
// will put around it.
constexpr auto FRAME_ANNOUNCEMENT_WAIT = std::chrono::milliseconds(250);

}  // namespace

Shell::Shell(tk::Interp& tk, Platform platform)
    : window_{tk, platform, display_density(tk.call_double("tk", "scaling"))} {
    // The window stays hidden until it is complete and placed.
    tk.call("wm", "withdraw", ROOT_WINDOW);
    tk.call("wm", "title", ROOT_WINDOW, APP_NAME);
    configure_themed_widgets();
    scale_file_dialogs();
    install_layout_commands(tk);

    outer_canvas_ = ".outer_canvas";
    outer_scrollbar_ = ".outer_scrollbar";
    content_ = child_path(outer_canvas_, "outer");
    // The scroll bar shows only while the content does not fit (on_outer_scrolled); the content is
    // laid out for the width the canvas has beside it.
    tk.call("canvas", outer_canvas_, "-highlightthickness", "0", "-yscrollcommand",
            tk.create_command("on_outer_scrolled",
                              [this](const tk::Args& args) {
                                  on_outer_scrolled(args.at(0), args.at(1));
                                  return tk::Reply();
                              }),
            "-borderwidth", "0");
    tk.call("pack", outer_canvas_, "-side", "left", "-fill", "both", "-expand", 1);
    tk.call("ttk::scrollbar", outer_scrollbar_, "-orient", "vertical", "-command",
            view_command(outer_canvas_, "yview"));
    tk.call("ttk::frame", content_, "-padding", window_.scaled(18));
    outer_window_ = tk.call(outer_canvas_, "create", "window", 0, 0, "-window", content_, "-anchor", "nw");
    // The content's size sets the canvas's scroll region, and the canvas's width sets the content's.
    tk.bind(content_, "<Configure>",
            tk.create_action("update_scrollregion", [this] { update_outer_scrollregion(); }));
    tk.bind(outer_canvas_, "<Configure>",
            tk.create_command("resize_frame",
                              [this](const tk::Args& args) {
                                  resize_outer_scroll_frame(
                                      tk::read_int(args.at(0), "%w of a canvas's <Configure>"));
                                  return tk::Reply();
                              }),
            {"%w"});

    build_heading();
    build_upload_area();
    build_bottom_row();
}

void Shell::scale_file_dialogs() {
    tk::Interp& tk = window_.tk;
    // Only X11 draws the file and folder dialogs with Tk's own scripts; elsewhere they are the
    // system's.
    if (tk.call("tk", "windowingsystem") != "x11") return;
    // Their list of files is a canvas of 400 by 120 pixels, which at a higher density shows fewer
    // rows of the larger text. When a dialog first shows, its list takes the size at the display's
    // density, and the dialog is placed again over the window for its new size; it keeps the size
    // when it is shown again.
    const std::string scale = tk.create_command("scale_file_dialog", [this, &tk](const tk::Args& args) {
        const std::string& dialog = args.at(0);
        try {
            // The dialog's only canvas, wherever its version of Tk puts it.
            std::string list;
            std::vector<std::string> widgets{dialog};
            while (list.empty() && !widgets.empty()) {
                const std::string widget = widgets.back();
                widgets.pop_back();
                if (tk.call("winfo", "class", widget) == "Canvas") list = widget;
                for (const std::string& child : tk.call_list("winfo", "children", widget))
                    widgets.push_back(child);
            }
            // Once sized, and at 96 dpi, the list keeps its size (and placing the dialog again,
            // which maps it anew, is not repeated).
            if (!window_exists(tk, list) || tk.call_int(list, "cget", "-height") != 120 ||
                tk.call_int(list, "cget", "-width") != 400 || window_.scaled(120) == 120)
                return tk::Reply();
            tk.call(list, "configure", "-width", window_.scaled(400), "-height", window_.scaled(120));
            tk.call("::tk::PlaceWindow", dialog, "widget", ROOT_WINDOW);
        } catch (const tk::TclError&) {
            // A dialog of another shape: it keeps its stock size.
        }
        return tk::Reply();
    });
    for (const char* dialog_class : {"TkFDialog", "TkChooseDir"})
        tk.bind(dialog_class, "<Map>", scale, {"%W"}, tk::BindMode::add);
}

void Shell::build_heading() {
    tk::Interp& tk = window_.tk;
    const std::string heading = child_path(content_, "heading");
    tk.call("ttk::label", heading, "-text", APP_NAME, "-font", tk::list_text({"TkDefaultFont", 20, "bold"}));
    place(Region::heading, heading, {"-anchor", "w"});
    const std::string introduction = child_path(content_, "introduction");
    tk.call("ttk::label", introduction, "-text",
            "Convert MP4, MKV, AVI and MOV videos to MP3. Multiple videos can be queued and converted "
            "sequentially.",
            "-wraplength", window_.scaled(920));
    wrap_to_width(window_, introduction, 920);
    place(Region::introduction, introduction,
          {"-anchor", "w", "-fill", "x", "-pady", window_.scaled_pair(4, 14)});
}

void Shell::build_upload_area() {
    upload_area_ = child_path(content_, "upload_area");
    window_.tk.call("frame", upload_area_, "-borderwidth", window_.scaled(1), "-relief", "solid",
                    "-highlightthickness", 0, "-padx", window_.scaled(18), "-pady", window_.scaled(18));
    place(Region::upload_area, upload_area_, {"-fill", "x", "-pady", window_.scaled_pair(0, 14)});
}

void Shell::build_bottom_row() {
    bottom_row_ = child_path(content_, "controls");
    window_.tk.call("ttk::frame", bottom_row_);
    place(Region::bottom_row, bottom_row_, {"-fill", "x", "-pady", window_.scaled_pair(0, 8)});
    bottom_flow_ = std::make_unique<FlowRow>(window_, bottom_row_);
    about_button_ = create_action_button(window_, bottom_row_, "about", "About",
                                         window_.tk.create_action("show_about", [this] { show_about(); }));
    place_button(BottomButton::about, about_button_);
}

void Shell::place(Region region, const std::string& widget, const std::vector<std::string>& pack_options) {
    regions_[region] = widget;
    std::vector<std::string> pack{"pack", widget};
    pack.insert(pack.end(), pack_options.begin(), pack_options.end());
    // Before the first region below it that is placed already.
    const auto next = regions_.upper_bound(region);
    if (next != regions_.end()) pack.insert(pack.end(), {"-before", next->second});
    window_.tk.call_words(pack);
    // Tab walks the regions in stacking order, whichever part made its region first.
    for (const auto& [other, placed] : regions_) window_.tk.call("raise", placed);
}

void Shell::place_button(BottomButton which, const std::string& button, bool shown) {
    buttons_[which] = PlacedButton{button, shown};
    // Tab walks the row in stacking order, whichever part made its button first.
    for (const auto& [other, placed] : buttons_) window_.tk.call("raise", placed.path);
    const FlowRow::Item item{.widget = button,
                             .at_end = !is_left_button(which),
                             .pad_before = is_left_button(which) ? 0 : 8,
                             .pad_after = which == BottomButton::convert ? 8 : 0};
    // Before the next button of the row that is placed already, so the row reads the same
    // whatever part placed its button first.
    const auto next = buttons_.upper_bound(which);
    if (next == buttons_.end()) {
        bottom_flow_->add(item, shown);
    } else {
        bottom_flow_->insert_before(next->second.path, item, shown);
    }
}

void Shell::show_button(BottomButton which, bool shown) {
    PlacedButton& button = buttons_.at(which);
    button.shown = shown;
    bottom_flow_->show(button.path, shown);
}

void Shell::set_stretching_list(const std::string& canvas, int least_height) {
    stretching_list_ = canvas;
    least_list_height_ = least_height;
}

void Shell::wrap_with_window(const std::string& label) {
    wrap_to_width(window_, label, status_wraplength(window_.platform));
}

void Shell::refresh_scroll_region() {
    window_.tk.call("update", "idletasks");
    update_outer_scrollregion();
}

void Shell::on_close_request(const std::function<void()>& close) {
    window_.tk.call("wm", "protocol", ROOT_WINDOW, "WM_DELETE_WINDOW",
                    window_.tk.create_action("close_application", close));
}

void Shell::show() {
    tk::Interp& tk = window_.tk;
    tk.call("update", "idletasks");
    const tk::ScreenArea screen = tk::work_area(tk);
    assumed_frame_ = expected_frame();
    content_height_at_start_ = tk.call_int("winfo", "reqheight", content_);
    const WindowFit fit = fit_window(window_.platform, {screen.x, screen.y, screen.width, screen.height},
                                     window_.density, content_height_at_start_, assumed_frame_);
    tk.call("wm", "minsize", ROOT_WINDOW, fit.minimum.width, fit.minimum.height);
    tk.call("wm", "geometry", ROOT_WINDOW, geometry_text(fit.geometry));
    tk.call("update", "idletasks");

    // Shown at once; what the first picture does not need follows when the event loop is next
    // idle, a moment after.
    try {
        tk.call("wm", "deiconify", ROOT_WINDOW);
    } catch (const tk::TclError&) {
        // Refused by the window manager: the window stays where it was put.
    }
    after_shown_.insert(after_shown_.begin(), [this] {
        set_window_icon(window_.tk, ROOT_WINDOW);
        bring_window_to_front();
    });
    tk.after_idle([this] {
        for (const std::function<void()>& action : std::exchange(after_shown_, {})) {
            try {
                action();
            } catch (const tk::TclError&) {
                // The window went within that moment.
            }
        }
    });
    // A window manager that did not tell the frame beforehand tells it once the window is framed.
    refit_to_frame(20);
}

FrameSize Shell::expected_frame() {
    tk::Interp& tk = window_.tk;
    const auto as_frame = [](const tk::FrameExtents& extents) {
        return FrameSize{extents.left, extents.right, extents.top, extents.bottom};
    };
    try {
        if (const std::optional<tk::FrameExtents> known = tk::frame_extents(tk, std::string(ROOT_WINDOW)))
            return as_frame(*known);
        if (!tk::request_frame_extents(tk, std::string(ROOT_WINDOW))) return {};
        // The window manager answers by setting a property of the window: the wait is short and
        // bounded, before anything shows.
        const auto deadline = std::chrono::steady_clock::now() + FRAME_ANNOUNCEMENT_WAIT;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const std::optional<tk::FrameExtents> told = tk::frame_extents(tk, std::string(ROOT_WINDOW)))
                return as_frame(*told);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } catch (const tk::TclError&) {
        // Nothing tells the frame: the window is fitted without one, and again once it is framed.
    }
    return {};
}

void Shell::refit_to_frame(int attempts_left) {
    tk::Interp& tk = window_.tk;
    std::optional<tk::FrameExtents> extents;
    try {
        if (tk.call("winfo", "ismapped", ROOT_WINDOW) == "1")
            extents = tk::frame_extents(tk, std::string(ROOT_WINDOW));
    } catch (const tk::TclError&) {
        return;  // the window is gone
    }
    if (!extents) {
        // Asked again for a moment after the window shows; a window without a manager has no frame.
        if (attempts_left > 0) tk.after(25, [this, attempts_left] { refit_to_frame(attempts_left - 1); });
        return;
    }
    const FrameSize frame{extents->left, extents->right, extents->top, extents->bottom};
    if (frame.left == assumed_frame_.left && frame.right == assumed_frame_.right &&
        frame.top == assumed_frame_.top && frame.bottom == assumed_frame_.bottom)
        return;
    assumed_frame_ = frame;
    const tk::ScreenArea screen = tk::work_area(tk);
    const WindowFit fit = fit_window(window_.platform, {screen.x, screen.y, screen.width, screen.height},
                                     window_.density, content_height_at_start_, frame);
    try {
        tk.call("wm", "minsize", ROOT_WINDOW, fit.minimum.width, fit.minimum.height);
        tk.call("wm", "geometry", ROOT_WINDOW, geometry_text(fit.geometry));
    } catch (const tk::TclError&) {
        // The window went meanwhile.
    }
}

void Shell::after_shown(std::function<void()> action) { after_shown_.push_back(std::move(action)); }

void Shell::close_window() { window_.tk.destroy_root_window(); }

void Shell::on_outer_scrolled(const std::string& first, const std::string& last) {
    show_scroll_bar_when_needed(window_.tk, outer_scrollbar_, outer_canvas_, first, last);
}

void Shell::update_outer_scrollregion() {
    window_.tk.call(outer_canvas_, "configure", "-scrollregion",
                    window_.tk.call(outer_canvas_, "bbox", "all"));
    fit_list_to_window();
}

void Shell::resize_outer_scroll_frame(int width) {
    window_.tk.call(outer_canvas_, "itemconfigure", outer_window_, "-width", width);
    fit_list_to_window();
}

void Shell::fit_list_to_window() {
    if (stretching_list_.empty()) return;
    tk::Interp& tk = window_.tk;
    // Called when the window's view or the content's size changed. Changing the list's height
    // changes the content's by as much, so the next call finds nothing to change.
    try {
        const int view_height = tk.call_int("winfo", "height", outer_canvas_);
        if (view_height <= 1) return;  // not laid out yet
        const int content_height = tk.call_int("winfo", "reqheight", content_);
        const int list_height = tk.call_int(stretching_list_, "cget", "-height");
        const int wanted =
            std::max(window_.scaled(least_list_height_), list_height + view_height - content_height);
        if (wanted != list_height) tk.call(stretching_list_, "configure", "-height", wanted);
    } catch (const tk::TclError&) {
        // The window is being taken down around the list: there is nothing left to fit.
    }
}

void Shell::bring_window_to_front() {
    tk::Interp& tk = window_.tk;
    // The window manager may refuse any of this; the window then stays where it was put.
    try {
        tk.call("raise", ROOT_WINDOW);
        tk.call("wm", "attributes", ROOT_WINDOW, "-topmost", 1);
        tk.after(200, [&tk] {
            try {
                tk.call("wm", "attributes", ROOT_WINDOW, "-topmost", 0);
            } catch (const tk::TclError&) {
                // The window was closed within the moment it stayed on top.
            }
        });
        // The first control that Tab reaches has the focus, so that keys act from the start.
        tk.call("focus", "-force", ROOT_WINDOW);
        const std::string first = tk.call("tk_focusNext", ROOT_WINDOW);
        if (!first.empty()) tk.call("focus", first);
    } catch (const tk::TclError&) {
        // Refused by the window manager, as said above: the window stays where it was put.
    }
}

void Shell::show_about() {
    show_info(window_.tk, ROOT_WINDOW, "About " + std::string(APP_NAME),
              std::string(APP_NAME) + "\n\nVersion " + std::string(APP_VERSION) +
                  "\n\nConvert MP4, MKV, AVI and MOV videos to MP3 audio.");
}

}  // namespace trelvane
