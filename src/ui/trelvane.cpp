#include "ui/trelvane.h"

#include "engine/process_stop.h"
#include "engine/termination_signals.h"
#include "tk/x_errors.h"
#include "ui/window_geometry.h"
#include "ui/window_icon.h"

namespace trelvane {
namespace {

constexpr auto WORKER_CLEAN_UP_TIME = std::chrono::seconds(5);

// When the program a drop comes from ends, or gives no data, before the drop is answered, tkdnd's
// X11 drop handler fails with nothing to take the failure but Tk's error box. Such a drop is
// refused instead: there is nothing to add. Any other failure of the handler stays as it was.
constexpr std::string_view REFUSE_DROP_WITHOUT_DATA = R"tcl(
namespace eval ::tkdnd::xdnd {
    if {[namespace which _GetDroppedData] ne "" && [namespace which _HandleXdndDrop] ne ""} {
        rename _GetDroppedData _GetDroppedDataOfTkdnd
        proc _GetDroppedData {time} {
            if {[catch {_GetDroppedDataOfTkdnd $time} data]} {
                return -code error -errorcode {TRELVANE DROP_WITHOUT_DATA} $data
            }
            return $data
        }
        rename _HandleXdndDrop _HandleXdndDropOfTkdnd
        proc _HandleXdndDrop {time} {
            try {
                return [_HandleXdndDropOfTkdnd $time]
            } trap {TRELVANE DROP_WITHOUT_DATA} {} {
                return refuse_drop
            }
        }
    }
}
)tcl";

}  // namespace

bool load_drag_and_drop(tk::Interp& interp) {
#if defined(_WIN32)
    (void)interp;
    return _windows_prepare_drops();
#else
    try {
        interp.call("package", "require", "tkdnd");
    } catch (const tk::TclError&) {
        return false;
    }
    interp.eval(REFUSE_DROP_WITHOUT_DATA);
    return true;
#endif
}

Trelvane::Trelvane(std::unique_ptr<tk::Interp> interpreter, TrelvaneSetup setup)
    : platform(setup.platform),
      DRAG_DROP_AVAILABLE(setup.drag_drop_available),
      application_directory(std::move(setup.application_directory)),
      preset_file(std::move(setup.preset_file)),
      interp(std::move(interpreter)),
      status_var(*interp, "status_var", "Select one or more videos to begin."),
      queue_count_var(*interp, "queue_count_var", "0 videos"),
      output_folder_var(*interp, "output_folder_var", "No output folder selected"),
      volume_value_var(*interp, "volume_value_var", "100%"),
      fade_in_enabled_var(*interp, "fade_in_enabled_var", false),
      fade_out_enabled_var(*interp, "fade_out_enabled_var", false),
      fade_in_duration_var(*interp, "fade_in_duration_var", "2"),
      fade_out_duration_var(*interp, "fade_out_duration_var", "2"),
      reverse_audio_var(*interp, "reverse_audio_var", false),
      preset_var(*interp, "preset_var", ""),
      select_all_var(*interp, "select_all_var", false),
      queue_status_var(*interp, "queue_status_var", "Total 0 videos.") {
    // The window stays hidden until it is complete and placed.
    interp->call("wm", "withdraw", root);
    interp->call("wm", "title", root, APP_NAME);
    set_window_icon(*interp, root);
    const WindowSize minimum = minimum_window_size(platform);
    interp->call("wm", "minsize", root, minimum.width, minimum.height);

    build_ui();
    load_preset_names();
    if (!preset_var.get().empty()) load_selected_preset();

    std::string left_click = interp->create_command("on_global_left_click", [this](const tk::Args& args) {
        on_global_left_click(std::stoi(args.at(0)), std::stoi(args.at(1)));
        return tk::Reply();
    });
    interp->bind("all", "<ButtonPress-1>", left_click, {"%X", "%Y"}, tk::BindMode::add);

    if (DRAG_DROP_AVAILABLE) {
        // A drag source may exit while its drop is being answered.
        tk::ignore_vanished_window_errors(*interp);
        register_drop_targets();
    }
    interp->call("wm", "protocol", root, "WM_DELETE_WINDOW",
                 command_for("close_application", &Trelvane::close_application));

    interp->call("update", "idletasks");
    const int screen_width = std::stoi(interp->call("winfo", "screenwidth", root));
    const int screen_height = std::stoi(interp->call("winfo", "screenheight", root));
    interp->call("wm", "geometry", root,
                 geometry_text(compute_window_geometry(platform, screen_width, screen_height)));

    interp->call("update", "idletasks");
    update_status_wraplength(std::stoi(interp->call("winfo", "width", root)));

    bring_window_to_front();
}

Trelvane::~Trelvane() {
    // A conversion still running when the window goes is abandoned: its FFmpeg is killed and its
    // worker, seeing the application close, deletes its temporary file and reports nothing.
    _closing = true;
    cancel_requested = true;
    ++_batch_generation;
    if (const std::shared_ptr<Process> process = current_process.exchange(nullptr)) process->kill();
#if defined(_WIN32)
    // Revoked while its window still exists.
    _windows_drop_target.reset();
#endif
    // Widgets go first, while everything their bindings may reach still exists.
    interp->destroy_root_window();
    // Give the workers the moment their clean-up takes, so that nothing is left in the output
    // folder; a worker that does not finish in time ends with the program.
    batch_signals->wait_for_workers(WORKER_CLEAN_UP_TIME);
    // Only now: a termination signal during the clean-up must not end the program before it.
    stop_termination_requests();
}

void Trelvane::abandon_conversion(std::chrono::milliseconds clean_up_time) {
    _closing = true;
    cancel_requested = true;
    ++_batch_generation;
    _stop_process_immediately(current_process.exchange(nullptr), platform);
    batch_signals->wait_for_workers(clean_up_time);
}

void Trelvane::run() { interp->main_loop(); }

void Trelvane::register_drop_targets() {
#if defined(_WIN32)
    // One target on the main window takes the drops on every widget inside it.
    try {
        _windows_register_drop_target();
    } catch (const std::exception&) {
        // As with tkdnd, a failed registration leaves the window without drops; the rest works.
    }
#else
    for (const std::string& target : {root, outer_canvas, outer, upload_area, queue_canvas, advanced_frame}) {
        register_drop_target(target);
    }
#endif
}

void Trelvane::bring_window_to_front() {
    // The window manager may refuse any of this; the window then stays where it was put.
    try {
        interp->call("wm", "deiconify", root);
        interp->call("raise", root);
        interp->call("wm", "attributes", root, "-topmost", 1);
        interp->after(200, [this] {
            try {
                interp->call("wm", "attributes", root, "-topmost", 0);
            } catch (const tk::TclError&) {
                // The window was closed within the moment it stayed on top.
            }
        });
        interp->call("focus", "-force", root);
    } catch (const tk::TclError&) {
        // Refused by the window manager, as said above: the window stays where it was put.
    }
}

std::string Trelvane::command_for(std::string_view label, void (Trelvane::*operation)()) {
    return interp->create_action(label, [this, operation] { (this->*operation)(); });
}

}  // namespace trelvane
