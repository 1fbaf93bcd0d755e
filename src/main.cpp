// Entry point: looks for drag and drop, creates the settings folder, builds the window, runs it.

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>

#include "engine/tool_paths.h"
#include "presets/settings_folder.h"
#include "tk/interp.h"
#include "ui/shell/input_routing.h"
#include "ui/trelvane.h"

int main() {
    // Declared outside both try blocks because the first fills it and the second hands it on;
    // splitting them gives a failed window creation its own message.
    std::unique_ptr<trelvane::tk::Interp> interp;
    try {
        interp = trelvane::tk::Interp::create("trelvane");
    } catch (const trelvane::tk::TclError& error) {
        std::cerr << "Trelvane cannot open its window: " << error.what() << "\n";
        return 1;
    }
    try {
        const trelvane::Platform platform = trelvane::current_platform();
        // Needs the interpreter, so it must run before the app takes ownership: after the
        // std::move below, interp is null.
        const bool drag_drop_available = trelvane::drag_and_drop_installed(*interp);
        const trelvane::PresetFileLocation settings = trelvane::prepare_preset_file(platform);
        trelvane::Trelvane app(
            std::move(interp),
            {platform, drag_drop_available, trelvane::running_application_directory(), settings.preset_file});
        app.close_on_termination_requests();
        // A problem with the settings folder does not end the program; it is shown once the app
        // exists, before run() is entered.
        if (!settings.problem.empty()) {
            app.show_error("Settings Folder", settings.problem);
        }
        app.run();
    } catch (const std::exception& error) {
        std::cerr << "Trelvane stopped: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
