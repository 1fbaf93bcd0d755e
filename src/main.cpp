// Entry point: looks for drag and drop, creates the settings folder, builds the window, runs it.

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "engine/tool_paths.h"
#include "presets/settings_folder.h"
#include "tk/interp.h"
#include "ui/dialogs.h"
#include "ui/trelvane.h"

namespace {

using trelvane::Platform;

struct SettingsFolder {
    std::optional<std::filesystem::path> preset_file;
    std::string problem;  // what to tell the user when there is no preset file
};

SettingsFolder open_settings_folder(Platform platform) {
    try {
        return {trelvane::get_app_data_directory(platform) / trelvane::PRESET_FILE_NAME, {}};
    } catch (const std::filesystem::filesystem_error& error) {
        return {std::nullopt, "The settings folder could not be created:\n\n" + error.path1().string() +
                                  "\n\n" + error.code().message() + "\n\nTrelvane will run without presets."};
    }
}

}  // namespace

int main() {
    std::unique_ptr<trelvane::tk::Interp> interp;
    try {
        interp = trelvane::tk::Interp::create("trelvane");
    } catch (const trelvane::tk::TclError& error) {
        std::cerr << "Trelvane cannot open its window: " << error.what() << "\n";
        return 1;
    }
    try {
        const Platform platform = trelvane::current_platform();
        const bool drag_drop_available = trelvane::load_drag_and_drop(*interp);
        SettingsFolder settings = open_settings_folder(platform);
        trelvane::Trelvane app(
            std::move(interp),
            {platform, drag_drop_available, trelvane::running_application_directory(), settings.preset_file});
        app.close_on_termination_requests();
        if (!settings.problem.empty()) {
            trelvane::show_error(*app.interp, app.root, "Settings Folder", settings.problem);
        }
        app.run();
    } catch (const std::exception& error) {
        std::cerr << "Trelvane stopped: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
