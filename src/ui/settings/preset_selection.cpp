// The preset row of the advanced panel: the list of presets, the rule that keeps the selector on
// the preset the panel shows, loading, saving under a name and deleting. The preset file is read
// afresh at every use.

#include <algorithm>

#include "model/unicode_text.h"
#include "presets/preset_file.h"
#include "tk/interp.h"
#include "ui/common/action_button.h"
#include "ui/common/dialogs.h"
#include "ui/settings/advanced_settings.h"

namespace trelvane {
namespace {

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

}  // namespace

PresetMap AdvancedSettings::read_presets() const {
    return preset_file ? load_presets(*preset_file) : PresetMap();
}

void AdvancedSettings::write_presets(const PresetMap& presets) const {
    if (!preset_file) throw std::runtime_error("The settings folder could not be created.");
    save_presets(*preset_file, presets, window_.platform);
}

void AdvancedSettings::store_presets(const PresetMap& presets, std::string_view done,
                                     const std::string& shown_name) {
    try {
        write_presets(presets);
    } catch (const std::exception& failure) {
        show_error(tk_, ROOT_WINDOW, "Preset Error",
                   "The preset could not be " + std::string(done) + ".\n\n" + std::string(failure.what()));
        return;
    }
    preset_var.set(shown_name);
    load_preset_names();
    load_selected_preset();
}

void AdvancedSettings::set_delete_preset_enabled(bool enabled) {
    set_action_button_state(tk_, delete_preset_button, control_state(enabled && !locked()));
}

void AdvancedSettings::load_preset_names() {
    const std::vector<std::string> user_names = listed_user_presets(read_presets());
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
    const PresetMap presets = read_presets();
    const std::vector<std::string> names = listed_user_presets(presets);
    const auto matches = [&](const std::string& name) {
        const AudioOptions* options = presets.find(name);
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
    const PresetMap presets = read_presets();
    const AudioOptions* options = presets.find(name);
    if (!options) {
        set_delete_preset_enabled(false);
        return;
    }
    load_audio_options_to_panel(*options);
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
    const std::optional<std::string> name = ask_preset_name();
    if (!name) return;
    PresetMap presets = read_presets();
    presets.insert_or_assign(*name, get_panel_audio_options());
    store_presets(presets, "saved", *name);
}

void AdvancedSettings::delete_selected_preset() {
    const std::string name = preset_var.get();
    if (name.empty() || name == DEFAULT_PRESET_NAME) return;
    if (!ask_yes_no(tk_, ROOT_WINDOW, "Delete Preset", "Delete preset \"" + name + "\"?")) return;
    PresetMap presets = read_presets();
    presets.erase(name);
    store_presets(presets, "deleted", std::string(DEFAULT_PRESET_NAME));
}

}  // namespace trelvane
