/*
 * Runs tables of text through the time parser and the formatter and compares the results. The
 * parser tables go through outcome(), which folds a parse result into one string, either the
 * canonical text of the value or the error message, so a single expected column serves successes
 * and failures alike. Those tables therefore lean on format_time_ms as well, which has a table of
 * its own. The last test closes the circle by parsing formatted text back to the exact number of
 * milliseconds.
 */
#include "model/time_text.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace trelvane {
namespace {

// 9223372036854775807 ms is 2562047788015 hours and 775.807 seconds, hence the text
// 2562047788015:12:55.807 in the tables.
constexpr std::int64_t INT64_LARGEST = std::numeric_limits<std::int64_t>::max();

// The canonical text of a parsed value, or the message when parsing failed.
std::string outcome(std::string_view input) {
    const TimeParseResult result = parse_time_components(input);
    if (result.ok()) {
        // Checked here so that each row that parses also proves that no message was left beside
        // the value.
        EXPECT_EQ(result.error, "") << testing::PrintToString(input);
        return format_time_ms(*result.milliseconds);
    }
    return result.error;
}

struct ParseCase {
    // Owns its bytes, because some inputs are built at run time and one has a zero byte in the
    // middle, which a C string would cut short.
    std::string input;
    std::string expected;
};

// A lone number is seconds (90 gives 00:01:30), two parts are hours and minutes (2:15 gives
// 02:15:00), and only a third part may carry a fraction. Empty parts count as zero, and hours may
// pass 24.
TEST(ParseTimeComponents, AcceptsTheShorthandShapesAndReportsTheFirstProblem) {
    const std::string invalid{TIME_ERROR_INVALID};
    const std::string milliseconds{TIME_ERROR_MILLISECONDS};
    const std::string minutes{TIME_ERROR_MINUTES};
    const std::string seconds{TIME_ERROR_SECONDS};
    // The last rows fix which problem wins when there are several: bad syntax, then too many
    // fraction digits, then minutes, then seconds. So 0:60:3.1234 reports the milliseconds,
    // 0:60:60 the minutes, and 1:60:x is plainly invalid.
    const ParseCase cases[] = {
        {"", "00:00:00.000"},
        {"   ", "00:00:00.000"},
        {"0", "00:00:00.000"},
        {"90", "00:01:30.000"},
        {"3600", "01:00:00.000"},
        {"007", "00:00:07.000"},
        {" 12 ", "00:00:12.000"},
        {"0:45", "00:45:00.000"},
        {"2:15", "02:15:00.000"},
        {"2:15:30", "02:15:30.000"},
        {"2:15:30.25", "02:15:30.250"},
        {":5:7.5", "00:05:07.500"},
        {"00:10:20.300", "00:10:20.300"},
        {"1 : 2 : 3", "01:02:03.000"},
        {"1:2:.5", "01:02:00.500"},
        {"1:2:3.", "01:02:03.000"},
        {"1:2:.", "01:02:00.000"},
        {"0:0:0.05", "00:00:00.050"},
        {"1:", "01:00:00.000"},
        {"1::", "01:00:00.000"},
        {"1::5", "01:00:05.000"},
        {":", "00:00:00.000"},
        {"::", "00:00:00.000"},
        {"24:00:00", "24:00:00.000"},
        {"100:0:0", "100:00:00.000"},
        {"0059:0059:0059.9", "59:59:59.900"},
        {"1.5", invalid},
        {"-5", invalid},
        {"+5", invalid},
        {"abc", invalid},
        {"1 0", invalid},
        {".", invalid},
        {"1:2.5", invalid},
        {"1:2:3:4", invalid},
        {"1:2:3,5", invalid},
        {"1:2:3 .5", invalid},
        {"1:2:3.4.5", invalid},
        {"1:-2", invalid},
        {"0:0:0.1234", milliseconds},
        {"0:60:3.1234", milliseconds},
        {"1:60", minutes},
        {"0:60:60", minutes},
        {"0:59:60", seconds},
        {"x:60", invalid},
        {"1:60:x", invalid},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(outcome(c.input), c.expected) << testing::PrintToString(c.input);
    }
}

TEST(ParseTimeComponents, HandlesOtherScriptsControlsInvalidBytesAndHugeNumbers) {
    const std::string invalid{TIME_ERROR_INVALID};
    // Far beyond 64 bits, so the position decides the message: as minutes, seconds or fraction it
    // breaks that part's own limit, while as hours or lone seconds it is invalid.
    const std::string many_nines(10'000, '9');
    // The limit is on the total: 9223372036854775 seconds still fit once multiplied by 1000, one
    // more does not. 18446744073709551616 is 2^64, which would wrap to zero hours if overflow went
    // unnoticed. Length alone is no overflow, as ten thousand zeros before a 7 show.
    const ParseCase cases[] = {
        {"\xef\xbc\x91\xef\xbc\x92", "00:00:12.000"},                             // fullwidth 12
        {"\xd9\xa1:\xd9\xa0\xd9\xa2", "01:02:00.000"},                            // Arabic-Indic 1:02
        {"\xe0\xa5\xa7:\xe0\xa5\xa8:\xe0\xa5\xa9.\xe0\xa5\xaa", "01:02:03.400"},  // Devanagari
        {"\xe3\x80\x80"
         "5\xc2\x85",
         "00:00:05.000"},  // ideographic space, U+0085
        {"\x1c"
         "5\x1f",
         "00:00:05.000"},
        {"1\xef\xbc\x9a"
         "2",
         invalid},              // fullwidth colon
        {"\xc2\xb2", invalid},  // superscript two
        {"\xff", invalid},
        {"1\x80", invalid},
        {"1:\xff", invalid},
        {"1:2:3\xff", invalid},
        {"1:2:3.\x80", invalid},
        {"\x01", invalid},
        {std::string("1\0"
                     "2",
                     3),
         invalid},
        {many_nines, invalid},
        {many_nines + ":0", invalid},
        {std::string(10'000, '0') + "7", "00:00:07.000"},
        {"0:" + many_nines, std::string(TIME_ERROR_MINUTES)},
        {"0:0:" + many_nines, std::string(TIME_ERROR_SECONDS)},
        {"0:0:0." + many_nines, std::string(TIME_ERROR_MILLISECONDS)},
        {many_nines + ":60", std::string(TIME_ERROR_MINUTES)},
        {"9223372036854775", "2562047788015:12:55.000"},
        {"9223372036854776", invalid},
        {"2562047788015:12:55.807", "2562047788015:12:55.807"},
        {"2562047788015:12:55.808", invalid},
        {"2562047788016:0", invalid},
        {"18446744073709551616:0", invalid},
    };
    for (const ParseCase& c : cases) {
        // Cut to 40 bytes, as some inputs run to ten thousand.
        EXPECT_EQ(outcome(c.input), c.expected) << testing::PrintToString(c.input.substr(0, 40));
    }
}

// Negative values print as zero, the smallest integer included, which has no positive counterpart
// to negate into. Hours have at least two digits and grow as needed.
TEST(FormatTimeMs, WritesHoursMinutesSecondsAndMilliseconds) {
    const struct {
        std::int64_t ms;
        std::string_view text;
    } cases[] = {
        {0, "00:00:00.000"},
        {-5, "00:00:00.000"},
        {std::numeric_limits<std::int64_t>::min(), "00:00:00.000"},
        {7, "00:00:00.007"},
        {59'999, "00:00:59.999"},
        {3'599'999, "00:59:59.999"},
        {3'600'000, "01:00:00.000"},
        {3'723'456, "01:02:03.456"},
        {359'999'999, "99:59:59.999"},
        {360'000'000, "100:00:00.000"},
        {INT64_LARGEST, "2562047788015:12:55.807"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_time_ms(c.ms), c.text) << c.ms;
    }
}

TEST(FormatTimeMs, EveryTextParsesBackToTheSameValue) {
    std::vector<std::int64_t> values{0,
                                     1,
                                     999,
                                     1'000,
                                     59'999,
                                     60'000,
                                     3'599'999,
                                     3'600'000,
                                     359'999'999,
                                     360'000'000,
                                     INT64_LARGEST - 1,
                                     INT64_LARGEST};
    // Dividing by 7 gives values of every magnitude down to a single digit; the subtraction from
    // the maximum mirrors them near the top. None is negative, which matters because a negative
    // value is written as zero and could not come back.
    for (std::int64_t value = INT64_LARGEST; value > 0; value /= 7) {
        values.push_back(value);
        values.push_back(value - 1);
        values.push_back(INT64_LARGEST - value);
    }
    for (const std::int64_t value : values) {
        const std::string text = format_time_ms(value);
        // An empty optional never equals a number, so a text that fails to parse fails here too.
        EXPECT_EQ(parse_time_components(text).milliseconds, value) << text;
    }
}

}  // namespace
}  // namespace trelvane
