// The one output folder for all MP3 files: choosing it and opening it in the file manager.

#include "ui/output/output_folder.h"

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
#include "ui/common/action_button.h"
#include "ui/common/dialogs.h"

namespace trelvane {
namespace {

// Shows the folder in the system's file manager without waiting for it. Throws std::system_error
// (or ProcessStartError) carrying the system's description when that cannot be started.
void show_in_file_manager(const std::filesystem::path& folder, Platform platform) {
#if defined(_WIN32)
    // The platform is tested at run time as well as at compile time: a Windows build given another
    // platform falls through to the program start below.
    if (platform == Platform::windows) {
        // The shell's default action for a folder opens it in Explorer.
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, nullptr, folder.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW signals success by a value above 32, so 32 itself is already a failure,
        // and GetLastError() supplies the code whose description the exception carries.
        if (result <= 32) throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
        return;
    }
#endif
    // Every platform other than macOS that gets here uses xdg-open.
    const char* program = platform == Platform::macos ? "open" : "xdg-open";
    Process::start({program, path_argument(folder)}, {.output = ProcessOutput::discarded,
                                                      .lookup = ProgramLookup::search_path,
                                                      .ends_with_program = false});
}

}  // namespace

// Members are initialised in their declared order, window_, then tk_, then output_folder_var, and
// each needs the one before it. Keep that order in the header.
OutputFolder::OutputFolder(Shell& shell)
    : window_(shell.window()),
      tk_(window_.tk),
      output_folder_var(tk_, "output_folder_var", "No output folder selected") {
    tk::Interp& tk = tk_;
    const std::string output_row = child_path(shell.upload_area(), "output_row");
    tk.call("ttk::frame", output_row);
    tk.call("pack", output_row, "-fill", "x", "-pady", window_.scaled_pair(12, 0));
    // The Tcl action captures `this`, so the object must stay at its address while the button can
    // be pressed; the deleted copy operations help to keep it there.
    output_folder_button =
        create_action_button(window_, output_row, "output_folder", "Output Folder",
                             tk.create_action("choose_output_folder", [this] { choose_output_folder(); }));
    tk.call("pack", output_folder_button, "-side", "left", "-padx", window_.scaled_pair(0, 10));
    const std::string output_label = child_path(output_row, "folder");
    // The label follows the variable, so choosing a folder has to set only output_folder_var to
    // change the text shown.
    tk.call("label", output_label, "-textvariable", output_folder_var.name(), "-anchor", "w", "-justify",
            "left", "-wraplength", window_.scaled(820));
    tk.call("pack", output_label, "-side", "left", "-fill", "x", "-expand", 1);
    wrap_to_width(window_, output_label, 820);

    open_output_button =
        create_action_button(window_, shell.bottom_row(), "open_output", "Open Output Folder",
                             tk.create_action("open_output_folder", [this] { open_output_folder(); }));
    shell.place_button(Shell::BottomButton::open_output, open_output_button);
}

// The activity is kept as well as shown on the buttons, because choose_output_folder() tests it
// again for itself.
void OutputFolder::set_batch_activity(BatchActivity activity) {
    batch_activity_ = activity;
    const ControlState state = control_state(!batch_is_on(activity));
    for (const std::string& button : {output_folder_button, open_output_button}) {
        set_action_button_state(tk_, button, state);
    }
}

void OutputFolder::choose_output_folder() {
    if (batch_is_on(batch_activity_)) return;
    const std::string chosen =
        tk_.call("tk_chooseDirectory", "-parent", ROOT_WINDOW, "-title", "Select Output Folder");
    // Tk returns an empty string when the dialog is cancelled; an earlier choice then stays in
    // force.
    if (chosen.empty()) return;
    // When the text does not resolve to a path it is taken as it stands, so output_directory_
    // holds a value from here on and the next line may dereference it.
    output_directory_ = resolve_user_path(chosen, user_home_folder()).value_or(path_from_utf8(chosen));
    output_folder_var.set(output_directory_->string());
}

void OutputFolder::open_output_folder() {
    if (!output_directory_) {
        show_info(tk_, ROOT_WINDOW, "Output Folder", "Please select an output folder first.");
        return;
    }
    // With an error_code the query does not throw: a path that cannot be examined gives false and
    // gets the same message as a missing folder.
    std::error_code error;
    if (!std::filesystem::is_directory(*output_directory_, error)) {
        show_error(tk_, ROOT_WINDOW, "Output Folder", "The selected output folder no longer exists.");
        return;
    }
    try {
        show_in_file_manager(*output_directory_, window_.platform);
    } catch (const std::system_error& failure) {
        show_error(tk_, ROOT_WINDOW, "Open Folder",
                   "The output folder could not be opened.\n\n" + std::string(failure.what()));
    }
}

}  // namespace trelvane
