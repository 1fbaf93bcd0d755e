#pragma once

// Every size the window sets in pixels is written as a size at 96 dots per inch and scaled by the
// density of the display, so that paddings, wrap lengths and marks keep their proportion to the
// text, whose fonts Tk sizes in points.

namespace trelvane {

// How many pixels of the display make one pixel at 96 dpi, from Tk's scaling (pixels per point).
double display_density(double tk_scaling);

// A size at 96 dpi in pixels of a display of the given density, rounded to the nearest pixel;
// a size above zero never becomes zero.
int scale_pixels(int pixels, double density);

}  // namespace trelvane
