#include "tk/screen.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <tk.h>

#if !defined(_WIN32) && !defined(__APPLE__)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include <algorithm>
#include <optional>

#include "tk/interp.h"

namespace trelvane::tk {
namespace {

std::optional<ScreenArea> announced_work_area([[maybe_unused]] Tk_Window main_window) {
#if defined(_WIN32)
    RECT area;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) return std::nullopt;
    return ScreenArea{area.left, area.top, area.right - area.left, area.bottom - area.top};
#elif defined(__APPLE__)
    return std::nullopt;
#else
    Display* display = Tk_Display(main_window);
    const Atom property = XInternAtom(display, "_NET_WORKAREA", True);
    if (property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status =
        XGetWindowProperty(display, RootWindow(display, Tk_ScreenNumber(main_window)), property, 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &remaining, &data);
    std::optional<ScreenArea> area;
    // The first desktop's area; format 32 arrives as longs.
    if (status == Success && type == XA_CARDINAL && format == 32 && count >= 4 && data != nullptr) {
        const auto* values = reinterpret_cast<const long*>(data);
        area = ScreenArea{static_cast<int>(values[0]), static_cast<int>(values[1]),
                          static_cast<int>(values[2]), static_cast<int>(values[3])};
    }
    if (data != nullptr) XFree(data);
    return area;
#endif
}

}  // namespace

ScreenArea work_area(Interp& interp) {
    const Tk_Window main_window = Tk_MainWindow(interp.raw());
    const ScreenArea screen{0, 0, WidthOfScreen(Tk_Screen(main_window)),
                            HeightOfScreen(Tk_Screen(main_window))};
    const std::optional<ScreenArea> announced = announced_work_area(main_window);
    if (!announced || announced->width <= 0 || announced->height <= 0) return screen;
    // Within the screen, whatever the desktop says.
    ScreenArea area = *announced;
    area.x = std::clamp(area.x, 0, screen.width - 1);
    area.y = std::clamp(area.y, 0, screen.height - 1);
    area.width = std::min(area.width, screen.width - area.x);
    area.height = std::min(area.height, screen.height - area.y);
    return area;
}

}  // namespace trelvane::tk
