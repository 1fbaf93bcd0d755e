#pragma once

// Whole-millisecond time values as text: the canonical form 01:02:03.456 and the lenient reader
// of what a user types into a start or end field. Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trelvane {

inline constexpr std::string_view TIME_ERROR_INVALID = "Please provide a valid time.";
inline constexpr std::string_view TIME_ERROR_MILLISECONDS =
    "Please provide valid milliseconds (maximum 3 digits).";
inline constexpr std::string_view TIME_ERROR_MINUTES = "Minutes must be between 0 and 59.";
inline constexpr std::string_view TIME_ERROR_SECONDS = "Seconds must be between 0 and 59.";

// Hours (at least two digits, unbounded), minutes, seconds and milliseconds; negatives become 0.
std::string format_time_ms(std::int64_t total_ms);

// Either a time value or one of the four messages above.
struct TimeParseResult {
    std::optional<std::int64_t> milliseconds;
    std::string error;

    bool ok() const { return milliseconds.has_value(); }
};

// Accepts a bare number of seconds, hours:minutes and hours:minutes:seconds[.fraction], with
// white space around the text and around each piece. A value too large for 64 bits of
// milliseconds is not a valid time.
TimeParseResult parse_time_components(std::string_view text);

}  // namespace trelvane
