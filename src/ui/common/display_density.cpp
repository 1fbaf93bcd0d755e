#include "ui/common/display_density.h"

#include <algorithm>
#include <cmath>

namespace trelvane {
namespace {

constexpr double POINTS_PER_INCH = 72.0;
constexpr double REFERENCE_DPI = 96.0;

}  // namespace

double display_density(double tk_scaling) {
    if (!std::isfinite(tk_scaling) || tk_scaling <= 0) return 1.0;
    // Tk derives its scaling from the screen's size in whole millimetres, which puts a 96 dpi
    // screen at 95.9: the density is taken from the nearest whole dpi.
    const double dpi = std::max(1.0, std::round(tk_scaling * POINTS_PER_INCH));
    return dpi / REFERENCE_DPI;
}

int scale_pixels(int pixels, double density) {
    const int scaled = static_cast<int>(std::lround(pixels * density));
    return pixels > 0 && scaled < 1 ? 1 : scaled;
}

}  // namespace trelvane
