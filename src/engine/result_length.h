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
#include <vector>

namespace trelvane {

inline constexpr std::string_view NO_SOUND_IN_RANGE =
    "The video has no sound in the chosen range, so no MP3 was made.";
inline constexpr std::string_view NO_SOUND = "The video has no sound, so no MP3 was made.";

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

// Where the video's sound lies by its own account, read with FFprobe: in the audio stream a
// conversion takes, and in the others. Times are on the video's timeline (the card's), in whole
// milliseconds; each is absent where the video does not tell.
struct SoundEvidence {
    std::optional<std::int64_t> start_ms;       // the first packet of the stream converted
    std::optional<std::int64_t> header_end_ms;  // where the file's header says that stream ends
    std::optional<std::int64_t> other_end_ms;   // the latest end of another audio stream, by the header
};

// Reads the evidence of `video`: a probe of its streams (probe_video) and the first packet of the
// stream a conversion takes. Nothing is known where FFprobe fails. Blocks for up to twice
// `time_limit`: any thread but the event loop's.
SoundEvidence read_sound_evidence(const std::filesystem::path& ffprobe, const std::filesystem::path& ffmpeg,
                                  const std::filesystem::path& video, std::chrono::milliseconds time_limit);

// What is known of a conversion whose MP3 came out shorter than asked.
struct Shortfall {
    std::int64_t measured_ms = 0;  // the MP3's length
    std::int64_t asked_ms = 0;     // the length asked for
    std::int64_t from_ms = 0;      // where the asked range starts on the video's timeline
    // How far FFmpeg's output got, counted from `from_ms` (its last progress report); a late start
    // of the sound is within it, a gap is not in the MP3.
    std::optional<std::int64_t> reached_ms;
    SoundEvidence sound;
    std::vector<std::string> error_lines;  // FFmpeg's, in the order it printed them
};

// The card's detail for a shorter MP3: "The MP3 is 00:01:00.028 long; 00:02:00.000 was asked for."
// and the cause the evidence shows, one of
//   "The video's sound starts at 00:01:00.0."
//   "The video's sound ends at 00:00:07.0."
//   "The video's sound starts at 00:00:03.0 and ends at 00:00:05.0."
//   "The video's sound ends at 00:00:04.0 in the audio track that was converted; another audio
//    track runs to 00:00:08.0."
//   "The file ends at 00:00:02.8 (it is cut or damaged)."
//   "The video's sound starts at 00:00:03.0, and the file ends at 00:00:05.0 (it is cut or damaged)."
//   "There is no space left on the device."
// or none when no cause is known; then a blank line and "FFmpeg reported: {line}" with FFmpeg's
// first error line when it printed one. The sound's times are in tenths of a second: a codec's
// own delay of a few hundredths is no part of the cause.
std::string shorter_result_detail(const Shortfall& shortfall);

// A time on the video's timeline to the nearest tenth of a second, as "00:01:00.0".
std::string format_time_tenths(std::int64_t milliseconds);

}  // namespace trelvane
