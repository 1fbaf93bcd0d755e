// Prints what an open dialog, found by its title, shows, in UTF-8 (Tk gives its line breaks as
// "\r\n"):
//
//   message_box_text <title>               the text of a message box
//   message_box_text <title> --buttons     its buttons (check boxes among them), one a line:
//                                          "<left> <top> <right> <bottom> <label>", the place in
//                                          pixels of the screen, the label without the "&" that
//                                          marks a key
//   message_box_text <title> --item <id>   the text of the dialog's item of that number
//
// A message box and the window it belongs to may carry one title (an installer's): a dialog that
// belongs to another window is taken before one that does not. Exits with 1 when no dialog of that
// title is open or it has no such item.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string utf8_of(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int length = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
    return text;
}

std::wstring text_of(HWND window) {
    std::wstring shown(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    shown.resize(
        static_cast<std::size_t>(GetWindowTextW(window, shown.data(), static_cast<int>(shown.size()))));
    return shown;
}

std::wstring class_of(HWND window) {
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    return name;
}

// The control that holds a message box's text.
constexpr int MESSAGE_TEXT_ID = 0xFFFF;
// Dialogs, message boxes among them, are windows of the system's dialog class.
constexpr const wchar_t* DIALOG_CLASS = L"#32770";

struct Search {
    const wchar_t* title;
    HWND owned = nullptr;
    HWND unowned = nullptr;
};

BOOL CALLBACK consider_window(HWND window, LPARAM parameter) {
    auto& search = *reinterpret_cast<Search*>(parameter);
    if (class_of(window) != DIALOG_CLASS || text_of(window) != search.title) return TRUE;
    HWND& found = GetWindow(window, GW_OWNER) ? search.owned : search.unowned;
    if (!found) found = window;
    return TRUE;
}

BOOL CALLBACK collect_button(HWND window, LPARAM parameter) {
    RECT place;
    if (class_of(window) == L"Button" && IsWindowVisible(window) && GetWindowRect(window, &place)) {
        std::wstring line = std::to_wstring(place.left) + L" " + std::to_wstring(place.top) + L" " +
                            std::to_wstring(place.right) + L" " + std::to_wstring(place.bottom) + L" ";
        for (wchar_t c : text_of(window))
            if (c != L'&') line += c;
        reinterpret_cast<std::vector<std::wstring>*>(parameter)->push_back(line);
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool buttons = argc == 3 && std::wcscmp(argv[2], L"--buttons") == 0;
    const bool item = argc == 4 && std::wcscmp(argv[2], L"--item") == 0;
    if (argc != 2 && !buttons && !item) {
        std::fprintf(stderr, "usage: message_box_text <title> [--buttons | --item <id>]\n");
        return 64;
    }
    // Places in pixels of the screen whatever its density, never scaled for a program that knows
    // nothing of densities.
    SetProcessDPIAware();
    Search search{argv[1]};
    EnumWindows(consider_window, reinterpret_cast<LPARAM>(&search));
    const HWND box = search.owned ? search.owned : search.unowned;
    if (!box) {
        std::fprintf(stderr, "message_box_text: no dialog of that title\n");
        return 1;
    }
    if (buttons) {
        std::vector<std::wstring> lines;
        EnumChildWindows(box, collect_button, reinterpret_cast<LPARAM>(&lines));
        for (const std::wstring& line : lines) std::printf("%s\n", utf8_of(line).c_str());
        return 0;
    }
    const HWND text = GetDlgItem(box, item ? std::wcstol(argv[3], nullptr, 10) : MESSAGE_TEXT_ID);
    if (!text) {
        std::fprintf(stderr, "message_box_text: the dialog has no such item\n");
        return 1;
    }
    std::printf("%s\n", utf8_of(text_of(text)).c_str());
    return 0;
}
