#pragma once

// What the benchmarks that drive the real window share: the window itself with every question
// answered yes, the event loop run until a condition holds, clocks and the resident memory.

#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/window_view.h"
#include "tk/interp.h"
#include "ui/trelvane.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

// The main thread's processor time: unlike the clock, it does not count the time other programs
// of a busy machine had the processor.
inline double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The processor time of every thread of this process, its children not counted.
inline double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The window as the program builds it, with the interpreter it was built on: a benchmark reads
// the window through the tests' read-only view and acts through its widgets, as a user does.
struct BenchWindow {
    std::unique_ptr<trelvane::Trelvane> app;
    trelvane::tk::Interp* tk = nullptr;

    trelvane::fixtures::WindowView window() const { return trelvane::fixtures::WindowView(*app); }

    // Picks the files in the file dialog of "Choose Videos".
    void choose_videos(const std::vector<std::string>& paths) {
        tk->set_var("::bench_chosen", trelvane::tk::list_text(paths));
        tk->call(window().choose_videos_button(), "invoke");
    }
};

struct LoopTime {
    double longest_ms = 0;   // the longest single turn
    double busy_cpu_ms = 0;  // the processor time of all turns together
};

// Runs the event loop, one event at a time, until `done` or `limit`.
template <typename Done>
LoopTime run_until(Done done, std::chrono::minutes limit = std::chrono::minutes(10)) {
    LoopTime time;
    const auto deadline = Clock::now() + limit;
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

// Runs the event loop as the program's main loop does, waiting for events rather than polling for
// them, until `done` or `limit`. A long wait then takes no processor time from the conversions
// running beside it.
template <typename Done>
void wait_until(BenchWindow& bench_window, Done done, std::chrono::minutes limit) {
    const auto deadline = Clock::now() + limit;
    // Wakes the loop at the deadline should no event come.
    trelvane::tk::Interp& interp = *bench_window.tk;
    const trelvane::tk::TimerId wake =
        interp.after(static_cast<int>(std::chrono::milliseconds(limit).count()), [] {});
    while (!done() && Clock::now() < deadline) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    interp.cancel(wake);
}

inline void settle(BenchWindow& bench_window) {
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    run_until([&] { return Clock::now() > until; });
    bench_window.tk->call("update", "idletasks");
}

inline bool all_probed(const BenchWindow& bench_window) {
    return std::ranges::all_of(bench_window.window().queue_items(), [](const auto& item) {
        return item->duration_ms.has_value() || item->status == trelvane::ItemStatus::failed;
    });
}

// The window as the program builds it, in the display the benchmark runs in, finding FFmpeg in
// the build tree's bin folder. Every question is answered yes; the file dialog answers the files
// of BenchWindow::choose_videos.
inline BenchWindow make_window(const std::string& build_directory) {
    auto interp = trelvane::tk::Interp::create();
    interp->define_command("tk_messageBox",
                           [](const trelvane::tk::Args&) { return trelvane::tk::Reply(std::string("yes")); });
    trelvane::tk::Interp* tk = interp.get();
    interp->define_command("tk_getOpenFile", [tk](const trelvane::tk::Args&) {
        return trelvane::tk::Reply(tk->get_var("::bench_chosen"));
    });
    trelvane::TrelvaneSetup setup;
    setup.application_directory = build_directory;
    return BenchWindow{std::make_unique<trelvane::Trelvane>(std::move(interp), std::move(setup)), tk};
}

// Chooses `output_folder` through the window's "Output Folder" button and presses "Convert to
// MP3", as a person would; false when no batch started.
inline bool start_batch(BenchWindow& bench_window, const std::string& output_folder) {
    const trelvane::fixtures::WindowView shown = bench_window.window();
    bench_window.tk->define_command("tk_chooseDirectory", [output_folder](const trelvane::tk::Args&) {
        return trelvane::tk::Reply(output_folder);
    });
    bench_window.tk->call(shown.output_folder_button(), "invoke");
    bench_window.tk->call(shown.convert_button(), "invoke");
    return shown.batch().running();
}

inline long count_complete(const BenchWindow& bench_window) {
    return std::ranges::count_if(bench_window.window().queue_items(), [](const auto& item) {
        return item->status == trelvane::ItemStatus::complete;
    });
}

// The first `count` clips of a folder made by bench/run: clip0000.mp4, clip0001.mp4, ...
inline std::vector<std::string> numbered_clips(const std::string& folder, int count) {
    std::vector<std::string> paths;
    char name[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "/clip%04d.mp4", i);
        paths.push_back(folder + name);
    }
    return paths;
}

}  // namespace bench
