#include "engine/process.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "engine/process_parts.h"

extern char** environ;

namespace trelvane {
namespace {

std::error_code errno_code(int error = errno) { return std::error_code(error, std::generic_category()); }

// Everything a new child needs, prepared before it starts: until its exec the child may only make
// plain system calls (no allocation, no locks) and write nothing but its own stack, since it runs
// in the program's memory.
struct ChildPlan {
    std::vector<char*> argv;
    // The program's possible paths in the order they are tried: one, or one per PATH folder.
    std::vector<std::string> programs;
    int output = -1;  // the pipe's write end, or -1 for the null device
    bool merged = false;
    bool ends_with_program = true;
    pid_t program_pid = 0;
    int exec_failure = -1;  // where the child writes errno when no exec succeeds
};

std::vector<std::string> program_candidates(const std::string& program, ProgramLookup lookup) {
    if (lookup == ProgramLookup::given_path || program.find('/') != std::string::npos) return {program};
    const char* search_path = std::getenv("PATH");
    std::string folders = search_path != nullptr ? search_path : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> candidates;
    std::size_t begin = 0;
    while (begin <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', begin), folders.size());
        const std::string folder = folders.substr(begin, end - begin);
        candidates.push_back((folder.empty() ? std::string(".") : folder) + "/" + program);
        begin = end + 1;
    }
    return candidates;
}

// The calls the child makes between its start and its exec. On Linux they are the kernel's own
// system calls rather than the C library's functions: a sanitizer's wrapper of a library function
// may wait for a lock that another thread of the program held at the moment of the start, and in
// the child nobody would ever release it.
namespace child_calls {
#if defined(__linux__)
// The kernel's struct sigaction, without the C library's translation.
struct KernelSignalAction {
    void (*handler)(int) = SIG_DFL;
    unsigned long flags = 0;
    void (*restorer)() = nullptr;
    std::uint64_t mask = 0;
};
constexpr long KERNEL_SIGNAL_SET_BYTES = sizeof(std::uint64_t);

void reset_signal(int signal_number) {
    const KernelSignalAction default_action;
    ::syscall(SYS_rt_sigaction, signal_number, &default_action, nullptr, KERNEL_SIGNAL_SET_BYTES);
}
void unblock_signals() {
    const std::uint64_t none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, KERNEL_SIGNAL_SET_BYTES);
}
int open_null_device() { return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR)); }
bool duplicate(int from, int onto) { return from == onto || ::syscall(SYS_dup3, from, onto, 0) >= 0; }
void execute(const char* program, char* const* argv) { ::syscall(SYS_execve, program, argv, environ); }
[[noreturn]] void exit_now(int status) {
    for (;;) ::syscall(SYS_exit_group, status);
}
void write_all(int descriptor, const void* data, std::size_t size) {
    ::syscall(SYS_write, descriptor, data, size);
}
#else
void reset_signal(int signal_number) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
}
void unblock_signals() {
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigprocmask(SIG_SETMASK, &no_signals, nullptr);
}
int open_null_device() { return ::open("/dev/null", O_RDWR); }
bool duplicate(int from, int onto) { return ::dup2(from, onto) >= 0; }
void execute(const char* program, char* const* argv) { ::execve(program, argv, environ); }
[[noreturn]] void exit_now(int status) { _exit(status); }
void write_all(int descriptor, const void* data, std::size_t size) {
    [[maybe_unused]] const ssize_t written = ::write(descriptor, data, size);
}
#endif
}  // namespace child_calls

[[noreturn]] void write_errno_and_exit(int descriptor, int error) {
    child_calls::write_all(descriptor, &error, sizeof error);
    child_calls::exit_now(127);
}

// The child's side of the start, from its first instruction to its exec.
[[noreturn]] void become_child(const ChildPlan& plan) noexcept {
    // No handler or ignored disposition of the program reaches FFmpeg: an ignored SIGPIPE or the
    // program's own termination handler would otherwise survive into the child.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number != SIGKILL && signal_number != SIGSTOP) child_calls::reset_signal(signal_number);
    }
#if defined(__linux__)
    if (plan.ends_with_program) {
        // The signal follows the death of the starting thread, which is the child's watcher and
        // lives until the child is reaped. A program that died before this call is caught by
        // the parent test.
        if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
            write_errno_and_exit(plan.exec_failure, errno);
        if (::syscall(SYS_getppid) != plan.program_pid) child_calls::exit_now(127);
    }
#endif
    const int null_device = child_calls::open_null_device();
    if (null_device < 0) write_errno_and_exit(plan.exec_failure, errno);
    const int output = plan.output >= 0 ? plan.output : null_device;
    if (!child_calls::duplicate(null_device, STDIN_FILENO) ||
        !child_calls::duplicate(output, STDOUT_FILENO) ||
        !child_calls::duplicate(plan.merged ? output : null_device, STDERR_FILENO)) {
        write_errno_and_exit(plan.exec_failure, errno);
    }
    child_calls::unblock_signals();

    // As execvp does: the first program that is found and may be run; otherwise the most telling
    // failure (not allowed rather than not found).
    int failure = ENOENT;
    for (const std::string& program : plan.programs) {
        child_calls::execute(program.c_str(), plan.argv.data());
        if (errno != ENOENT && errno != ENOTDIR) failure = errno;
    }
    write_errno_and_exit(plan.exec_failure, failure);
}

// The child only execs, so no library's fork handler may run in it. Tcl's allocates: with another
// thread inside the allocator at the moment of a fork, the copy waits for a lock nobody will ever
// release, and never reaches the exec.
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
constexpr std::size_t CHILD_STACK_BYTES = 256 * 1024;

int run_child(void* plan) { become_child(*static_cast<const ChildPlan*>(plan)); }

// The child runs in the program's memory, on a stack of its own, until its exec, as posix_spawn's
// does: nothing is copied, so a program with a long queue neither copies its page tables at every
// start nor faults afterwards on every page it writes. This thread waits until the child has
// exec'd or exited.
pid_t start_child_process(const ChildPlan& plan) {
    std::vector<char> stack(CHILD_STACK_BYTES);
    return ::clone(run_child, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD,
                   const_cast<ChildPlan*>(&plan));
}
#else
// ThreadSanitizer cannot follow a child that shares the program's memory, so its build forks.
pid_t start_child_process(const ChildPlan& plan) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    const pid_t pid = ::_Fork();
#else
    const pid_t pid = ::fork();
#endif
    if (pid == 0) become_child(plan);
    return pid;
}
#endif

// Starts the child and waits for its exec; throws ProcessStartError with the start's or the exec's
// failure. The calling thread must stay alive as long as the child runs when the child is to end
// with the program.
pid_t start_child(ChildPlan& plan) {
    int failure_pipe[2];
    if (pipe2(failure_pipe, O_CLOEXEC) != 0) throw ProcessStartError(errno_code());
    FileDescriptor failure_read(failure_pipe[0]);
    FileDescriptor failure_write(failure_pipe[1]);
    plan.exec_failure = failure_write.get();
    plan.program_pid = getpid();

    // Signals stay blocked across the start, so that no handler of the program runs in the child
    // before the child has reset them.
    sigset_t all_signals;
    sigset_t previous;
    sigfillset(&all_signals);
    pthread_sigmask(SIG_SETMASK, &all_signals, &previous);
    const pid_t pid = start_child_process(plan);
    const int start_error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) throw ProcessStartError(errno_code(start_error));

    failure_write.reset();
    int exec_error = 0;
    ssize_t count = 0;
    do {
        count = ::read(failure_read.get(), &exec_error, sizeof exec_error);
    } while (count < 0 && errno == EINTR);
    if (count > 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw ProcessStartError(errno_code(exec_error));
    }
    return pid;
}

int status_from_siginfo(const siginfo_t& info) {
    return info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
}

// The pipe that carries the child's output: absent ends when the output is discarded.
struct OutputPipeEnds {
    FileDescriptor read_end;
    FileDescriptor write_end;
};

OutputPipeEnds open_output_pipe(ProcessOutput wanted) {
    OutputPipeEnds ends;
    if (wanted == ProcessOutput::discarded) return ends;
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw ProcessStartError(errno_code());
    ends.read_end = FileDescriptor(pipe_ends[0]);
    ends.write_end = FileDescriptor(pipe_ends[1]);
    // A descriptor below 3 would be overwritten by the child's own standard streams.
    if (ends.write_end.get() <= STDERR_FILENO) {
        const int moved = fcntl(ends.write_end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) throw ProcessStartError(errno_code());
        ends.write_end = FileDescriptor(moved);
    }
    return ends;
}

// The plan points into `arguments`, which must outlive the start.
std::shared_ptr<ChildPlan> plan_child(const std::vector<std::string>& arguments,
                                      const ProcessOptions& options, int output) {
    auto plan = std::make_shared<ChildPlan>();
    for (const std::string& argument : arguments) plan->argv.push_back(const_cast<char*>(argument.c_str()));
    plan->argv.push_back(nullptr);
    plan->programs = program_candidates(arguments.front(), options.lookup);
    plan->output = output;
    plan->merged = options.output == ProcessOutput::merged;
    plan->ends_with_program = options.ends_with_program;
    return plan;
}

// The watcher thread's work: it starts the child itself, since Linux sends the parent-death
// signal when the thread that started the child ends, and this thread ends only after the child
// has been reaped. The start's outcome travels as a code, not as an exception: an exception
// object shared between two threads is freed by whichever lets go last, through reference counts
// inside the C++ runtime.
void start_and_watch(const std::shared_ptr<Process::ExitWatch>& exit, const std::shared_ptr<ChildPlan>& plan,
                     std::promise<std::error_code>& started) {
    pid_t pid = 0;
    try {
        pid = start_child(*plan);
    } catch (const ProcessStartError& error) {
        started.set_value(error.code());
        return;
    }
    exit->pid = pid;
    started.set_value({});

    // Wait without reaping, so that the pid keeps naming this child until the locked step
    // below; terminate() and kill() signal only under that lock, and only while no status
    // is known.
    siginfo_t info{};
    int result = 0;
    do {
        result = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (result != 0 && errno == EINTR);
    {
        std::lock_guard lock(exit->mutex);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        // ECHILD: something reaped the child behind the program's back (SIGCHLD set to be
        // ignored); its status is lost, and 255 stands for a failure of unknown kind.
        exit->status = result == 0 ? status_from_siginfo(info) : 255;
    }
    exit->exited.notify_all();
}

}  // namespace

bool ProcessStartError::program_not_found() const noexcept {
    return code() == std::errc::no_such_file_or_directory;
}

std::string path_argument(const std::filesystem::path& path) { return path.native(); }

std::shared_ptr<Process> Process::start(const std::vector<std::string>& arguments, ProcessOptions options) {
    if (arguments.empty()) throw std::invalid_argument("A process needs a program to run.");
    OutputPipeEnds pipe_ends = open_output_pipe(options.output);
    std::shared_ptr<ChildPlan> plan = plan_child(arguments, options, pipe_ends.write_end.get());

    auto exit = std::make_shared<ExitWatch>();
    auto started = std::make_shared<std::promise<std::error_code> >();
    std::future<std::error_code> start_error = started->get_future();
    std::thread([exit, plan, started] { start_and_watch(exit, plan, *started); }).detach();
    // The arguments and the descriptor stay valid until the child has been started.
    if (const std::error_code error = start_error.get()) throw ProcessStartError(error);
    pipe_ends.write_end.reset();

    auto pipe = std::make_unique<OutputPipe>();
    pipe->at_end = pipe_ends.read_end.get() < 0;
    pipe->read_end = std::move(pipe_ends.read_end);
    return std::shared_ptr<Process>(new Process(std::move(exit), std::move(pipe)));
}

std::int64_t Process::pid() const noexcept { return exit_->pid; }

void Process::read_more(OutputPipe& pipe) {
    char chunk[PROCESS_READ_CHUNK];
    ssize_t count = 0;
    do {
        count = ::read(pipe.read_end.get(), chunk, sizeof chunk);
    } while (count < 0 && errno == EINTR);
    if (count < 0) throw std::system_error(errno_code());
    if (count == 0) {
        pipe.at_end = true;
    } else {
        pipe.buffer.append(chunk, static_cast<std::size_t>(count));
    }
}

bool Process::read_output_until(std::string& text, std::chrono::steady_clock::time_point deadline) {
    OutputPipe& pipe = *output_;
    text += std::exchange(pipe.buffer, std::string());
    bool exited = false;
    while (!pipe.at_end) {
        // Once the child has exited, whatever it wrote is already in the pipe: read what is there
        // and stop, rather than wait for an end that a grandchild may hold back.
        exited = exited || poll().has_value();
        pollfd readable{pipe.read_end.get(), POLLIN, 0};
        const int wait = exited ? 0 : milliseconds_until(deadline, EXIT_CHECK_INTERVAL);
        const int ready = ::poll(&readable, 1, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno_code());
        }
        if (ready == 0) {
            if (exited) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            continue;
        }
        char chunk[PROCESS_READ_CHUNK];
        const ssize_t count = ::read(pipe.read_end.get(), chunk, sizeof chunk);
        if (count > 0) {
            text.append(chunk, static_cast<std::size_t>(count));
        } else if (count == 0) {
            pipe.at_end = true;
        } else if (errno != EINTR) {
            throw std::system_error(errno_code());
        }
        if (!pipe.at_end && std::chrono::steady_clock::now() >= deadline) return exited;
    }
    return true;
}

void Process::terminate() {
    std::lock_guard lock(exit_->mutex);
    if (!exit_->status) ::kill(exit_->pid, SIGTERM);
}

void Process::kill() {
    std::lock_guard lock(exit_->mutex);
    if (!exit_->status) ::kill(exit_->pid, SIGKILL);
}

}  // namespace trelvane

#endif
