#pragma once

// The window's action buttons: classic Tk buttons in one white and grey look, with a focus ring in
// the colour of the themed controls' ring. Every enabling and disabling goes through
// set_action_button_state, so that the look follows the state. Main thread only.

#include <string>
#include <string_view>
#include <vector>

#include "ui/common/control_state.h"
#include "ui/common/window_context.h"

namespace trelvane {

inline constexpr std::string_view BUTTON_ENABLED_BG = "#ffffff";
inline constexpr std::string_view BUTTON_ENABLED_FG = "#222222";
inline constexpr std::string_view BUTTON_DISABLED_BG = "#e6e6e6";
inline constexpr std::string_view BUTTON_DISABLED_FG = "#999999";
inline constexpr std::string_view BUTTON_ACTIVE_BG = "#f2f2f2";
inline constexpr std::string_view BUTTON_FOCUS_RING_COLOR = "#3a6ea5";
inline constexpr int BUTTON_FOCUS_RING_WIDTH = 2;

// A button named `name` in `parent`, not yet placed. `options` are further widget options, passed
// on unchanged. Returns its path.
std::string create_action_button(const WindowContext& window, const std::string& parent,
                                 std::string_view name, std::string_view text, const std::string& command,
                                 ControlState state = ControlState::enabled,
                                 const std::vector<std::string>& options = {});

void set_action_button_state(tk::Interp& tk, const std::string& button, ControlState state);

}  // namespace trelvane
