#pragma once

// The bridge to Tcl/Tk. One Interp is one Tcl interpreter with Tk loaded, whose main window "."
// is the application's root window. Everything here belongs to the thread that created the
// interpreter (the main thread), except Poster::post, which any thread may call.
//
// Tcl is always called with argument vectors: every word reaches the command exactly as given,
// so texts with spaces, braces, quotes, "$", "[" or backslashes need no quoting and cannot change
// what the command does. C++ callables become Tcl commands; an exception thrown by one becomes a
// Tcl error and never unwinds through Tcl.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

struct Tcl_Interp;

namespace trelvane::tk {

class Poster;

// A failure reported by Tcl; the message is Tcl's own text.
class TclError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Args = std::vector<std::string>;

// What a command returns to Tcl: a result text, or a request to skip the event's remaining
// bindings (Tcl's break), which is how a binding stops an event from reaching other tags.
class Reply {
public:
    Reply() = default;
    Reply(std::string text) : text_(std::move(text)) {}
    Reply(const char* text) : text_(text) {}
    static Reply stop_event() {
        Reply reply;
        reply.break_ = true;
        return reply;
    }
    const std::string& text() const { return text_; }
    bool breaks() const { return break_; }

private:
    std::string text_;
    bool break_ = false;
};

// Called with the words after the command name.
using Command = std::function<Reply(const Args& args)>;

// Whether a binding replaces what is bound to the event or is added after it.
enum class BindMode { replace, add };

using TimerId = std::uint64_t;

// One word of a Tcl command. Numbers are written in their decimal form.
class Word {
public:
    Word(std::string_view text) : text_(text) {}
    Word(const std::string& text) : text_(text) {}
    Word(const char* text) : text_(text) {}
    template <typename Number, typename = std::enable_if_t<std::is_arithmetic_v<Number>>>
    Word(Number number) : text_(to_text(number)) {}
    const std::string& text() const { return text_; }

private:
    static std::string float_text(double number);
    template <typename Number>
    static std::string to_text(Number number) {
        if constexpr (std::is_same_v<Number, bool>) {
            return number ? "1" : "0";
        } else if constexpr (std::is_floating_point_v<Number>) {
            return float_text(static_cast<double>(number));
        } else {
            return std::to_string(number);
        }
    }
    std::string text_;
};

// A Tcl list holding the given elements, quoted as Tcl requires.
std::string list_text(const std::vector<std::string>& elements);
std::string list_text(std::initializer_list<Word> elements);

// The elements of a Tcl list; throws TclError when the text is not a list.
std::vector<std::string> split_list(std::string_view list);

class Interp {
public:
    // Creates the interpreter and loads Tk, which creates the root window. The application name
    // also gives the window its class ("trelvane" gives "Trelvane"). Throws TclError when Tk
    // cannot start, for example when there is no display.
    static std::unique_ptr<Interp> create(std::string_view application_name = "tk");

    ~Interp();
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    // Runs one command with the given words and returns its result; throws TclError.
    template <typename... Words>
    std::string call(const Words&... words) {
        return call_words({Word(words).text()...});
    }
    std::string call_words(const std::vector<std::string>& words);

    // Like call, but the result is read as a number (tk/numbers.h); a failure names the command.
    template <typename... Words>
    int call_int(const Words&... words) {
        return read_int_result({Word(words).text()...});
    }
    template <typename... Words>
    double call_double(const Words&... words) {
        return read_double_result({Word(words).text()...});
    }

    // Like call, but the result is read as a Tcl list.
    template <typename... Words>
    std::vector<std::string> call_list(const Words&... words) {
        return split_list(call(words...));
    }

    // Evaluates a script written in the program's own source. Never pass outside data here:
    // use call, whose words are not parsed.
    std::string eval(std::string_view script);

    // Registers a command under a fresh unique name that starts with `label` and returns the name,
    // ready to be used as a widget's -command or as the first word of a binding script.
    std::string create_command(std::string_view label, Command command);

    // A command that ignores its arguments.
    std::string create_action(std::string_view label, std::function<void()> action);

    // Registers a command under exactly this name, replacing any command of that name.
    void define_command(const std::string& name, Command command);

    void delete_command(const std::string& name);

    // A name for a new global variable or widget that no other caller gets.
    std::string unique_name(std::string_view prefix);

    // Global variables.
    void set_var(const std::string& name, std::string_view value);
    std::string get_var(const std::string& name);
    bool var_exists(const std::string& name);
    void unset_var(const std::string& name);

    // Binds `event` of a widget or bind tag to `command`, called with Tk's percent fields (for
    // example "%X", "%Y", "%D"), each substituted by Tk as one word.
    void bind(std::string_view tag, std::string_view event, const std::string& command,
              const std::vector<std::string>& percent_fields = {}, BindMode mode = BindMode::replace);

    // Runs `action` once after `delay_ms` milliseconds of event-loop time.
    TimerId after(int delay_ms, std::function<void()> action);
    // Runs `action` once when the event loop is next idle.
    TimerId after_idle(std::function<void()> action);
    // Withdraws a timer that has not run yet; an id that has run or is unknown is ignored.
    void cancel(TimerId id);

    // Runs `action` whenever the descriptor has something to read, until stop_watching; one action
    // per descriptor. POSIX systems only (Tcl has no file handlers on Windows).
    void watch_readable(int descriptor, std::function<void()> action);
    void stop_watching(int descriptor);

    // The one way in from other threads; it outlives the interpreter and refuses posts after it.
    std::shared_ptr<Poster> poster() const { return poster_; }

    // Handles every pending event and idle callback without waiting.
    void process_pending_events();

    // Runs the event loop until the root window has been destroyed.
    void main_loop();

    bool has_root_window() const;
    // Destroys the root window and with it every widget; nothing happens when it is gone already.
    void destroy_root_window();

    Tcl_Interp* raw() const { return interp_; }

    // Reports a failure that has no caller to return to (a timer, an idle callback, a post) as a
    // Tcl background error, which the interpreter's bgerror handler shows.
    void report_background_error(std::string_view message);
    // Runs `action` from the event loop; a failure it throws is reported as a background error,
    // one of an unknown kind as "unknown failure in <source>".
    void run_reporting_failure(const std::function<void()>& action, std::string_view source);

private:
    // call_words, its result read as a number; a failure names the words.
    int read_int_result(const std::vector<std::string>& words);
    double read_double_result(const std::vector<std::string>& words);

    explicit Interp(Tcl_Interp* interp);
    struct Timer;
    friend class Poster;
    static void run_timer(void* client_data);
    struct FileWatch;
    static void run_file_watch(void* client_data, int mask);

    Tcl_Interp* interp_;
    std::shared_ptr<Poster> poster_;
    std::unordered_map<TimerId, std::unique_ptr<Timer>> timers_;
    std::unordered_map<int, std::unique_ptr<FileWatch>> file_watches_;
    std::uint64_t next_id_ = 1;
};

}  // namespace trelvane::tk
