/*
 * Makes a Tk photo image from each built-in PNG and gives their names to wm iconphoto.
 */
#include "ui/shell/window_icon.h"

#include <string>
#include <vector>

#include "tk/interp.h"
#include "ui/window_icon_data.h"

namespace trelvane {

void set_window_icon(tk::Interp& interp, std::string_view window) {
    std::vector<std::string> words = {"wm", "iconphoto", std::string(window), "-default"};
    for (const char* png : WINDOW_ICON_PNGS) {
        words.push_back(interp.call("image", "create", "photo", "-format", "png", "-data", png));
    }
    // All sizes go in one command: a second one would replace the first one's icons.
    interp.call_words(words);
}

}  // namespace trelvane
