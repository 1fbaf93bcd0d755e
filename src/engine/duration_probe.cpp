#include "engine/duration_probe.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/process.h"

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
        throw ProbeError(error.code().message());
    } catch (const ProcessTimeout&) {
        fail(PROBE_ERROR_TIMED_OUT);
    } catch (const std::system_error& error) {
        throw ProbeError(error.code().message());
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

    // A Matroska file written to a pipe has no duration in its header, since the muxer could not go
    // back to write it: the end of its last packet tells how long it is. Reading every packet takes
    // a while for a long video, within what is left of the same time limit.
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
