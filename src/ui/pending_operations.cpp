// Operations the window is already wired to whose behaviour is not built yet. Each does nothing;
// as each is built it moves to the file of the subsystem that owns it.

#include "ui/trelvane.h"

namespace trelvane {

void Trelvane::toggle_select_all() {}
void Trelvane::remove_selected_videos() {}
void Trelvane::choose_videos() {}
std::string Trelvane::handle_drop(const std::string&, const std::string&) { return "refuse_drop"; }
void Trelvane::choose_output_folder() {}
void Trelvane::open_output_folder() {}
void Trelvane::start_batch_conversion() {}
void Trelvane::cancel_current_conversion() {}
void Trelvane::on_global_left_click(int, int) {}
void Trelvane::build_advanced_settings() {}
void Trelvane::load_preset_names() {}
void Trelvane::load_selected_preset() {}
bool Trelvane::on_global_mousewheel(const std::string&, int, int, int) { return false; }
bool Trelvane::scroll_mousewheel(int) { return false; }

}  // namespace trelvane
