// Times the queue's work on the event loop with the real window in a display: intake of many
// videos, the longest turn of the event loop meanwhile, the event loop's own time to take in the
// results of thousands of videos, Select All, Remove All and applying the panel to every video,
// and the resident memory. bench/run starts it with the reference times it measured itself and
// prints the ratios.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "window_bench.h"

namespace {

using namespace bench;

struct Intake {
    double total_ms;
    double add_call_ms;
    LoopTime loop;
};

// Adds the videos through "Choose Videos" and runs the event loop until every duration is read
// or has failed.
Intake intake(BenchWindow& app, const std::vector<std::string>& paths) {
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_ms();
    app.choose_videos(paths);
    const double add_call = ms_since(start);
    const double add_call_cpu = thread_cpu_ms() - cpu_start;
    LoopTime loop = run_until([&] { return all_probed(app); });
    loop.busy_cpu_ms += add_call_cpu;
    return {ms_since(start), add_call, loop};
}

template <typename Action>
double timed(BenchWindow& app, Action action) {
    const auto start = Clock::now();
    action();
    app.tk->call("update", "idletasks");
    return ms_since(start);
}

// Clicks the check button unless it already shows `on`.
void set_check(BenchWindow& app, const std::string& check, const trelvane::tk::Variable& shown, bool on) {
    if (shown.get_bool() != on) app.tk->call(check, "invoke");
}

// Selects every video and presses Remove, which is answered yes.
void remove_all(BenchWindow& app) {
    set_check(app, app.window().select_all_checkbutton(), app.window().select_all_var(), true);
    app.tk->call(app.window().remove_button(), "invoke");
    settle(app);
}

std::vector<std::string> named(const std::string& folder, const char* pattern, int count) {
    std::vector<std::string> paths;
    char name[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, pattern, i);
        paths.push_back(folder + "/" + name);
    }
    return paths;
}

void print_takeup(const char* what, int count, const Intake& intake) {
    std::printf(
        "  %s, %d: event loop %.0f ms of processor time, longest turn %.1f ms (adding call %.1f ms)\n", what,
        count, intake.loop.busy_cpu_ms, std::max(intake.loop.longest_ms, intake.add_call_ms),
        intake.add_call_ms);
}

}  // namespace

// Arguments: the folder of clips named clip0000.mp4 and up (2000 of them), the folder of files
// named broken0000.mp4 and up that no FFprobe can read (5000), an application folder whose bin
// holds FFmpeg but no FFprobe, and the milliseconds sequential FFprobe took over the first 300 and
// the first 1000 clips.
int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: queue_bench CLIP_FOLDER BROKEN_FOLDER NO_FFPROBE_FOLDER FFPROBE_300_MS "
                     "FFPROBE_1000_MS\n";
        return 2;
    }
    const std::string folder = argv[1];
    const std::string broken_folder = argv[2];
    const std::string without_ffprobe = argv[3];
    const double ffprobe_300 = std::stod(argv[4]);
    const double ffprobe_1000 = std::stod(argv[5]);
    auto clips = [&](int count) { return numbered_clips(folder, count); };

    BenchWindow app = make_window(TRELVANE_BUILD_DIRECTORY);
    settle(app);
    const long empty_kib = resident_kib();

    const Intake small = intake(app, clips(300));
    settle(app);
    remove_all(app);

    const Intake large = intake(app, clips(1000));
    settle(app);
    const long full_kib = resident_kib();
    const std::string select_all_box = app.window().select_all_checkbutton();
    const double deselect_all =
        timed(app, [&] { set_check(app, select_all_box, app.window().select_all_var(), false); });
    const double select_all =
        timed(app, [&] { set_check(app, select_all_box, app.window().select_all_var(), true); });
    const double apply_fade_in = timed(
        app, [&] { set_check(app, app.window().fade_in_check(), app.window().fade_in_enabled_var(), true); });
    settle(app);
    const double remove_all_ms = timed(app, [&] { app.tk->call(app.window().remove_button(), "invoke"); });
    settle(app);

    // Taking in the results of thousands of videos: of files FFprobe cannot read (their results
    // come fast, in floods) and of real videos.
    const Intake broken_2000 = intake(app, named(broken_folder, "broken%04d.mp4", 2000));
    settle(app);
    remove_all(app);
    const Intake broken_5000 = intake(app, named(broken_folder, "broken%04d.mp4", 5000));
    settle(app);
    remove_all(app);
    // Without an FFprobe every probe fails at once: the results come in one flood.
    BenchWindow unprobed = make_window(without_ffprobe);
    settle(unprobed);
    const Intake flood_2000 = intake(unprobed, named(broken_folder, "broken%04d.mp4", 2000));
    settle(unprobed);
    remove_all(unprobed);
    const Intake flood_5000 = intake(unprobed, named(broken_folder, "broken%04d.mp4", 5000));
    settle(unprobed);
    remove_all(unprobed);
    const Intake real_2000 = intake(app, clips(2000));
    settle(app);
    remove_all(app);

    std::printf("intake of 300 videos:   %8.0f ms   ratio to sequential FFprobe %.2f\n", small.total_ms,
                small.total_ms / ffprobe_300);
    std::printf("intake of 1000 videos:  %8.0f ms   ratio to sequential FFprobe %.2f (goal 0.55)\n",
                large.total_ms, large.total_ms / ffprobe_1000);
    std::printf("longest event-loop turn during intake of 1000: %.1f ms (adding call %.1f ms; limit 50)\n",
                std::max(large.loop.longest_ms, large.add_call_ms), large.add_call_ms);
    std::printf(
        "event-loop processor time during intake: 300 videos %.0f ms, 1000 videos %.0f ms "
        "(ratio %.2f; linear 3.33)\n",
        small.loop.busy_cpu_ms, large.loop.busy_cpu_ms, large.loop.busy_cpu_ms / small.loop.busy_cpu_ms);
    std::printf("taking in the results of many videos:\n");
    print_takeup("unreadable", 2000, broken_2000);
    print_takeup("unreadable", 5000, broken_5000);
    print_takeup("real", 2000, real_2000);
    print_takeup("no FFprobe at all", 2000, flood_2000);
    print_takeup("no FFprobe at all", 5000, flood_5000);
    std::printf("  5000 against 2000 (linear 2.5): unreadable %.2f, no FFprobe %.2f\n",
                broken_5000.loop.busy_cpu_ms / broken_2000.loop.busy_cpu_ms,
                flood_5000.loop.busy_cpu_ms / flood_2000.loop.busy_cpu_ms);
    std::printf("Select All, 1000 videos:   %6.1f ms (deselect %.1f ms; limit 100)\n", select_all,
                deselect_all);
    std::printf("apply Fade In to 1000:     %6.1f ms (limit 100)\n", apply_fade_in);
    std::printf("Remove All, 1000 videos:   %6.1f ms (limit 100)\n", remove_all_ms);
    std::printf("resident memory: empty %ld KiB, 1000 videos %ld KiB, ratio %.2f (limit 3)\n", empty_kib,
                full_kib, static_cast<double>(full_kib) / static_cast<double>(empty_kib));
    return 0;
}
