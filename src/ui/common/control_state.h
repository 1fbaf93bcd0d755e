#pragma once

// Whether a control takes input, and Tk's words for it: classic widgets and entries say "normal",
// a read-only combobox "readonly", a themed widget's state flags "!disabled".

#include <string_view>

namespace trelvane {

enum class ControlState { enabled, disabled };

constexpr ControlState control_state(bool enabled) {
    return enabled ? ControlState::enabled : ControlState::disabled;
}

// The -state option of classic widgets, entries and themed buttons.
constexpr std::string_view state_option(ControlState state) {
    return state == ControlState::enabled ? "normal" : "disabled";
}

// The -state option of a combobox whose text is only chosen from its list.
constexpr std::string_view choice_state_option(ControlState state) {
    return state == ControlState::enabled ? "readonly" : "disabled";
}

// The argument of a themed widget's `state` command.
constexpr std::string_view themed_state_flags(ControlState state) {
    return state == ControlState::enabled ? "!disabled" : "disabled";
}

}  // namespace trelvane
