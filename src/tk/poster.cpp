#include "tk/poster.h"

#include <memory>

#include <tcl.h>

#include "tk/interp.h"

namespace trelvane::tk {

// Tcl frees the event with ckfree and knows nothing of C++, so the action lives on the C++ heap
// and is deleted by whoever removes the event from the queue.
struct Poster::PostedEvent {
    Tcl_Event header;
    Poster* poster;
    std::function<void()>* action;
    int delay_ms;
};

namespace {

// Queuing an event gives the posting thread Tcl's per-thread memory (its allocation cache and
// thread data), which Tcl frees only when told that the thread ends. Without this every
// short-lived thread that posted would leave some 14 KB behind for good.
void release_tcl_memory_at_thread_end() {
    struct ThreadEnd {
        ~ThreadEnd() { Tcl_FinalizeThread(); }
    };
    thread_local ThreadEnd thread_end;
}

}  // namespace

Poster::Poster(Interp* interp, void* owner_thread) : interp_(interp), owner_thread_(owner_thread) {}

bool Poster::post(std::function<void()> action, int delay_ms) {
    // The lock keeps close() from finishing while an event is being queued, so no event can
    // reach the queue after the interpreter is gone.
    std::lock_guard lock(mutex_);
    if (interp_ == nullptr) return false;
    auto* event = reinterpret_cast<PostedEvent*>(ckalloc(sizeof(PostedEvent)));
    event->header.proc = &Poster::run_event;
    event->header.nextPtr = nullptr;
    event->poster = this;
    event->action = new std::function<void()>(std::move(action));
    event->delay_ms = delay_ms < 0 ? 0 : delay_ms;
    auto owner = static_cast<Tcl_ThreadId>(owner_thread_);
    if (Tcl_GetCurrentThread() != owner) release_tcl_memory_at_thread_end();
    Tcl_ThreadQueueEvent(owner, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(owner);
    return true;
}

int Poster::run_event(Tcl_Event* raw_event, int flags) {
    // Posts are served with the file events, which only a full turn of the event loop handles:
    // "update idletasks" also handles window events, and a post run inside it would re-enter
    // whatever operation was flushing the display.
    if (!(flags & TCL_FILE_EVENTS)) return 0;
    auto* event = reinterpret_cast<PostedEvent*>(raw_event);
    std::unique_ptr<std::function<void()>> action(event->action);
    event->action = nullptr;
    Interp* interp = event->poster->interp_;
    if (interp == nullptr) return 1;
    if (event->delay_ms > 0) {
        interp->after(event->delay_ms, std::move(*action));
        return 1;
    }
    interp->run_reporting_failure(*action, "a posted callback");
    return 1;
}

int Poster::is_event_of(Tcl_Event* raw_event, void* poster) {
    auto* event = reinterpret_cast<PostedEvent*>(raw_event);
    if (event->header.proc != &Poster::run_event) return 0;
    if (event->poster != poster) return 0;
    delete event->action;
    event->action = nullptr;
    return 1;
}

void Poster::close() {
    std::lock_guard lock(mutex_);
    interp_ = nullptr;
    Tcl_DeleteEvents(&Poster::is_event_of, this);
}

}  // namespace trelvane::tk
