#pragma once

// What FFmpeg says while it converts: its progress reports and, between them, its error lines
// (it runs with "-loglevel error", so every other line it prints is one). The worker names the
// cause of a failure in plain words from them, and quotes the first of them beside a result that
// came out shorter than asked. They never decide the outcome on their own: FFmpeg also prints
// error lines for harmless trouble and still writes a whole MP3.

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

// The error lines one FFmpeg process wrote, and how far its output got. The progress reader
// records; the worker reads once FFmpeg has ended. Any thread.
class FfmpegOutput {
public:
    void record(std::string_view line);
    std::vector<std::string> error_lines() const;
    // The furthest position its progress reports gave, in whole milliseconds of output time
    // (where a video's sound starts late, that is after the silence it did not write); absent
    // without reports.
    std::optional<std::int64_t> reached_ms() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> error_lines_;  // the first few only: a broken file can print thousands
    std::optional<std::int64_t> reached_ms_;
};

inline constexpr std::string_view FFMPEG_FAILED = "FFmpeg could not convert this video.";

// The plain cause that FFmpeg's error lines name, or absent when they name none that a user can act on.
std::optional<std::string_view> plain_cause(const std::vector<std::string>& error_lines);

// Whether the error lines say that the video itself is cut off or damaged.
bool names_damage(const std::vector<std::string>& error_lines);

// Whether FFmpeg said it has no decoder for an input stream ("Decoder (codec none) not found for
// input stream #0:1").
bool names_missing_decoder(const std::vector<std::string>& error_lines);

// The message followed, after a blank line, by the cause when there is one.
std::string with_plain_cause(std::string_view message, const FfmpegOutput& output);

}  // namespace trelvane
