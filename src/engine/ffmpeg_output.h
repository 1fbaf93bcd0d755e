#pragma once

// What FFmpeg says while it converts: its progress reports and, between them, its error lines
// (it runs with "-loglevel error", so every other line it prints is one). From these the worker
// tells a whole conversion from one that stopped part of the way, and names the cause of a
// failure in plain words.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvane {

inline constexpr std::string_view CAUSE_NO_SPACE = "There is no space left on the device.";
inline constexpr std::string_view CAUSE_NO_AUDIO = "The video has no audio track.";
inline constexpr std::string_view CAUSE_PERMISSION_DENIED = "Permission was denied.";
inline constexpr std::string_view CAUSE_UNREADABLE = "The video file could not be read.";

// The position of one "out_time_ms" report in milliseconds, or absent when the line is no usable
// report. A value beyond 64 bits gives the largest (or smallest) value.
std::optional<double> progress_position_ms(std::string_view line);

// True for a line that is neither empty nor one of FFmpeg's "key=value" progress lines.
bool is_error_line(std::string_view line);

// The lines one FFmpeg process wrote, as far as the worker needs them. The progress reader
// records; the worker reads once FFmpeg has ended. Any thread.
class FfmpegOutput {
public:
    void record(std::string_view line);
    std::optional<double> last_position_ms() const;
    std::vector<std::string> error_lines() const;

private:
    mutable std::mutex mutex_;
    std::optional<double> last_position_ms_;
    std::vector<std::string> error_lines_;  // the first few only: a broken file can print thousands
};

// True when a conversion that FFmpeg ended with status 0 still lost part of the video: FFmpeg
// printed an error, or its last report stops clearly short of `expected_length_ms`. Audio a few
// frames shorter than the picture, or starting after it, is not short: FFmpeg pads it to the
// container's length or falls only a fraction of a second short.
bool read_only_in_part(const FfmpegOutput& output, std::int64_t expected_length_ms);

inline constexpr std::string_view FFMPEG_FAILED = "FFmpeg could not convert this video.";

// "The video could only be read in part (up to 00:00:03.762).", from the last report; when FFmpeg
// named another cause (a full disk), the general failure with that cause.
std::string read_in_part_message(const FfmpegOutput& output);

// The plain cause that FFmpeg's error lines name, or absent when they name none that a user can act on.
std::optional<std::string_view> plain_cause(const std::vector<std::string>& error_lines);

// The message followed, after a blank line, by the cause when there is one.
std::string with_plain_cause(std::string_view message, const FfmpegOutput& output);

}  // namespace trelvane
