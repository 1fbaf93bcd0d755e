#include "engine/result_length.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/duration_probe.h"
#include "engine/ffmpeg_output.h"
#include "engine/process.h"
#include "model/time_text.h"

namespace trelvane {
namespace {

// A result may fall this much short of the asked length and still count as whole: a few frames of
// a short file, a small share of a long one.
constexpr std::int64_t SHORTFALL_TOLERANCE_MS = 1000;
constexpr std::int64_t SHORTFALL_TOLERANCE_DIVISOR = 100;  // 1 %
// Less sound than this is what the encoder makes of nothing: its last frame, flushed.
constexpr std::int64_t SOUND_MINIMUM_MS = 100;

// The tag and the header frame are small; what matters is whether anything follows them.
constexpr std::size_t HEAD_BYTES_READ = 64 * 1024;
constexpr std::size_t ID3V2_HEADER_BYTES = 10;
constexpr unsigned char ID3V2_FOOTER_FLAG = 0x10;

std::string_view trim_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    return line;
}

// The bytes of an MPEG audio Layer III frame that starts with this header, or absent when the
// four bytes are no such header.
std::optional<std::size_t> layer3_frame_bytes(const unsigned char* header) {
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) return std::nullopt;
    const int version = (header[1] >> 3) & 3;  // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
    const int layer = (header[1] >> 1) & 3;    // 1: Layer III
    const int bitrate_index = header[2] >> 4;
    const int rate_index = (header[2] >> 2) & 3;
    const int padding = (header[2] >> 1) & 1;
    if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) {
        return std::nullopt;
    }
    constexpr std::array<int, 15> MPEG1_KBPS{0,   32,  40,  48,  56,  64,  80, 96,
                                             112, 128, 160, 192, 224, 256, 320};
    constexpr std::array<int, 15> MPEG2_KBPS{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    constexpr std::array<int, 3> MPEG1_RATES{44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    // MPEG 2 halves the rates of MPEG 1, MPEG 2.5 quarters them; both put half the samples in a frame.
    const int rate = MPEG1_RATES[static_cast<std::size_t>(rate_index)] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int kbps = (mpeg1 ? MPEG1_KBPS : MPEG2_KBPS)[static_cast<std::size_t>(bitrate_index)];
    return static_cast<std::size_t>((mpeg1 ? 144 : 72) * kbps * 1000 / rate + padding);
}

}  // namespace

std::optional<std::int64_t> parse_mp3_length_ms(std::string_view ffprobe_output) {
    std::optional<std::int64_t> duration;
    std::int64_t start = 0;
    while (!ffprobe_output.empty()) {
        const std::size_t end = ffprobe_output.find('\n');
        const std::string_view line = trim_line(ffprobe_output.substr(0, end));
        ffprobe_output.remove_prefix(end == std::string_view::npos ? ffprobe_output.size() : end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        try {
            const std::int64_t value = parse_probe_duration_ms(line.substr(equals + 1));
            if (key == "duration") duration = value;
            if (key == "start_time") start = value;
        } catch (const ProbeError&) {
            // "N/A", or no number FFprobe would write: the value is not known.
        }
    }
    if (!duration) return std::nullopt;
    return std::max<std::int64_t>(0, *duration - start);
}

std::optional<bool> mp3_has_audio_frames(const std::filesystem::path& mp3) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(mp3, error);
    if (error) return std::nullopt;
    std::ifstream in(mp3, std::ios::binary);
    std::vector<unsigned char> head(
        static_cast<std::size_t>(std::min<std::uintmax_t>(size, HEAD_BYTES_READ)));
    if (!in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()))) {
        return std::nullopt;
    }

    std::size_t frame = 0;
    if (head.size() >= ID3V2_HEADER_BYTES && head[0] == 'I' && head[1] == 'D' && head[2] == '3') {
        // The tag's size is written in four bytes of seven bits each, without header and footer.
        std::size_t tag = 0;
        for (std::size_t i = 6; i < 10; ++i) tag = (tag << 7) | (head[i] & 0x7F);
        frame = ID3V2_HEADER_BYTES + tag + ((head[5] & ID3V2_FOOTER_FLAG) ? ID3V2_HEADER_BYTES : 0);
    }
    if (frame == size) return false;  // a tag and nothing else
    if (frame > size) return std::nullopt;
    if (frame + 4 > head.size()) return std::nullopt;
    const std::optional<std::size_t> frame_bytes = layer3_frame_bytes(&head[frame]);
    if (!frame_bytes) return std::nullopt;

    // The header frame carries "Xing" (variable bitrate) or "Info" (constant) after its side
    // information; any other first frame is sound.
    const std::size_t frame_end = std::min(frame + *frame_bytes, head.size());
    const std::string_view frame_text(reinterpret_cast<const char*>(&head[frame]), frame_end - frame);
    if (frame_text.find("Xing") == std::string_view::npos &&
        frame_text.find("Info") == std::string_view::npos) {
        return true;
    }
    return size > frame + *frame_bytes;
}

std::optional<std::int64_t> measure_mp3_length_ms(const std::filesystem::path& ffprobe,
                                                  const std::filesystem::path& mp3,
                                                  std::chrono::milliseconds time_limit) {
    // FFprobe refuses an MP3 that holds nothing but its header frame ("Failed to read frame size"):
    // the file itself tells that it is empty.
    if (mp3_has_audio_frames(mp3) == false) return 0;
    try {
        // Read as what FFmpeg wrote: probing a file of a few hundred bytes may take it for another format.
        const CapturedRun run = run_captured(
            {path_argument(ffprobe), "-v", "error", "-f", "mp3", "-show_entries",
             "format=start_time,duration", "-of", "default=noprint_wrappers=1", path_argument(mp3)},
            time_limit, ProcessOutput::standard_output);
        if (run.exit_status == 0) return parse_mp3_length_ms(run.output);
    } catch (const std::exception&) {
        // FFprobe is missing, cannot be started or took too long: the length is not known.
    }
    return std::nullopt;
}

ResultLength judge_result_length(std::int64_t measured_ms, std::int64_t asked_ms) {
    // A section of a few hundredths of a second asked for gives as little, and still has its sound.
    if (measured_ms < std::min(SOUND_MINIMUM_MS, asked_ms / 2)) return ResultLength::without_sound;
    const std::int64_t tolerance = std::max(SHORTFALL_TOLERANCE_MS, asked_ms / SHORTFALL_TOLERANCE_DIVISOR);
    return asked_ms - measured_ms > tolerance ? ResultLength::shorter : ResultLength::as_asked;
}

std::string format_time_tenths(std::int64_t milliseconds) {
    const std::int64_t tenths = (std::max<std::int64_t>(0, milliseconds) + 50) / 100;
    const std::int64_t seconds = tenths / 10;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                  static_cast<long long>(tenths % 10));
    return text;
}

SoundEvidence read_sound_evidence(const std::filesystem::path& ffprobe, const std::filesystem::path& ffmpeg,
                                  const std::filesystem::path& video, std::chrono::milliseconds time_limit) {
    SoundEvidence evidence;
    VideoProbe probe;
    try {
        probe = probe_video(ffprobe, ffmpeg, video, time_limit);
    } catch (const std::exception&) {
        return evidence;
    }
    const std::optional<std::size_t> converted = converted_audio_stream(probe.audio_streams);
    if (!converted) return evidence;
    const AudioStream& stream = probe.audio_streams[*converted];
    if (stream.start_ms && stream.duration_ms)
        evidence.header_end_ms = *stream.start_ms + *stream.duration_ms;
    for (std::size_t i = 0; i < probe.audio_streams.size(); ++i) {
        const AudioStream& other = probe.audio_streams[i];
        if (i == *converted || !other.duration_ms) continue;
        const std::int64_t end = other.start_ms.value_or(0) + *other.duration_ms;
        evidence.other_end_ms = std::max(evidence.other_end_ms.value_or(end), end);
    }
    // The header's start of a Matroska stream can be 0 where its first packet lies a minute in: the
    // packet itself tells.
    try {
        const CapturedRun run =
            run_captured({path_argument(ffprobe), "-v", "error", "-select_streams",
                          "a:" + std::to_string(*converted), "-read_intervals", "%+#1", "-show_entries",
                          "packet=pts_time", "-of", "csv=p=0", path_argument(video)},
                         time_limit, ProcessOutput::standard_output);
        if (run.exit_status == 0) {
            std::string_view first = run.output;
            first = first.substr(0, first.find('\n'));
            while (!first.empty() && (first.back() == '\r' || first.back() == ',')) first.remove_suffix(1);
            const bool negative = first.starts_with('-');
            const std::int64_t magnitude = parse_probe_duration_ms(negative ? first.substr(1) : first);
            evidence.start_ms = (negative ? -magnitude : magnitude) - probe.start_ms;
        }
    } catch (const std::exception&) {
        // No packet, or FFprobe failed: where the sound starts is not known.
    }
    return evidence;
}

std::string shorter_result_detail(const Shortfall& shortfall) {
    std::string detail = "The MP3 is " + format_time_ms(shortfall.measured_ms) + " long; " +
                         format_time_ms(shortfall.asked_ms) + " was asked for.";
    const std::int64_t tolerance =
        std::max(SHORTFALL_TOLERANCE_MS, shortfall.asked_ms / SHORTFALL_TOLERANCE_DIVISOR);
    const std::int64_t range_end = shortfall.from_ms + shortfall.asked_ms;
    const std::optional<std::int64_t> start =
        shortfall.sound.start_ms ? std::optional(std::max(*shortfall.sound.start_ms, shortfall.from_ms))
                                 : std::nullopt;
    std::optional<std::int64_t> end;
    if (shortfall.reached_ms) {
        end = shortfall.from_ms + *shortfall.reached_ms;
    } else if (start) {
        end = *start + shortfall.measured_ms;
    }
    const bool late = start && *start - shortfall.from_ms > tolerance;
    const bool early = end && range_end - *end > tolerance;
    // The data breaks off before the header said it ends, or FFmpeg found it broken.
    const bool cut =
        early && (names_damage(shortfall.error_lines) ||
                  (shortfall.sound.header_end_ms && *shortfall.sound.header_end_ms - *end > tolerance));

    if (late && cut) {
        detail += " The video's sound starts at " + format_time_tenths(*start) + ", and the file ends at " +
                  format_time_tenths(*end) + " (it is cut or damaged).";
    } else if (cut) {
        detail += " The file ends at " + format_time_tenths(*end) + " (it is cut or damaged).";
    } else if (late && early) {
        detail += " The video's sound starts at " + format_time_tenths(*start) + " and ends at " +
                  format_time_tenths(*end) + ".";
    } else if (late) {
        detail += " The video's sound starts at " + format_time_tenths(*start) + ".";
    } else if (early && shortfall.sound.other_end_ms && *shortfall.sound.other_end_ms - *end > tolerance) {
        detail += " The video's sound ends at " + format_time_tenths(*end) +
                  " in the audio track that was converted; another audio track runs to " +
                  format_time_tenths(*shortfall.sound.other_end_ms) + ".";
    } else if (early) {
        detail += " The video's sound ends at " + format_time_tenths(*end) + ".";
    } else if (plain_cause(shortfall.error_lines) == CAUSE_NO_SPACE) {
        detail += " ";
        detail += CAUSE_NO_SPACE;
    }
    if (!shortfall.error_lines.empty()) {
        detail += "\n\nFFmpeg reported: ";
        detail += shortfall.error_lines.front();
    }
    return detail;
}

}  // namespace trelvane
