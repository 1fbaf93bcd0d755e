#pragma once

// Child processes: the program's one way to run another program. A child gets its arguments as a
// vector of separate strings (never through a shell), reads its input from the null device, and
// either writes its output into one pipe that its owner reads or has it discarded. Every child is
// started with the options of child_start_options.h. No descriptor or handle of the program leaks
// into a child, even when several threads start children at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace trelvane {

// The child could not be started. what() is the operating system's own text for the error, such as
// "No such file or directory" or "Permission denied"; code() is the error itself.
class ProcessStartError : public std::system_error {
public:
    explicit ProcessStartError(std::error_code code);

    // The program file does not exist (for a script: it or its interpreter).
    bool program_not_found() const noexcept;
};

// run_captured's time limit passed. The child has been killed and reaped.
class ProcessTimeout : public std::runtime_error {
public:
    ProcessTimeout();
};

enum class ProcessOutput {
    merged,           // standard output and standard error into one pipe
    standard_output,  // standard output into the pipe, standard error discarded
    discarded,        // nothing kept; for programs started and left to themselves
};

enum class ProgramLookup {
    given_path,   // arguments[0] is the program's path
    search_path,  // a name without a directory is looked for in PATH ("xdg-open", "taskkill")
};

struct ProcessOptions {
    ProcessOutput output = ProcessOutput::merged;
    ProgramLookup lookup = ProgramLookup::given_path;
    // Windows only (adds CREATE_NEW_PROCESS_GROUP): the child leads a process group of its own, so a
    // console Ctrl+C meant for the program does not reach it; FFmpeg is started so. Elsewhere it
    // changes nothing: the child stays in the program's process group.
    bool new_process_group = false;
    // The child is ended when the program ends, however it ends (also when it is killed or
    // crashes): on Linux by a parent-death signal, on Windows by a job object that closes with the
    // program. A program opened for the user (the file manager) is started with false.
    bool ends_with_program = true;
};

struct CapturedRun {
    int exit_status = 0;
    std::string output;  // as the child wrote it, line ends included
};

// A path as one argument: its bytes unchanged on POSIX, UTF-8 on Windows.
std::string path_argument(const std::filesystem::path& path);

// One started child. Exit statuses are Python-like: the exit code, or minus the signal number when
// a signal ended the child (-9 after kill()). On Windows, the exit code.
//
// The status is collected exactly once, by a watcher thread that every child has, and every caller
// of poll(), wait() and wait_for() sees that same value. Because the watcher reaps the child while
// holding the lock that terminate() and kill() take, a signal never reaches a recycled pid.
//
// Dropping the last owner of a running child leaves it running and closes the pipe; the watcher still reaps
// the child when it exits, so no zombie remains. Owners who want the child gone kill() and wait() first.
class Process {
public:
    // arguments[0] is the program. Throws ProcessStartError when the child cannot be started.
    // Any thread.
    static std::shared_ptr<Process> start(const std::vector<std::string>& arguments,
                                          ProcessOptions options = {});

    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Any thread.
    std::int64_t pid() const noexcept;

    // The next line of the output without its line end ("\n" or "\r\n"); a last line without an
    // end is returned too. Absent at the end of the output, and at once when the output is
    // discarded. Blocks. One reading thread at a time.
    std::optional<std::string> read_line();

    // The exit status, or absent while the child runs. Does not block. Any thread.
    std::optional<int> poll();
    // Blocks until the child has exited. Any thread.
    int wait();
    // Blocks for at most `timeout`. Any thread.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);

    // Ask the child to stop (SIGTERM), or stop it (SIGKILL). On Windows both end it with exit code
    // 1. Nothing happens once it has exited. Any thread.
    void terminate();
    void kill();

    // What stands behind a process: defined by each system's process code.
    struct ExitWatch;
    struct OutputPipe;

private:
    Process(std::shared_ptr<ExitWatch> exit, std::unique_ptr<OutputPipe> output);

    // Blocks for the next piece of output and appends it to the pipe's buffer, or notes its end.
    static void read_more(OutputPipe& pipe);

    // Appends the output to `text` until it ends or the child has exited (what it wrote before is
    // still read), or until `deadline`. False when the deadline ended it.
    bool read_output_until(std::string& text, std::chrono::steady_clock::time_point deadline);

    std::shared_ptr<ExitWatch> exit_;
    std::unique_ptr<OutputPipe> output_;

    friend CapturedRun run_captured(const std::vector<std::string>&, std::chrono::milliseconds,
                                    ProcessOutput);
};

// Runs a program to its end, keeping its output. At `time_limit` the child is killed and reaped and
// ProcessTimeout is thrown; a grandchild that still holds the pipe does not delay that, nor the
// return after the child exits. Throws ProcessStartError like Process::start. Any thread.
CapturedRun run_captured(const std::vector<std::string>& arguments, std::chrono::milliseconds time_limit,
                         ProcessOutput output = ProcessOutput::merged);

}  // namespace trelvane
