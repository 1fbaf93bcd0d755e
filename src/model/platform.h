#pragma once

// The kinds of system whose behaviour differs: sizes, paths, wheel units, child processes. Code
// that depends on the platform takes it as a value, so every platform's rules can be tested here.

namespace trelvane {

enum class Platform { windows, macos, other };

constexpr Platform current_platform() {
#if defined(_WIN32)
    return Platform::windows;
#elif defined(__APPLE__)
    return Platform::macos;
#else
    return Platform::other;
#endif
}

}  // namespace trelvane
