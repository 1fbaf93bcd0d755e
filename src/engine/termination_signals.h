#pragma once

// Requests to end the program from outside: SIGTERM (a task manager, a logout), SIGINT (Ctrl+C)
// and SIGHUP (a closed terminal). The handlers only write the signal's number into a pipe; the
// event loop watches the pipe's read end and does the work. POSIX systems only: on Windows a
// window program gets none of these.

#include <vector>

namespace trelvane {

class TerminationSignals {
public:
    // Installs the handlers (replacing any earlier ones) and opens the pipe. Main thread, once;
    // throws std::system_error when the pipe cannot be made.
    TerminationSignals();
    // Gives the signals back to their default action.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Readable while a signal is waiting to be taken; -1 on Windows.
    int descriptor() const noexcept { return read_end_; }

    // The signals received since the last call, in order; empty when none. Does not block.
    std::vector<int> take();

private:
    int read_end_ = -1;
    int write_end_ = -1;
};

}  // namespace trelvane
