/*
 * Finds out, for each platform, how thick the frame around a toplevel is and which part of the
 * screen windows may use. On X11 both frame functions first resolve the toplevel to its wrapper
 * window: request_frame_extents sends the window manager a message about it, and frame_extents
 * reads the property that the window manager sets there. Windows computes the frame from a window
 * style instead, and macOS reports none. work_area takes the announced area if there is one, falls
 * back to the whole screen, and keeps the result within that screen.
 */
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
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tk/interp.h"

namespace trelvane::tk {
namespace {

#if !defined(_WIN32) && !defined(__APPLE__)
// The window that the window manager sees of a toplevel: Tk puts each toplevel into a wrapper
// window of its own, which "wm frame" makes when it is not there yet.
std::optional<Window> wrapper_window(Interp& interp, const std::string& toplevel, Display** display) {
    const Tk_Window tk_window = Tk_NameToWindow(interp.raw(), toplevel.c_str(), Tk_MainWindow(interp.raw()));
    if (tk_window == nullptr) {
        // Tk_NameToWindow leaves an error message in the interpreter for an unknown path. It is
        // cleared because an absent window is an ordinary answer here.
        Tcl_ResetResult(interp.raw());
        return std::nullopt;
    }
    // The returned id is not used. The call is made so that the window exists before Tk_WindowId
    // reads it; until then the id is None.
    interp.call("wm", "frame", toplevel);
    const Window window = Tk_WindowId(tk_window);
    if (window == None) return std::nullopt;
    *display = Tk_Display(tk_window);
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(*display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
    // Only the parent is wanted, but XQueryTree allocates the list of children as well, and the
    // caller has to free it.
    if (children != nullptr) XFree(children);
    // A parent that is the root means that no wrapper stands between the two, so there is no
    // window to report.
    if (parent == None || parent == root) return std::nullopt;
    return parent;
}

// Reads up to `count` 32-bit values of a window's property of the given type.
std::vector<long> window_property(Display* display, Window window, const char* name, Atom property_type,
                                  long count) {
    // True asks only for an atom that already exists. If no client has ever used the name, no
    // window can have the property.
    const Atom property = XInternAtom(display, name, True);
    if (property == None) return {};
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    // Format 32 arrives as longs.
    if (XGetWindowProperty(display, window, property, 0, count, False, property_type, &type, &format, &items,
                           &remaining, &data) == Success &&
        type == property_type && format == 32 && data != nullptr) {
        const auto* longs = reinterpret_cast<const long*>(data);
        // items counts values, not bytes: four extents give 4 here, even where a long takes eight
        // bytes.
        values.assign(longs, longs + items);
    }
    // Xlib allocated the buffer, so it is freed also when the type or format did not match.
    if (data != nullptr) XFree(data);
    return values;
}
#endif

std::optional<ScreenArea> announced_work_area([[maybe_unused]] Tk_Window main_window) {
#if defined(_WIN32)
    RECT area;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) return std::nullopt;
    // RECT holds edges and ScreenArea a size: a left of 60 and a right of 1920 give x 60 and width
    // 1860.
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

#if defined(_WIN32)
bool request_frame_extents(Interp&, const std::string&) { return false; }

std::optional<FrameExtents> frame_extents(Interp& interp, const std::string& toplevel) {
    // The density of the monitor the window is on, for a program aware of each monitor's.
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    using DpiForWindow = UINT(WINAPI*)(HWND);
    using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    // Functions of Windows 10 (1607) and later, looked up so that older systems still start.
    const auto dpi_for_window = reinterpret_cast<DpiForWindow>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetDpiForWindow")));
    const auto adjust_for_dpi = reinterpret_cast<AdjustForDpi>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "AdjustWindowRectExForDpi")));
    // 0 stands for "not known yet" and leads to the screen's density below.
    UINT dpi = 0;
    try {
        const std::string frame = interp.call("wm", "frame", toplevel);
        // "wm frame" answers in hexadecimal with a 0x prefix, which stoull accepts in base 16.
        // Text that is no number throws and ends in the catch below.
        const auto handle =
            reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(frame, nullptr, 16)));
        if (dpi_for_window != nullptr && handle != nullptr) dpi = dpi_for_window(handle);
    } catch (const std::exception&) {
        // No window yet: the screen's density below.
    }
    if (dpi == 0) {
        const HDC screen = GetDC(nullptr);
        dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
        ReleaseDC(nullptr, screen);
    }
    // The style Tk gives a resizable toplevel's frame.
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    // A client area of 100 by 100 is grown by the frame, and the growth on each side is the
    // extent. A result of left -8, top -31, right 108, bottom 108 gives 8, 8, 31 and 8 for left,
    // right, top and bottom.
    constexpr LONG SIDE = 100;
    RECT rect{0, 0, SIDE, SIDE};
    // AdjustWindowRectEx takes no density, so dpi has no influence on the fallback.
    const BOOL adjusted = adjust_for_dpi != nullptr ? adjust_for_dpi(&rect, style, FALSE, 0, dpi)
                                                    : AdjustWindowRectEx(&rect, style, FALSE, 0);
    if (!adjusted) return std::nullopt;
    return FrameExtents{static_cast<int>(-rect.left), static_cast<int>(rect.right - SIDE),
                        static_cast<int>(-rect.top), static_cast<int>(rect.bottom - SIDE)};
}
#elif defined(__APPLE__)
bool request_frame_extents(Interp&, const std::string&) { return false; }

std::optional<FrameExtents> frame_extents(Interp&, const std::string&) { return std::nullopt; }
#else
bool request_frame_extents(Interp& interp, const std::string& toplevel) {
    Display* display = nullptr;
    const std::optional<Window> wrapper = wrapper_window(interp, toplevel, &display);
    if (!wrapper) return false;
    const Window root = DefaultRootWindow(display);
    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    // Only a window manager that lists the request among what it supports answers it.
    const std::vector<long> supported = window_property(display, root, "_NET_SUPPORTED", XA_ATOM, 4096);
    // True promises the caller an answer to wait for, so nothing is sent when the request is not
    // listed.
    if (std::ranges::find(supported, static_cast<long>(request)) == supported.end()) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *wrapper;
    event.xclient.message_type = request;
    event.xclient.format = 32;
    // The message goes to the root window with the two substructure masks, because that is where a
    // window manager listens; the window it concerns is named inside the event.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Xlib buffers what it sends. The flush gets the request out now and not at some later call.
    XFlush(display);
    return true;
}

std::optional<FrameExtents> frame_extents(Interp& interp, const std::string& toplevel) {
    Display* display = nullptr;
    const std::optional<Window> wrapper = wrapper_window(interp, toplevel, &display);
    if (!wrapper) return std::nullopt;
    const std::vector<long> extents =
        window_property(display, *wrapper, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
    // An absent property gives an empty vector. The four values come in the order left, right,
    // top, bottom, the same as the fields of FrameExtents.
    if (extents.size() != 4) return std::nullopt;
    return FrameExtents{static_cast<int>(extents[0]), static_cast<int>(extents[1]),
                        static_cast<int>(extents[2]), static_cast<int>(extents[3])};
}
#endif

ScreenArea work_area(Interp& interp) {
    const Tk_Window main_window = Tk_MainWindow(interp.raw());
    const ScreenArea screen{0, 0, WidthOfScreen(Tk_Screen(main_window)),
                            HeightOfScreen(Tk_Screen(main_window))};
    const std::optional<ScreenArea> announced = announced_work_area(main_window);
    if (!announced || announced->width <= 0 || announced->height <= 0) return screen;
    // Within the screen, whatever the desktop says.
    ScreenArea area = *announced;
    // The position is clamped first because the sizes depend on it. On a 1920 by 1080 screen, an
    // announced area at 0,40 of 3840 by 1040 (two monitors side by side) becomes 1920 by 1040 at
    // 0,40.
    area.x = std::clamp(area.x, 0, screen.width - 1);
    area.y = std::clamp(area.y, 0, screen.height - 1);
    area.width = std::min(area.width, screen.width - area.x);
    area.height = std::min(area.height, screen.height - area.y);
    return area;
}

}  // namespace trelvane::tk
