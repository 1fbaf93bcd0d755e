#pragma once

// How far one turn of the mouse wheel scrolls, in scroll units; negative is towards the top.

#include "model/platform.h"

namespace trelvane {

// On macOS the delta is small and only its sign counts; elsewhere one notch is a delta of 120, and
// finer steps still move one unit.
int mousewheel_units(Platform platform, int delta);

// The X11 wheel arrives as buttons 4 (up) and 5 (down), three units each.
inline constexpr int X11_WHEEL_UNITS = 3;

}  // namespace trelvane
