// Operations the window is already wired to whose behaviour is not built yet. Each does nothing;
// as each is built it moves to the file of the subsystem that owns it.

#include "ui/trelvane.h"

namespace trelvane {

void Trelvane::build_advanced_settings() {}
void Trelvane::update_fade_widget_limits() {}
void Trelvane::load_audio_options_to_panel(const AudioOptions&) {}
std::optional<std::string> Trelvane::get_advanced_settings_error(const QueueItem&) { return std::nullopt; }
void Trelvane::set_advanced_controls_state(bool) {}
void Trelvane::load_preset_names() {}
void Trelvane::load_selected_preset() {}

}  // namespace trelvane
