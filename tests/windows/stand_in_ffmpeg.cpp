// Stands in for FFmpeg in the Windows tests: a console program that behaves as the tests need.
//
//   stand_in_ffmpeg progress <count>   prints <count> progress reports as FFmpeg's -progress pipe:1
//                                      does, one each 50 ms, then "progress=end"
//   stand_in_ffmpeg tree <folder>      starts a child, which starts a grandchild; each of the three
//                                      writes its process id to <folder>\pid-<level>.txt, then
//                                      rewrites a 20-digit counter in <folder>\beat-<level>.txt
//                                      every 20 ms until it is ended
//   stand_in_ffmpeg console            prints "console=1" when it has a console window, else
//                                      "console=0"
//
// Copied to a bundle's bin\ffprobe.exe and bin\ffmpeg.exe it answers the program's own commands.
// A "video" is then a text file: its first line is its length in seconds; a second line, when
// present, names a folder in which the conversion also starts a tree as above.
//   ... -show_entries ... <video>      prints the length (as FFprobe's JSON answer where -of
//                                      asks for JSON), then creates <video>.probed so that a
//                                      test knows the answer was given
//   ... -i <video> ... -progress pipe:1 ... <output>  reports one second of progress each 50 ms,
//                                      writes "stand-in MP3" to <output> and reports the end

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

std::wstring own_path() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path;
}

// Writes `text` at the start of the file without shortening it first, so that a reader never meets
// an empty file when the writer is suspended halfway; texts of one file all have the same length.
void write_file(const std::wstring& path, const std::string& text) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// Starts this program again with `level` and `folder`, without a console window and inheriting
// nothing; the handles are closed at once, the child runs on.
bool start_level(const wchar_t* level, const std::wstring& folder) {
    std::wstring command_line = L"\"" + own_path() + L"\" " + level + L" \"" + folder + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &created)) {
        return false;
    }
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return true;
}

int beat_forever(const std::wstring& level, const std::wstring& folder) {
    write_file(folder + L"\\pid-" + level + L".txt", std::to_string(GetCurrentProcessId()));
    for (unsigned long long beat = 0;; ++beat) {
        char counter[21];
        std::snprintf(counter, sizeof counter, "%020llu", beat);
        write_file(folder + L"\\beat-" + level + L".txt", counter);
        Sleep(20);
    }
}

struct StandInVideo {
    double seconds = 0;
    std::wstring tree_folder;
};

std::optional<StandInVideo> read_video(const std::wstring& path) {
    std::wifstream file(path.c_str());
    StandInVideo video;
    if (!(file >> video.seconds)) return std::nullopt;
    file >> std::ws;
    std::getline(file, video.tree_folder);
    return video;
}

bool has_argument(int argc, wchar_t** argv, const wchar_t* wanted) {
    for (int i = 1; i < argc; ++i) {
        if (std::wstring(argv[i]) == wanted) return true;
    }
    return false;
}

// The value given after `option`, or "" without one.
std::wstring argument_after(int argc, wchar_t** argv, const wchar_t* option) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wstring(argv[i]) == option) return argv[i + 1];
    }
    return L"";
}

int answer_probe(const std::wstring& video_path, bool as_json) {
    const std::optional<StandInVideo> video = read_video(video_path);
    if (!video) {
        std::fprintf(stderr, "stand-in: cannot read the video\n");
        return 1;
    }
    if (as_json) {
        std::printf("{\"format\":{\"duration\":\"%.3f\"}}\n", video->seconds);
    } else {
        std::printf("%.3f\n", video->seconds);
    }
    std::fflush(stdout);
    write_file(video_path + L".probed", "");
    return 0;
}

int convert(int argc, wchar_t** argv) {
    std::wstring input;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wstring(argv[i]) == L"-i") input = argv[i + 1];
    }
    const std::optional<StandInVideo> video = read_video(input);
    if (!video) {
        std::printf("stand-in: cannot read the video\n");
        return 1;
    }
    const bool tree = !video->tree_folder.empty();
    if (tree) {
        write_file(video->tree_folder + L"\\pid-root.txt", std::to_string(GetCurrentProcessId()));
        if (!start_level(L"child", video->tree_folder)) return 2;
    }
    const long long length_ms = static_cast<long long>(video->seconds * 1000.0 + 0.5);
    for (long long position = 0, beat = 0; position < length_ms; position += 1000, ++beat) {
        if (tree) {
            char counter[21];
            std::snprintf(counter, sizeof counter, "%020llu", static_cast<unsigned long long>(beat));
            write_file(video->tree_folder + L"\\beat-root.txt", counter);
        }
        std::printf("out_time_ms=%lld000\nprogress=continue\n", position);
        std::fflush(stdout);
        Sleep(50);
    }
    std::ofstream(argv[argc - 1], std::ios::binary) << "stand-in MP3";
    std::printf("out_time_ms=%lld000\nprogress=end\n", length_ms);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"progress" && argc == 3) {
        const int count = _wtoi(argv[2]);
        for (int report = 1; report <= count; ++report) {
            std::printf("out_time_ms=%d\nprogress=continue\n", report * 100000);
            std::fflush(stdout);
            Sleep(50);
        }
        std::printf("progress=end\n");
        return 0;
    }
    if (mode == L"console") {
        std::printf("console=%d\n", GetConsoleWindow() != nullptr ? 1 : 0);
        return 0;
    }
    if ((mode == L"tree" || mode == L"child") && argc == 3) {
        if (!start_level(mode == L"tree" ? L"child" : L"grandchild", argv[2])) return 2;
        return beat_forever(mode == L"tree" ? L"root" : L"child", argv[2]);
    }
    if (mode == L"grandchild" && argc == 3) return beat_forever(L"grandchild", argv[2]);
    if (has_argument(argc, argv, L"-show_entries")) {
        return answer_probe(argv[argc - 1], argument_after(argc, argv, L"-of").starts_with(L"json"));
    }
    if (has_argument(argc, argv, L"-progress")) return convert(argc, argv);
    std::fprintf(stderr, "usage: stand_in_ffmpeg progress <count> | tree <folder> | console\n");
    return 64;
}
