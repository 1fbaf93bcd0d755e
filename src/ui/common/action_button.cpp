#include "ui/common/action_button.h"

#include <algorithm>

#include "tk/interp.h"

namespace trelvane {
namespace {

// The background a widget placed in `parent` stands on.
std::string surrounding_background(tk::Interp& tk, const std::string& parent) {
    try {
        return tk.call(parent, "cget", "-background");
    } catch (const tk::TclError&) {
        return tk.call("ttk::style", "lookup", "TFrame", "-background");  // themed frames have no option
    }
}

}  // namespace

std::string create_action_button(const WindowContext& window, const std::string& parent,
                                 std::string_view name, std::string_view text, const std::string& command,
                                 ControlState state, const std::vector<std::string>& options) {
    tk::Interp& tk = window.tk;
    const bool enabled = state == ControlState::enabled;
    const std::string button = child_path(parent, name);
    // The focus ring is drawn in the colour around the button until the button has the focus;
    // the padding gives up the ring's width, so the button keeps its size and unfocused look.
    const int ring = window.scaled(BUTTON_FOCUS_RING_WIDTH);
    tk.call("button", button, "-text", text, "-command", command, "-state", state_option(state),
            "-background", enabled ? BUTTON_ENABLED_BG : BUTTON_DISABLED_BG, "-foreground",
            enabled ? BUTTON_ENABLED_FG : BUTTON_DISABLED_FG, "-activebackground", BUTTON_ACTIVE_BG,
            "-activeforeground", BUTTON_ENABLED_FG, "-disabledforeground", BUTTON_DISABLED_FG, "-relief",
            "raised", "-borderwidth", window.scaled(1), "-highlightthickness", ring, "-highlightcolor",
            BUTTON_FOCUS_RING_COLOR, "-highlightbackground", surrounding_background(tk, parent), "-padx",
            window.scaled(10) - ring, "-pady", std::max(0, window.scaled(3) - ring));
    if (!options.empty()) {
        std::vector<std::string> configure{button, "configure"};
        configure.insert(configure.end(), options.begin(), options.end());
        tk.call_words(configure);
    }
    return button;
}

void set_action_button_state(tk::Interp& tk, const std::string& button, ControlState state) {
    const bool enabled = state == ControlState::enabled;
    tk.call(button, "configure", "-state", state_option(state), "-background",
            enabled ? BUTTON_ENABLED_BG : BUTTON_DISABLED_BG, "-foreground",
            enabled ? BUTTON_ENABLED_FG : BUTTON_DISABLED_FG, "-disabledforeground", BUTTON_DISABLED_FG);
}

}  // namespace trelvane
