// Prints the version information of a Windows program as the file's properties show it, in UTF-8:
// its fixed file and product versions and the strings of its first language.
//
//   file_version <program.exe>
//
//   FixedFileVersion=2.2.0.0
//   FixedProductVersion=2.2.0.0
//   ProductName=...
//
// Exits with 1 when the file carries no version information.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The length -1 makes the size include the terminating null, which is dropped at the end: "abc"
// needs 4 bytes and leaves 3. A size of 1 is an empty string and 0 a failed conversion; both give
// an empty result.
std::string utf8_of(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    text.pop_back();
    return text;
}

std::string four_parts(DWORD high, DWORD low) {
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
           std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
}

constexpr const wchar_t* STRING_NAMES[] = {L"ProductName",     L"ProductVersion", L"FileVersion",
                                           L"FileDescription", L"CompanyName",    L"LegalCopyright"};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: file_version <program.exe>\n");
        return 64;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    std::vector<unsigned char> data(size);
    // VerQueryValueW sets this to a place inside data, so data has to outlive it, as it does the
    // translations and values below.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The order matters: the block must be loaded before it can be queried, and a size of 0 ends
    // the check before either call.
    if (size == 0 || !GetFileVersionInfoW(argv[1], 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed) {
        std::fprintf(stderr, "file_version: the file carries no version information\n");
        return 1;
    }
    std::printf("FixedFileVersion=%s\n", four_parts(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
    std::printf("FixedProductVersion=%s\n",
                four_parts(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());

    struct Translation {
        WORD language;
        WORD code_page;
    }* translations = nullptr;
    // The length is in bytes. Without one whole entry there is no language to look strings up by,
    // but the fixed versions are already printed, so this still counts as success.
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &length) ||
        length < sizeof(Translation)) {
        return 0;
    }
    wchar_t block[64];
    for (const wchar_t* name : STRING_NAMES) {
        // Language 0x0409 with code page 0x04b0 gives "\StringFileInfo\040904b0\ProductName". The
        // longest name makes 40 characters, well within the 64.
        swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language,
                 translations->code_page, name);
        wchar_t* value = nullptr;
        // A string the file does not carry is left out rather than printed empty.
        if (VerQueryValueW(data.data(), block, reinterpret_cast<void**>(&value), &length) && value)
            std::printf("%s=%s\n", utf8_of(name).c_str(), utf8_of(value).c_str());
    }
    return 0;
}
