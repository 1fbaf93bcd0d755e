#include "engine/process.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/child_start_options.h"
#include "model/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset() {
        if (handle_ != nullptr) CloseHandle(std::exchange(handle_, nullptr));
    }

private:
    HANDLE handle_ = nullptr;
};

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
    if (!CreateProcessW(options.lookup == ProgramLookup::given_path ? program.c_str() : nullptr,
                        command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &created)) {
        throw last_start_error();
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

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    // No retry on EINTR: the descriptor is released either way.
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

std::error_code errno_code(int error = errno) { return std::error_code(error, std::generic_category()); }

void check_spawn_call(int error) {
    if (error != 0) throw ProcessStartError(errno_code(error));
}

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { check_spawn_call(posix_spawn_file_actions_init(&actions)); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { check_spawn_call(posix_spawnattr_init(&attributes)); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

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

    FileActions files;
    check_spawn_call(
        posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    if (options.output == ProcessOutput::discarded) {
        check_spawn_call(
            posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
    } else {
        check_spawn_call(posix_spawn_file_actions_adddup2(&files.actions, write_end.get(), STDOUT_FILENO));
    }
    if (options.output == ProcessOutput::merged) {
        check_spawn_call(posix_spawn_file_actions_adddup2(&files.actions, write_end.get(), STDERR_FILENO));
    } else {
        check_spawn_call(
            posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0));
    }

    // A child starts with no signal blocked or ignored, whatever the starting thread (or a library
    // such as Tcl) did to its own: an ignored SIGPIPE or a blocked SIGTERM would otherwise pass
    // through exec into FFmpeg.
    SpawnAttributes attributes;
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    check_spawn_call(posix_spawnattr_setsigmask(&attributes.attributes, &no_signals));
    check_spawn_call(posix_spawnattr_setsigdefault(&attributes.attributes, &all_signals));
    check_spawn_call(
        posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // glibc's posix_spawn reports a failed exec (missing program, no permission) through its result.
    pid_t pid = 0;
    const auto spawn = options.lookup == ProgramLookup::search_path ? posix_spawnp : posix_spawn;
    check_spawn_call(spawn(&pid, argv[0], &files.actions, &attributes.attributes, argv.data(), environ));
    write_end.reset();

    auto exit = std::make_shared<ExitWatch>();
    exit->pid = pid;
    auto pipe = std::make_unique<OutputPipe>();
    pipe->at_end = read_end.get() < 0;
    pipe->read_end = std::move(read_end);

    try {
        std::thread([exit] {
            // Wait without reaping, so that the pid keeps naming this child until the locked step
            // below; terminate() and kill() signal only under that lock, and only while no status
            // is known.
            siginfo_t info{};
            int result = 0;
            do {
                result = waitid(P_PID, static_cast<id_t>(exit->pid), &info, WEXITED | WNOWAIT);
            } while (result != 0 && errno == EINTR);
            {
                std::lock_guard lock(exit->mutex);
                while (waitpid(exit->pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                // ECHILD: something reaped the child behind the program's back (SIGCHLD set to be
                // ignored); its status is lost, and 255 stands for a failure of unknown kind.
                exit->status = result == 0 ? status_from_siginfo(info) : 255;
            }
            exit->exited.notify_all();
        }).detach();
    } catch (...) {
        ::kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw;
    }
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
