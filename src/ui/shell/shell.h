#pragma once

// The main window: its frame, the order of its regions and of the buttons at its bottom, its size
// and place on the screen, and its end. The other parts build their widgets inside it and ask it
// to place them; it knows where each goes, not what it does. Everything here belongs to the main
// thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tk/variable.h"
#include "ui/common/window_context.h"
#include "ui/shell/flow_layout.h"
#include "ui/shell/window_geometry.h"

namespace trelvane {

namespace fixtures {
class WindowView;
}

inline constexpr std::string_view APP_NAME = "Trelvane";
inline constexpr std::string_view APP_VERSION = "2.2";

class Shell {
    friend class fixtures::WindowView;
    // The shell's other half, which routes the window's input.
    friend class InputRouting;

public:
    // The regions of the content, top to bottom. The heading, the upload area and the bottom row
    // are the shell's own; the parts place the others.
    enum class Region {
        heading,
        introduction,
        upload_area,
        queue_header,
        queue_summary,
        queue_list,
        advanced_settings,
        status,
        warning,
        bottom_row,
    };
    // The buttons of the bottom row in reading order, which Tab follows. Convert and Cancel stand
    // at the left, the others at the right; where the row is too narrow, they flow onto a second
    // line in the same order.
    enum class BottomButton { convert, cancel, about, close, open_output };

    // Builds the window, hidden, with its heading, an empty upload area and an empty bottom row
    // holding About.
    Shell(tk::Interp& tk, Platform platform);
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    const WindowContext& window() const { return window_; }
    // The frame the regions are children of, and the two frames the shell shares out.
    const std::string& content() const { return content_; }
    const std::string& upload_area() const { return upload_area_; }
    const std::string& bottom_row() const { return bottom_row_; }

    // Packs a region's widget (a child of content()) into its place, whatever was placed before.
    void place(Region region, const std::string& widget, const std::vector<std::string>& pack_options);
    // Puts a button (a child of bottom_row()) into its place in the bottom row; a hidden one keeps
    // its place for show_button.
    void place_button(BottomButton which, const std::string& button, bool shown = true);
    void show_button(BottomButton which, bool shown);

    // The list that scrolls on its own inside the window: it takes the height the window has to
    // spare, down to `least_height` (at 96 dpi).
    void set_stretching_list(const std::string& canvas, int least_height);
    // The label (a status line) wraps at the width it gets, at most at the status lines' width.
    void wrap_with_window(const std::string& label);
    // The content changed its size at once (a section opened or closed): the scroll region follows
    // now rather than when Tk next reports the size.
    void refresh_scroll_region();

    // What a click on the window manager's close button does.
    void on_close_request(const std::function<void()>& close);
    // Sizes and places the window for the screen and shows it; gives it its icon and brings it to
    // the front once shown. Called once, when every part has been built.
    void show();
    // Runs `action` once the window is shown, when the event loop is next idle: what the first
    // picture does not need.
    void after_shown(std::function<void()> action);
    // Destroys the window and with it every widget: the event loop ends.
    void close_window();

private:
    // Sizes the themed widgets' parts for the display's density.
    void configure_themed_widgets();
    // Sizes Tk's own file and folder dialogs for the display's density.
    void scale_file_dialogs();
    void build_heading();
    void build_upload_area();
    void build_bottom_row();
    void show_about();
    void update_outer_scrollregion();
    void resize_outer_scroll_frame(int width);
    // The canvas's view changed: the scroll bar follows it, shown only while the content does not
    // fit.
    void on_outer_scrolled(const std::string& first, const std::string& last);
    // Gives the list the height the window has to spare, or takes it back, down to its least
    // height; the rest of the content keeps its size.
    void fit_list_to_window();
    // The window's frame as the window manager will draw it; asked before the window is shown.
    FrameSize expected_frame();
    // Moves and sizes the window back into the work area, its frame counted, once the frame is
    // known (a window manager tells it only when it frames the window).
    void refit_to_frame(int attempts_left);
    void bring_window_to_front();

    WindowContext window_;
    std::string outer_canvas_;
    std::string outer_scrollbar_;
    std::string content_;
    std::string outer_window_;
    std::string upload_area_;
    std::string bottom_row_;
    std::unique_ptr<FlowRow> bottom_flow_;
    std::string about_button_;

    std::map<Region, std::string> regions_;
    struct PlacedButton {
        std::string path;
        bool shown = false;
    };
    std::map<BottomButton, PlacedButton> buttons_;

    std::string stretching_list_;
    int least_list_height_ = 0;
    // The frame the first geometry counted.
    FrameSize assumed_frame_;
    int content_height_at_start_ = 0;
    std::vector<std::function<void()>> after_shown_;
};

}  // namespace trelvane
