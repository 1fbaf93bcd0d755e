/*
 * Chooses the options that keep a child's console off the screen, by the platform passed in rather
 * than the one built for.
 */
#include "engine/child_start_options.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace trelvane {

#if defined(_WIN32)
static_assert(WINDOWS_STARTF_USESHOWWINDOW == STARTF_USESHOWWINDOW);
static_assert(WINDOWS_SW_HIDE == SW_HIDE);
static_assert(WINDOWS_CREATE_NO_WINDOW == CREATE_NO_WINDOW);
#endif

std::optional<ChildStartupInfo> get_subprocess_startupinfo(Platform platform) {
    if (platform != Platform::windows) return std::nullopt;
    // Windows reads wShowWindow only when this flag is set; without it the hidden state would be
    // ignored.
    return ChildStartupInfo{.flags = WINDOWS_STARTF_USESHOWWINDOW, .show_window = WINDOWS_SW_HIDE};
}

std::uint32_t get_subprocess_creationflags(Platform platform) {
    return platform == Platform::windows ? WINDOWS_CREATE_NO_WINDOW : 0;
}

}  // namespace trelvane
