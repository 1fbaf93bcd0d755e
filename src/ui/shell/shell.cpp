// The main window's frame: the content on a scrolling canvas, the regions in their order, the
// bottom row, the wrapping of the status texts, the window's size on the screen and the About box.

#include "ui/shell/shell.h"

#include <algorithm>
#include <utility>

#include "tk/interp.h"
#include "tk/numbers.h"
#include "tk/screen.h"
#include "ui/common/action_button.h"
#include "ui/common/dialogs.h"
#include "ui/common/display_density.h"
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

}  // namespace

Shell::Shell(tk::Interp& tk, Platform platform)
    : window_{tk, platform, display_density(tk.call_double("tk", "scaling"))} {
    // The window stays hidden until it is complete and placed.
    tk.call("wm", "withdraw", ROOT_WINDOW);
    tk.call("wm", "title", ROOT_WINDOW, APP_NAME);
    configure_themed_widgets();

    outer_canvas_ = ".outer_canvas";
    outer_scrollbar_ = ".outer_scrollbar";
    content_ = child_path(outer_canvas_, "outer");
    tk.call("canvas", outer_canvas_, "-highlightthickness", "0", "-yscrollcommand",
            view_command(outer_scrollbar_, "set"), "-borderwidth", "0");
    tk.call("pack", outer_canvas_, "-side", "left", "-fill", "both", "-expand", 1);
    tk.call("ttk::scrollbar", outer_scrollbar_, "-orient", "vertical", "-command",
            view_command(outer_canvas_, "yview"));
    tk.call("pack", outer_scrollbar_, "-side", "right", "-fill", "y");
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
    place(Region::introduction, introduction, {"-anchor", "w", "-pady", window_.scaled_pair(4, 14)});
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
    buttons_[which] = PlacedButton{button, false};
    // Tab walks the row in stacking order, whichever part made its button first.
    for (const auto& [other, placed] : buttons_) window_.tk.call("raise", placed.path);
    show_button(which, shown);
}

void Shell::show_button(BottomButton which, bool shown) {
    PlacedButton& button = buttons_.at(which);
    tk::Interp& tk = window_.tk;
    if (!shown) {
        tk.call("pack", "forget", button.path);
        button.shown = false;
        return;
    }
    if (button.shown) return;
    std::vector<std::string> pack{"pack", button.path, "-side", is_left_button(which) ? "left" : "right"};
    if (which == BottomButton::convert) pack.insert(pack.end(), {"-padx", window_.scaled_pair(0, 8)});
    if (!is_left_button(which)) pack.insert(pack.end(), {"-padx", window_.scaled_pair(8, 0)});
    // Before the next shown button of the row, so the row reads the same whatever was shown last.
    for (auto next = buttons_.upper_bound(which); next != buttons_.end(); ++next) {
        if (next->second.shown) {
            pack.insert(pack.end(), {"-before", next->second.path});
            break;
        }
    }
    tk.call_words(pack);
    button.shown = true;
}

void Shell::set_stretching_list(const std::string& canvas, int least_height) {
    stretching_list_ = canvas;
    least_list_height_ = least_height;
}

void Shell::wrap_with_window(const std::string& label) {
    wrapped_labels_.push_back(label);
    update_status_wraplength();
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
    const WindowFit fit = fit_window(window_.platform, {screen.x, screen.y, screen.width, screen.height},
                                     window_.density, tk.call_int("winfo", "reqheight", content_));
    tk.call("wm", "minsize", ROOT_WINDOW, fit.minimum.width, fit.minimum.height);
    tk.call("wm", "geometry", ROOT_WINDOW, geometry_text(fit.geometry));

    tk.call("update", "idletasks");
    update_status_wraplength(tk.call_int("winfo", "width", ROOT_WINDOW));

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
}

void Shell::after_shown(std::function<void()> action) { after_shown_.push_back(std::move(action)); }

void Shell::close_window() { window_.tk.destroy_root_window(); }

void Shell::update_outer_scrollregion() {
    window_.tk.call(outer_canvas_, "configure", "-scrollregion",
                    window_.tk.call(outer_canvas_, "bbox", "all"));
    fit_list_to_window();
}

void Shell::resize_outer_scroll_frame(int width) {
    window_.tk.call(outer_canvas_, "itemconfigure", outer_window_, "-width", width);
    update_status_wraplength(width);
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

void Shell::update_status_wraplength(std::optional<int> available_width) {
    tk::Interp& tk = window_.tk;
    if (!available_width) {
        try {
            available_width = tk.call_int("winfo", "width", outer_canvas_);
        } catch (const tk::TclError&) {
            return;
        }
    }
    const std::optional<int> wrap = status_wraplength(window_.platform, *available_width, window_.density);
    if (!wrap) return;
    for (const std::string& label : wrapped_labels_) {
        try {
            tk.call(label, "configure", "-wraplength", *wrap);
        } catch (const tk::TclError&) {
            // The label is destroyed with the window on its way out: nothing left to wrap.
        }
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
        tk.call("focus", "-force", ROOT_WINDOW);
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
