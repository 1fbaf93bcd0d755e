// The one output folder for all MP3 files: choosing it and opening it in the file manager.

#if defined(_WIN32)
// windows.h first: shellapi.h needs its declarations.
#include <windows.h>

#include <shellapi.h>
#endif

#include <system_error>

#include "engine/process.h"
#include "model/video_paths.h"
#include "presets/settings_folder.h"
#include "tk/interp.h"
#include "ui/dialogs.h"
#include "ui/trelvane.h"

namespace trelvane {
namespace {

// Shows the folder in the system's file manager without waiting for it. Throws std::system_error
// (or ProcessStartError) carrying the system's description when that cannot be started.
void show_in_file_manager(const std::filesystem::path& folder, Platform platform) {
#if defined(_WIN32)
    if (platform == Platform::windows) {
        // The shell's default action for a folder opens it in Explorer.
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, nullptr, folder.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result <= 32) throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
        return;
    }
#endif
    const char* program = platform == Platform::macos ? "open" : "xdg-open";
    Process::start({program, path_argument(folder)}, {.output = ProcessOutput::discarded,
                                                      .lookup = ProgramLookup::search_path,
                                                      .ends_with_program = false});
}

}  // namespace

void Trelvane::choose_output_folder() {
    if (batch.running()) return;
    const std::string chosen =
        interp->call("tk_chooseDirectory", "-parent", root, "-title", "Select Output Folder");
    if (chosen.empty()) return;
    output_directory = resolve_user_path(chosen, user_home_folder()).value_or(path_from_utf8(chosen));
    output_folder_var.set(output_directory->string());
    update_convert_button_state();
}

void Trelvane::open_output_folder() {
    if (!output_directory) {
        show_info(*interp, root, "Output Folder", "Please select an output folder first.");
        return;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(*output_directory, error)) {
        show_error("Output Folder", "The selected output folder no longer exists.");
        return;
    }
    try {
        show_in_file_manager(*output_directory, platform);
    } catch (const std::system_error& failure) {
        show_error("Open Folder", "The output folder could not be opened.\n\n" + std::string(failure.what()));
    }
}

}  // namespace trelvane
