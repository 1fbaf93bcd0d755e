// Prints the text of an open message box, found by its title, as the box shows it, in UTF-8 (Tk
// gives its line breaks as "\r\n").
//
//   message_box_text <title>
//
// Exits with 1 when no message box of that title is open.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8_of(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int length = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
    return text;
}

// The control that holds a message box's text.
constexpr int MESSAGE_TEXT_ID = 0xFFFF;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: message_box_text <title>\n");
        return 64;
    }
    // Message boxes are dialogs of the system's dialog class.
    const HWND box = FindWindowW(L"#32770", argv[1]);
    const HWND text = box ? GetDlgItem(box, MESSAGE_TEXT_ID) : nullptr;
    if (!text) {
        std::fprintf(stderr, "message_box_text: no message box of that title\n");
        return 1;
    }
    std::wstring shown(static_cast<std::size_t>(GetWindowTextLengthW(text)) + 1, L'\0');
    shown.resize(
        static_cast<std::size_t>(GetWindowTextW(text, shown.data(), static_cast<int>(shown.size()))));
    std::printf("%s\n", utf8_of(shown).c_str());
    return 0;
}
