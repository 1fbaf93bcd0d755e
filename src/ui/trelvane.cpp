#include "ui/trelvane.h"

#include "engine/process_stop.h"
#include "engine/termination_signals.h"
#include "tk/numbers.h"
#include "tk/screen.h"
#include "tk/x_errors.h"
#include "ui/dialogs.h"
#include "ui/display_density.h"
#include "ui/window_geometry.h"
#include "ui/window_icon.h"

namespace trelvane {
namespace {

constexpr auto WORKER_CLEAN_UP_TIME = std::chrono::seconds(5);

// tkdnd's X11 drop handler, mended in three ways:
// - It reads the dropped data from another program with a reader of its own that stops after two
//   chunks of an incremental (INCR) transfer and reads no property past 512 KiB, so a large drop
//   loses files without a word. Tk's `selection get` reads the same selection whole; tkdnd's
//   reader is kept for what Tk cannot read. Tk gives data of a type it does not know as a list of
//   byte values, which are turned back into text.
// - A file list whose last line has no line end may have been cut short by the program it came
//   from. When that last name names nothing, it is left out of the drop and kept in
//   ::trelvane::cut_dropped_name for the window to tell the user.
// - When the program ends, or gives no data, before the drop is answered, the handler failed with
//   nothing to take the failure but Tk's error box, and any failure left the drag source without
//   an answer, holding the pointer. Every failure now refuses the drop, so the source is always
//   answered; a drop without data is refused silently, any other failure is reported afterwards
//   as a background error.
constexpr std::string_view MEND_DROP_HANDLER = R"tcl(
namespace eval ::trelvane {
    variable cut_dropped_name {}

    # The text of a selection as Tk gives it: text, or a list of byte values ("0x66 0x69 ...").
    proc selection_text {data} {
        if {[regexp {^\s*0x[0-9a-fA-F]{1,2}(\s+0x[0-9a-fA-F]{1,2})*\s*$} $data]} {
            return [encoding convertfrom utf-8 [binary format c* $data]]
        }
        return $data
    }

    # The last line of a file list without a line end, when it names no file: cut off by the source.
    proc cut_last_name {text} {
        if {$text eq "" || [string index $text end] in {"\n" "\r"}} {return {}}
        set lines [split [string map {"\r\n" "\n"} $text] "\n"]
        set last [string trim [lindex $lines end]]
        set path [::tkdnd::urn_unquote $last]
        if {[string match file://* $path]} {set path [string range $path 7 end]}
        if {$path eq "" || [file exists $path]} {return {}}
        return $path
    }
}

namespace eval ::tkdnd::xdnd {
    if {[namespace which _GetDroppedData] ne "" && [namespace which _HandleXdndDrop] ne ""} {
        rename _GetDroppedData _GetDroppedDataOfTkdnd
        proc _GetDroppedData {time} {
            variable _drop_target
            variable _common_drag_source_types
            set ::trelvane::cut_dropped_name {}
            foreach type $_common_drag_source_types {
                if {[catch {
                    selection get -displayof $_drop_target -selection XdndSelection -type $type
                } data]} continue
                set text [::trelvane::selection_text $data]
                if {[string match text/uri-list* $type]} {
                    set cut [::trelvane::cut_last_name $text]
                    if {$cut ne ""} {
                        set ::trelvane::cut_dropped_name [file tail $cut]
                        set text [string range $text 0 [string last "\n" $text]]
                    }
                }
                return [_normalise_data $type $text]
            }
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
            } on error {message} {
                after idle [list error $message]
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
    interp.eval(MEND_DROP_HANDLER);
    return true;
#endif
}

Trelvane::Trelvane(std::unique_ptr<tk::Interp> interpreter, TrelvaneSetup setup)
    : platform(setup.platform),
      DRAG_DROP_AVAILABLE(setup.drag_drop_available),
      application_directory(std::move(setup.application_directory)),
      preset_file(std::move(setup.preset_file)),
      interp(std::move(interpreter)),
      density(display_density(interp->call_double("tk", "scaling"))),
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

    build_ui();
    load_preset_names();
    if (!preset_var.get().empty()) load_selected_preset();

    std::string left_click = interp->create_command("on_global_left_click", [this](const tk::Args& args) {
        on_global_left_click(tk::read_int(args.at(0), "%X of <ButtonPress-1>"),
                             tk::read_int(args.at(1), "%Y of <ButtonPress-1>"));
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
    const tk::ScreenArea screen = tk::work_area(*interp);
    const WindowFit fit = fit_window(platform, {screen.x, screen.y, screen.width, screen.height}, density,
                                     interp->call_int("winfo", "reqheight", outer));
    interp->call("wm", "minsize", root, fit.minimum.width, fit.minimum.height);
    interp->call("wm", "geometry", root, geometry_text(fit.geometry));

    interp->call("update", "idletasks");
    update_status_wraplength(interp->call_int("winfo", "width", root));

    bring_window_to_front();
}

Trelvane::~Trelvane() {
    // A conversion still running when the window goes is abandoned: its FFmpeg is killed and its
    // worker, seeing the application close, deletes its temporary file and reports nothing.
    if (const std::shared_ptr<Process> process = batch.abandon()) process->kill();
#if defined(_WIN32)
    // Revoked while its window still exists.
    _windows_drop_target.reset();
#endif
    // Widgets go first, while everything their bindings may reach still exists.
    interp->destroy_root_window();
    // Give the workers the moment their clean-up takes, so that nothing is left in the output
    // folder; a worker that does not finish in time ends with the program.
    batch.signals()->wait_for_workers(WORKER_CLEAN_UP_TIME);
    // Only now: a termination signal during the clean-up must not end the program before it.
    stop_termination_requests();
}

void Trelvane::abandon_conversion(std::chrono::milliseconds clean_up_time) {
    _stop_process_immediately(batch.abandon(), platform);
    batch.signals()->wait_for_workers(clean_up_time);
}

void Trelvane::run() { interp->main_loop(); }

void Trelvane::show_error(std::string_view title, std::string_view message) {
    trelvane::show_error(*interp, root, title, message);
}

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

int Trelvane::scaled(int pixels) const { return scale_pixels(pixels, density); }

std::string Trelvane::scaled_pair(int before, int after) const {
    return tk::list_text({scaled(before), scaled(after)});
}

std::string Trelvane::command_for(std::string_view label, void (Trelvane::*operation)()) {
    return interp->create_action(label, [this, operation] { (this->*operation)(); });
}

}  // namespace trelvane
