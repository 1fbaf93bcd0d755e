/*
 * Writes milliseconds as a clock text and reads typed times back into milliseconds.
 * parse_time_components takes an empty text as 0 and a bare number as seconds, and splits the rest
 * at colons into hours, minutes and optional seconds. The pieces are first checked for their form
 * and then for their range, and only then does sum_ms add them up. A result carries either a value
 * or the message for the user.
 */
#include "model/time_text.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "model/unicode_text.h"

namespace trelvane {

namespace {

constexpr std::int64_t MS_PER_SECOND = 1000;
constexpr std::int64_t MS_PER_MINUTE = 60 * MS_PER_SECOND;
constexpr std::int64_t MS_PER_HOUR = 60 * MS_PER_MINUTE;
constexpr std::uint64_t MINUTES_PER_HOUR = 60;
constexpr std::uint64_t SECONDS_PER_MINUTE = 60;
constexpr std::size_t MAX_FRACTION_DIGITS = 3;

void append_padded(std::string& out, std::int64_t value, int width) {
    // 24 characters hold any 64-bit number with its sign. The width is a minimum, so 100 hours
    // keep all three digits.
    char buffer[24];
    char* end = std::to_chars(std::begin(buffer), std::end(buffer), value).ptr;
    const auto digits = static_cast<int>(end - buffer);
    out.append(static_cast<std::size_t>(std::max(0, width - digits)), '0');
    out.append(buffer, end);
}

TimeParseResult failure(std::string_view message) { return {std::nullopt, std::string(message)}; }

std::vector<std::string_view> split_at_colons(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Empty pieces are kept: "1::5" gives "1", "" and "5". The pieces are views into `text`, which
    // must outlive them.
    for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', start)) {
        pieces.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// An hours or minutes piece: digits only after trimming, where an empty piece counts as 0.
DigitsValue read_whole_piece(std::string_view piece) {
    piece = trim_white_space(piece);
    // Lets a piece be left out: ":30" means 0 hours and 30 minutes.
    return piece.empty() ? DigitsValue{true, 0} : read_digits(piece);
}

struct SecondsPiece {
    std::optional<std::uint64_t> whole;  // absent when too large for 64 bits
    // Counts the fraction digits typed, including those beyond the third that `milliseconds`
    // leaves out, so the caller can refuse "1.2345" with its own message.
    std::size_t fraction_length = 0;
    std::int64_t milliseconds = 0;
};

// Digits, optionally followed by "." and more digits; either run may be empty.
std::optional<SecondsPiece> read_seconds_piece(std::string_view piece) {
    piece = trim_white_space(piece);
    std::size_t offset = 0;
    while (offset < piece.size()) {
        const CodePoint c = decode_code_point(piece, offset);
        if (!digit_value(c.value)) {
            break;
        }
        // Moves on by the length of the code point, since a digit outside ASCII takes more than
        // one byte.
        offset += c.length;
    }
    SecondsPiece result;
    // Without digits before the point, as in ".5", the whole seconds are 0.
    result.whole = offset == 0 ? 0 : read_digits(piece.substr(0, offset)).value;
    if (offset < piece.size()) {
        if (piece[offset] != '.') {
            return std::nullopt;
        }
        ++offset;
    }
    while (offset < piece.size()) {
        const CodePoint c = decode_code_point(piece, offset);
        const std::optional<int> digit = digit_value(c.value);
        if (!digit) {
            return std::nullopt;
        }
        // Later digits are counted but not added, which keeps a long fraction from overflowing
        // `milliseconds`.
        if (result.fraction_length < MAX_FRACTION_DIGITS) {
            result.milliseconds = result.milliseconds * 10 + *digit;
        }
        ++result.fraction_length;
        offset += c.length;
    }
    // Scales a short fraction up to thousandths: ".5" is read as 5 and becomes 500, ".05" becomes
    // 50.
    for (std::size_t length = result.fraction_length; length < MAX_FRACTION_DIGITS; ++length) {
        result.milliseconds *= 10;
    }
    return result;
}

std::optional<std::int64_t> sum_ms(std::uint64_t hours, std::uint64_t minutes, std::uint64_t seconds,
                                   std::int64_t ms) {
    // Minutes and seconds must already be below 60. Their part is then at most 3,599,999 ms, so
    // only the hours and the final addition can overflow, and both are checked. The builtins
    // compute the exact result before testing it, so mixing signed and unsigned operands does no
    // harm.
    std::int64_t hour_ms = 0;
    std::int64_t total = 0;
    if (__builtin_mul_overflow(hours, MS_PER_HOUR, &hour_ms) ||
        __builtin_add_overflow(hour_ms,
                               static_cast<std::int64_t>(minutes) * MS_PER_MINUTE +
                                   static_cast<std::int64_t>(seconds) * MS_PER_SECOND + ms,
                               &total)) {
        return std::nullopt;
    }
    return total;
}

TimeParseResult parse_bare_seconds(std::uint64_t seconds) {
    std::int64_t ms = 0;
    if (__builtin_mul_overflow(seconds, MS_PER_SECOND, &ms)) {
        return failure(TIME_ERROR_INVALID);
    }
    return {ms, {}};
}

}  // namespace

std::string format_time_ms(std::int64_t total_ms) {
    const std::int64_t total = std::max<std::int64_t>(total_ms, 0);
    std::string text;
    // Each step takes the remainder of the larger unit: 3,725,045 ms give 1 hour, 2 minutes, 5
    // seconds and 45 ms, written "01:02:05.045". The hours have no upper limit.
    append_padded(text, total / MS_PER_HOUR, 2);
    text += ':';
    append_padded(text, total % MS_PER_HOUR / MS_PER_MINUTE, 2);
    text += ':';
    append_padded(text, total % MS_PER_MINUTE / MS_PER_SECOND, 2);
    text += '.';
    append_padded(text, total % MS_PER_SECOND, 3);
    return text;
}

TimeParseResult parse_time_components(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) {
        return {0, {}};
    }
    // Comes before the split, as a text without a colon would be refused there: "90" is 90
    // seconds, but "12.5" is a single piece and invalid.
    if (const DigitsValue bare = read_digits(trimmed); bare.all_digits) {
        // Digits without a value mean a number too large for 64 bits.
        return bare.value ? parse_bare_seconds(*bare.value) : failure(TIME_ERROR_INVALID);
    }

    const std::vector<std::string_view> pieces = split_at_colons(trimmed);
    if (pieces.size() != 2 && pieces.size() != 3) {
        return failure(TIME_ERROR_INVALID);
    }
    const DigitsValue hours = read_whole_piece(pieces[0]);
    if (!hours.all_digits) {
        return failure(TIME_ERROR_INVALID);
    }
    const DigitsValue minutes = read_whole_piece(pieces[1]);
    if (!minutes.all_digits) {
        return failure(TIME_ERROR_INVALID);
    }
    // Two pieces are hours and minutes, not minutes and seconds: "1:30" is 5,400,000 ms.
    const std::optional<SecondsPiece> seconds =
        pieces.size() == 3 ? read_seconds_piece(pieces[2]) : SecondsPiece{0};
    if (!seconds) {
        return failure(TIME_ERROR_INVALID);
    }
    if (seconds->fraction_length > MAX_FRACTION_DIGITS) {
        return failure(TIME_ERROR_MILLISECONDS);
    }
    // From here on the pieces are well formed and the first one out of range decides the message:
    // "1:75:80" is told about its minutes only. A number too large to hold counts as out of range.
    if (!minutes.value || *minutes.value >= MINUTES_PER_HOUR) {
        return failure(TIME_ERROR_MINUTES);
    }
    if (!seconds->whole || *seconds->whole >= SECONDS_PER_MINUTE) {
        return failure(TIME_ERROR_SECONDS);
    }
    if (!hours.value) {
        return failure(TIME_ERROR_INVALID);
    }
    const std::optional<std::int64_t> total =
        sum_ms(*hours.value, *minutes.value, *seconds->whole, seconds->milliseconds);
    return total ? TimeParseResult{total, {}} : failure(TIME_ERROR_INVALID);
}

}  // namespace trelvane
