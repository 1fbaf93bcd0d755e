#pragma once

// What every part of the window builds its widgets with: the interpreter, the platform's rules
// and the display's density. Every size a part sets in pixels is a size at 96 dpi passed through
// `scaled`. Main thread only.

#include <string>
#include <string_view>

#include "model/platform.h"

namespace trelvane::tk {
class Interp;
}

namespace trelvane {

// The main window's Tk path.
inline constexpr std::string_view ROOT_WINDOW = ".";

struct WindowContext {
    tk::Interp& tk;
    Platform platform;
    // Pixels of the display per pixel at 96 dpi (display_density.h).
    double density;

    int scaled(int pixels) const;
    // A (before, after) padding, scaled, as Tk's -padx and -pady take it.
    std::string scaled_pair(int before, int after) const;
};

// The path of a child of `parent` named `name`.
std::string child_path(const std::string& parent, std::string_view name);

}  // namespace trelvane
