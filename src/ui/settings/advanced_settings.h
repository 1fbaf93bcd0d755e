#pragma once

// The advanced settings: the audio options of the selected videos (bitrate, sample rate, volume,
// fades, reversal) in a panel that opens under the queue, and the presets that name sets of them
// in the preset file. Every change of a control writes the panel's whole record into every
// selected video. The preset file is read and written on threads of a PresetStore; everything
// here belongs to the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/audio_options.h"
#include "model/queue_item.h"
#include "presets/preset_file.h"
#include "tk/variable.h"
#include "ui/common/batch_activity.h"
#include "ui/common/control_state.h"
#include "ui/queue/video_queue.h"
#include "ui/settings/preset_store.h"
#include "ui/shell/input_routing.h"
#include "ui/shell/shell.h"

namespace trelvane {

namespace fixtures {
class WindowView;
}

class AdvancedSettings : public QueueListener {
    friend class fixtures::WindowView;

public:
    // Builds the section with its toggle, and the panel, closed, under the queue; loads the preset
    // list from `preset_file` (absent: no presets are kept) and shows "Default".
    AdvancedSettings(Shell& shell, InputRouting& routing, VideoQueue& queue,
                     std::optional<std::filesystem::path> preset_file);
    AdvancedSettings(const AdvancedSettings&) = delete;
    AdvancedSettings& operator=(const AdvancedSettings&) = delete;

    // Why the panel's fade settings do not suit the item (or, without an item, any output), or
    // absent.
    std::optional<std::string> get_advanced_settings_error(const QueueItem* item);
    // A batch locks the panel and the toggle while it runs.
    void set_batch_activity(BatchActivity activity);

    // The panel shows the options of a video the user ticked; its fade limits follow the queue.
    void video_ticked(const QueueItem& item) override;
    void queue_refreshed() override;

private:
    // Shows or hides the panel; the window's scroll region follows.
    void toggle_advanced_settings();
    // The panel's three rows and the preset list, once.
    void build_panel();
    // The three rows of the panel; `apply` is the command that applies the panel.
    void build_audio_format_row(const std::string& apply);
    void build_fade_row(const std::string& apply);
    void build_presets_row();
    void fit_presets_row();
    // Shows or hides the line under the bitrate after the bitrate or the sample rate changed.
    void update_bitrate_note();

    AudioOptions get_panel_audio_options();
    // Shows a record in the controls under the loading guard; changes no item.
    void load_audio_options_to_panel(const AudioOptions& options);
    // Gives the selected items the panel's options, unless the fades do not suit one of them.
    void apply_advanced_settings();
    void on_volume_changed(const std::string& value);
    bool validate_fade_entry_text(const std::string& proposed);
    void on_fade_duration_changed();
    bool validate_current_advanced_settings();
    void update_fade_widget_limits();
    void reset_advanced_options();
    void set_advanced_controls_state(ControlState state);

    // Presets. The preset file is read afresh by every choice of a preset, every save and every
    // delete, off the event loop; meanwhile the panel is busy: its pointer is a watch and it takes
    // no input, while the rest of the window answers. The list and the selector's matching rule
    // use the presets as last read, so that no change of a control waits for the disk.
    // Reads the preset file; `then` runs with what is there, the presets last read and the list
    // already refreshed from it.
    void read_presets(std::function<void(const PresetFileReading&)> then);
    // Reads the preset file, applies `change` and writes the presets back, unless the file is a
    // folder, or cannot be read and `unreadable` keeps it; `then` runs with what was found and
    // done, the presets last read and the list already refreshed from the file.
    void write_presets(std::function<void(PresetMap&)> change, UnreadableFile unreadable,
                       std::function<void(const PresetFileUpdate&)> then);
    // After a write: shows `shown_name` and loads it, or tells with a "Preset Error" box that the
    // preset could not be `done` ("saved", "deleted") and why.
    void store_presets(const PresetFileUpdate& update, std::string_view done, const std::string& shown_name);
    // The presets last read become the list's; the selector keeps its text if listed.
    void take_presets(PresetMap presets);
    // Fills the preset list from the presets last read.
    void load_preset_names();
    // Shows the preset whose options equal the panel's, or none.
    void sync_preset_selection_with_current_options();
    // Loads the chosen preset into the panel and applies it to the selected items.
    void load_selected_preset();
    // Shows a preset's record in the panel and applies it to the selected items.
    void show_loaded_preset(const AudioOptions& options);
    // Asks for a name and writes the panel's options under it.
    void save_current_preset();
    // Writes `options` under `name`; asks first when the file there cannot be read.
    void save_preset(const std::string& name, const AudioOptions& options, UnreadableFile unreadable);
    // Asks, then removes the chosen preset from the preset file.
    void delete_selected_preset();
    // The save dialog; the cleaned name, or absent when the dialog was closed without one.
    std::optional<std::string> ask_preset_name();
    // Enabled unless a batch runs.
    void set_delete_preset_enabled(bool enabled);
    // Tells in a box why nothing could be done with a file that is a folder or cannot be read;
    // false when the file was there to use.
    bool tell_unusable_preset_file(const PresetFileReading& reading);
    // Where the preset file is; empty without a settings folder.
    std::filesystem::path preset_file_path() const {
        return preset_store_.preset_file().value_or(std::filesystem::path());
    }
    // Holds the panel busy while the preset file is in use, and lets it go.
    void begin_preset_work();
    void end_preset_work();

    bool locked() const { return batch_is_on(batch_activity_); }

    Shell& shell_;
    const WindowContext& window_;
    tk::Interp& tk_;
    InputRouting& routing_;
    VideoQueue& queue_;
    BatchActivity batch_activity_ = BatchActivity::none;
    PresetStore preset_store_;
    // The presets as last read from the file.
    PresetMap known_presets_;
    bool presets_busy_ = false;
    // The control that had the keyboard focus in the panel when it became busy.
    std::string focus_before_busy_;

    tk::Variable volume_value_var;
    tk::Variable fade_in_enabled_var;
    tk::Variable fade_out_enabled_var;
    tk::Variable fade_in_duration_var;
    tk::Variable fade_out_duration_var;
    tk::Variable reverse_audio_var;
    tk::Variable preset_var;
    bool advanced_expanded = false;
    bool panel_built_ = false;
    bool audio_panel_loading = false;

    std::string advanced_section;
    std::string advanced_toggle;
    std::string advanced_frame;
    std::string bitrate_combo;
    // Under the bitrate, shown only while the sample rate caps the bitrate chosen.
    std::string bitrate_note_label;
    // The rows of the panel that flow onto further lines in a narrow window.
    std::unique_ptr<FlowRow> audio_format_row_;
    std::unique_ptr<FlowRow> fade_row_;
    std::string sample_rate_combo;
    std::string volume_scale;
    std::string fade_in_check;
    std::string fade_in_entry;
    std::string fade_out_check;
    std::string fade_out_entry;
    std::string reverse_audio_check;
    std::string preset_combo;
    std::string save_preset_button;
    std::string delete_preset_button;
    std::string reset_options_button;
    std::vector<std::string> _advanced_action_buttons;
};

}  // namespace trelvane
