#pragma once

// Reading a video's duration with FFprobe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>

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

// The duration of `video` in whole milliseconds, 0 or more, as `ffprobe` reports it: the duration
// in the container's header or, where the header has none, the end of the last packet. FFprobe
// is killed when it has not finished within `time_limit`, which covers both. Throws ProbeError
// with one of the messages above, or with the operating system's text when FFprobe exists but
// cannot be started. Blocks for up to `time_limit`: any thread but the event loop's.
std::int64_t probe_duration_ms(const std::filesystem::path& ffprobe, const std::filesystem::path& video,
                               std::chrono::milliseconds time_limit = PROBE_TIME_LIMIT);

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
