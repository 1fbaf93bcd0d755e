/*
 * Splits a child's output into lines, hands out its exit status and runs a program under a time
 * limit. Status calls share the ExitWatch, whose mutex guards the status and whose condition
 * variable wakes the waiters. Line reading uses the pipe's buffer without a lock.
 */
#include "engine/process.h"

#include <algorithm>
#include <utility>

#include "engine/process_parts.h"

// What a process is on every system: its lines, its status and a captured run. Starting, reading
// and stopping it are each system's own: process_posix.cpp and process_windows.cpp.

namespace trelvane {
namespace {

// With "ab\r\ncd" buffered this returns "ab" and keeps "cd" until more arrives or the output ends.
// An empty line is an empty string, not absent.
std::optional<std::string> take_line(std::string& buffer, bool at_end) {
    const std::size_t newline = buffer.find('\n');
    if (newline == std::string::npos) {
        if (!at_end || buffer.empty()) return std::nullopt;
        return std::exchange(buffer, std::string());
    }
    std::string line = buffer.substr(0, newline);
    buffer.erase(0, newline + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

int milliseconds_until(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds at_most) {
    // Rounded up so that a remaining 0.4 ms gives 1, not a zero wait that would make a caller
    // spin.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), at_most).count());
}

ProcessStartError::ProcessStartError(std::error_code code) : std::system_error(code) {}

ProcessTimeout::ProcessTimeout() : std::runtime_error("The program did not finish in time.") {}

Process::Process(std::shared_ptr<ExitWatch> exit, std::unique_ptr<OutputPipe> output)
    : exit_(std::move(exit)), output_(std::move(output)) {}

Process::~Process() = default;

std::optional<std::string> Process::read_line() {
    OutputPipe& pipe = *output_;
    while (true) {
        if (std::optional<std::string> line = take_line(pipe.buffer, pipe.at_end)) return line;
        if (pipe.at_end) return std::nullopt;
        read_more(pipe);
    }
}

std::optional<int> Process::poll() {
    std::lock_guard lock(exit_->mutex);
    return exit_->status;
}

int Process::wait() {
    std::unique_lock lock(exit_->mutex);
    // The condition is tested before sleeping, so an exit that was already recorded is not missed.
    exit_->exited.wait(lock, [this] { return exit_->status.has_value(); });
    return *exit_->status;
}

std::optional<int> Process::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(exit_->mutex);
    exit_->exited.wait_for(lock, timeout, [this] { return exit_->status.has_value(); });
    return exit_->status;
}

CapturedRun run_captured(const std::vector<std::string>& arguments, std::chrono::milliseconds time_limit,
                         ProcessOutput output) {
    // Taken before the start, so that starting, reading and waiting share one limit.
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    const std::shared_ptr<Process> process = Process::start(arguments, {.output = output});
    CapturedRun run;
    std::optional<int> status;
    try {
        if (process->read_output_until(run.output, deadline)) {
            status = process->wait_for(std::chrono::ceil<std::chrono::milliseconds>(std::max(
                deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0))));
        }
    } catch (...) {
        // Dropping the process would leave the child running, so it is ended and reaped before the
        // error goes on.
        process->kill();
        process->wait();
        throw;
    }
    // Reached without a status when either the reading or the wait ran out of time.
    if (!status) {
        process->kill();
        process->wait();
        throw ProcessTimeout();
    }
    run.exit_status = *status;
    return run;
}

}  // namespace trelvane
