// Times the queue's work on the event loop with the real window in a display: intake of many
// videos, the longest turn of the event loop meanwhile, Select All, Remove All and applying the
// panel to every video, and the resident memory. bench/run starts it with the reference times it
// measured itself and prints the ratios.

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
using trelvane::Trelvane;

struct Intake {
    double total_ms;
    double add_call_ms;
    LoopTime loop;
};

Intake intake(Trelvane& app, const std::vector<std::string>& paths) {
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_ms();
    app.add_video_paths(paths);
    const double add_call = ms_since(start);
    const double add_call_cpu = thread_cpu_ms() - cpu_start;
    LoopTime loop = run_until([&] { return all_probed(app); });
    loop.busy_cpu_ms += add_call_cpu;
    return {ms_since(start), add_call, loop};
}

template <typename Action>
double timed(Trelvane& app, Action action) {
    const auto start = Clock::now();
    action();
    window(app).interp().call("update", "idletasks");
    return ms_since(start);
}

// Clicks the check button unless it already shows `on`.
void set_check(Trelvane& app, const std::string& check, const trelvane::tk::Variable& shown, bool on) {
    if (shown.get_bool() != on) window(app).interp().call(check, "invoke");
}

}  // namespace

// Arguments: the folder of clips named clip0000.mp4 and up, and the milliseconds sequential
// FFprobe took over the first 300 and the first 1000 of them.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: queue_bench CLIP_FOLDER FFPROBE_300_MS FFPROBE_1000_MS\n";
        return 2;
    }
    const std::string folder = argv[1];
    const double ffprobe_300 = std::stod(argv[2]);
    const double ffprobe_1000 = std::stod(argv[3]);
    auto clips = [&](int count) { return numbered_clips(folder, count); };

    const std::unique_ptr<Trelvane> application = make_window(TRELVANE_BUILD_DIRECTORY);
    Trelvane& app = *application;
    settle(app);
    const long empty_kib = resident_kib();

    const Intake small = intake(app, clips(300));
    settle(app);
    set_check(app, window(app).select_all_checkbutton(), window(app).select_all_var(), true);
    timed(app, [&] { app.remove_selected_videos(); });
    settle(app);

    const Intake large = intake(app, clips(1000));
    settle(app);
    const long full_kib = resident_kib();
    const std::string select_all_box = window(app).select_all_checkbutton();
    const double deselect_all =
        timed(app, [&] { set_check(app, select_all_box, window(app).select_all_var(), false); });
    const double select_all =
        timed(app, [&] { set_check(app, select_all_box, window(app).select_all_var(), true); });
    set_check(app, window(app).fade_in_check(), window(app).fade_in_enabled_var(), true);
    const double apply_fade_in = timed(app, [&] { app.apply_advanced_settings(); });
    settle(app);
    const double remove_all = timed(app, [&] { app.remove_selected_videos(); });

    std::printf("intake of 300 videos:   %8.0f ms   ratio to sequential FFprobe %.2f\n", small.total_ms,
                small.total_ms / ffprobe_300);
    std::printf("intake of 1000 videos:  %8.0f ms   ratio to sequential FFprobe %.2f\n", large.total_ms,
                large.total_ms / ffprobe_1000);
    std::printf("longest event-loop turn during intake of 1000: %.1f ms (adding call %.1f ms; limit 50)\n",
                std::max(large.loop.longest_ms, large.add_call_ms), large.add_call_ms);
    std::printf(
        "event-loop processor time during intake: 300 videos %.0f ms, 1000 videos %.0f ms "
        "(ratio %.2f; linear 3.33)\n",
        small.loop.busy_cpu_ms, large.loop.busy_cpu_ms, large.loop.busy_cpu_ms / small.loop.busy_cpu_ms);
    std::printf("Select All, 1000 videos:   %6.1f ms (deselect %.1f ms; limit 100)\n", select_all,
                deselect_all);
    std::printf("apply Fade In to 1000:     %6.1f ms (limit 100)\n", apply_fade_in);
    std::printf("Remove All, 1000 videos:   %6.1f ms (limit 100)\n", remove_all);
    std::printf("resident memory: empty %ld KiB, 1000 videos %ld KiB, ratio %.2f (limit 3)\n", empty_kib,
                full_kib, static_cast<double>(full_kib) / static_cast<double>(empty_kib));
    return 0;
}
