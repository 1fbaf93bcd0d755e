/*
 * Turns one queue item into the argument list of a single FFmpeg run. The item is validated first,
 * then its options are sanitised and its output length is worked out. That length decides whether
 * the fades fit and where the fade-out starts. The filter and the stream choice are both settled
 * before the list is begun, so a CommandError leaves no half-built command behind.
 */
#include "engine/ffmpeg_command.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "engine/process.h"
#include "model/queue_rules.h"

namespace trelvane {
namespace {

// Thousandths as fixed-point text with three decimals and a "." whatever the locale: 83500 gives
// "83.500", -250 gives "-0.250".
std::string thousandths_text(std::int64_t thousandths) {
    const bool negative = thousandths < 0;
    // Unsigned, so that the most negative value has a magnitude too.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(thousandths) : static_cast<std::uint64_t>(thousandths);
    // The longest whole part is that of the most negative value, 9223372036854775, which has 16
    // digits, so to_chars cannot run out of room.
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, magnitude / 1000).ptr;
    // The sign is written separately because the whole part of -250 is 0, which would lose it.
    std::string text = negative ? "-" : "";
    text.append(digits, end);
    // Each digit is taken on its own so that leading zeros stay: 1045 leaves 45, written as 0, 4
    // and 5, which gives "1.045".
    const auto fraction = static_cast<unsigned>(magnitude % 1000);
    text += '.';
    text += static_cast<char>('0' + fraction / 100);
    text += static_cast<char>('0' + fraction / 10 % 10);
    text += static_cast<char>('0' + fraction % 10);
    return text;
}

void check_fade(FadeKind kind, int seconds, std::int64_t output_length_ms) {
    if (std::optional<std::string> message = fade_duration_error(kind, seconds, output_length_ms)) {
        throw CommandError(*message);
    }
}

// "-map 0:a:N" where FFmpeg's own choice of audio stream cannot be decoded and another can.
std::vector<std::string> audio_stream_arguments(const QueueItem& item) {
    const std::vector<AudioStream>& streams = item.audio_streams;
    // none_of is also true for an empty list, so without the first test an item with no listed
    // streams would be refused with a message naming no codec.
    if (!streams.empty() && std::ranges::none_of(streams, &AudioStream::decodable)) {
        throw CommandError(undecodable_sound_message(streams));
    }
    const std::optional<std::size_t> mapped = audio_stream_map(streams);
    // Tests for presence, not for zero: index 0 is a real choice and gives "0:a:0". Without a
    // mapping FFmpeg chooses the stream itself.
    if (!mapped) return {};
    return {"-map", "0:a:" + std::to_string(*mapped)};
}

}  // namespace

std::string undecodable_sound_message(const std::vector<AudioStream>& streams) {
    std::vector<AudioStream> undecodable;
    for (const AudioStream& stream : streams) {
        if (!stream.decodable) undecodable.push_back(stream);
    }
    // Only the undecodable streams are named, so a caller may pass the whole list. A comma in the
    // joined names is the sign for the plural "codecs".
    const std::string codecs = codec_names(undecodable);
    return "The video's sound is in a format this FFmpeg cannot decode (" +
           std::string(codecs.find(',') == std::string::npos ? "codec " : "codecs ") + codecs + ").";
}

std::optional<std::string> build_audio_filter(const AudioOptions& given, std::int64_t output_length_ms) {
    const AudioOptions options = sanitize_audio_options(given);
    std::vector<std::string> filters;
    // Percent times ten is thousandths: 150 becomes 1500 and is written "1.500". At 100 the sound
    // is unchanged and needs no filter.
    if (options.volume != 100) filters.push_back("volume=" + thousandths_text(options.volume * 10));
    if (options.fade_in_enabled) {
        check_fade(FadeKind::in, options.fade_in_duration, output_length_ms);
        // A fade that is enabled with zero seconds still goes through the check but adds no
        // filter.
        if (options.fade_in_duration > 0) {
            filters.push_back("afade=t=in:st=0:d=" + thousandths_text(options.fade_in_duration * 1000));
        }
    }
    if (options.fade_out_enabled) {
        check_fade(FadeKind::out, options.fade_out_duration, output_length_ms);
        if (options.fade_out_duration > 0) {
            const std::int64_t length_ms = options.fade_out_duration * std::int64_t{1000};
            // The fade ends with the output: 10000 ms with a 3 second fade gives
            // "st=7.000:d=3.000". The lower bound keeps the start from going negative.
            const std::int64_t start_ms = std::max<std::int64_t>(0, output_length_ms - length_ms);
            filters.push_back("afade=t=out:st=" + thousandths_text(start_ms) +
                              ":d=" + thousandths_text(length_ms));
        }
    }
    // FFmpeg applies the chain from left to right, so the fades act on the sound before it is
    // reversed and the fade-in is heard at the end.
    if (options.reverse_audio) filters.push_back("areverse");

    if (filters.empty()) return std::nullopt;
    std::string chain = filters.front();
    for (std::size_t i = 1; i < filters.size(); ++i) chain += "," + filters[i];
    return chain;
}

std::vector<std::string> build_ffmpeg_command(const QueueItem& item, const std::filesystem::path& ffmpeg,
                                              const std::filesystem::path& temporary_output) {
    if (std::optional<std::string> message = validate_item(item)) throw CommandError(*message);
    const AudioOptions options = sanitize_audio_options(item.audio_options);
    const bool section = item.conversion_type == ConversionType::section;
    const std::int64_t length_ms = get_item_output_duration_ms(item).value_or(0);
    const std::optional<std::string> filter = build_audio_filter(options, length_ms);
    const std::vector<std::string> audio_stream = audio_stream_arguments(item);

    std::vector<std::string> command{path_argument(ffmpeg)};
    // Ahead of "-i" this seeks in the input, and the output's time starts at zero there. The fade
    // times, counted from the start of the output, rely on that.
    if (section) command.insert(command.end(), {"-ss", thousandths_text(item.start_ms)});
    command.insert(command.end(), {"-i", path_argument(item.file_path)});
    if (section) command.insert(command.end(), {"-t", thousandths_text(length_ms)});
    command.insert(command.end(), audio_stream.begin(), audio_stream.end());
    command.insert(command.end(),
                   {"-vn", "-c:a", "libmp3lame", "-b:a", std::to_string(options.bitrate_kbps) + "k"});
    if (options.sample_rate_hz)
        command.insert(command.end(), {"-ar", std::to_string(*options.sample_rate_hz)});
    if (filter) command.insert(command.end(), {"-af", *filter});
    // FfmpegOutput reads what these options produce: progress as key=value lines on standard
    // output, and otherwise errors only. "-y" overwrites a temporary file that already exists,
    // since with "-nostdin" no question could be answered.
    command.insert(command.end(), {"-y", "-progress", "pipe:1", "-nostats", "-nostdin", "-loglevel", "error",
                                   path_argument(temporary_output)});
    return command;
}

}  // namespace trelvane
