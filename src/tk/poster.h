#pragma once

// The one way from a background thread into the event loop: queue a callable that the
// interpreter's thread runs later. Background threads keep the Poster (a shared_ptr); it outlives
// the interpreter and, once the interpreter is gone, refuses posts and runs nothing.

#include <functional>
#include <mutex>

struct Tcl_Event;

namespace trelvane::tk {

class Interp;

class Poster {
public:
    // Any thread. Runs `action` on the interpreter's thread after at least `delay_ms`
    // milliseconds (0: as soon as the event loop handles events). Posts from one thread with the
    // same delay run in the order they were made. Returns false, and drops `action`, when the
    // interpreter no longer exists.
    bool post(std::function<void()> action, int delay_ms = 0);

    Poster(const Poster&) = delete;
    Poster& operator=(const Poster&) = delete;

private:
    friend class Interp;
    Poster(Interp* interp, void* owner_thread);

    // Interpreter's thread: refuse every later post and drop the posts still queued.
    void close();

    struct PostedEvent;
    static int run_event(Tcl_Event* event, int flags);
    static int is_event_of(Tcl_Event* event, void* poster);

    std::mutex mutex_;
    Interp* interp_;  // null once closed
    void* owner_thread_;
};

}  // namespace trelvane::tk
