// Scrolling of the queue list's canvas along with its content.

#include "tk/interp.h"
#include "ui/trelvane.h"

namespace trelvane {

void Trelvane::update_queue_scrollregion() {
    interp->call(queue_canvas, "configure", "-scrollregion", interp->call(queue_canvas, "bbox", "all"));
}

void Trelvane::resize_queue_scroll_frame(int width) {
    interp->call(queue_canvas, "itemconfigure", queue_scroll_window, "-width", width);
}

}  // namespace trelvane
