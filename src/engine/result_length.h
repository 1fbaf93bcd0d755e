#pragma once

// What a conversion made, measured: the length of sound in the MP3 that FFmpeg finished, read with
// FFprobe, held against the length that was asked for. FFmpeg's exit status says whether a
// conversion succeeded; the measure only says how the result turned out. A shorter MP3 is kept and
// called shorter, one without any sound is no result at all, and one that cannot be measured is
// kept as it is.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace trelvane {

inline constexpr std::string_view NO_SOUND_IN_RANGE =
    "The video has no sound in the chosen range, so no MP3 was made.";

// The length of sound in an MP3 that FFmpeg wrote, in whole milliseconds: 0 for one that holds no
// audio frame. Absent when it cannot be told: FFprobe is missing, fails or runs past `time_limit`
// (it is killed then) on a file that does hold frames. Blocks: any thread but the event loop's.
std::optional<std::int64_t> measure_mp3_length_ms(const std::filesystem::path& ffprobe,
                                                  const std::filesystem::path& mp3,
                                                  std::chrono::milliseconds time_limit);

// FFprobe's "start_time=…" and "duration=…" lines for an MP3 as the length of its sound: the
// duration less the start, which is the encoder's delay that a player skips. Absent without a
// usable duration; a start that is missing or unusable counts as 0.
std::optional<std::int64_t> parse_mp3_length_ms(std::string_view ffprobe_output);

// Whether the file, laid out as FFmpeg writes an MP3 (an optional ID3v2 tag, then MPEG audio
// frames, the first of them the "Xing" or "Info" header), holds any audio frame beyond that
// header. Absent when the file is not laid out so.
std::optional<bool> mp3_has_audio_frames(const std::filesystem::path& mp3);

enum class ResultLength {
    as_asked,       // within max(1 s, 1 %) of the length asked for, or longer
    shorter,        // shorter than that
    without_sound,  // under a tenth of a second, and under half of what was asked: nothing to keep
};

ResultLength judge_result_length(std::int64_t measured_ms, std::int64_t asked_ms);

// "The MP3 is 00:00:07.028 long; 00:00:10.000 was asked for. The video's sound ends early, or the
// file is damaged.", followed by a blank line and "FFmpeg reported: {line}" when FFmpeg printed an
// error line.
std::string shorter_result_detail(std::int64_t measured_ms, std::int64_t asked_ms,
                                  std::optional<std::string_view> first_error_line);

}  // namespace trelvane
