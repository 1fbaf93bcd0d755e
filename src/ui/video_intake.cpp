// Bringing videos into the queue by dropping files onto the window.

#include "ui/trelvane.h"

namespace trelvane {

std::string Trelvane::handle_drag_enter(const std::string& action) {
    return action.empty() ? "copy" : action;
}

std::string Trelvane::handle_drag_position(const std::string& action) {
    return action.empty() ? "copy" : action;
}

void Trelvane::handle_drag_leave() {}

}  // namespace trelvane
