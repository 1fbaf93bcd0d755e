/*
 * Wraps one Tcl interpreter with Tk so that C++ strings and callables can pass in and out of it.
 * Words going in are turned into Tcl objects and run as a ready-made argument vector; results are
 * copied out as strings, and a Tcl failure is thrown as TclError. In the other direction Tcl holds
 * raw pointers to heap records for commands, timers and file watches, and static callbacks turn
 * these back into C++ calls. Tcl frees the command records, while the maps in Interp own the
 * others, so those must be withdrawn from Tcl before or together with their map entry.
 */
#include "tk/interp.h"

#include <charconv>
#include <mutex>
#include <system_error>

#include <tcl.h>
#include <tk.h>

#include "tk/byte_preserving_utf8.h"
#include "tk/numbers.h"
#include "tk/poster.h"

namespace trelvane::tk {
namespace {

// Tcl keeps strings in its own form of UTF-8 (NUL as C0 80, characters beyond the BMP as two
// surrogates), so every text crossing the bridge is converted; in the encoding Tcl also names files
// in, so that a file name leaves Tcl with the bytes it had on the disk.
Tcl_Encoding utf8_encoding() { return byte_preserving_utf8(); }

// The object comes back with a reference count of zero. The caller must pass it to a Tcl call that
// takes it over, such as Tcl_SetObjResult, or hold a reference and release it itself.
Tcl_Obj* new_object(std::string_view text) {
    Tcl_DString converted;
    Tcl_ExternalToUtfDString(utf8_encoding(), text.data(), static_cast<int>(text.size()), &converted);
    Tcl_Obj* object = Tcl_NewStringObj(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted));
    Tcl_DStringFree(&converted);
    return object;
}

// The length travels with the text, so a NUL inside it does not cut it short. The returned string
// is a copy and stays valid after the object is gone.
std::string text_of(Tcl_Obj* object) {
    int length = 0;
    const char* internal = Tcl_GetStringFromObj(object, &length);
    Tcl_DString converted;
    Tcl_UtfToExternalDString(utf8_encoding(), internal, length, &converted);
    std::string text(Tcl_DStringValue(&converted), static_cast<std::size_t>(Tcl_DStringLength(&converted)));
    Tcl_DStringFree(&converted);
    return text;
}

// Read this before anything else runs in the interpreter, since the next command replaces the
// result.
std::string result_of(Tcl_Interp* interp) { return text_of(Tcl_GetObjResult(interp)); }

// A command's words as one line, to name the command in an error.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    // Nothing is quoted, so "My app" as one word looks like two; the line is for reading and must
    // not be evaluated.
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Holds a reference to each object for as long as the holder lives.
class ObjectArray {
public:
    explicit ObjectArray(const std::vector<std::string>& words) {
        objects_.reserve(words.size());
        for (const std::string& word : words) {
            Tcl_Obj* object = new_object(word);
            // Evaluation can take and drop references of its own; without this one an object could
            // be freed while the array still points to it.
            Tcl_IncrRefCount(object);
            objects_.push_back(object);
        }
    }
    ~ObjectArray() {
        for (Tcl_Obj* object : objects_) Tcl_DecrRefCount(object);
    }
    ObjectArray(const ObjectArray&) = delete;
    ObjectArray& operator=(const ObjectArray&) = delete;
    int size() const { return static_cast<int>(objects_.size()); }
    Tcl_Obj* const* data() const { return objects_.data(); }

private:
    std::vector<Tcl_Obj*> objects_;
};

// Lives on the heap from define_command until Tcl calls delete_command_record, so its address can
// serve as the command's client data.
struct CommandRecord {
    Command command;
};

int run_command(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* record = static_cast<CommandRecord*>(client_data);
    try {
        Args args;
        args.reserve(static_cast<std::size_t>(objc > 0 ? objc - 1 : 0));
        // objv[0] is the command's own name, so the arguments start at 1.
        for (int i = 1; i < objc; ++i) args.push_back(text_of(objv[i]));
        Reply reply = record->command(args);
        Tcl_SetObjResult(interp, new_object(reply.text()));
        // The result text is set in both cases; only the code tells Tk whether to go on to the
        // event's remaining bindings.
        return reply.breaks() ? TCL_BREAK : TCL_OK;
    } catch (const std::exception& error) {
        Tcl_SetObjResult(interp, new_object(error.what()));
    } catch (...) {
        Tcl_SetObjResult(interp, new_object("unknown failure in a command"));
    }
    return TCL_ERROR;
}

// Tcl calls this when the command is deleted or replaced, or when its interpreter goes, so nothing
// else may free the record.
void delete_command_record(ClientData client_data) { delete static_cast<CommandRecord*>(client_data); }

}  // namespace

std::string Word::float_text(double number) {
    char buffer[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // with a point whatever the locale: 0.1 becomes "0.1", not a long run of digits.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string list_text(const std::vector<std::string>& elements) {
    ObjectArray objects(elements);
    Tcl_Obj* list = Tcl_NewListObj(objects.size(), objects.data());
    Tcl_IncrRefCount(list);
    // Asking a list object for its string makes Tcl do the quoting: the elements "a b" and "c"
    // give "{a b} c".
    std::string text = text_of(list);
    Tcl_DecrRefCount(list);
    return text;
}

std::string list_text(std::initializer_list<Word> elements) {
    std::vector<std::string> texts;
    texts.reserve(elements.size());
    for (const Word& element : elements) texts.push_back(element.text());
    return list_text(texts);
}

std::vector<std::string> split_list(std::string_view list) {
    Tcl_Obj* object = new_object(list);
    Tcl_IncrRefCount(object);
    int count = 0;
    Tcl_Obj** elements = nullptr;
    // The element array belongs to the list object, so the object is released only after the texts
    // have been copied. With no interpreter passed, a failure leaves the interpreter's result
    // alone.
    if (Tcl_ListObjGetElements(nullptr, object, &count, &elements) != TCL_OK) {
        Tcl_DecrRefCount(object);
        throw TclError("not a Tcl list: " + std::string(list));
    }
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) result.push_back(text_of(elements[i]));
    Tcl_DecrRefCount(object);
    return result;
}

// Tcl hands back only a pointer, so the record carries its owner and its key in timers_. That same
// pointer is needed to cancel an idle callback.
struct Interp::Timer {
    Interp* owner;
    TimerId id;
    std::function<void()> action;
    Tcl_TimerToken token = nullptr;  // null for an idle callback
};

std::unique_ptr<Interp> Interp::create(std::string_view application_name) {
    static std::once_flag tcl_started;
    std::call_once(tcl_started, [] {
        Tcl_FindExecutable(nullptr);
        // Tcl takes its system encoding from the locale (ISO 8859-1 under LANG=C), and the file
        // dialogs would list a UTF-8 name in it as one that does not exist.
        use_byte_preserving_utf8_for_file_names();
    });

    Tcl_Interp* interp = Tcl_CreateInterp();
    // Tk names the application and its window class after argv0.
    Tcl_SetVar2Ex(interp, "argv0", nullptr, new_object(application_name), TCL_GLOBAL_ONLY);
#if defined(_WIN32)
    // On Windows Tcl and Tk look for their script libraries in the lib folder beside the folder
    // of their DLLs; here the DLLs sit beside the program, and the libraries in its lib folder.
    const bool libraries_named =
        Tcl_Eval(interp,
                 "set tcl_library [file join [file dirname [info nameofexecutable]] lib tcl8.6]\n"
                 "set tk_library [file join [file dirname [info nameofexecutable]] lib tk8.6]") == TCL_OK;
#else
    const bool libraries_named = true;
#endif
    // The steps stop at the first failure, so the interpreter's result still holds that step's
    // message. It is copied before the interpreter is deleted.
    if (!libraries_named || Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
        std::string message = result_of(interp);
        Tcl_DeleteInterp(interp);
        throw TclError(message);
    }
    return std::unique_ptr<Interp>(new Interp(interp));
}

Interp::Interp(Tcl_Interp* interp) : interp_(interp), poster_(new Poster(this, Tcl_GetCurrentThread())) {}

Interp::~Interp() {
    poster_->close();
    // Timers are kept by the thread, not the interpreter, so they would outlive it.
    for (auto& [id, timer] : timers_) {
        if (timer->token) {
            Tcl_DeleteTimerHandler(timer->token);
        } else {
            Tcl_CancelIdleCall(run_timer, timer.get());
        }
    }
    // Only now does Tcl hold no pointer to these records, so they can be freed.
    timers_.clear();
    while (!file_watches_.empty()) stop_watching(file_watches_.begin()->first);
    // The interpreter must still exist here: destroying the window runs a script and may run
    // bindings that call registered commands.
    destroy_root_window();
    Tcl_DeleteInterp(interp_);
}

std::string Interp::call_words(const std::vector<std::string>& words) {
    ObjectArray objects(words);
    // TCL_EVAL_GLOBAL runs the command at global level even when a Tcl procedure is active, so
    // variable names do not resolve to that procedure's locals.
    if (Tcl_EvalObjv(interp_, objects.size(), objects.data(), TCL_EVAL_GLOBAL) != TCL_OK) {
        throw TclError(result_of(interp_));
    }
    return result_of(interp_);
}

int Interp::read_int_result(const std::vector<std::string>& words) {
    return read_int(call_words(words), joined(words));
}

double Interp::read_double_result(const std::vector<std::string>& words) {
    return read_double(call_words(words), joined(words));
}

std::string Interp::eval(std::string_view script) {
    Tcl_Obj* object = new_object(script);
    Tcl_IncrRefCount(object);
    int code = Tcl_EvalObjEx(interp_, object, TCL_EVAL_GLOBAL);
    // Released before the code is checked, so the throwing path does not leak the script.
    Tcl_DecrRefCount(object);
    if (code != TCL_OK) throw TclError(result_of(interp_));
    return result_of(interp_);
}

std::string Interp::create_command(std::string_view label, Command command) {
    // With the label "ok" and the counter at 7 the name is "trelvane_ok_7". The command stays
    // registered until it is deleted by name or the interpreter goes.
    std::string name = unique_name(std::string("trelvane_") + std::string(label));
    define_command(name, std::move(command));
    return name;
}

std::string Interp::create_action(std::string_view label, std::function<void()> action) {
    return create_command(label, [action = std::move(action)](const Args&) {
        action();
        // An empty reply does not break, so an action used in a binding lets the event's other
        // bindings run.
        return Reply();
    });
}

void Interp::define_command(const std::string& name, Command command) {
    Tcl_CreateObjCommand(interp_, name.c_str(), run_command, new CommandRecord{std::move(command)},
                         delete_command_record);
}

void Interp::delete_command(const std::string& name) { Tcl_DeleteCommand(interp_, name.c_str()); }

std::string Interp::unique_name(std::string_view prefix) {
    // Timers draw from the same counter, so numbers can skip from one name to the next, but none
    // is given out twice.
    return std::string(prefix) + "_" + std::to_string(next_id_++);
}

void Interp::set_var(const std::string& name, std::string_view value) {
    // TCL_LEAVE_ERR_MSG puts the reason in the result, which the exception then carries.
    if (Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, new_object(value),
                      TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
        throw TclError(result_of(interp_));
    }
}

std::string Interp::get_var(const std::string& name) {
    Tcl_Obj* value = Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (value == nullptr) throw TclError(result_of(interp_));
    return text_of(value);
}

bool Interp::var_exists(const std::string& name) {
    // No error flag is passed, so a missing variable leaves the interpreter's result as it was.
    // The name of a whole array also gives false, as it has no single value.
    return Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY) != nullptr;
}

void Interp::unset_var(const std::string& name) {
    Tcl_UnsetVar2(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
}

void Interp::bind(std::string_view tag, std::string_view event, const std::string& command,
                  const std::vector<std::string>& percent_fields, BindMode mode) {
    std::vector<std::string> words{command};
    words.insert(words.end(), percent_fields.begin(), percent_fields.end());
    // Building the script as a list keeps the command name one word: "trelvane_move_3" with "%X"
    // and "%Y" gives "trelvane_move_3 %X %Y". A leading "+" makes Tk append it to the existing
    // binding.
    const std::string script = list_text(words);
    call("bind", tag, event, mode == BindMode::add ? "+" + script : script);
}

TimerId Interp::after(int delay_ms, std::function<void()> action) {
    TimerId id = next_id_++;
    auto timer = std::make_unique<Timer>(Timer{this, id, std::move(action)});
    // Moving the unique_ptr into the map does not move the Timer, so the address given to Tcl
    // stays good. A negative delay counts as 0.
    timer->token = Tcl_CreateTimerHandler(delay_ms < 0 ? 0 : delay_ms, run_timer, timer.get());
    timers_.emplace(id, std::move(timer));
    return id;
}

TimerId Interp::after_idle(std::function<void()> action) {
    TimerId id = next_id_++;
    auto timer = std::make_unique<Timer>(Timer{this, id, std::move(action)});
    // The token stays null, which tells cancel and the destructor to withdraw this one with
    // Tcl_CancelIdleCall.
    Tcl_DoWhenIdle(run_timer, timer.get());
    timers_.emplace(id, std::move(timer));
    return id;
}

void Interp::cancel(TimerId id) {
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    Timer* timer = found->second.get();
    if (timer->token) {
        Tcl_DeleteTimerHandler(timer->token);
    } else {
        // Tcl finds an idle call by its function and pointer together, so both must match those
        // given in after_idle.
        Tcl_CancelIdleCall(run_timer, timer);
    }
    timers_.erase(found);
}

void Interp::run_timer(void* client_data) {
    auto* timer = static_cast<Timer*>(client_data);
    Interp* owner = timer->owner;
    // The action is moved out and the entry erased before it runs. It may then cancel its own id,
    // which finds nothing, or start new timers; `timer` is dangling after the erase.
    std::function<void()> action = std::move(timer->action);
    owner->timers_.erase(timer->id);
    owner->run_reporting_failure(action, "a timer");
}

struct Interp::FileWatch {
    Interp* owner;
    std::function<void()> action;
};

void Interp::watch_readable([[maybe_unused]] int descriptor, [[maybe_unused]] std::function<void()> action) {
#if !defined(_WIN32)
    // emplace keeps an existing entry, so without this a second watch on the descriptor would be
    // freed on return while Tcl still held its address.
    stop_watching(descriptor);
    auto watch = std::make_unique<FileWatch>(FileWatch{this, std::move(action)});
    Tcl_CreateFileHandler(descriptor, TCL_READABLE, run_file_watch, watch.get());
    file_watches_.emplace(descriptor, std::move(watch));
#endif
}

void Interp::stop_watching([[maybe_unused]] int descriptor) {
#if !defined(_WIN32)
    // Tcl's handler is removed only if this object had set one, so an unknown descriptor is
    // ignored. The destructor's loop relies on the entry being erased here.
    if (file_watches_.erase(descriptor) > 0) Tcl_DeleteFileHandler(descriptor);
#endif
}

void Interp::run_file_watch(void* client_data, int) {
    // A copy: the action may stop its own watch.
    const auto* watch = static_cast<FileWatch*>(client_data);
    // Read before the action runs, as the record may be gone afterwards. The action is copied
    // rather than moved because the watch normally fires again.
    Interp* owner = watch->owner;
    const std::function<void()> action = watch->action;
    owner->run_reporting_failure(action, "a file handler");
}

// The callers are entered from Tcl's C code, which an exception must not cross, so both handlers
// end in a report.
void Interp::run_reporting_failure(const std::function<void()>& action, std::string_view source) {
    try {
        action();
    } catch (const std::exception& error) {
        report_background_error(error.what());
    } catch (...) {
        report_background_error("unknown failure in " + std::string(source));
    }
}

void Interp::process_pending_events() {
    // Zero means nothing was ready. An action that schedules a new idle callback each time it runs
    // would keep this loop from ending.
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0) {
    }
}

void Interp::main_loop() {
    while (has_root_window()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

bool Interp::has_root_window() const { return Tk_MainWindow(interp_) != nullptr; }

void Interp::destroy_root_window() {
    if (has_root_window()) Tcl_EvalEx(interp_, "destroy .", -1, TCL_EVAL_GLOBAL);
}

void Interp::report_background_error(std::string_view message) {
    // Tcl_BackgroundException takes its message from the interpreter's result, so the text has to
    // be set first.
    Tcl_SetObjResult(interp_, new_object(message));
    Tcl_BackgroundException(interp_, TCL_ERROR);
}

}  // namespace trelvane::tk
