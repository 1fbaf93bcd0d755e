// Tells where a Windows shortcut leads, as the shell reads it: prints the target's path in UTF-8.
//
//   shortcut_target <shortcut.lnk>
//
// Exits with 1 when the shortcut cannot be read.

#include <windows.h>

#include <objidl.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

namespace {

// Loads the shortcut named on the command line through the shell's COM link object and prints its
// target, which utf8_of() converts from wide text. The exit code tells a wrong call (64) from a
// failed read (1).
std::string utf8_of(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // With -1 as input length the size counts the terminating null: 1 means empty text and 0 a
    // failure.
    if (size <= 1) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    text.pop_back();
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: shortcut_target <shortcut.lnk>\n");
        return 64;
    }
    if (FAILED(CoInitialize(nullptr))) return 1;
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    wchar_t target[MAX_PATH] = L"";
    // Each step runs only if the one before succeeded. GetPath() is compared with S_OK because
    // S_FALSE, also a success code, means there is no path.
    const bool read = SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                                 IID_IShellLinkW, reinterpret_cast<void**>(&link))) &&
                      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
                      SUCCEEDED(file->Load(argv[1], STGM_READ)) &&
                      link->GetPath(target, MAX_PATH, nullptr, 0) == S_OK;
    // Both pointers stay null if their step was not reached, and must be released before
    // CoUninitialize().
    if (file) file->Release();
    if (link) link->Release();
    CoUninitialize();
    if (!read) {
        std::fprintf(stderr, "shortcut_target: cannot read the shortcut\n");
        return 1;
    }
    std::printf("%s\n", utf8_of(target).c_str());
    return 0;
}
