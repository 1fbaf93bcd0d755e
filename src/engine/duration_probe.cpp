#include "engine/duration_probe.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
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

std::int64_t digits_value(std::string_view digits) {
    std::int64_t value = 0;
    for (const char digit : digits) {
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, digit - '0', &value)) {
            fail(PROBE_ERROR_INVALID);
        }
    }
    return value;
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

    // The number is read as digits × 10^scale milliseconds, exactly: binary floating point would
    // round "12.3455" below the tie before the tie could go to the even neighbour.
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

    const std::size_t first_nonzero = digits.find_first_not_of('0');
    if (first_nonzero == std::string::npos) return 0;  // also "-0"
    if (negative) fail(PROBE_ERROR_INVALID);
    const std::string_view significant = std::string_view(digits).substr(first_nonzero);

    if (scale >= 0) {
        std::int64_t value = digits_value(significant);
        for (std::int64_t i = 0; i < scale; ++i) {
            if (__builtin_mul_overflow(value, 10, &value)) fail(PROBE_ERROR_INVALID);
        }
        return value;
    }

    const auto dropped = static_cast<std::size_t>(-scale);
    // Below half a millisecond: the first dropped digit is a leading zero.
    if (dropped > significant.size()) return 0;
    const std::string_view whole = significant.substr(0, significant.size() - dropped);
    const std::string_view fraction = significant.substr(significant.size() - dropped);
    std::int64_t value = whole.empty() ? 0 : digits_value(whole);
    bool round_up = fraction.front() > '5';
    if (fraction.front() == '5') {
        const bool above_half = fraction.find_first_not_of('0', 1) != std::string_view::npos;
        round_up = above_half || value % 2 == 1;
    }
    if (round_up && __builtin_add_overflow(value, 1, &value)) fail(PROBE_ERROR_INVALID);
    return value;
}

std::int64_t probe_duration_ms(const std::filesystem::path& ffprobe, const std::filesystem::path& video,
                               std::chrono::milliseconds time_limit) {
    const std::vector<std::string> arguments{
        path_argument(ffprobe),
        "-v",
        "error",
        "-show_entries",
        "format=duration",
        "-of",
        "default=noprint_wrappers=1:nokey=1",
        path_argument(video),
    };
    // Only standard output is kept: the error output is never shown, and a message FFprobe prints
    // there while still succeeding must not spoil the number.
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
    return parse_probe_duration_ms(run.output);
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
