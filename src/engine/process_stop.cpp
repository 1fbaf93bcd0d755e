#include "engine/process_stop.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "engine/windows/process_tree.h"

namespace trelvane {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds TERMINATE_GRACE = 750ms;
constexpr std::chrono::milliseconds FINAL_EXIT_WAIT = 1000ms;
constexpr std::chrono::milliseconds TASKKILL_TIME_LIMIT = 3000ms;

template <typename Step>
void ignoring_failure(Step&& step) noexcept {
    try {
        step();
    } catch (...) {
        // Each step of the stop sequence is tried whatever the one before it did.
    }
}

std::optional<std::uint32_t> windows_pid(const Process& process) {
    const std::int64_t pid = process.pid();
    if (pid <= 0 || pid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(pid);
}

// On Windows the system's own taskkill, by its full path: a search by name looks in the
// application's folder and the current folder first, where any program could stand in for it.
// Elsewhere the Windows sequence runs only in tests, which put a stand-in on the PATH.
std::string taskkill_program() {
#if defined(_WIN32)
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
    }
    return path_argument(std::filesystem::path(folder) / L"taskkill.exe");
#else
    return "taskkill";
#endif
}

constexpr ProgramLookup TASKKILL_LOOKUP =
    current_platform() == Platform::windows ? ProgramLookup::given_path : ProgramLookup::search_path;

// Also ends what the tree walk could not see, such as a child started after its snapshot. Its
// status says nothing useful: the processes may be gone already.
void run_taskkill(std::uint32_t pid) {
    const std::shared_ptr<Process> taskkill =
        Process::start({taskkill_program(), "/F", "/T", "/PID", std::to_string(pid)},
                       {.output = ProcessOutput::discarded, .lookup = TASKKILL_LOOKUP});
    // Not waited for once killed: its watcher reaps it, and the stop must not block any longer.
    if (!taskkill->wait_for(TASKKILL_TIME_LIMIT)) taskkill->kill();
}

void stop_on_windows(Process& process) {
    ignoring_failure([&] {
        if (!process.poll()) process.terminate();
    });
    if (const std::optional<std::uint32_t> pid = windows_pid(process)) {
        _windows_terminate_process_tree(*pid);
        ignoring_failure([&] { run_taskkill(*pid); });
    }
    ignoring_failure([&] {
        if (!process.poll()) process.kill();
    });
    _wait_for_process_exit(process, FINAL_EXIT_WAIT);
}

void stop_elsewhere(Process& process) {
    ignoring_failure([&] {
        if (!process.poll()) process.terminate();
    });
    if (_wait_for_process_exit(process, TERMINATE_GRACE)) return;
    ignoring_failure([&] { process.kill(); });
    _wait_for_process_exit(process, FINAL_EXIT_WAIT);
}

}  // namespace

bool _wait_for_process_exit(Process& process, std::chrono::milliseconds timeout) noexcept {
    try {
        return process.wait_for(timeout).has_value();
    } catch (...) {
        return true;
    }
}

void _stop_process_immediately(const std::shared_ptr<Process>& process, Platform platform) noexcept {
    if (!process) return;
    if (platform == Platform::windows) {
        stop_on_windows(*process);
    } else {
        stop_elsewhere(*process);
    }
}

}  // namespace trelvane
