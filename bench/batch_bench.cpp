// Times a batch converted through the real window against the same FFmpeg commands run directly,
// one after another. The reference commands are the program's own: the engine's command builder
// makes them from the queued items the batch converts, only the output file differs (the program
// writes into a temporary file of a random name). The reference runs once before and once after
// the batch, and their mean is used, so that a change in the load of a busy machine falls on
// both sides alike.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/ffmpeg_command.h"
#include "engine/process.h"
#include "engine/tool_paths.h"
#include "window_bench.h"

namespace {

using namespace bench;

// The batch waits this long after each converted item before it starts the next one or, after the
// last, ends; the pause is fixed in the batch and not part of the conversion.
constexpr double PAUSE_AFTER_ITEM_MS = 150;

using Command = std::vector<std::string>;

// Runs the commands one after another, reading each FFmpeg's output to its end as the program's
// progress reader does. Throws when one fails.
double run_directly(const std::vector<Command>& commands) {
    const auto start = Clock::now();
    for (const Command& command : commands) {
        const auto ffmpeg = trelvane::Process::start(command, {.output = trelvane::ProcessOutput::merged});
        while (ffmpeg->read_line()) {
        }
        if (const int status = ffmpeg->wait(); status != 0) {
            throw std::runtime_error("FFmpeg run directly ended with status " + std::to_string(status));
        }
    }
    return ms_since(start);
}

}  // namespace

// Arguments: the folder of the clips (clip0000.mp4 and up), how many to convert, and two empty
// folders: one for the application's MP3 files, one for those of the direct runs.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: batch_bench CLIP_FOLDER COUNT OUTPUT_FOLDER REFERENCE_OUTPUT_FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    const int count = std::stoi(argv[2]);
    const std::string output_folder = argv[3];
    const std::filesystem::path reference_folder = argv[4];

    BenchWindow app = make_window(TRELVANE_BUILD_DIRECTORY);
    settle(app);
    app.choose_videos(numbered_clips(folder, count));
    run_until([&] { return all_probed(app); });
    settle(app);

    const std::filesystem::path ffmpeg =
        trelvane::get_ffmpeg_path(TRELVANE_BUILD_DIRECTORY, trelvane::current_platform());
    std::vector<Command> commands;
    for (const auto& item : app.window().queue_items()) {
        const std::filesystem::path output = reference_folder / item->file_path.stem().concat(".mp3");
        commands.push_back(trelvane::build_ffmpeg_command(*item, ffmpeg, output));
    }

    const double reference_before = run_directly(commands);
    const auto start = Clock::now();
    const double cpu_start = process_cpu_ms();
    if (!start_batch(app, output_folder)) {
        std::cerr << "batch_bench: the batch did not start\n";
        return 1;
    }
    // The time from each video's start to its outcome; the rest of the batch is spent between them.
    double converting_ms = 0;
    std::optional<Clock::time_point> item_start;
    wait_until(
        app,
        [&] {
            if (app.window().batch().active_item() && !item_start) item_start = Clock::now();
            if (!app.window().batch().active_item() && item_start)
                converting_ms += ms_since(*std::exchange(item_start, std::nullopt));
            return !app.window().batch().running();
        },
        std::chrono::minutes(30));
    const double batch_ms = ms_since(start);
    const double batch_cpu_ms = process_cpu_ms() - cpu_start;
    if (app.window().batch().running() || count_complete(app) != count) {
        std::cerr << "batch_bench: " << count_complete(app) << " of " << count << " videos converted\n";
        return 1;
    }
    const double reference_after = run_directly(commands);

    const double reference_ms = (reference_before + reference_after) / 2;
    const double pauses_ms = count * PAUSE_AFTER_ITEM_MS;
    std::printf(
        "batch of %d videos: application %.0f ms, FFmpeg run directly %.0f ms (before %.0f, after %.0f)\n",
        count, batch_ms, reference_ms, reference_before, reference_after);
    std::printf(
        "  ratio as measured %.3f; without the %d pauses of %.0f ms after each video (%.0f ms) %.3f\n",
        batch_ms / reference_ms, count, PAUSE_AFTER_ITEM_MS, pauses_ms,
        (batch_ms - pauses_ms) / reference_ms);
    std::printf(
        "  converting (each video's start to its outcome) %.0f ms, between videos and at the end %.0f ms\n",
        converting_ms, batch_ms - converting_ms);
    std::printf("  the application's own processor time during the batch (FFmpeg not counted): %.0f ms\n",
                batch_cpu_ms);
    return 0;
}
