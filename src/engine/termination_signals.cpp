#include "engine/termination_signals.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#endif

namespace trelvane {

#if defined(_WIN32)

TerminationSignals::TerminationSignals() = default;
TerminationSignals::~TerminationSignals() = default;
std::vector<int> TerminationSignals::take() { return {}; }

#else

namespace {

constexpr int HANDLED_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// Written once before the handlers are installed, read only by them.
std::atomic<int> signal_pipe_write_end{-1};

extern "C" void note_termination_signal(int signal_number) {
    const int saved_errno = errno;
    const unsigned char number = static_cast<unsigned char>(signal_number);
    // A full pipe already holds a request that the event loop will see; one more adds nothing.
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe_write_end.load(), &number, 1);
    errno = saved_errno;
}

}  // namespace

TerminationSignals::TerminationSignals() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category());
    read_end_ = ends[0];
    write_end_ = ends[1];
    signal_pipe_write_end = write_end_;

    struct sigaction action {};
    action.sa_handler = note_termination_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls of other threads go on as if nothing happened.
    action.sa_flags = SA_RESTART;
    for (const int signal_number : HANDLED_SIGNALS) sigaction(signal_number, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : HANDLED_SIGNALS) sigaction(signal_number, &action, nullptr);
    signal_pipe_write_end = -1;
    ::close(read_end_);
    ::close(write_end_);
}

std::vector<int> TerminationSignals::take() {
    std::vector<int> received;
    unsigned char numbers[64];
    while (true) {
        const ssize_t count = ::read(read_end_, numbers, sizeof numbers);
        if (count > 0) {
            received.insert(received.end(), numbers, numbers + count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        return received;
    }
}

#endif

}  // namespace trelvane
