// The probe of a video before and after it listed the audio streams: FFprobe asked for the format's
// duration alone (the old question), against probe_video (one FFprobe run for the duration and the
// streams, and FFmpeg's list of decoders read once). Each over the same clips, one after another.
//
//   probe_bench <folder of clips> <ffprobe> <ffmpeg>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/duration_probe.h"
#include "engine/process.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: probe_bench <folder of clips> <ffprobe> <ffmpeg>\n");
        return 2;
    }
    using namespace trelvane;
    using Clock = std::chrono::steady_clock;
    std::vector<std::filesystem::path> clips;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        if (entry.path().extension() == ".mp4") clips.push_back(entry.path());
    }
    const std::filesystem::path ffprobe = argv[2];
    const std::filesystem::path ffmpeg = argv[3];
    const auto milliseconds = [](Clock::duration duration) {
        return std::chrono::duration<double, std::milli>(duration).count();
    };

    Clock::time_point start = Clock::now();
    for (const auto& clip : clips) {
        run_captured({path_argument(ffprobe), "-v", "error", "-show_entries", "format=duration", "-of",
                      "default=noprint_wrappers=1:nokey=1", path_argument(clip)},
                     std::chrono::seconds(60), ProcessOutput::standard_output);
    }
    const double duration_only = milliseconds(Clock::now() - start);

    start = Clock::now();
    std::size_t streams = 0;
    for (const auto& clip : clips) streams += probe_video(ffprobe, ffmpeg, clip).audio_streams.size();
    const double with_streams = milliseconds(Clock::now() - start);

    std::printf(
        "probe of %zu videos: duration alone %.0f ms (%.1f ms each), with the audio streams %.0f ms "
        "(%.1f ms each, %zu streams), ratio %.2f\n",
        clips.size(), duration_only, duration_only / clips.size(), with_streams, with_streams / clips.size(),
        streams, with_streams / duration_only);
    return 0;
}
