#pragma once

// Stopping FFmpeg at once: what a confirmed cancel or close does, and what a conversion worker does
// when a cancel arrives while FFmpeg is being started. Only the process is touched, never the state
// of the batch.

#include <chrono>
#include <memory>

#include "engine/process.h"
#include "model/platform.h"

namespace trelvane {

// True once the process has exited, or when that cannot be found out; false when it still runs
// after `timeout`. Blocks for at most `timeout`. Any thread.
bool _wait_for_process_exit(Process& process,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(1000)) noexcept;

// Ends the process and, on Windows, every process it started. Each step's failure is ignored and
// the next step follows; blocks for at most the sum of the waits (Windows: 3 s for taskkill and
// 1 s; elsewhere 0.75 s and 1 s). Does nothing without a process. Any thread.
//
// On Windows: terminate, end the process tree, `taskkill /F /T /PID <pid>`, kill, wait.
// Elsewhere: SIGTERM, wait 0.75 s, then SIGKILL and wait.
void _stop_process_immediately(const std::shared_ptr<Process>& process,
                               Platform platform = current_platform()) noexcept;

}  // namespace trelvane
