// Times the queue's work on the event loop with the real window in a display: intake of many
// videos, the longest turn of the event loop meanwhile, Select All, Remove All and applying the
// panel to every video, and the resident memory. bench/run starts it with the reference times it
// measured itself and prints the ratios.

#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tk/interp.h"
#include "ui/trelvane.h"

namespace {

using Clock = std::chrono::steady_clock;
using trelvane::Trelvane;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

// The main thread's processor time: unlike the clock, it does not count the time other programs
// of a busy machine had the processor.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct LoopTime {
    double longest_ms = 0;  // the longest single turn
    double busy_cpu_ms = 0;  // the processor time of all turns together
};

// Runs the event loop, one event at a time, until `done` or 10 minutes.
template <typename Done>
LoopTime run_until(Done done) {
    LoopTime time;
    const auto deadline = Clock::now() + std::chrono::minutes(10);
    while (!done() && Clock::now() < deadline) {
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_ms();
        if (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) == 0) {
            Tcl_Sleep(1);
            continue;
        }
        time.longest_ms = std::max(time.longest_ms, ms_since(start));
        time.busy_cpu_ms += thread_cpu_ms() - cpu_start;
    }
    return time;
}

void settle(Trelvane& app) {
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    run_until([&] { return Clock::now() > until; });
    app.interp->call("update", "idletasks");
}

bool all_probed(const Trelvane& app) {
    return std::ranges::all_of(app.queue_items, [](const trelvane::QueueItemPtr& item) {
        return item->duration_ms.has_value() || item->status == trelvane::STATUS_FAILED;
    });
}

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
    app.interp->call("update", "idletasks");
    return ms_since(start);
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
    auto clips = [&](int count) {
        std::vector<std::string> paths;
        char name[32];
        for (int i = 0; i < count; ++i) {
            std::snprintf(name, sizeof name, "/clip%04d.mp4", i);
            paths.push_back(folder + name);
        }
        return paths;
    };

    auto interp = trelvane::tk::Interp::create();
    // Every question is answered yes.
    interp->define_command("tk_messageBox", [](const trelvane::tk::Args&) {
        return trelvane::tk::Reply(std::string("yes"));
    });
    trelvane::TrelvaneSetup setup;
    setup.application_directory = TRELVANE_BUILD_DIRECTORY;
    Trelvane app(std::move(interp), std::move(setup));
    settle(app);
    const long empty_kib = resident_kib();

    const Intake small = intake(app, clips(300));
    settle(app);
    app.select_all_var.set_bool(true);
    app.toggle_select_all();
    timed(app, [&] { app.remove_selected_videos(); });
    settle(app);

    const Intake large = intake(app, clips(1000));
    settle(app);
    const long full_kib = resident_kib();
    app.select_all_var.set_bool(false);
    const double deselect_all = timed(app, [&] { app.toggle_select_all(); });
    app.select_all_var.set_bool(true);
    const double select_all = timed(app, [&] { app.toggle_select_all(); });
    app.fade_in_enabled_var.set_bool(true);
    const double apply_fade_in = timed(app, [&] { app.apply_advanced_settings(); });
    settle(app);
    const double remove_all = timed(app, [&] { app.remove_selected_videos(); });

    std::printf("intake of 300 videos:   %8.0f ms   ratio to sequential FFprobe %.2f\n", small.total_ms,
                small.total_ms / ffprobe_300);
    std::printf("intake of 1000 videos:  %8.0f ms   ratio to sequential FFprobe %.2f\n", large.total_ms,
                large.total_ms / ffprobe_1000);
    std::printf("longest event-loop turn during intake of 1000: %.1f ms (adding call %.1f ms; limit 50)\n",
                std::max(large.loop.longest_ms, large.add_call_ms), large.add_call_ms);
    std::printf("event-loop processor time during intake: 300 videos %.0f ms, 1000 videos %.0f ms "
                "(ratio %.2f; linear 3.33)\n",
                small.loop.busy_cpu_ms, large.loop.busy_cpu_ms, large.loop.busy_cpu_ms / small.loop.busy_cpu_ms);
    std::printf("Select All, 1000 videos:   %6.1f ms (deselect %.1f ms; limit 100)\n", select_all, deselect_all);
    std::printf("apply Fade In to 1000:     %6.1f ms (limit 100)\n", apply_fade_in);
    std::printf("Remove All, 1000 videos:   %6.1f ms (limit 100)\n", remove_all);
    std::printf("resident memory: empty %ld KiB, 1000 videos %ld KiB, ratio %.2f (limit 3)\n", empty_kib, full_kib,
                static_cast<double>(full_kib) / static_cast<double>(empty_kib));
    return 0;
}
