// The advanced settings panel: the audio options of the selected videos (bitrate, sample rate,
// volume, fades, reversal) and the row of preset controls. Every change of a control writes the
// panel's whole record into every selected video.

#include "ui/settings/advanced_settings.h"

#include <algorithm>
#include <cmath>

#include "model/queue_rules.h"
#include "model/unicode_text.h"
#include "tk/interp.h"
#include "ui/common/action_button.h"

namespace trelvane {
namespace {

// The preset list's width in characters, and the least it gives up to in a narrow window.
constexpr int PRESET_COMBO_WIDTH = 28;
constexpr int PRESET_COMBO_LEAST_WIDTH = 10;

constexpr std::string_view ADVANCED_COLLAPSED_TEXT = "▶ Advanced Settings — Apply to Selected Videos";
constexpr std::string_view ADVANCED_EXPANDED_TEXT = "▼ Advanced Settings — Apply to Selected Videos";

// A volume as the scale gives it, rounded to a whole percent with a tie going to the even
// neighbour (100.5 gives 100); absent when the text is no number.
std::optional<int> rounded_volume(const std::string& text) {
    // std::stod throws when the text does not start with a number or the number is out of range;
    // both end in the catch as "absent". It also accepts a number with text after it, so the count
    // of used characters is compared: "50%" uses two of three and is refused.
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        if (used != text.size() || !std::isfinite(value)) return std::nullopt;
        // The clamp only keeps the conversion to int defined for huge numbers. It does not hold
        // the volume to the scale's 0 to 200.
        const double clamped = std::clamp(value, -1e9, 1e9);
        return static_cast<int>(std::nearbyint(clamped));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Joins the labels into one Tcl list, the form that the -values option of a combobox expects, in
// the order of the array.
template <typename Value, std::size_t N>
std::string labels_of(const std::array<OptionChoice<Value>, N>& choices) {
    std::vector<std::string> labels;
    for (const OptionChoice<Value>& choice : choices) labels.emplace_back(choice.label);
    return tk::list_text(labels);
}

// Sets the loading guard for as long as it lives.
class LoadingGuard {
public:
    // The destructor clears the flag rather than restoring its former value, so guards on the same
    // flag must not be nested: the inner one would end the protection of the outer one early.
    explicit LoadingGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~LoadingGuard() { flag_ = false; }
    LoadingGuard(const LoadingGuard&) = delete;
    LoadingGuard& operator=(const LoadingGuard&) = delete;

private:
    // Held by reference, so the flag has to outlive the guard.
    bool& flag_;
};

}  // namespace

// Makes only the section's frame, the toggle button and the empty panel frame. The initialisers
// use window_ and tk_ to make later members, so the class must declare those two before the preset
// store and the variables, because members are initialised in the order of declaration.
AdvancedSettings::AdvancedSettings(Shell& shell, InputRouting& routing, VideoQueue& queue,
                                   std::optional<std::filesystem::path> preset_file)
    : shell_(shell),
      window_(shell.window()),
      tk_(window_.tk),
      routing_(routing),
      queue_(queue),
      preset_store_(std::move(preset_file), window_.platform, tk_.poster()),
      volume_value_var(tk_, "volume_value_var", "100%"),
      fade_in_enabled_var(tk_, "fade_in_enabled_var", false),
      fade_out_enabled_var(tk_, "fade_out_enabled_var", false),
      fade_in_duration_var(tk_, "fade_in_duration_var", "2"),
      fade_out_duration_var(tk_, "fade_out_duration_var", "2"),
      reverse_audio_var(tk_, "reverse_audio_var", false),
      preset_var(tk_, "preset_var", "") {
    tk::Interp& tk = tk_;
    advanced_section = child_path(shell.content(), "advanced_section");
    tk.call("ttk::frame", advanced_section);
    shell.place(Shell::Region::advanced_settings, advanced_section,
                {"-fill", "x", "-pady", window_.scaled_pair(0, 10)});
    advanced_toggle = create_action_button(
        window_, advanced_section, "toggle", ADVANCED_COLLAPSED_TEXT,
        tk.create_action("toggle_advanced_settings", [this] { toggle_advanced_settings(); }));
    tk.call("pack", advanced_toggle, "-fill", "x", "-anchor", "w");
    advanced_frame = child_path(advanced_section, "panel");
    // The frame is created but not packed, which keeps it invisible until toggle_advanced_settings
    // packs it.
    tk.call("ttk::labelframe", advanced_frame, "-padding", window_.scaled(12));
    routing.accept_drops_on(advanced_frame);
    queue.add_listener(*this);
    // The panel starts closed: its controls are built once the window is shown, or when first
    // needed before that.
    shell.after_shown([this] { build_panel(); });
}

// Can be called any number of times: the first call builds and later ones return at once. Methods
// that write to the controls without a check of their own call it first.
void AdvancedSettings::build_panel() {
    if (panel_built_) return;
    panel_built_ = true;
    // One Tcl command is made here and shared by the bitrate and sample rate lists and the check
    // buttons, so each of them ends in the same apply_advanced_settings.
    const std::string apply =
        tk_.create_action("apply_advanced_settings", [this] { apply_advanced_settings(); });
    build_audio_format_row(apply);
    build_fade_row(apply);
    build_presets_row();
    load_preset_names();
    // The preset name starts as an empty text, so a preset is loaded only if a name has been set
    // by now. The rows come before this because loading writes into their controls.
    if (!preset_var.get().empty()) load_selected_preset();
    update_fade_widget_limits();
    // New controls start enabled, so a panel first built while it is locked has to be disabled
    // afterwards.
    if (locked()) set_advanced_controls_state(ControlState::disabled);
    // "Default" needs no file; the list fills once the file has been read.
    read_presets([](const PresetFileReading&) {});
}

void AdvancedSettings::toggle_advanced_settings() {
    if (locked()) return;
    // The controls must exist before the frame is packed, or the panel would open empty.
    build_panel();
    advanced_expanded = !advanced_expanded;
    if (advanced_expanded) {
        tk_.call(advanced_toggle, "configure", "-text", ADVANCED_EXPANDED_TEXT);
        tk_.call("pack", advanced_frame, "-fill", "x", "-pady", window_.scaled_pair(4, 0));
    } else {
        tk_.call(advanced_toggle, "configure", "-text", ADVANCED_COLLAPSED_TEXT);
        // Forgetting the frame takes it out of the layout but keeps its widgets and their values,
        // so reopening needs no reload.
        tk_.call("pack", "forget", advanced_frame);
    }
    shell_.refresh_scroll_region();
}

// Loading writes straight into the comboboxes and the scale, so the panel is built first if this
// tick comes before that has happened.
void AdvancedSettings::video_ticked(const QueueItem& item) {
    build_panel();
    load_audio_options_to_panel(item.audio_options);
}

// Both calls return early while the panel is unbuilt, so a refresh of the queue does not force it
// to be built.
void AdvancedSettings::queue_refreshed() {
    update_fade_widget_limits();
    update_bitrate_note();
}

void AdvancedSettings::set_batch_activity(BatchActivity activity) {
    batch_activity_ = activity;
    // set_advanced_controls_state configures the widgets by path without checking that they exist,
    // so the panel has to be built before it.
    build_panel();
    set_advanced_controls_state(control_state(!locked()));
}

// Bitrate, sample rate and volume.
void AdvancedSettings::build_audio_format_row(const std::string& apply) {
    tk::Interp& tk = tk_;
    const std::string row1 = advanced_frame + ".row1";
    tk.call("ttk::frame", row1);
    tk.call("pack", row1, "-fill", "x", "-pady", window_.scaled_pair(0, 8));
    // The row flows in three groups (each label with its control) and the bitrate's note on a line
    // of its own. The groups are made first, so that the controls packed into them stack above.
    audio_format_row_ = std::make_unique<FlowRow>(window_, row1);
    // Makes an empty group frame in the row and returns its path. Labels and controls are children
    // of the row, not of the group, and are placed with -in.
    const auto group = [&](const std::string& name) {
        const std::string frame = row1 + "." + name + "_group";
        tk.call("ttk::frame", frame);
        return frame;
    };
    const std::string bitrate_group = group("bitrate");
    const std::string sample_rate_group = group("sample_rate");
    const std::string volume_group = group("volume");
    // A labelled read-only list of choices, under the drop-down guard.
    const auto add_choices = [&](std::string& combo, const std::string& name, std::string_view text,
                                 const std::string& labels, std::string_view initial, const std::string& in) {
        tk.call("ttk::label", row1 + "." + name + "_label", "-text", text);
        tk.call("pack", row1 + "." + name + "_label", "-in", in, "-side", "left");
        combo = row1 + "." + name;
        tk.call("ttk::combobox", combo, "-state", "readonly", "-width", 14, "-values", labels);
        routing_.guard_combobox(combo);
        tk.call(combo, "set", initial);
        tk.call("pack", combo, "-in", in, "-side", "left", "-padx", window_.scaled_pair(8, 0));
        audio_format_row_->add({.widget = in, .pad_after = 20});
    };
    // The lists start on the third bitrate and the first sample rate, so the option arrays must
    // keep at least that many entries.
    add_choices(bitrate_combo, "bitrate", "MP3 Bitrate", labels_of(BITRATE_OPTIONS), BITRATE_OPTIONS[2].label,
                bitrate_group);
    add_choices(sample_rate_combo, "sample_rate", "Sample Rate", labels_of(SAMPLE_RATE_OPTIONS),
                SAMPLE_RATE_OPTIONS[0].label, sample_rate_group);
    tk.call("ttk::label", row1 + ".volume_label", "-text", "Volume");
    tk.call("pack", row1 + ".volume_label", "-in", volume_group, "-side", "left");
    volume_scale = row1 + ".volume";
    // Tk appends the new value to the command when the scale moves, which is why the last argument
    // is taken. Here 100 is both the starting value and the middle of the range.
    tk.call("ttk::scale", volume_scale, "-orient", "horizontal", "-from", 0, "-to", 200, "-value", 100,
            "-command", tk_.create_command("on_volume_changed", [this](const tk::Args& args) {
                on_volume_changed(args.empty() ? std::string() : args.back());
                return tk::Reply();
            }));
    tk.call("ttk::label", row1 + ".volume_value", "-textvariable", volume_value_var.name(), "-width", 6);
    // The value keeps its width; the scale takes what the row leaves.
    tk.call("pack", row1 + ".volume_value", "-in", volume_group, "-side", "right");
    tk.call("pack", volume_scale, "-in", volume_group, "-side", "left", "-fill", "x", "-expand", 1, "-padx",
            window_.scaled(8));
    audio_format_row_->add({.widget = volume_group, .expand = true});
    bitrate_note_label = row1 + ".bitrate_note";
    tk.call("ttk::label", bitrate_note_label);
    wrap_to_width(window_, bitrate_note_label, 0);
    audio_format_row_->add({.widget = bitrate_note_label, .own_line = true, .expand = true}, false);
    // This comes after all three controls are made because the note is worked out from
    // get_panel_audio_options, which reads both lists and the scale. The fade and reverse values
    // it also reads are variables that exist since the constructor.
    update_bitrate_note();
    // Tk sends this event when the user picks an entry, not when a program calls "set", so filling
    // the lists from a record does not apply the settings.
    for (const std::string& combo : {bitrate_combo, sample_rate_combo})
        tk.bind(combo, "<<ComboboxSelected>>", apply);
}

void AdvancedSettings::update_bitrate_note() {
    // An empty path means that the row is not built yet, in which case there is neither a label
    // nor a list to read.
    if (bitrate_note_label.empty()) return;
    std::vector<SoundRate> selected;
    for (const QueueItemPtr& item : get_selected_items(queue_.items())) {
        const std::optional<std::size_t> stream = converted_audio_stream(item->audio_streams);
        // A video without a usable stream is still entered, with its rate absent, so the list has
        // one entry for each selected video.
        selected.push_back({item->file_path.filename().string(),
                            stream ? item->audio_streams[*stream].sample_rate_hz : std::nullopt});
    }
    const std::optional<std::string> note = bitrate_cap_note(get_panel_audio_options(), selected);
    if (!note) {
        audio_format_row_->show(bitrate_note_label, false);
        return;
    }
    tk_.call(bitrate_note_label, "configure", "-text", *note);
    audio_format_row_->show(bitrate_note_label, true);
}

// Fade in, fade out and reverse.
void AdvancedSettings::build_fade_row(const std::string& apply) {
    tk::Interp& tk = tk_;
    const std::string row2 = advanced_frame + ".row2";
    tk.call("ttk::frame", row2);
    tk.call("pack", row2, "-fill", "x", "-pady", window_.scaled_pair(0, 8));
    // The row flows in three groups: each fade with its duration, and Reverse Audio. The groups are
    // made first, so that the controls packed into them stack above.
    fade_row_ = std::make_unique<FlowRow>(window_, row2);
    for (const char* name : {"fade_in", "fade_out"}) tk.call("ttk::frame", row2 + "." + name + "_group");
    // The command receives the text the field would hold if the edit were allowed (%P) and answers
    // "1" to accept it or "0" to refuse it.
    const std::string validate = tk_.create_command("validate_fade_entry_text", [this](const tk::Args& args) {
        return tk::Reply(validate_fade_entry_text(args.at(0)) ? "1" : "0");
    });
    const std::string fade_changed =
        tk_.create_action("on_fade_duration_changed", [this] { on_fade_duration_changed(); });
    // What differs between the two fades, so that one loop can build both. The pointers lead to
    // members: enabled and duration are variables to bind, while check and entry receive the paths
    // of the widgets made in the loop.
    struct FadeColumns {
        std::string name;
        std::string text;
        tk::Variable* enabled;
        tk::Variable* duration;
        std::string* check;
        std::string* entry;
        int column;
        int entry_padx_after;
    };
    for (const FadeColumns& fade :
         {FadeColumns{"fade_in", "Fade In", &fade_in_enabled_var, &fade_in_duration_var, &fade_in_check,
                      &fade_in_entry, 0, 20},
          FadeColumns{"fade_out", "Fade Out", &fade_out_enabled_var, &fade_out_duration_var, &fade_out_check,
                      &fade_out_entry, 4, 6}}) {
        const std::string group = row2 + "." + fade.name + "_group";
        *fade.check = row2 + "." + fade.name;
        tk.call("ttk::checkbutton", *fade.check, "-text", fade.text, "-variable", fade.enabled->name(),
                "-command", apply);
        tk.call("pack", *fade.check, "-in", group, "-side", "left");
        tk.call("ttk::label", row2 + "." + fade.name + "_duration_label", "-text", "Duration");
        tk.call("pack", row2 + "." + fade.name + "_duration_label", "-in", group, "-side", "left", "-padx",
                window_.scaled_pair(10, 4));
        *fade.entry = row2 + "." + fade.name + "_duration";
        // With "key", Tk validates edits made in the field, not values written through the
        // variable. A duration loaded from a record therefore does not pass through
        // validate_fade_entry_text.
        tk.call("ttk::spinbox", *fade.entry, "-width", 8, "-from", FADE_DURATION_MIN, "-to",
                FADE_DURATION_MAX, "-increment", 1, "-textvariable", fade.duration->name(), "-validate",
                "key", "-validatecommand", tk::list_text({validate, "%P"}));
        tk.call("pack", *fade.entry, "-in", group, "-side", "left", "-padx",
                window_.scaled_pair(0, fade.entry_padx_after));
        // Typing is handled at each released key and once more when the field loses focus, so a
        // duration takes effect without a confirming key.
        for (const char* event : {"<FocusOut>", "<KeyRelease>"}) tk.bind(*fade.entry, event, fade_changed);
        tk.call("ttk::label", row2 + "." + fade.name + "_seconds", "-text", "seconds");
        tk.call("pack", row2 + "." + fade.name + "_seconds", "-in", group, "-side", "left");
        // The column serves only to tell the first fade from the second: 18 follows Fade In and
        // nothing follows Fade Out, as Reverse Audio brings its own 18 in front.
        fade_row_->add({.widget = group, .pad_after = fade.column == 0 ? 18 : 0});
    }
    reverse_audio_check = row2 + ".reverse_audio";
    tk.call("ttk::checkbutton", reverse_audio_check, "-text", "Reverse Audio", "-variable",
            reverse_audio_var.name(), "-command", apply);
    fade_row_->add({.widget = reverse_audio_check, .pad_before = 18});
}

// The preset selector and its buttons.
void AdvancedSettings::build_presets_row() {
    tk::Interp& tk = tk_;
    const std::string row3 = advanced_frame + ".row3";
    tk.call("ttk::frame", row3);
    tk.call("pack", row3, "-fill", "x");
    tk.call("ttk::label", row3 + ".presets_label", "-text", "Presets");
    tk.call("pack", row3 + ".presets_label", "-side", "left");
    preset_combo = row3 + ".preset";
    tk.call("ttk::combobox", preset_combo, "-state", "readonly", "-width", PRESET_COMBO_WIDTH,
            "-textvariable", preset_var.name());
    routing_.guard_combobox(preset_combo);
    tk.call("pack", preset_combo, "-side", "left", "-padx", window_.scaled_pair(8, 8));
    save_preset_button =
        create_action_button(window_, row3, "save_preset", "Save Preset",
                             tk_.create_action("save_current_preset", [this] { save_current_preset(); }));
    // Starts disabled because no deletable preset is chosen yet; set_advanced_controls_state
    // applies the same rule later.
    delete_preset_button = create_action_button(
        window_, row3, "delete_preset", "Delete Preset",
        tk_.create_action("delete_selected_preset", [this] { delete_selected_preset(); }),
        ControlState::disabled);
    reset_options_button = create_action_button(
        window_, row3, "reset_options", "Reset All Options",
        tk_.create_action("reset_advanced_options", [this] { reset_advanced_options(); }));
    // The order here is the order on screen, since the loop packs each button to the left in turn.
    _advanced_action_buttons = {save_preset_button, delete_preset_button, reset_options_button};
    for (const std::string& button : _advanced_action_buttons)
        tk.call("pack", button, "-side", "left", "-padx", window_.scaled(4));
    tk.bind(preset_combo, "<<ComboboxSelected>>",
            tk_.create_action("load_selected_preset", [this] { load_selected_preset(); }));
    // Tk sends this event when the row changes size, which makes the preset list follow the width
    // of the window.
    tk.bind(row3, "<Configure>", tk_.create_action("fit_presets_row", [this] { fit_presets_row(); }));
}

void AdvancedSettings::fit_presets_row() {
    // In a window too narrow for the row, the list of presets gives up width, so that the buttons
    // after it keep theirs; it takes it back as the window widens.
    const std::string row = tk_.call("winfo", "parent", preset_combo);
    // The width the row has minus the width its contents ask for: negative when they do not fit,
    // positive when room is left over.
    const int spare = tk_.call_int("winfo", "width", row) - tk_.call_int("winfo", "reqwidth", row);
    // The -width option counts characters, so pixels are converted by the width of "0". The
    // minimum of 1 keeps the divisions below from dividing by zero.
    const int character = std::max(1, tk_.call_int("font", "measure", "TkTextFont", "0"));
    const int width = tk_.call_int(preset_combo, "cget", "-width");
    int wanted = width;
    // Shrinking rounds up, so that enough is given back. With 15 pixels lacking and characters of
    // 7, (15 + 6) / 7 gives 3, and a width of 28 becomes 25.
    if (spare < 0) wanted = width - (-spare + character - 1) / character;
    // Growing rounds down, so the list never takes more than is spare: 15 spare pixels at 7 each
    // add 2 characters. Less than one whole character changes nothing, which keeps the width from
    // swinging back and forth.
    if (spare >= character && width < PRESET_COMBO_WIDTH) wanted = width + spare / character;
    wanted = std::clamp(wanted, PRESET_COMBO_LEAST_WIDTH, PRESET_COMBO_WIDTH);
    // A new width changes the layout and can bring this method back through the event, so an
    // unchanged width must not be configured again.
    if (wanted != width) tk_.call(preset_combo, "configure", "-width", wanted);
}

// Always yields a full record: a control whose content cannot be read gives its default instead of
// an error. Callers that must not store such a replacement for a faulty fade check
// validate_current_advanced_settings first.
AudioOptions AdvancedSettings::get_panel_audio_options() {
    AudioOptions options;
    options.bitrate_kbps =
        bitrate_of_label(tk_.call(bitrate_combo, "get")).value_or(DEFAULT_AUDIO_OPTIONS.bitrate_kbps);
    options.sample_rate_hz = sample_rate_of_label(tk_.call(sample_rate_combo, "get"))
                                 .value_or(DEFAULT_AUDIO_OPTIONS.sample_rate_hz);
    options.volume = rounded_volume(tk_.call(volume_scale, "get")).value_or(DEFAULT_AUDIO_OPTIONS.volume);
    // The duration is read even when its fade is off, so it is kept in the record. An empty field
    // gives DEFAULT_FADE_DURATION.
    options.fade_in_duration =
        parse_fade_duration(fade_in_duration_var.get()).value_or(DEFAULT_FADE_DURATION);
    options.fade_out_duration =
        parse_fade_duration(fade_out_duration_var.get()).value_or(DEFAULT_FADE_DURATION);
    options.fade_in_enabled = fade_in_enabled_var.get_bool();
    options.fade_out_enabled = fade_out_enabled_var.get_bool();
    options.reverse_audio = reverse_audio_var.get_bool();
    return sanitize_audio_options(options);
}

void AdvancedSettings::load_audio_options_to_panel(const AudioOptions& record) {
    // Setting the scale runs its command just as a drag does. The guard stops that callback from
    // writing a half-loaded panel into the selected videos.
    LoadingGuard loading(audio_panel_loading);
    const AudioOptions options = sanitize_audio_options(record);
    // A value with no label in the list shows as an empty choice, which get_panel_audio_options
    // then reads as the default.
    tk_.call(bitrate_combo, "set", bitrate_label(options.bitrate_kbps).value_or(""));
    tk_.call(sample_rate_combo, "set", sample_rate_label(options.sample_rate_hz).value_or(""));
    tk_.call(volume_scale, "set", options.volume);
    volume_value_var.set(std::to_string(options.volume) + "%");
    fade_in_enabled_var.set_bool(options.fade_in_enabled);
    fade_in_duration_var.set(std::to_string(options.fade_in_duration));
    fade_out_enabled_var.set_bool(options.fade_out_enabled);
    fade_out_duration_var.set(std::to_string(options.fade_out_duration));
    reverse_audio_var.set_bool(options.reverse_audio);
    update_bitrate_note();
}

void AdvancedSettings::on_volume_changed(const std::string& value) {
    const int volume = rounded_volume(value).value_or(100);
    volume_value_var.set(std::to_string(volume) + "%");
    // The flag is tested now because the queued call runs later, when the guard of a load has
    // already gone and apply_advanced_settings could no longer tell a load from a drag. Waiting
    // for idle also lets the scale finish its own update first.
    if (!audio_panel_loading) tk_.after_idle([this] { apply_advanced_settings(); });
}

bool AdvancedSettings::validate_fade_entry_text(const std::string& proposed) {
    // The empty text must pass, or the user could not clear the field to type another number.
    if (proposed.empty()) return true;
    // Only the upper limit is enforced while typing. Whether the duration suits the video is left
    // to get_advanced_settings_error.
    const DigitsValue digits = read_digits(proposed);
    return digits.all_digits && digits.value &&
           *digits.value <= static_cast<std::uint64_t>(FADE_DURATION_MAX);
}

void AdvancedSettings::on_fade_duration_changed() {
    if (audio_panel_loading || locked()) return;
    // A faulty duration is not written to any video: the items keep their last options and only
    // the texts and buttons are refreshed, so the fault can show there.
    if (validate_current_advanced_settings()) {
        apply_advanced_settings();
    } else {
        queue_.update_selection_ui();
    }
}

// Returns the first fault found, fade in before fade out, or nothing. A fade that is switched off
// is not checked, whatever its field holds. With a null item the duration is checked without a
// length to compare it with.
std::optional<std::string> AdvancedSettings::get_advanced_settings_error(const QueueItem* item) {
    const std::optional<std::int64_t> length =
        item ? get_item_output_duration_ms(*item) : std::optional<std::int64_t>();
    if (fade_in_enabled_var.get_bool()) {
        if (auto message = fade_duration_error(FadeKind::in, fade_in_duration_var.get(), length))
            return message;
    }
    if (fade_out_enabled_var.get_bool()) {
        if (auto message = fade_duration_error(FadeKind::out, fade_out_duration_var.get(), length))
            return message;
    }
    return std::nullopt;
}

// The panel's one record goes to all selected videos, so it has to suit each of them and the first
// misfit settles the answer. With nothing selected the result is true.
bool AdvancedSettings::validate_current_advanced_settings() {
    for (const QueueItemPtr& item : get_selected_items(queue_.items())) {
        if (get_advanced_settings_error(item.get())) return false;
    }
    return true;
}

void AdvancedSettings::update_fade_widget_limits() {
    // Refreshes of the queue can come before the panel is built, when the path of this field is
    // still empty.
    if (fade_out_entry.empty()) return;
    try {
        tk_.call(fade_in_entry, "configure", "-from", FADE_DURATION_MIN, "-to", FADE_DURATION_MAX);
        std::optional<std::int64_t> shortest;
        // The fade out must fit the shortest selected output. Videos of unknown length are passed
        // over and set no limit.
        for (const QueueItemPtr& item : get_selected_items(queue_.items())) {
            if (const std::optional<std::int64_t> length = get_item_output_duration_ms(*item)) {
                shortest = shortest ? std::min(*shortest, *length) : *length;
            }
        }
        // Division drops the part of a second: outputs of 4500 and 9000 ms give a limit of 4, and
        // one of 999 ms gives 0. If no length is known, the limit is FADE_DURATION_MAX.
        const std::int64_t upper =
            shortest ? std::max<std::int64_t>(0, std::min<std::int64_t>(FADE_DURATION_MAX, *shortest / 1000))
                     : FADE_DURATION_MAX;
        tk_.call(fade_out_entry, "configure", "-from", FADE_DURATION_MIN, "-to", upper);
    } catch (const tk::TclError&) {
        // The panel is being destroyed with the window: there are no limits left to show.
    }
}

void AdvancedSettings::apply_advanced_settings() {
    // The note depends on what the panel shows, not on what the videos store, so it is refreshed
    // even when the checks below stop the rest.
    update_bitrate_note();
    if (audio_panel_loading || locked()) return;
    // Done before the returns for an empty selection and for faulty values, so that the preset
    // choice follows the controls in those cases too.
    sync_preset_selection_with_current_options();
    const Queue selected = get_selected_items(queue_.items());
    if (selected.empty()) return;
    // All or nothing: if one selected video cannot take the settings, none of them is changed.
    if (!validate_current_advanced_settings()) {
        queue_.update_selection_ui();
        return;
    }
    const AudioOptions options = get_panel_audio_options();
    const AudioOptionsSignature signature = audio_options_signature(options);
    for (const QueueItemPtr& item : selected) {
        // The old signature has to be taken before the options are overwritten. It is what shows
        // whether a finished video really changes: applying equal settings again leaves it
        // complete, while a different signature invalidates it.
        const AudioOptionsSignature old = audio_options_signature(item->audio_options);
        item->audio_options = options;
        if (item->status == ItemStatus::complete && old != signature) invalidate_completed_item(*item);
        clear_status_detail(*item);
    }
    queue_.render_queue();
    queue_.update_selection_ui();
    sync_preset_selection_with_current_options();
}

void AdvancedSettings::reset_advanced_options() {
    const Queue selected = get_selected_items(queue_.items());
    // The panel is reset even when no video is selected. The load runs under the guard, so the
    // scale's callback does not apply anything and the videos are written once, in the loop below.
    load_audio_options_to_panel(DEFAULT_AUDIO_OPTIONS);
    preset_var.set(DEFAULT_PRESET_NAME);
    set_action_button_state(tk_, delete_preset_button, ControlState::disabled);
    if (selected.empty()) return;
    const AudioOptionsSignature defaults = audio_options_signature(DEFAULT_AUDIO_OPTIONS);
    for (const QueueItemPtr& item : selected) {
        const AudioOptionsSignature old = audio_options_signature(item->audio_options);
        item->audio_options = DEFAULT_AUDIO_OPTIONS;
        // A finished video that already had the default options stays complete; the others no
        // longer match their settings and are invalidated.
        if (item->status == ItemStatus::complete && old != defaults) invalidate_completed_item(*item);
        clear_status_detail(*item);
    }
    queue_.render_queue();
    queue_.update_selection_ui();
}

// Requires a built panel. Each kind of control takes its state in its own form: the lists and
// entries through -state, the scale and check buttons through themed state flags, and the buttons
// through set_action_button_state.
void AdvancedSettings::set_advanced_controls_state(ControlState state) {
    set_action_button_state(tk_, advanced_toggle, state);
    for (const std::string& combo : {bitrate_combo, sample_rate_combo, preset_combo}) {
        tk_.call(combo, "configure", "-state", choice_state_option(state));
    }
    for (const std::string& control : {volume_scale, fade_in_check, fade_out_check, reverse_audio_check}) {
        tk_.call(control, "state", themed_state_flags(state));
    }
    for (const std::string& entry : {fade_in_entry, fade_out_entry}) {
        tk_.call(entry, "configure", "-state", state_option(state));
    }
    // The delete button is left out here because enabling the panel is not enough to enable it.
    for (const std::string& button : {save_preset_button, reset_options_button}) {
        set_action_button_state(tk_, button, state);
    }
    const std::string preset = preset_var.get();
    // Deleting needs a chosen preset other than the default one, so an empty name or
    // DEFAULT_PRESET_NAME keeps the button disabled even when the rest is enabled.
    const bool deletable = state == ControlState::enabled && !preset.empty() && preset != DEFAULT_PRESET_NAME;
    set_action_button_state(tk_, delete_preset_button, control_state(deletable));
}

}  // namespace trelvane
