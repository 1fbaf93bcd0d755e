#pragma once

// The one folder all MP3s go to: chosen in the folder dialog, shown beside its button, and opened
// in the system's file manager. Everything here belongs to the main thread.

#include <filesystem>
#include <optional>
#include <string>

#include "tk/variable.h"
#include "ui/common/batch_activity.h"
#include "ui/shell/shell.h"

namespace trelvane {

namespace fixtures {
class WindowView;
}

class OutputFolder {
    friend class fixtures::WindowView;

public:
    // The row with "Output Folder" and the folder's name at the bottom of the upload area, and
    // "Open Output Folder" in the bottom row.
    explicit OutputFolder(Shell& shell);
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // The chosen folder, or absent before one is chosen.
    const std::optional<std::filesystem::path>& output_directory() const { return output_directory_; }
    // A batch locks both buttons while it runs.
    void set_batch_activity(BatchActivity activity);

private:
    // The folder dialog; a chosen folder becomes the output folder and is shown.
    void choose_output_folder();
    void open_output_folder();

    const WindowContext& window_;
    tk::Interp& tk_;
    BatchActivity batch_activity_ = BatchActivity::none;
    std::optional<std::filesystem::path> output_directory_;
    tk::Variable output_folder_var;
    std::string output_folder_button;
    std::string open_output_button;
};

}  // namespace trelvane
