/*
 * Forms the paths of the FFmpeg tools under an application directory and asks the operating system
 * where the running executable lies.
 */
#include "engine/tool_paths.h"

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace trelvane {
namespace {

// The suffix follows the `platform` argument, not the system compiled for: windows gives
// "bin/ffmpeg.exe", another platform "bin/ffmpeg".
std::filesystem::path tool_path(const std::filesystem::path& application_directory, Platform platform,
                                const char* name) {
    std::string file_name = name;
    if (platform == Platform::windows) file_name += ".exe";
    return application_directory / "bin" / file_name;
}

std::filesystem::path running_executable() {
#if defined(_WIN32)
    std::vector<wchar_t> buffer(MAX_PATH);
    while (true) {
        // A path that does not fit is cut and the returned length equals the buffer size, so only
        // a smaller length is complete. The buffer doubles from 260 to 520 and so on.
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
#elif defined(__APPLE__)
    std::uint32_t size = 0;
    // With size 0 this call only stores the size needed.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size);
    _NSGetExecutablePath(buffer.data(), &size);
    // Resolves symbolic links and ".." parts, which the reported path may contain.
    return std::filesystem::canonical(buffer.data());
#else
    // The kernel's link to the program file, independent of the working directory.
    return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

}  // namespace

std::filesystem::path running_application_directory() { return running_executable().parent_path(); }

std::filesystem::path get_ffmpeg_path(const std::filesystem::path& application_directory, Platform platform) {
    return tool_path(application_directory, platform, "ffmpeg");
}

std::filesystem::path get_ffprobe_path(const std::filesystem::path& application_directory,
                                       Platform platform) {
    return tool_path(application_directory, platform, "ffprobe");
}

}  // namespace trelvane
