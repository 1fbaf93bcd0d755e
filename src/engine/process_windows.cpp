#include "engine/process.h"

#if defined(_WIN32)

#include <windows.h>

#include <thread>
#include <vector>

#include "engine/child_start_options.h"
#include "engine/process_parts.h"
#include "engine/windows/kill_on_close_job.h"
#include "model/platform.h"

namespace trelvane {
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

std::wstring command_line_of(const std::vector<std::string>& arguments) {
    std::wstring command_line;
    for (const std::string& argument : arguments) {
        if (!command_line.empty()) command_line += L' ';
        append_quoted(command_line, widen(argument));
    }
    return command_line;
}

Handle open_null_device() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, 0, nullptr));
    if (device.get() == nullptr) throw last_start_error();
    return device;
}

// The child's standard streams: input from the null device, output and errors into the pipe or
// the null device as the options say.
struct ChildStreams {
    Handle null_device;
    Handle read_end;   // the program's end of the pipe, when there is one
    Handle write_end;  // the child's end
    HANDLE output = nullptr;
    HANDLE error = nullptr;
};

ChildStreams open_child_streams(ProcessOutput wanted) {
    ChildStreams streams;
    streams.null_device = open_null_device();
    if (wanted != ProcessOutput::discarded) {
        HANDLE read_handle = nullptr;
        HANDLE write_handle = nullptr;
        if (!CreatePipe(&read_handle, &write_handle, nullptr, 0)) throw last_start_error();
        streams.read_end = Handle(read_handle);
        streams.write_end = Handle(write_handle);
        if (!SetHandleInformation(streams.write_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            throw last_start_error();
        }
    }
    streams.output = streams.write_end.get() != nullptr ? streams.write_end.get() : streams.null_device.get();
    streams.error = wanted == ProcessOutput::merged ? streams.output : streams.null_device.get();
    return streams;
}

// The attribute list that lets only the child's own streams reach it, even when another thread
// starts a child meanwhile with handles of its own marked inheritable.
class InheritedHandles {
public:
    explicit InheritedHandles(const ChildStreams& streams)
        : handles_{streams.null_device.get(), streams.output} {
        const DWORD count = streams.output == streams.null_device.get() ? 1 : 2;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) throw last_start_error();
        initialized_ = true;
        if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                       count * sizeof(HANDLE), nullptr, nullptr)) {
            throw last_start_error();
        }
    }
    ~InheritedHandles() {
        if (initialized_) DeleteProcThreadAttributeList(list());
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    HANDLE handles_[2];
    std::vector<unsigned char> storage_;
    bool initialized_ = false;
};

STARTUPINFOEXW startup_info(const ChildStreams& streams, InheritedHandles& inherited) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    if (const std::optional<ChildStartupInfo> hidden = get_subprocess_startupinfo(Platform::windows)) {
        startup.StartupInfo.dwFlags = hidden->flags;
        startup.StartupInfo.wShowWindow = hidden->show_window;
    }
    startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams.null_device.get();
    startup.StartupInfo.hStdOutput = streams.output;
    startup.StartupInfo.hStdError = streams.error;
    startup.lpAttributeList = inherited.list();
    return startup;
}

struct CreatedChild {
    Handle process;
    DWORD pid = 0;
};

// Creates the child, in the program's kill-on-close job when it is to end with the program.
CreatedChild create_child(const std::vector<std::string>& arguments, const ProcessOptions& options,
                          STARTUPINFOEXW& startup) {
    const std::wstring program = widen(arguments.front());
    std::wstring command_line = command_line_of(arguments);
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
    return {Handle(created.hProcess), created.dwProcessId};
}

// A thread that waits for the child's end and records its status; the child is ended when the
// thread cannot be started.
std::shared_ptr<Process::ExitWatch> watch_exit(CreatedChild child) {
    auto exit = std::make_shared<Process::ExitWatch>();
    exit->process = std::move(child.process);
    exit->pid = child.pid;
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
    return exit;
}

}  // namespace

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
    ChildStreams streams = open_child_streams(options.output);
    InheritedHandles inherited(streams);
    STARTUPINFOEXW startup = startup_info(streams, inherited);
    std::shared_ptr<ExitWatch> exit = watch_exit(create_child(arguments, options, startup));

    auto pipe = std::make_unique<OutputPipe>();
    pipe->read_end = std::move(streams.read_end);
    pipe->at_end = pipe->read_end.get() == nullptr;
    return std::shared_ptr<Process>(new Process(std::move(exit), std::move(pipe)));
}

std::int64_t Process::pid() const noexcept { return exit_->pid; }

void Process::read_more(OutputPipe& pipe) {
    char chunk[PROCESS_READ_CHUNK];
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
            char chunk[PROCESS_READ_CHUNK];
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

}  // namespace trelvane

#endif
