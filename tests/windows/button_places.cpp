// Prints where a top-level window and its buttons lie on the screen, as Windows places them, in
// pixels of the screen (Tk's classic buttons are Windows buttons):
//
//   button_places <title>
//
//   client <left> <top> <right> <bottom>    the window's client area
//   button <left> <top> <right> <bottom>    each shown button, in the order Windows lists them
//
// A button lies where its parent puts it even where a scrolled view clips it from sight: one that
// reaches past the client area is not wholly shown. Exits with 1 when no window of that title is
// open.

#include <windows.h>

#include <cstdio>

namespace {

void print_rect(const char* what, const RECT& rect) {
    std::printf("%s %ld %ld %ld %ld\n", what, rect.left, rect.top, rect.right, rect.bottom);
}

BOOL CALLBACK print_button(HWND window, LPARAM) {
    wchar_t name[16] = L"";
    GetClassNameW(window, name, 16);
    RECT rect;
    if (lstrcmpiW(name, L"Button") == 0 && IsWindowVisible(window) && GetWindowRect(window, &rect))
        print_rect("button", rect);
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: button_places <title>\n");
        return 64;
    }
    // Pixels of the screen whatever its density, as the program measured, never scaled for a
    // program that knows nothing of densities.
    SetProcessDPIAware();
    const HWND window = FindWindowW(nullptr, argv[1]);
    RECT client;
    POINT origin{0, 0};
    if (!window || !GetClientRect(window, &client) || !ClientToScreen(window, &origin)) {
        std::fprintf(stderr, "button_places: no window of that title\n");
        return 1;
    }
    OffsetRect(&client, origin.x, origin.y);
    print_rect("client", client);
    EnumChildWindows(window, print_button, 0);
    return 0;
}
