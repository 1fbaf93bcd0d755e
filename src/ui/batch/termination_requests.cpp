// Ending the application from outside: termination signals run the close flow without its
// question; a lost connection to the display stops the conversion and ends the program at once.

#if !defined(_WIN32)
#include <X11/Xlib.h>
#include <unistd.h>
#endif

#include "engine/process_stop.h"
#include "engine/termination_signals.h"
#include "ui/batch/batch_control.h"

namespace trelvane {
namespace {

constexpr auto LOST_DISPLAY_CLEAN_UP_TIME = std::chrono::seconds(5);

#if !defined(_WIN32)
// The application whose conversion a lost display abandons. Main thread only: Xlib calls the
// handler on the thread whose request found the connection gone.
BatchControl* application_of_display = nullptr;

// Xlib ends the program when this returns, and Tk cannot be used any more: every further request
// would fail again. So nothing here touches Tk; the conversion is stopped as the close flow would,
// and the program ends without running destructors that reach the display.
extern "C" int on_display_lost(Display*) {
    if (application_of_display != nullptr)
        application_of_display->abandon_conversion(LOST_DISPLAY_CLEAN_UP_TIME);
    _exit(1);
}
#endif

}  // namespace

void BatchControl::close_on_termination_requests() {
#if !defined(_WIN32)
    termination_signals = std::make_unique<TerminationSignals>();
    tk_.watch_readable(termination_signals->descriptor(), [this] {
        if (!termination_signals->take().empty()) close_without_question();
    });
    application_of_display = this;
    XSetIOErrorHandler(on_display_lost);
#endif
}

void BatchControl::stop_termination_requests() {
    if (!termination_signals) return;
#if !defined(_WIN32)
    XSetIOErrorHandler(nullptr);
    application_of_display = nullptr;
#endif
    tk_.stop_watching(termination_signals->descriptor());
    termination_signals.reset();
}

void BatchControl::abandon_conversion(std::chrono::milliseconds clean_up_time) {
    _stop_process_immediately(batch.abandon(), window_.platform);
    batch.signals()->wait_for_workers(clean_up_time);
}

void BatchControl::abandon_for_exit() {
    // Its worker, seeing the application close, deletes its temporary file and reports nothing.
    if (const std::shared_ptr<Process> process = batch.abandon()) process->kill();
}

bool BatchControl::wait_for_workers(std::chrono::milliseconds clean_up_time) {
    return batch.signals()->wait_for_workers(clean_up_time);
}

BatchControl::~BatchControl() {
    // Only now: a termination signal during the clean-up must not end the program before it.
    stop_termination_requests();
}

}  // namespace trelvane
