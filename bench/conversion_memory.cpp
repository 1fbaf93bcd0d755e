// The resident memory of the real window over many conversions: one batch of short clips
// converted through the window, the memory taken with the videos queued and after 100, 250 and
// 500 of them. A flat line after the first conversions is the goal; what the first ones add
// (thread stacks, the allocator's arenas for the worker threads) is paid once.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "window_bench.h"

namespace {

using namespace bench;

constexpr int CONVERSIONS = 500;
constexpr int CHECKPOINTS[] = {100, 250, 500};

}  // namespace

// Arguments: the folder of the clips (clip0000.mp4 to clip0499.mp4) and an empty output folder.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: conversion_memory CLIP_FOLDER OUTPUT_FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    const std::string output_folder = argv[2];

    BenchWindow app = make_window(TRELVANE_BUILD_DIRECTORY);
    settle(app);
    const long empty_kib = resident_kib();
    app.choose_videos(numbered_clips(folder, CONVERSIONS));
    run_until([&] { return all_probed(app); });
    settle(app);
    const long queued_kib = resident_kib();

    const auto start = Clock::now();
    if (!start_batch(app, output_folder)) {
        std::cerr << "conversion_memory: the batch did not start\n";
        return 1;
    }
    // Each outcome moves the batch's index on by one, so it counts the conversions done.
    long checkpoint_kib[std::size(CHECKPOINTS)] = {};
    std::size_t next = 0;
    wait_until(
        app,
        [&] {
            while (next < std::size(CHECKPOINTS) &&
                   (!app.window().batch().running() ||
                    app.window().batch().position() >= static_cast<std::size_t>(CHECKPOINTS[next]))) {
                checkpoint_kib[next++] = resident_kib();
            }
            return !app.window().batch().running();
        },
        std::chrono::minutes(30));
    const double batch_s = ms_since(start) / 1000;
    if (app.window().batch().running() || count_complete(app) != CONVERSIONS) {
        std::cerr << "conversion_memory: " << count_complete(app) << " of " << CONVERSIONS
                  << " videos converted\n";
        return 1;
    }

    std::printf(
        "resident memory over %d conversions (%.0f s): empty window %ld KiB, %d videos queued %ld KiB\n",
        CONVERSIONS, batch_s, empty_kib, CONVERSIONS, queued_kib);
    std::printf("  after");
    for (std::size_t i = 0; i < std::size(CHECKPOINTS); ++i) {
        std::printf("%s %d: %ld KiB", i ? "," : "", CHECKPOINTS[i], checkpoint_kib[i]);
    }
    const long last_kib = checkpoint_kib[std::size(CHECKPOINTS) - 1];
    std::printf("\n  growth per conversion: %.2f KiB over all %d, %.2f KiB from %d to %d\n",
                static_cast<double>(last_kib - queued_kib) / CONVERSIONS, CONVERSIONS,
                static_cast<double>(last_kib - checkpoint_kib[0]) / (CONVERSIONS - CHECKPOINTS[0]),
                CHECKPOINTS[0], CONVERSIONS);
    return 0;
}
