/*
 * Sorts FFmpeg's output line by line into positions and error lines, then looks for known texts in
 * the error lines to name a cause. FfmpegOutput::record does the sorting and keeps both results
 * under one mutex, so a reader on another thread gets a consistent copy. The functions that search
 * for causes work on such a copy and hold no lock.
 */
#include "engine/ffmpeg_output.h"

#include <algorithm>
#include <array>
#include <limits>

#include "model/unicode_text.h"

namespace trelvane {
namespace {

constexpr std::string_view PROGRESS_KEY = "out_time_ms=";
constexpr std::size_t ERROR_LINES_KEPT = 32;

// The cause also groups the patterns: names_damage picks out those with CAUSE_UNREADABLE, so a
// pattern added with that cause counts as damage too.
struct CausePattern {
    std::string_view text;  // as FFmpeg prints it (the system's own error text included)
    std::string_view cause;
};

// In order: a line that names several is given the first cause.
constexpr std::array CAUSE_PATTERNS{
    CausePattern{"No space left on device", CAUSE_NO_SPACE},
    CausePattern{"does not contain any stream", CAUSE_NO_AUDIO},
    CausePattern{"matches no streams", CAUSE_NO_AUDIO},
    CausePattern{"Permission denied", CAUSE_PERMISSION_DENIED},
    CausePattern{"Invalid data found when processing input", CAUSE_UNREADABLE},
    CausePattern{"moov atom not found", CAUSE_UNREADABLE},
    CausePattern{"partial file", CAUSE_UNREADABLE},
    CausePattern{"error reading header", CAUSE_UNREADABLE},
    CausePattern{"Error while decoding", CAUSE_UNREADABLE},
};

bool is_key_character(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

std::optional<double> progress_position_ms(std::string_view line) {
    line = trim_white_space(line);
    if (!line.starts_with(PROGRESS_KEY)) return std::nullopt;
    std::string_view value = trim_white_space(line.substr(PROGRESS_KEY.size()));
    bool negative = false;
    // The sign is taken off here so that read_digits is given the digits alone.
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    const DigitsValue digits = read_digits(value);
    // A value such as "N/A" ends here and counts as no report.
    if (!digits.all_digits) return std::nullopt;
    // The value is in microseconds in spite of the key's name: 83500000 gives 83500 ms. Digits
    // without a value are a number too large to hold, and become the largest double.
    const double magnitude =
        digits.value ? static_cast<double>(*digits.value) / 1000.0 : std::numeric_limits<double>::max();
    return negative ? -magnitude : magnitude;
}

bool is_error_line(std::string_view line) {
    line = trim_white_space(line);
    if (line.empty()) return false;
    const std::size_t equals = line.find('=');
    // Without "=", or with nothing before it, the line has no key and cannot be a progress line.
    if (equals == std::string_view::npos || equals == 0) return true;
    // "progress=continue" has a clean key and is skipped. A space, capital or bracket before the
    // first "=" makes the line an error, as in "[mp3] size=3".
    return !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(equals), is_key_character);
}

void FfmpegOutput::record(std::string_view line) {
    // A report without a usable number falls through, but is_error_line then drops it because its
    // key is well formed.
    if (const std::optional<double> position = progress_position_ms(line)) {
        // Within any real length; a report beyond it is clamped rather than overflowing.
        constexpr double LIMIT = 1e15;
        // The clamp must come before the cast, since converting a double outside the range of the
        // integer is undefined. The cast drops the fraction.
        const auto milliseconds = static_cast<std::int64_t>(std::clamp(*position, -LIMIT, LIMIT));
        std::lock_guard lock(mutex_);
        // The first report stands as it is, even when negative. After that the position never goes
        // back: 5000 followed by 4000 stays 5000.
        reached_ms_ = std::max(reached_ms_.value_or(milliseconds), milliseconds);
        return;
    }
    if (!is_error_line(line)) return;
    std::lock_guard lock(mutex_);
    if (error_lines_.size() < ERROR_LINES_KEPT) error_lines_.emplace_back(trim_white_space(line));
}

std::optional<std::int64_t> FfmpegOutput::reached_ms() const {
    std::lock_guard lock(mutex_);
    return reached_ms_;
}

std::vector<std::string> FfmpegOutput::error_lines() const {
    std::lock_guard lock(mutex_);
    return error_lines_;
}

std::optional<std::string_view> plain_cause(const std::vector<std::string>& error_lines) {
    // Patterns form the outer loop, so their order outranks that of the lines: a full disk is
    // named even when an "Invalid data" line came first.
    for (const CausePattern& pattern : CAUSE_PATTERNS) {
        for (const std::string& line : error_lines) {
            if (line.find(pattern.text) != std::string::npos) return pattern.cause;
        }
    }
    return std::nullopt;
}

// Looks at the damage patterns alone, so it can be true while plain_cause names another cause that
// ranks higher.
bool names_damage(const std::vector<std::string>& error_lines) {
    for (const CausePattern& pattern : CAUSE_PATTERNS) {
        if (pattern.cause != CAUSE_UNREADABLE) continue;
        for (const std::string& line : error_lines) {
            if (line.find(pattern.text) != std::string::npos) return true;
        }
    }
    return false;
}

bool names_missing_decoder(const std::vector<std::string>& error_lines) {
    return std::ranges::any_of(error_lines, [](const std::string& line) {
        // Both pieces must stand in the same line; the codec's name between them varies.
        return line.find("Decoder (codec ") != std::string::npos &&
               line.find(") not found") != std::string::npos;
    });
}

std::string with_plain_cause(std::string_view message, const FfmpegOutput& output) {
    std::string text(message);
    // The cause views one of the constants, not the temporary copy of the lines, so it is still
    // valid after that copy is gone.
    if (const std::optional<std::string_view> cause = plain_cause(output.error_lines())) {
        text += "\n\n";
        text += *cause;
    }
    return text;
}

}  // namespace trelvane
