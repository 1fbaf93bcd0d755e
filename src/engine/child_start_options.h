#pragma once

// How every child process of the program is started. On Windows no console window may appear: the
// start-up record asks for a hidden window and the creation flags for no console at all. Elsewhere
// there is nothing to ask for. Pure functions of the platform, any thread.

#include <cstdint>
#include <optional>

#include "model/platform.h"

namespace trelvane {

// The values of the Windows constants of the same names, so that every platform's options can be
// built and tested anywhere.
inline constexpr std::uint32_t WINDOWS_STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr std::uint16_t WINDOWS_SW_HIDE = 0;
inline constexpr std::uint32_t WINDOWS_CREATE_NO_WINDOW = 0x08000000;

// The members of a Windows STARTUPINFOW that the program sets; all others are zero.
struct ChildStartupInfo {
    std::uint32_t flags = 0;        // dwFlags
    std::uint16_t show_window = 0;  // wShowWindow

    bool operator==(const ChildStartupInfo&) const = default;
};

// A hidden window on Windows, absent elsewhere.
std::optional<ChildStartupInfo> get_subprocess_startupinfo(Platform platform = current_platform());

// CREATE_NO_WINDOW on Windows, 0 elsewhere.
std::uint32_t get_subprocess_creationflags(Platform platform = current_platform());

}  // namespace trelvane
