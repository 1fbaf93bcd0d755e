// How the window answers while it takes in a large drop: a GTK program (as GNOME's file manager
// is) drags the clips onto the window over XDND, and a second program asks the window, and beside
// it an idle wish, over Tk's send every few milliseconds until the last duration is read. The
// longest answer is what a person feels as the window's longest stall; the idle wish's longest
// answer is what the display and the machine add to any program. The machine's load is printed
// beside the figures.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/process.h"
#include "fixtures/real_input.h"
#include "fixtures/temp_folder.h"
#include "ui/shell/input_routing.h"
#include "window_bench.h"

namespace {

using namespace bench;

// Asks each named program `send NAME {}` in turn, every 5 ms, and keeps the longest answer of
// each, until the file named first exists; then prints "NAME LONGEST_MS SLOW_ANSWERS ANSWERS" a
// line per program (SLOW: over 100 ms).
constexpr const char* PROBE_SCRIPT = R"tcl(
wm withdraw .
set stop [lindex $argv 0]
set names [lrange $argv 1 end]
foreach name $names {set longest($name) 0.0; set slow($name) 0; set answers($name) 0}
proc ask {} {
    if {[file exists $::stop]} {
        foreach name $::names {puts [list $name $::longest($name) $::slow($name) $::answers($name)]}
        flush stdout
        exit
    }
    foreach name $::names {
        set start [clock microseconds]
        if {[catch {send $name {}}]} continue
        set ms [expr {([clock microseconds] - $start) / 1000.0}]
        if {$ms > $::longest($name)} {set ::longest($name) $ms}
        if {$ms > 100} {incr ::slow($name)}
        incr ::answers($name)
    }
    after 5 ask
}
puts ready
flush stdout
ask
)tcl";

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string write_script(const std::string& folder, const std::string& name, const char* text) {
    const std::string path = folder + "/" + name;
    std::ofstream(path) << text;
    return path;
}

}  // namespace

// Arguments: the folder of clips named clip0000.mp4 and up, and how many of them to drop (2000).
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: drop_bench CLIP_FOLDER COUNT\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int count = std::stoi(argv[2]);

    auto interp = trelvane::tk::Interp::create("trelvane_drop_bench");
    trelvane::tk::Interp* tk = interp.get();
    trelvane::TrelvaneSetup setup;
    setup.application_directory = TRELVANE_BUILD_DIRECTORY;
    setup.drag_drop_available = trelvane::load_drag_and_drop(*interp);
    if (!setup.drag_drop_available) {
        std::fprintf(stderr, "tkdnd is not installed\n");
        return 1;
    }
    BenchWindow app{std::make_unique<trelvane::Trelvane>(std::move(interp), std::move(setup)), tk};
    settle(app);
    const std::string app_name = tk->call("tk", "appname");

    // The idle program beside it, and the probe that asks both.
    const trelvane::fixtures::TempFolder scratch_folder;
    const std::string scratch = scratch_folder.path().string();
    const std::string stop_file = scratch + "/stop";
    const std::string idle_script = write_script(
        scratch, "idle.tcl", "wm withdraw .\ntk appname drop_bench_idle\nputs [tk appname]\nflush stdout\n");
    auto idle = trelvane::Process::start(
        {"wish", idle_script},
        {.output = trelvane::ProcessOutput::standard_output, .lookup = trelvane::ProgramLookup::search_path});
    const std::string idle_name = idle->read_line().value_or("");
    const std::string probe_script = write_script(scratch, "probe.tcl", PROBE_SCRIPT);

    const std::vector<std::string> offered = numbered_clips(folder, count);
    trelvane::fixtures::DragSource source(offered, trelvane::fixtures::DragToolkit::gtk);
    const trelvane::fixtures::ScreenPoint target =
        trelvane::fixtures::centre_of(*tk, app.window().upload_area());

    const std::string load_before = load_average();
    auto probe = trelvane::Process::start(
        {"wish", probe_script, stop_file, app_name, idle_name},
        {.output = trelvane::ProcessOutput::standard_output, .lookup = trelvane::ProgramLookup::search_path});
    if (probe->read_line() != std::optional<std::string>("ready")) {
        std::fprintf(stderr, "the probe did not start\n");
        return 1;
    }
    const auto start = Clock::now();
    // The drag runs beside the event loop, which is timed from its first motion on.
    std::vector<std::string> drag{"xdotool"};
    const std::vector<std::string> steps = source.drop_arguments(target);
    drag.insert(drag.end(), steps.begin(), steps.end());
    auto dragging = trelvane::Process::start(
        drag, {.output = trelvane::ProcessOutput::discarded, .lookup = trelvane::ProgramLookup::search_path});
    // The event loop, turn by turn, noting each turn over 50 ms: when it came and how far the
    // intake was.
    LoopTime loop;
    std::vector<std::string> long_turns;
    const auto probed = [&] {
        return std::ranges::count_if(app.window().queue_items(),
                                     [](const auto& item) { return item->duration_ms.has_value(); });
    };
    const auto loop_deadline = Clock::now() + std::chrono::minutes(20);
    while (!(app.window().queue_items().size() == static_cast<std::size_t>(count) && all_probed(app)) &&
           Clock::now() < loop_deadline) {
        const auto turn_start = Clock::now();
        if (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) == 0) {
            Tcl_Sleep(1);
            continue;
        }
        const double turn_ms = ms_since(turn_start);
        loop.longest_ms = std::max(loop.longest_ms, turn_ms);
        if (turn_ms > 50) {
            char note[160];
            std::snprintf(note, sizeof note, "%.1f ms at %.1f s (%zu queued, %ld with their duration)",
                          turn_ms, std::chrono::duration<double>(turn_start - start).count(),
                          app.window().queue_items().size(), static_cast<long>(probed()));
            long_turns.emplace_back(note);
        }
    }
    const double total_ms = ms_since(start);
    const std::string load_after = load_average();
    // The probe stops at its next question; the window answers the one it may be asking meanwhile.
    std::ofstream(stop_file) << "stop\n";
    const auto answered = Clock::now() + std::chrono::milliseconds(500);
    run_until([&] { return Clock::now() > answered; });
    std::vector<std::string> lines;
    for (int i = 0; i < 2; ++i) {
        if (auto line = probe->read_line()) lines.push_back(*line);
    }
    idle->kill();
    idle->wait();
    dragging->wait();

    std::printf("drop of %d files from a GTK program, until the last duration: %.1f s (%zu queued)\n", count,
                total_ms / 1000, app.window().queue_items().size());
    for (const std::string& line : lines) {
        const std::vector<std::string> words = trelvane::tk::split_list(line);
        const char* who = words.at(0) == app_name ? "the window" : "an idle wish beside it";
        std::printf("  %s: longest answer %.1f ms, %s of %s answers over 100 ms\n", who,
                    std::stod(words.at(1)), words.at(2).c_str(), words.at(3).c_str());
    }
    std::printf("  the window's longest event-loop turn, as it measures itself: %.1f ms\n", loop.longest_ms);
    for (const std::string& turn : long_turns) std::printf("  turn over 50 ms: %s\n", turn.c_str());
    std::printf("  load average (1, 5, 15 min): %s before, %s after\n", load_before.c_str(),
                load_after.c_str());
    return 0;
}
