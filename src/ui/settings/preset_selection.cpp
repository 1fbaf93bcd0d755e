// The preset row of the advanced panel: the list of presets, the rule that keeps the selector on
// the preset the panel shows, loading, saving under a name and deleting. Choosing, saving and
// deleting read the preset file afresh, on a thread of the preset store, and say when the file no
// longer holds what the list showed or cannot be used; the list and the matching rule use the
// presets as last read, so that no change of a control waits for the disk.

#include <algorithm>
#include <utility>

#include "model/unicode_text.h"
#include "os/path_failure.h"
#include "presets/preset_file.h"
#include "tk/interp.h"
#include "ui/common/action_button.h"
#include "ui/common/dialogs.h"
#include "ui/settings/advanced_settings.h"

namespace trelvane {
namespace {

constexpr std::string_view PRESET_ERROR_TITLE = "Preset Error";
constexpr std::string_view SAVE_PRESET_TITLE = "Save Preset";

bool is_reserved_preset_name(std::string_view name) {
    return fold_case(name) == fold_case(DEFAULT_PRESET_NAME);
}

// The user presets the selector lists: not the ones named like the built-in preset, sorted by
// code point (byte order of UTF-8 is code point order).
std::vector<std::string> listed_user_presets(const PresetMap& presets) {
    std::vector<std::string> names;
    for (const auto& [name, options] : presets) {
        if (!is_reserved_preset_name(name)) names.push_back(name);
    }
    std::ranges::sort(names);
    return names;
}

std::string no_longer_in_file_text(const std::string& name, const std::filesystem::path& preset_file) {
    return "The preset \"" + name + "\" is no longer in the preset file " + path_text(preset_file) +
           ". The list now shows the presets the file holds.";
}

std::string could_not_read_text(const std::filesystem::path& preset_file, const std::string& problem) {
    return "The preset file " + path_text(preset_file) + " could not be read: " + problem + ".";
}

std::string unreadable_text(const std::filesystem::path& preset_file, const std::string& problem) {
    return could_not_read_text(preset_file, problem) + "\n\nNo preset was changed.";
}

std::string folder_text(const std::filesystem::path& preset_file) {
    return "A folder is where the preset file should be:\n\n" + path_text(preset_file) +
           "\n\nNo preset was changed.";
}

// The damaged copy's name as save_presets gives it, its date and time still to come.
std::string replace_unreadable_question(const std::filesystem::path& preset_file,
                                        const std::string& problem) {
    const std::string copy_name =
        path_text(preset_file.stem()) + ".damaged-<date>-<time>" + path_text(preset_file.extension());
    return could_not_read_text(preset_file, problem) + "\n\nIt will be kept as " + copy_name +
           " with its bytes, and a new preset file will be written. Continue?";
}

std::string kept_text(const std::filesystem::path& damaged_copy) {
    return "The unreadable preset file was kept as " + path_text(damaged_copy) + ".";
}

}  // namespace

void AdvancedSettings::begin_preset_work() {
    // The busy window takes the pointer's events; the keyboard's go to it too once it has the
    // focus, so that nothing typed into the panel meanwhile is overwritten by what the file gives.
    tk_.call("tk", "busy", "hold", advanced_frame, "-cursor", "watch");
    presets_busy_ = true;
    const std::string focus = tk_.call("focus");
    if (focus == advanced_frame || focus.starts_with(advanced_frame + ".")) {
        focus_before_busy_ = focus;
        tk_.call("focus", advanced_frame + "_Busy");
    }
}

void AdvancedSettings::end_preset_work() {
    presets_busy_ = false;
    tk_.call("tk", "busy", "forget", advanced_frame);
    const std::string focused = std::exchange(focus_before_busy_, "");
    // Back where it was, unless the user has moved it elsewhere meanwhile.
    const std::string focus = tk_.call("focus");
    if (!focused.empty() && (focus.empty() || focus == ROOT_WINDOW) &&
        tk_.call("winfo", "exists", focused) == "1") {
        tk_.call("focus", focused);
    }
}

void AdvancedSettings::read_presets(std::function<void(const PresetFileReading&)> then) {
    begin_preset_work();
    try {
        preset_store_.read([this, then = std::move(then)](const PresetFileReading& reading) {
            end_preset_work();
            take_presets(reading.presets);
            then(reading);
        });
    } catch (...) {
        end_preset_work();
        throw;
    }
}

void AdvancedSettings::write_presets(std::function<void(PresetMap&)> change, UnreadableFile unreadable,
                                     std::function<void(const PresetFileUpdate&)> then) {
    begin_preset_work();
    try {
        preset_store_.update(std::move(change), unreadable,
                             [this, then = std::move(then)](const PresetFileUpdate& update) {
                                 end_preset_work();
                                 take_presets(update.written ? update.presets : update.before.presets);
                                 then(update);
                             });
    } catch (...) {
        end_preset_work();
        throw;
    }
}

bool AdvancedSettings::tell_unusable_preset_file(const PresetFileReading& reading) {
    const std::filesystem::path preset_file = preset_file_path();
    switch (reading.state) {
        case PresetFileState::folder:
            show_error(tk_, ROOT_WINDOW, PRESET_ERROR_TITLE, folder_text(preset_file));
            return true;
        case PresetFileState::unreadable:
            show_error(tk_, ROOT_WINDOW, PRESET_ERROR_TITLE, unreadable_text(preset_file, reading.problem));
            return true;
        case PresetFileState::missing:
        case PresetFileState::read:
            break;
    }
    return false;
}

void AdvancedSettings::store_presets(const PresetFileUpdate& update, std::string_view done,
                                     const std::string& shown_name) {
    if (!update.written) {
        show_error(tk_, ROOT_WINDOW, PRESET_ERROR_TITLE,
                   "The preset could not be " + std::string(done) + ".\n\n" + update.failure);
        return;
    }
    preset_var.set(shown_name);
    load_preset_names();
    if (shown_name == DEFAULT_PRESET_NAME) {
        load_selected_preset();
    } else if (const AudioOptions* options = update.presets.find(shown_name)) {
        show_loaded_preset(*options);
    }
}

void AdvancedSettings::take_presets(PresetMap presets) {
    known_presets_ = std::move(presets);
    load_preset_names();
}

void AdvancedSettings::set_delete_preset_enabled(bool enabled) {
    set_action_button_state(tk_, delete_preset_button, control_state(enabled && !locked()));
}

void AdvancedSettings::load_preset_names() {
    const std::vector<std::string> user_names = listed_user_presets(known_presets_);
    std::vector<std::string> listed{std::string(DEFAULT_PRESET_NAME)};
    listed.insert(listed.end(), user_names.begin(), user_names.end());
    tk_.call(preset_combo, "configure", "-values", tk::list_text(listed));
    const std::string shown = preset_var.get();
    if (std::ranges::find(listed, shown) == listed.end()) preset_var.set(DEFAULT_PRESET_NAME);
    set_delete_preset_enabled(std::ranges::find(user_names, preset_var.get()) != user_names.end());
}

void AdvancedSettings::sync_preset_selection_with_current_options() {
    if (audio_panel_loading) return;
    AudioOptions panel;
    try {
        panel = get_panel_audio_options();
    } catch (const std::exception&) {
        return;
    }
    const AudioOptionsSignature signature = audio_options_signature(panel);
    if (signature == audio_options_signature(DEFAULT_AUDIO_OPTIONS)) {
        preset_var.set(DEFAULT_PRESET_NAME);
        set_delete_preset_enabled(false);
        return;
    }
    const std::vector<std::string> names = listed_user_presets(known_presets_);
    const auto matches = [&](const std::string& name) {
        const AudioOptions* options = known_presets_.find(name);
        return options && audio_options_signature(*options) == signature;
    };
    const std::string shown = preset_var.get();
    if (std::ranges::find(names, shown) != names.end() && matches(shown)) {
        set_delete_preset_enabled(true);
        return;
    }
    if (const auto first = std::ranges::find_if(names, matches); first != names.end()) {
        preset_var.set(*first);
        set_delete_preset_enabled(true);
        return;
    }
    preset_var.set("");
    set_delete_preset_enabled(false);
}

void AdvancedSettings::load_selected_preset() {
    const std::string name = preset_var.get();
    if (name == DEFAULT_PRESET_NAME) {
        load_audio_options_to_panel(DEFAULT_AUDIO_OPTIONS);
        apply_advanced_settings();
        set_delete_preset_enabled(false);
        return;
    }
    if (name.empty()) {
        set_delete_preset_enabled(false);
        return;
    }
    // The panel takes no input while busy; a choice that came all the same waits for nothing.
    if (presets_busy_) return;
    read_presets([this, name](const PresetFileReading& reading) {
        if (const AudioOptions* options = reading.presets.find(name)) {
            show_loaded_preset(*options);
            return;
        }
        // The selector shows what the panel holds among the presets the file holds now.
        sync_preset_selection_with_current_options();
        if (tell_unusable_preset_file(reading)) return;
        show_error(tk_, ROOT_WINDOW, PRESET_ERROR_TITLE, no_longer_in_file_text(name, preset_file_path()));
    });
}

void AdvancedSettings::show_loaded_preset(const AudioOptions& options) {
    load_audio_options_to_panel(options);
    apply_advanced_settings();
    set_delete_preset_enabled(true);
}

std::optional<std::string> AdvancedSettings::ask_preset_name() {
    tk::Interp& tk = tk_;
    const std::string dialog = tk.unique_name(".save_preset");
    tk.call("toplevel", dialog);
    tk.call("wm", "title", dialog, "Save Preset");
    tk.call("wm", "transient", dialog, ROOT_WINDOW);
    tk.call("ttk::label", dialog + ".label", "-text", "Preset name:");
    tk.call("pack", dialog + ".label", "-padx", window_.scaled(14), "-pady", window_.scaled_pair(14, 6));
    tk::Variable entered(tk, "preset_name", "");
    const std::string entry = dialog + ".name";
    tk.call("ttk::entry", entry, "-width", 34, "-textvariable", entered.name());
    tk.call("pack", entry, "-padx", window_.scaled(14), "-pady", window_.scaled_pair(0, 10));

    std::optional<std::string> taken;
    const std::string save = tk.create_action("save_preset_name", [&] {
        const std::string name = sanitize_preset_name(entered.get());
        if (name.empty()) {
            show_warning(tk, dialog, "Invalid Preset Name", "Please provide a preset name.");
        } else if (is_reserved_preset_name(name)) {
            show_warning(
                tk, dialog, "Reserved Preset Name",
                "\"Default\" is the built-in preset name.\n\nPlease choose a different preset name.");
        } else {
            taken = name;
            tk.call("destroy", dialog);
        }
    });
    tk.call("ttk::button", dialog + ".save", "-text", "Save", "-command", save);
    tk.call("pack", dialog + ".save", "-pady", window_.scaled_pair(0, 14));
    tk.bind(dialog, "<Return>", save);
    tk.call("focus", entry);
    try {
        tk.call("grab", "set", dialog);
    } catch (const tk::TclError&) {
        // The grab fails while the dialog is not viewable yet; the dialog still works, only modeless.
    }
    // The event loop keeps running while the dialog is open.
    tk.call("tkwait", "window", dialog);
    tk.delete_command(save);
    return taken;
}

void AdvancedSettings::save_current_preset() {
    if (presets_busy_) return;
    const std::optional<std::string> name = ask_preset_name();
    if (!name) return;
    save_preset(*name, get_panel_audio_options(), UnreadableFile::keep);
}

void AdvancedSettings::save_preset(const std::string& name, const AudioOptions& options,
                                   UnreadableFile unreadable) {
    write_presets(
        [name, options](PresetMap& presets) { presets.insert_or_assign(name, options); }, unreadable,
        [this, name, options](const PresetFileUpdate& update) {
            const PresetFileReading& before = update.before;
            if (!update.written && update.failure.empty()) {
                sync_preset_selection_with_current_options();
                if (before.state == PresetFileState::unreadable) {
                    // Nothing is written over a file that cannot be read unless the
                    // user agrees, and its bytes are kept.
                    if (ask_yes_no(tk_, ROOT_WINDOW, SAVE_PRESET_TITLE,
                                   replace_unreadable_question(preset_file_path(), before.problem))) {
                        save_preset(name, options, UnreadableFile::replace);
                    }
                    return;
                }
                tell_unusable_preset_file(before);
                return;
            }
            store_presets(update, "saved", name);
            if (update.damaged_copy) {
                show_info(tk_, ROOT_WINDOW, SAVE_PRESET_TITLE, kept_text(*update.damaged_copy));
            }
        });
}

void AdvancedSettings::delete_selected_preset() {
    if (presets_busy_) return;
    const std::string name = preset_var.get();
    if (name.empty() || name == DEFAULT_PRESET_NAME) return;
    if (!ask_yes_no(tk_, ROOT_WINDOW, "Delete Preset", "Delete preset \"" + name + "\"?")) return;
    write_presets([name](PresetMap& presets) { presets.erase(name); }, UnreadableFile::keep,
                  [this](const PresetFileUpdate& update) {
                      if (!update.written && update.failure.empty()) {
                          sync_preset_selection_with_current_options();
                          tell_unusable_preset_file(update.before);
                          return;
                      }
                      store_presets(update, "deleted", std::string(DEFAULT_PRESET_NAME));
                  });
}

}  // namespace trelvane
