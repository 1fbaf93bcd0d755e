// Converts one video with the conversion worker and prints its outcome: the kind ("complete",
// "cancelled" or "failed") on the first line, then the message. Tests run it as another user, for
// whom the file system's permissions hold, which they do not for root.
//
//   worker_as_user <video> <duration ms> <output folder> <ffmpeg> <ffprobe>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "engine/conversion_worker.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: worker_as_user <video> <duration ms> <output folder> <ffmpeg> <ffprobe>\n";
        return 2;
    }
    using namespace trelvane;
    auto item = std::make_shared<QueueItem>(1, argv[1]);
    item->duration_ms = std::stoll(argv[2]);
    item->end_ms = item->duration_ms;

    WorkerSetup setup;
    setup.signals = std::make_shared<BatchSignals>();
    setup.output_directory = argv[3];
    setup.ffmpeg = argv[4];
    setup.ffprobe = argv[5];
    const auto print = [](const char* kind, const std::string& message) {
        std::cout << kind << "\n" << message << "\n";
    };
    setup.reports.complete = [&](QueueItemPtr, bool, std::string detail) { print("complete", detail); };
    setup.reports.cancelled = [&](QueueItemPtr, std::string message) { print("cancelled", message); };
    setup.reports.failed = [&](QueueItemPtr, std::string message) { print("failed", message); };
    setup.reports.progress = [](QueueItemPtr, double, std::uint64_t) {};
    setup.reports.ask_overwrite = [](QueueItemPtr, std::uint64_t, std::filesystem::path) { return false; };
    convert_item_worker(setup, item);
    return 0;
}
