#include "tk/x_errors.h"

#include <tk.h>

#include "tk/interp.h"

namespace trelvane::tk {
namespace {

int ignore_error(ClientData, XErrorEvent*) { return 0; }

}  // namespace

void ignore_vanished_window_errors(Interp& interp) {
    const Tk_Window main_window = Tk_MainWindow(interp.raw());
    if (main_window == nullptr) return;
    // Any request and minor code; the handler is never deleted, so it covers every later request.
    Tk_CreateErrorHandler(Tk_Display(main_window), BadWindow, -1, -1, ignore_error, nullptr);
}

}  // namespace trelvane::tk
