// Closing the application.

#include "ui/dialogs.h"
#include "ui/trelvane.h"

namespace trelvane {

void Trelvane::close_application() {
    if (_closing) return;
    if (!conversion_running) {
        if (ask_yes_no(*interp, root, "Close Application",
                       "Are you sure you want to close the application?")) {
            // Reached only after a yes; a no changes nothing here, so the next attempt to close
            // asks again.
            interp->destroy_root_window();
        }
        return;
    }
}

}  // namespace trelvane
