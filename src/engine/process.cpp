#include "engine/process.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/child_start_options.h"
#include "model/platform.h"
#include "os/owned_handle.h"

#if defined(_WIN32)
#include <windows.h>

#include "engine/windows/kill_on_close_job.h"
#else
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

extern char** environ;
#endif

namespace trelvane {
namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;

// While a grandchild holds the pipe open after the child has exited, the end of the output never
// comes; reading therefore looks at the child's status at least this often.
constexpr std::chrono::milliseconds EXIT_CHECK_INTERVAL{25};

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

int milliseconds_until(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds at_most) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), at_most).count());
}

}  // namespace

ProcessStartError::ProcessStartError(std::error_code code) : std::system_error(code) {}

ProcessTimeout::ProcessTimeout() : std::runtime_error("The program did not finish in time.") {}

#if defined(_WIN32)

// ---------------------------------------------------------------------------------------------
// Windows

namespace {

ProcessStartError last_start_error() {
    return ProcessStartError(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) throw last_start_error();
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// Quoted so that the C runtime's parser of the child gives back exactly this argument: backslashes
// are literal except before a double quote, where they and the quote are escaped.
void append_quoted(std::wstring& command_line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        command_line += argument;
        return;
    }
    command_line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        command_line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        command_line += c;
    }
    command_line.append(backslashes * 2, L'\\');
    command_line += L'"';
}

Handle open_null_device() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, 0, nullptr));
    if (device.get() == nullptr) throw last_start_error();
    return device;
}

}  // namespace

struct Process::ExitWatch {
    Handle process;
    DWORD pid = 0;
    std::mutex mutex;
    std::condition_variable exited;
    std::optional<int> status;
};

struct Process::OutputPipe {
    Handle read_end;
    std::string buffer;
    bool at_end = false;
};

bool ProcessStartError::program_not_found() const noexcept {
    return code().category() == std::system_category() &&
           (code().value() == ERROR_FILE_NOT_FOUND || code().value() == ERROR_PATH_NOT_FOUND);
}

std::string path_argument(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::shared_ptr<Process> Process::start(const std::vector<std::string>& arguments, ProcessOptions options) {
    if (arguments.empty()) throw std::invalid_argument("A process needs a program to run.");

    std::wstring command_line;
    for (const std::string& argument : arguments) {
        if (!command_line.empty()) command_line += L' ';
        append_quoted(command_line, widen(argument));
    }
    const std::wstring program = widen(arguments.front());

    Handle null_device = open_null_device();
    Handle read_end;
    Handle write_end;
    if (options.output != ProcessOutput::discarded) {
        HANDLE read_handle = nullptr;
        HANDLE write_handle = nullptr;
        if (!CreatePipe(&read_handle, &write_handle, nullptr, 0)) throw last_start_error();
        read_end = Handle(read_handle);
        write_end = Handle(write_handle);
        if (!SetHandleInformation(write_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            throw last_start_error();
        }
    }
    const HANDLE output = write_end.get() != nullptr ? write_end.get() : null_device.get();
    const HANDLE error = options.output == ProcessOutput::merged ? output : null_device.get();

    // Only these handles may reach the child, even when another thread starts a child meanwhile
    // with handles of its own marked inheritable.
    HANDLE inherited[2] = {null_device.get(), output};
    const DWORD inherited_count = output == null_device.get() ? 1 : 2;
    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<unsigned char> attribute_storage(attribute_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) throw last_start_error();
    struct AttributeListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListGuard() { DeleteProcThreadAttributeList(list); }
    } attribute_guard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inherited_count * sizeof(HANDLE), nullptr, nullptr)) {
        throw last_start_error();
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    if (const std::optional<ChildStartupInfo> hidden = get_subprocess_startupinfo(Platform::windows)) {
        startup.StartupInfo.dwFlags = hidden->flags;
        startup.StartupInfo.wShowWindow = hidden->show_window;
    }
    startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device.get();
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    startup.lpAttributeList = attributes;

    PROCESS_INFORMATION created{};
    DWORD flags = get_subprocess_creationflags(Platform::windows) | EXTENDED_STARTUPINFO_PRESENT;
    if (options.new_process_group) flags |= CREATE_NEW_PROCESS_GROUP;
    // Suspended until it is in the job, so that whatever it starts is in the job too.
    if (options.ends_with_program) flags |= CREATE_SUSPENDED;
    if (!CreateProcessW(options.lookup == ProgramLookup::given_path ? program.c_str() : nullptr,
                        command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &created)) {
        throw last_start_error();
    }
    if (options.ends_with_program) {
        // Without the job the child still runs; it only would not end with a killed program.
        add_to_kill_on_close_job(created.hProcess);
        ResumeThread(created.hThread);
    }
    CloseHandle(created.hThread);

    auto exit = std::make_shared<ExitWatch>();
    exit->process = Handle(created.hProcess);
    exit->pid = created.dwProcessId;
    auto pipe = std::make_unique<OutputPipe>();
    pipe->read_end = std::move(read_end);
    pipe->at_end = pipe->read_end.get() == nullptr;

    try {
        std::thread([exit] {
            WaitForSingleObject(exit->process.get(), INFINITE);
            DWORD code = 0;
            GetExitCodeProcess(exit->process.get(), &code);
            {
                std::lock_guard lock(exit->mutex);
                exit->status = static_cast<int>(code);
            }
            exit->exited.notify_all();
        }).detach();
    } catch (...) {
        TerminateProcess(exit->process.get(), 1);
        throw;
    }
    return std::shared_ptr<Process>(new Process(std::move(exit), std::move(pipe)));
}

std::int64_t Process::pid() const noexcept { return exit_->pid; }

void Process::read_more(OutputPipe& pipe) {
    char chunk[READ_CHUNK];
    DWORD count = 0;
    if (!ReadFile(pipe.read_end.get(), chunk, sizeof chunk, &count, nullptr) || count == 0) {
        pipe.at_end = true;
    } else {
        pipe.buffer.append(chunk, count);
    }
}

bool Process::read_output_until(std::string& text, std::chrono::steady_clock::time_point deadline) {
    OutputPipe& pipe = *output_;
    text += std::exchange(pipe.buffer, std::string());
    bool exited = false;
    while (!pipe.at_end) {
        // Known before looking at the pipe, so that whatever the child wrote before it exited is
        // still read; then the end is not waited for, as a grandchild may hold it back.
        exited = exited || poll().has_value();
        DWORD available = 0;
        if (!PeekNamedPipe(pipe.read_end.get(), nullptr, 0, nullptr, &available, nullptr)) {
            pipe.at_end = true;
            break;
        }
        if (available > 0) {
            char chunk[READ_CHUNK];
            DWORD count = 0;
            if (!ReadFile(pipe.read_end.get(), chunk, std::min<DWORD>(available, sizeof chunk), &count,
                          nullptr)) {
                pipe.at_end = true;
                break;
            }
            text.append(chunk, count);
            if (std::chrono::steady_clock::now() >= deadline) return exited;
            continue;
        }
        if (exited) return true;
        const int wait = milliseconds_until(deadline, EXIT_CHECK_INTERVAL);
        if (wait == 0) return false;
        Sleep(static_cast<DWORD>(wait));
    }
    return true;
}

void Process::terminate() { kill(); }

void Process::kill() {
    std::lock_guard lock(exit_->mutex);
    if (!exit_->status) TerminateProcess(exit_->process.get(), 1);
}

#else

// ---------------------------------------------------------------------------------------------
// POSIX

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

}  // namespace

struct Process::ExitWatch {
    pid_t pid = 0;
    std::mutex mutex;
    std::condition_variable exited;
    std::optional<int> status;  // set in the same locked step that reaps the child
};

struct Process::OutputPipe {
    FileDescriptor read_end;
    std::string buffer;
    bool at_end = false;
};

bool ProcessStartError::program_not_found() const noexcept {
    return code() == std::errc::no_such_file_or_directory;
}

std::string path_argument(const std::filesystem::path& path) { return path.native(); }

std::shared_ptr<Process> Process::start(const std::vector<std::string>& arguments, ProcessOptions options) {
    if (arguments.empty()) throw std::invalid_argument("A process needs a program to run.");

    FileDescriptor read_end;
    FileDescriptor write_end;
    if (options.output != ProcessOutput::discarded) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw ProcessStartError(errno_code());
        read_end = FileDescriptor(ends[0]);
        write_end = FileDescriptor(ends[1]);
    }

    // A descriptor below 3 would be overwritten by the child's own standard streams.
    if (write_end.get() >= 0 && write_end.get() <= STDERR_FILENO) {
        const int moved = fcntl(write_end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) throw ProcessStartError(errno_code());
        write_end = FileDescriptor(moved);
    }

    auto plan = std::make_shared<ChildPlan>();
    for (const std::string& argument : arguments) plan->argv.push_back(const_cast<char*>(argument.c_str()));
    plan->argv.push_back(nullptr);
    plan->programs = program_candidates(arguments.front(), options.lookup);
    plan->output = write_end.get();
    plan->merged = options.output == ProcessOutput::merged;
    plan->ends_with_program = options.ends_with_program;

    auto exit = std::make_shared<ExitWatch>();
    // The error travels as a code, not as an exception: an exception object shared between two
    // threads is freed by whichever lets go last, through reference counts inside the C++ runtime.
    auto started = std::make_shared<std::promise<std::error_code> >();
    std::future<std::error_code> start_error = started->get_future();

    // The watcher thread starts the child itself: Linux sends the parent-death signal when the
    // thread that started it ends, and this thread ends only after the child has been reaped.
    std::thread([exit, plan, started] {
        pid_t pid = 0;
        try {
            pid = start_child(*plan);
        } catch (const ProcessStartError& error) {
            started->set_value(error.code());
            return;
        }
        exit->pid = pid;
        started->set_value({});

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
    }).detach();
    // The arguments and the descriptor stay valid until the child has been started.
    if (const std::error_code error = start_error.get()) throw ProcessStartError(error);
    write_end.reset();

    auto pipe = std::make_unique<OutputPipe>();
    pipe->at_end = read_end.get() < 0;
    pipe->read_end = std::move(read_end);
    return std::shared_ptr<Process>(new Process(std::move(exit), std::move(pipe)));
}

std::int64_t Process::pid() const noexcept { return exit_->pid; }

void Process::read_more(OutputPipe& pipe) {
    char chunk[READ_CHUNK];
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
        char chunk[READ_CHUNK];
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

#endif

// ---------------------------------------------------------------------------------------------
// Both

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
        process->kill();
        process->wait();
        throw;
    }
    if (!status) {
        process->kill();
        process->wait();
        throw ProcessTimeout();
    }
    run.exit_status = *status;
    return run;
}

}  // namespace trelvane
