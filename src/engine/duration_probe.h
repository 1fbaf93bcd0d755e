#pragma once

// Reading a video's duration and its audio streams with FFprobe, and which audio codecs FFmpeg can
// decode.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/audio_streams.h"

namespace trelvane {

inline constexpr std::string_view PROBE_ERROR_NOT_AVAILABLE =
    "FFprobe is not available in the application bundle.";
inline constexpr std::string_view PROBE_ERROR_TIMED_OUT = "Reading the video duration timed out.";
inline constexpr std::string_view PROBE_ERROR_UNREADABLE_VIDEO = "FFprobe could not read this video.";
inline constexpr std::string_view PROBE_ERROR_NOT_A_NUMBER = "The video duration could not be read.";
inline constexpr std::string_view PROBE_ERROR_INVALID = "The video duration is invalid.";

inline constexpr std::chrono::milliseconds PROBE_TIME_LIMIT = std::chrono::seconds(60);

// what() is the message to show.
class ProbeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one FFprobe run tells of a video.
struct VideoProbe {
    // The length of the video's timeline in whole milliseconds, 0 or more: what a conversion of the
    // whole video covers.
    std::int64_t duration_ms = 0;
    // Its audio streams in the file's order, each with whether FFmpeg can decode it.
    std::vector<AudioStream> audio_streams;
    // The file's clock at the start of the timeline, in whole milliseconds (FFprobe's start time).
    std::int64_t start_ms = 0;

    bool operator==(const VideoProbe&) const = default;
};

// Reads `video` with `ffprobe`: its length from the container's header or, where the header has
// none, from the end of its last packet (a second run of FFprobe, within the same time limit), and
// its audio streams. Of a video with more than one, a stream is decodable when `ffmpeg` lists a
// decoder for its codec (ffmpeg_audio_decoders); when FFmpeg cannot tell, when its codec has a
// name. A single stream counts as decodable: FFmpeg is not asked. FFprobe is killed
// when it has not finished within `time_limit`. Throws ProbeError with one of the messages above,
// or with the operating system's text when FFprobe exists but cannot be started. Blocks for up to
// `time_limit` (and once per FFmpeg program as long again for its decoders): any thread but the
// event loop's.
VideoProbe probe_video(const std::filesystem::path& ffprobe, const std::filesystem::path& ffmpeg,
                       const std::filesystem::path& video,
                       std::chrono::milliseconds time_limit = PROBE_TIME_LIMIT);

// The duration alone, by the header's format duration as FFprobe gives it (or the end of the last
// packet), as the queue read it before it read the audio streams too: one run of FFprobe with
// "-show_entries format=duration" and a plain answer. probe_video gives the same length, and the
// length of a video whose clock starts later than 0 from that start; it replaces this.
std::int64_t probe_duration_ms(const std::filesystem::path& ffprobe, const std::filesystem::path& video,
                               std::chrono::milliseconds time_limit = PROBE_TIME_LIMIT);

// FFprobe's JSON answer to probe_video's question. Where the header gives no duration ("N/A", or
// none at all), `last_packet_end_ms` is asked for the end of the last packet on the file's own
// clock. A Matroska or MP4/MOV file whose clock starts after 0 (a camera's time of day, "10:00:00")
// counts its header's duration from 0: its length is that less the start. Stream times are given
// from the start of the timeline. Every stream is decodable here; probe_video marks them. Throws
// ProbeError with PROBE_ERROR_NOT_A_NUMBER when the answer is no JSON object or its duration no
// number, and as parse_probe_duration_ms does.
VideoProbe parse_video_probe(std::string_view json, const std::function<std::int64_t()>& last_packet_end_ms);

// The audio codecs `ffmpeg -codecs` marks as decodable, by the names FFprobe gives codecs.
std::set<std::string> parse_audio_decoders(std::string_view codecs_output);

// The audio codecs this FFmpeg program can decode. Read once per program file (its path, size and
// time of change) and kept for the run; absent when the program cannot be run or gives no list,
// which is tried again at the next call. Any thread.
std::optional<std::set<std::string>> ffmpeg_audio_decoders(
    const std::filesystem::path& ffmpeg, std::chrono::milliseconds time_limit = PROBE_TIME_LIMIT);

// FFprobe's answer in whole milliseconds: a decimal number of seconds (sign, decimals and exponent
// allowed; white space around it ignored) times 1000, rounded on its exact decimal value to the
// nearest millisecond, a tie going to the even neighbour. Throws ProbeError with
// PROBE_ERROR_NOT_A_NUMBER when the text is not such a number, and with PROBE_ERROR_INVALID when
// it is negative, not a number ("nan"), infinite, or too large for 64-bit milliseconds.
std::int64_t parse_probe_duration_ms(std::string_view output);

// The latest end of the packets FFprobe lists as "pts_time,duration_time" lines, in whole
// milliseconds, each time rounded as above. Lines without a usable start time are passed over; a
// missing duration counts as 0. Throws ProbeError with PROBE_ERROR_NOT_A_NUMBER when no line has a
// usable start time.
std::int64_t parse_last_packet_end_ms(std::string_view output);

// How many probes of one group run at once: one per processor core.
unsigned parallel_probe_count();

// Calls `probe(index)` for every index below `count`, on up to `parallel` threads of its own, each
// taking the next index when it has finished one; indexes are taken in order. A call that returns
// false stops the group: no further index is taken. Returns at once; the threads end with the group
// and do not keep the program alive.
void probe_group_in_parallel(std::size_t count, unsigned parallel, std::function<bool(std::size_t)> probe);

}  // namespace trelvane
