/*
 * Scales pixel sizes by the display's density and builds Tk widget paths.
 */
#include "ui/common/window_context.h"

#include "tk/interp.h"
#include "ui/common/display_density.h"

namespace trelvane {

int WindowContext::scaled(int pixels) const { return scale_pixels(pixels, density); }

std::string WindowContext::scaled_pair(int before, int after) const {
    return tk::list_text({scaled(before), scaled(after)});
}

std::string child_path(const std::string& parent, std::string_view name) {
    // The root's own dot is dropped: "." and "ok" give ".ok", not "..ok".
    return (parent == ROOT_WINDOW ? "" : parent) + "." + std::string(name);
}

}  // namespace trelvane
