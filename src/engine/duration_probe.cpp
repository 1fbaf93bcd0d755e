#include "engine/duration_probe.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/process.h"
#include "os/path_failure.h"

namespace trelvane {
namespace {

// Far beyond any exponent that can still give a whole number of milliseconds that fits, and small
// enough that arithmetic on it cannot overflow.
constexpr std::int64_t EXPONENT_LIMIT = 1'000'000;

[[noreturn]] void fail(std::string_view message) { throw ProbeError(std::string(message)); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower_case) {
    if (text.size() != lower_case.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower_case[i]) return false;
    }
    return true;
}

}  // namespace

std::int64_t parse_probe_duration_ms(std::string_view output) {
    const std::string_view text = trim(output);
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';

    const std::string_view word = text.substr(at);
    if (equals_ignoring_case(word, "nan") || equals_ignoring_case(word, "inf") ||
        equals_ignoring_case(word, "infinity")) {
        fail(PROBE_ERROR_INVALID);
    }

    // The syntax is checked here; the value is read below.
    std::string digits;
    std::int64_t scale = 3;
    while (at < text.size() && is_digit(text[at])) digits += text[at++];
    bool has_digits = !digits.empty();
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && is_digit(text[at])) {
            digits += text[at++];
            --scale;
            has_digits = true;
        }
    }
    if (!has_digits) fail(PROBE_ERROR_NOT_A_NUMBER);
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool negative_exponent = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative_exponent = text[at++] == '-';
        if (at == text.size() || !is_digit(text[at])) fail(PROBE_ERROR_NOT_A_NUMBER);
        std::int64_t exponent = 0;
        while (at < text.size() && is_digit(text[at])) {
            exponent = std::min(exponent * 10 + (text[at++] - '0'), EXPONENT_LIMIT);
        }
        scale += negative_exponent ? -exponent : exponent;
    }
    if (at != text.size()) fail(PROBE_ERROR_NOT_A_NUMBER);

    if (digits.find_first_not_of('0') == std::string::npos) return 0;  // also "-0"
    if (negative) fail(PROBE_ERROR_INVALID);

    // Seconds × 1000 in double precision, rounded to the nearest millisecond with a tie to the
    // even neighbour: "2.000500" is 2000.5000000000002 ms there and gives 2001.
    const std::string_view number = text.substr(text.front() == '+' ? 1 : 0);
    double seconds = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
    if (error == std::errc::result_out_of_range) {
        // Too small for a double is far below half a millisecond; too large is no duration.
        if (scale < 0) return 0;
        fail(PROBE_ERROR_INVALID);
    }
    if (error != std::errc{} || end != number.data() + number.size()) fail(PROBE_ERROR_NOT_A_NUMBER);
    const double milliseconds = std::nearbyint(seconds * 1000.0);
    // 2^63 is the first value beyond int64_t.
    if (!std::isfinite(milliseconds) || milliseconds >= 9223372036854775808.0) fail(PROBE_ERROR_INVALID);
    return static_cast<std::int64_t>(milliseconds);
}

namespace {

// FFprobe's standard output for `arguments`. Only standard output is kept: the error output is
// never shown, and a message FFprobe prints there while still succeeding must not spoil the answer.
std::string run_ffprobe(const std::vector<std::string>& arguments, std::chrono::milliseconds time_limit) {
    if (time_limit <= std::chrono::milliseconds::zero()) fail(PROBE_ERROR_TIMED_OUT);
    CapturedRun run;
    try {
        run = run_captured(arguments, time_limit, ProcessOutput::standard_output);
    } catch (const ProcessStartError& error) {
        if (error.program_not_found()) fail(PROBE_ERROR_NOT_AVAILABLE);
        throw ProbeError("Could not start " + arguments.front() + ": " + system_message(error.code()) + ".");
    } catch (const ProcessTimeout&) {
        fail(PROBE_ERROR_TIMED_OUT);
    } catch (const std::system_error& error) {
        throw ProbeError("Could not run " + arguments.front() + ": " + system_message(error.code()) + ".");
    }
    if (run.exit_status != 0) fail(PROBE_ERROR_UNREADABLE_VIDEO);
    return std::move(run.output);
}

// FFprobe's answer when the container's header gives no duration.
bool states_no_duration(std::string_view output) {
    const std::string_view text = trim(output);
    return text.empty() || text == "N/A";
}

}  // namespace

std::int64_t parse_last_packet_end_ms(std::string_view output) {
    std::optional<std::int64_t> end_ms;
    while (!output.empty()) {
        const std::size_t line_end = output.find('\n');
        const std::string_view line = output.substr(0, line_end);
        output.remove_prefix(line_end == std::string_view::npos ? output.size() : line_end + 1);
        const std::size_t comma = line.find(',');
        try {
            const std::int64_t start = parse_probe_duration_ms(line.substr(0, comma));
            std::int64_t length = 0;
            if (comma != std::string_view::npos) {
                try {
                    length = parse_probe_duration_ms(line.substr(comma + 1));
                } catch (const ProbeError&) {
                    // A packet without a duration ends where it starts.
                }
            }
            if (length <= std::numeric_limits<std::int64_t>::max() - start) {
                end_ms = std::max(end_ms.value_or(0), start + length);
            }
        } catch (const ProbeError&) {
            // A packet without a time, or one before the start ("-0.021"), cannot be the last.
        }
    }
    if (!end_ms) fail(PROBE_ERROR_NOT_A_NUMBER);
    return *end_ms;
}

namespace {

using ProbeJson = nlohmann::json;

// Seconds as FFprobe writes them ("12.345000"), in whole milliseconds; absent for "N/A" and for
// anything that is no duration.
std::optional<std::int64_t> optional_ms(const ProbeJson& value) {
    if (!value.is_string()) return std::nullopt;
    try {
        return parse_probe_duration_ms(value.get_ref<const std::string&>());
    } catch (const ProbeError&) {
        return std::nullopt;
    }
}

// A time on the file's clock in whole milliseconds: like optional_ms, and negative too ("-0.021").
std::optional<std::int64_t> clock_ms(const ProbeJson& value) {
    if (!value.is_string()) return std::nullopt;
    std::string_view text = trim(value.get_ref<const std::string&>());
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    try {
        const std::int64_t magnitude = parse_probe_duration_ms(text);
        return negative ? -magnitude : magnitude;
    } catch (const ProbeError&) {
        return std::nullopt;
    }
}

// Matroska's stream duration tag, "HH:MM:SS.nnnnnnnnn", in whole milliseconds.
std::optional<std::int64_t> tag_duration_ms(const ProbeJson& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) return std::nullopt;
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    const auto whole = [](std::string_view digits, std::int64_t& number) {
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        return error == std::errc{} && end == digits.data() + digits.size() && !digits.empty() &&
               number >= 0 && number < 1'000'000;
    };
    if (!whole(std::string_view(text).substr(0, first), hours) ||
        !whole(std::string_view(text).substr(first + 1, second - first - 1), minutes)) {
        return std::nullopt;
    }
    try {
        const std::int64_t seconds_ms = parse_probe_duration_ms(std::string_view(text).substr(second + 1));
        return (hours * 60 + minutes) * 60'000 + seconds_ms;
    } catch (const ProbeError&) {
        return std::nullopt;
    }
}

std::optional<int> whole_number(const ProbeJson& value) {
    std::optional<std::int64_t> number;
    if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else if (value.is_string()) {
        std::int64_t parsed = 0;
        const std::string& text = value.get_ref<const std::string&>();
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (error == std::errc{} && end == text.data() + text.size() && !text.empty()) number = parsed;
    }
    if (!number || *number <= 0 || *number > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*number);
}

const ProbeJson& member(const ProbeJson& object, const char* name) {
    static const ProbeJson NONE;
    if (!object.is_object()) return NONE;
    const auto found = object.find(name);
    return found == object.end() ? NONE : *found;
}

std::string text_member(const ProbeJson& object, const char* name) {
    const ProbeJson& value = member(object, name);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// FFprobe's name of the codec, or the codec's tag in the file where FFmpeg knows no name ("apac").
std::string codec_of(const ProbeJson& stream) {
    const std::string name = text_member(stream, "codec_name");
    if (!name.empty() && name != "unknown") return name;
    const std::string tag = text_member(stream, "codec_tag_string");
    // A file without tags (Matroska) gives "[0][0][0][0]".
    if (!tag.empty() && tag != "[0][0][0][0]") return tag;
    return "unknown";
}

// Formats whose header gives the duration from 0 of their clock, not from their first timestamp.
bool counts_duration_from_zero(std::string_view format_name) {
    return format_name.starts_with("mov,") || format_name.starts_with("matroska");
}

std::vector<std::string> probe_arguments(const std::filesystem::path& ffprobe,
                                         const std::filesystem::path& video) {
    return {
        path_argument(ffprobe),
        "-v",
        "error",
        "-show_entries",
        "format=format_name,start_time,duration"
        ":stream=index,codec_type,codec_name,codec_tag_string,sample_rate,channels,start_time,duration"
        ":stream_disposition=default:stream_tags=DURATION",
        "-of",
        "json=compact=1",
        path_argument(video),
    };
}

// The end of the video's last packet on its own clock. A Matroska file written to a pipe has no
// duration in its header, since the muxer could not go back to write it: the end of its last
// packet tells how long it is. Reading every packet takes a while for a long video, within what
// is left of the probe's time limit.
std::int64_t read_last_packet_end_ms(const std::filesystem::path& ffprobe, const std::filesystem::path& video,
                                     std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const std::string packets = run_ffprobe(
        {
            path_argument(ffprobe),
            "-v",
            "error",
            "-show_entries",
            "packet=pts_time,duration_time",
            "-of",
            "csv=p=0",
            path_argument(video),
        },
        left);
    return parse_last_packet_end_ms(packets);
}

// Lists read per program file: its path, size and time of change.
struct DecoderListKey {
    std::string path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type changed;
    bool operator==(const DecoderListKey&) const = default;
};

}  // namespace

VideoProbe parse_video_probe(std::string_view json, const std::function<std::int64_t()>& last_packet_end_ms) {
    const ProbeJson answer = ProbeJson::parse(json, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) fail(PROBE_ERROR_NOT_A_NUMBER);
    const ProbeJson& format = member(answer, "format");
    const std::int64_t start_ms = clock_ms(member(format, "start_time")).value_or(0);
    const ProbeJson& duration = member(format, "duration");

    VideoProbe probe;
    probe.start_ms = start_ms;
    if (duration.is_string() && !states_no_duration(duration.get_ref<const std::string&>())) {
        probe.duration_ms = parse_probe_duration_ms(duration.get_ref<const std::string&>());
        if (start_ms > 0 && counts_duration_from_zero(text_member(format, "format_name"))) {
            probe.duration_ms = std::max<std::int64_t>(0, probe.duration_ms - start_ms);
        }
    } else if (!duration.is_null() && !duration.is_string()) {
        fail(PROBE_ERROR_NOT_A_NUMBER);
    } else {
        probe.duration_ms =
            std::max<std::int64_t>(0, last_packet_end_ms() - std::max<std::int64_t>(0, start_ms));
    }

    const ProbeJson& streams = member(answer, "streams");
    if (!streams.is_array()) return probe;
    for (const ProbeJson& stream : streams) {
        if (text_member(stream, "codec_type") != "audio") continue;
        AudioStream audio;
        const ProbeJson& index = member(stream, "index");
        audio.index = index.is_number_integer() ? index.get<int>() : 0;
        audio.codec = codec_of(stream);
        audio.sample_rate_hz = whole_number(member(stream, "sample_rate"));
        audio.channels = whole_number(member(stream, "channels"));
        const ProbeJson& is_default = member(member(stream, "disposition"), "default");
        audio.default_track = is_default.is_number_integer() && is_default.get<std::int64_t>() != 0;
        if (const std::optional<std::int64_t> start = clock_ms(member(stream, "start_time"))) {
            audio.start_ms = *start - start_ms;
        }
        audio.duration_ms = optional_ms(member(stream, "duration"));
        if (!audio.duration_ms)
            audio.duration_ms = tag_duration_ms(member(member(stream, "tags"), "DURATION"));
        probe.audio_streams.push_back(std::move(audio));
    }
    return probe;
}

std::set<std::string> parse_audio_decoders(std::string_view codecs_output) {
    std::set<std::string> decoders;
    bool listing = false;  // past the legend, which ends with " -------"
    while (!codecs_output.empty()) {
        const std::size_t end = codecs_output.find('\n');
        const std::string_view line = trim(codecs_output.substr(0, end));
        codecs_output.remove_prefix(end == std::string_view::npos ? codecs_output.size() : end + 1);
        if (!listing) {
            listing = line.starts_with("---");
            continue;
        }
        // " DEAIL. aac    AAC (Advanced Audio Coding) ...": decoding, encoding, kind (A: audio), ...
        const std::size_t flags_end = line.find(' ');
        if (flags_end != 6) continue;
        const std::string_view flags = line.substr(0, flags_end);
        const std::string_view rest = trim(line.substr(flags_end));
        const std::string_view name = rest.substr(0, rest.find(' '));
        if (flags[0] == 'D' && flags[2] == 'A' && !name.empty()) decoders.emplace(name);
    }
    return decoders;
}

std::optional<std::set<std::string>> ffmpeg_audio_decoders(const std::filesystem::path& ffmpeg,
                                                           std::chrono::milliseconds time_limit) {
    static std::mutex mutex;
    static std::vector<std::pair<DecoderListKey, std::set<std::string>>> lists;

    std::error_code error;
    const std::filesystem::path program = std::filesystem::canonical(ffmpeg, error);
    if (error) return std::nullopt;
    DecoderListKey key{program.string(), std::filesystem::file_size(program, error), {}};
    if (error) return std::nullopt;
    key.changed = std::filesystem::last_write_time(program, error);
    if (error) return std::nullopt;

    // Held while the list is read, so that the probes of a group that start together read it once.
    std::lock_guard lock(mutex);
    for (const auto& [known, decoders] : lists) {
        if (known == key) return decoders;
    }
    try {
        const CapturedRun run = run_captured({path_argument(program), "-hide_banner", "-codecs"}, time_limit,
                                             ProcessOutput::standard_output);
        if (run.exit_status != 0) return std::nullopt;
        std::set<std::string> decoders = parse_audio_decoders(run.output);
        if (decoders.empty()) return std::nullopt;
        lists.emplace_back(key, decoders);
        return decoders;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

VideoProbe probe_video(const std::filesystem::path& ffprobe, const std::filesystem::path& ffmpeg,
                       const std::filesystem::path& video, std::chrono::milliseconds time_limit) {
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    const std::string answer = run_ffprobe(probe_arguments(ffprobe, video), time_limit);
    VideoProbe probe =
        parse_video_probe(answer, [&] { return read_last_packet_end_ms(ffprobe, video, deadline); });
    // Which stream FFmpeg can decode matters only where there is a choice; a single stream FFmpeg
    // cannot decode fails the conversion with FFmpeg's own word for it.
    if (probe.audio_streams.size() < 2) return probe;
    const std::optional<std::set<std::string>> decoders = ffmpeg_audio_decoders(ffmpeg, time_limit);
    for (AudioStream& stream : probe.audio_streams) {
        stream.decodable = decoders ? decoders->contains(stream.codec) : stream.codec != "unknown";
    }
    return probe;
}

std::int64_t probe_duration_ms(const std::filesystem::path& ffprobe, const std::filesystem::path& video,
                               std::chrono::milliseconds time_limit) {
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    const std::string duration = run_ffprobe(
        {
            path_argument(ffprobe),
            "-v",
            "error",
            "-show_entries",
            "format=duration",
            "-of",
            "default=noprint_wrappers=1:nokey=1",
            path_argument(video),
        },
        time_limit);
    if (!states_no_duration(duration)) return parse_probe_duration_ms(duration);
    return read_last_packet_end_ms(ffprobe, video, deadline);
}

unsigned parallel_probe_count() { return std::max(1u, std::thread::hardware_concurrency()); }

void probe_group_in_parallel(std::size_t count, unsigned parallel, std::function<bool(std::size_t)> probe) {
    struct Group {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stopped{false};
        std::function<bool(std::size_t)> probe;
        std::size_t count = 0;
    };
    auto group = std::make_shared<Group>();
    group->probe = std::move(probe);
    group->count = count;
    const std::size_t threads = std::min<std::size_t>(std::max(1u, parallel), count);
    for (std::size_t thread = 0; thread < threads; ++thread) {
        std::thread([group] {
            while (!group->stopped) {
                const std::size_t index = group->next++;
                if (index >= group->count) return;
                if (!group->probe(index)) group->stopped = true;
            }
        }).detach();
    }
}

}  // namespace trelvane
