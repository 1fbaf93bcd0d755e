#include "ui/shell/wheel_units.h"

namespace trelvane {

int mousewheel_units(Platform platform, int delta) {
    const int toward_sign = delta > 0 ? -1 : 1;
    if (platform == Platform::macos) return toward_sign;
    const int units = -delta / 120;  // C++ division truncates towards zero
    return units != 0 ? units : toward_sign;
}

}  // namespace trelvane
