/*
 * Checks how loosely typed JSON becomes an audio options record and goes back to JSON. The tables
 * pair an input with a whole expected record, and most of those records are the defaults with one
 * change, so a row also fails when a neighbouring member is disturbed. Volume is converted and
 * clamped, flags follow truthiness, and bitrate, sample rate and fade lengths fall back to their
 * defaults when a value is refused. The writer is tested against the same reader, which ties the
 * two formats together, and the fade parser is tested alone because it reports a refusal instead
 * of hiding it behind a default.
 */
#include "presets/preset_options.h"

#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace trelvane {
namespace {

// Changes a copy, so the shared defaults stay intact and each expected record follows them in the
// members it does not name.
AudioOptions defaults_with(const std::function<void(AudioOptions&)>& change) {
    AudioOptions options = DEFAULT_AUDIO_OPTIONS;
    change(options);
    return options;
}

// Builds an object with a single member, so the other seven are absent and must come out as
// defaults. For example, member("volume", 250) is {"volume": 250} and is expected to give the
// defaults with volume 200.
Json member(std::string_view name, Json value) {
    Json options = Json::object();
    options[std::string(name)] = std::move(value);
    return options;
}

// Ten thousand digits overflow every built-in integer, so the readers must judge such a text
// without a plain conversion. As a volume it clamps to 200, with a minus in front to 0, and as a
// fade length it is refused.
const std::string MANY_NINES(10'000, '9');

struct SanitizeCase {
    std::string name;
    Json input;
    AudioOptions expected;
};

// Each member is judged on its own: a bad value costs that member its setting and leaves the rest
// alone, and an input that is not a map gives the defaults. Volume is lenient, so " 120 " and
// "+120" both give 120. The listed members are strict, so "320K", " 320k" and the number 320 all
// leave the bitrate at its default.
TEST(SanitizeAudioOptions, TakesEachMemberByItsRule) {
    // volume(100) equals the defaults, so in the rows below it means that the value was refused,
    // whereas 0 and 200 are the ends of the range that a readable value is clamped to.
    const auto volume = [](int v) { return defaults_with([v](AudioOptions& o) { o.volume = v; }); };
    // fade_out(2) is the default again and marks a refusal. Fade lengths are not clamped: 61 gives
    // 2, not 60.
    const auto fade_out = [](int d) {
        return defaults_with([d](AudioOptions& o) { o.fade_out_duration = d; });
    };
    // Flags go by truthiness and not by the meaning of a text: "false" and "0" are non-empty texts
    // and therefore turn the flag on, while 0.0, null and empty lists or maps leave it off.
    const AudioOptions fade_in_on = defaults_with([](AudioOptions& o) { o.fade_in_enabled = true; });
    // JSON text has no spelling for infinity, so this value is put in directly. It separates two
    // rules: a huge finite number such as 1e300 clamps to 200, but infinity and not-a-number give
    // the default 100.
    const double infinity = std::numeric_limits<double>::infinity();

    // A fractional volume number is cut towards zero, so 99.9 gives 99 and -0.5 gives 0, yet the
    // text "99.9" is not a whole number and gives 100. Positional records list bitrate, sample
    // rate, volume, fade-in flag and length, fade-out flag and length, then reverse. Some byte
    // strings are split in two literals because a hex escape would otherwise swallow the digits
    // that follow it.
    const SanitizeCase cases[] = {
        {"empty map", Json::object(), DEFAULT_AUDIO_OPTIONS},
        {"not a map: array", Json::parse(R"([{"volume": 50}])"), DEFAULT_AUDIO_OPTIONS},
        {"not a map: text", "volume", DEFAULT_AUDIO_OPTIONS},
        {"not a map: null", nullptr, DEFAULT_AUDIO_OPTIONS},
        {"every member valid",
         Json::parse(R"({"reverse_audio": true, "bitrate": "320k", "sample_rate": "48000",
                         "volume": 0, "fade_in_enabled": 1, "fade_in_duration": 60,
                         "fade_out_enabled": "yes", "fade_out_duration": "0"})"),
         AudioOptions{320, 48000, 0, true, 60, true, 0, true}},

        {"bitrate case matters", member("bitrate", "320K"), DEFAULT_AUDIO_OPTIONS},
        {"bitrate label", member("bitrate", "192 kbps"), DEFAULT_AUDIO_OPTIONS},
        {"bitrate not trimmed", member("bitrate", " 320k"), DEFAULT_AUDIO_OPTIONS},
        {"bitrate number", member("bitrate", 320), DEFAULT_AUDIO_OPTIONS},
        {"bitrate value", member("bitrate", "128k"),
         defaults_with([](AudioOptions& o) { o.bitrate_kbps = 128; })},

        {"sample rate parsed number", Json::parse(R"({"sample_rate": 44100})"),
         defaults_with([](AudioOptions& o) { o.sample_rate_hz = 44100; })},
        {"sample rate signed number", member("sample_rate", std::int64_t{22050}),
         defaults_with([](AudioOptions& o) { o.sample_rate_hz = 22050; })},
        {"sample rate float", Json::parse(R"({"sample_rate": 44100.0})"), DEFAULT_AUDIO_OPTIONS},
        {"sample rate label", member("sample_rate", "44.1 kHz"), DEFAULT_AUDIO_OPTIONS},
        {"sample rate unlisted", member("sample_rate", 96000), DEFAULT_AUDIO_OPTIONS},
        {"sample rate true", member("sample_rate", true), DEFAULT_AUDIO_OPTIONS},

        {"volume above range", member("volume", 250), volume(200)},
        {"volume below range", member("volume", -3), volume(0)},
        {"volume text with spaces", member("volume", " 120 "), volume(120)},
        {"volume text with plus", member("volume", "+120"), volume(120)},
        {"volume negative text", member("volume", "-5"), volume(0)},
        {"volume space after sign", member("volume", "- 5"), volume(100)},
        {"volume fraction", member("volume", 99.9), volume(99)},
        {"volume small negative fraction", member("volume", -0.5), volume(0)},
        {"volume fractional text", member("volume", "99.9"), volume(100)},
        {"volume null", member("volume", nullptr), volume(100)},
        {"volume true", member("volume", true), volume(1)},
        {"volume false", member("volume", false), volume(0)},
        {"volume letters", member("volume", "abc"), volume(100)},
        {"volume list", member("volume", Json::array({50})), volume(100)},
        {"volume map", member("volume", Json::object()), volume(100)},
        {"volume empty text", member("volume", ""), volume(100)},
        {"volume fullwidth digits", member("volume", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x90"), volume(120)},
        {"volume Arabic-Indic digits", member("volume", "\xd9\xa5\xd9\xa0"), volume(50)},
        {"volume unusual white space",
         member("volume",
                "\x1c\xc2\x85"
                "42\xe3\x80\x80"),
         volume(42)},
        {"volume huge text", member("volume", MANY_NINES), volume(200)},
        {"volume huge negative text", member("volume", "-" + MANY_NINES), volume(0)},
        {"volume largest unsigned", member("volume", std::numeric_limits<std::uint64_t>::max()), volume(200)},
        {"volume smallest integer", member("volume", std::numeric_limits<std::int64_t>::min()), volume(0)},
        {"volume huge float", member("volume", 1e300), volume(200)},
        {"volume huge negative float", member("volume", -1e300), volume(0)},
        {"volume infinity", member("volume", infinity), volume(100)},
        {"volume not a number", member("volume", std::numeric_limits<double>::quiet_NaN()), volume(100)},
        {"volume invalid byte", member("volume", "1\x80"), volume(100)},
        {"volume control character", member("volume", "5\x01"), volume(100)},

        {"flag text false", member("fade_in_enabled", "false"), fade_in_on},
        {"flag text zero", member("fade_in_enabled", "0"), fade_in_on},
        {"flag non-empty list", member("fade_in_enabled", Json::array({0})), fade_in_on},
        {"flag negative number", member("fade_in_enabled", -1), fade_in_on},
        {"flag fraction", member("fade_in_enabled", 0.1), fade_in_on},
        {"flag zero float", member("fade_in_enabled", 0.0), DEFAULT_AUDIO_OPTIONS},
        {"flag null", member("fade_in_enabled", nullptr), DEFAULT_AUDIO_OPTIONS},
        {"flag empty list", member("fade_out_enabled", Json::array()), DEFAULT_AUDIO_OPTIONS},
        {"flag empty map", member("fade_out_enabled", Json::object()), DEFAULT_AUDIO_OPTIONS},
        {"reverse zero", member("reverse_audio", 0), DEFAULT_AUDIO_OPTIONS},
        {"reverse empty text", member("reverse_audio", ""), DEFAULT_AUDIO_OPTIONS},
        {"reverse text", member("reverse_audio", " "),
         defaults_with([](AudioOptions& o) { o.reverse_audio = true; })},

        {"fade text", member("fade_out_duration", "7"), fade_out(7)},
        {"fade float", member("fade_out_duration", 7.0), fade_out(2)},
        {"fade above range", member("fade_out_duration", 61), fade_out(2)},
        {"fade zero", member("fade_out_duration", 0), fade_out(0)},
        {"fade null", member("fade_out_duration", nullptr), fade_out(2)},
        {"fade in huge text", member("fade_in_duration", MANY_NINES), DEFAULT_AUDIO_OPTIONS},
        {"fade in fullwidth", member("fade_in_duration", "\xef\xbc\x91\xef\xbc\x92"),
         defaults_with([](AudioOptions& o) { o.fade_in_duration = 12; })},

        {"unknown member dropped", Json::parse(R"({"loudness": "max", "volume": 50})"), volume(50)},
    };
    for (const SanitizeCase& c : cases) {
        // Only the name is streamed. Some inputs hold invalid UTF-8, such as "1\x80", and printing
        // that as JSON would throw instead of showing the failed row.
        EXPECT_EQ(sanitize_audio_options(c.input), c.expected) << c.name;
    }
}

// Comparing the dumped text fixes the member order and the value types as well: 256 becomes the
// text "256k" and 24000 the text "24000", while volume and the fade lengths stay numbers.
TEST(ToJson, WritesTheEightMembersInRecordOrder) {
    EXPECT_EQ(to_json(AudioOptions{256, 24000, 150, true, 3, false, 4, true}).dump(),
              R"({"bitrate":"256k","sample_rate":"24000","volume":150,"fade_in_enabled":true,)"
              R"("fade_in_duration":3,"fade_out_enabled":false,"fade_out_duration":4,"reverse_audio":true})");
}

TEST(ToJson, WritesWhatTheReaderReadsBack) {
    // The second and third records sit at the ends of the ranges, volume 0 and 200 and fades 0 and
    // 60, where an off-by-one limit in the writer or the reader would show.
    const AudioOptions records[] = {DEFAULT_AUDIO_OPTIONS,
                                    AudioOptions{128, 44100, 0, false, 0, true, 60, false},
                                    AudioOptions{320, 16000, 200, true, 60, false, 0, true}};
    // The round trip holds because the writer uses forms the reader accepts, and only for records
    // already within the rules. The last check in this test shows the other kind: 999 becomes 192,
    // the rate 8000 becomes unset, 250 becomes 200, and the fades 61 and -1 become 2.
    for (const AudioOptions& record : records) EXPECT_EQ(sanitize_audio_options(to_json(record)), record);
    // Spells out the default values, which the tables elsewhere mostly take from the constant. An
    // unset sample rate is written as "auto".
    EXPECT_EQ(
        to_json(DEFAULT_AUDIO_OPTIONS).dump(),
        R"({"bitrate":"192k","sample_rate":"auto","volume":100,"fade_in_enabled":false,)"
        R"("fade_in_duration":2,"fade_out_enabled":false,"fade_out_duration":2,"reverse_audio":false})");
    // Written strictly: a record the program never makes is written as its sanitised form.
    EXPECT_EQ(to_json(AudioOptions{999, 8000, 250, false, 61, false, -1, false}),
              to_json(AudioOptions{192, std::nullopt, 200, false, 2, false, 2, false}));
}

// Accepts whole numbers from 0 to 60, as a JSON integer or as text with optional white space and
// leading zeros, so " 07 " is 7. It is stricter than volume: "+5" is refused here, and 5.0 is
// refused although its fraction is zero.
TEST(ParseFadeDuration, ReadsAFileValueAsTextOrWholeNumber) {
    const struct {
        std::string name;
        Json value;
        // An empty optional means refused, which must stay distinct from 0, a valid length.
        std::optional<int> expected;
    } cases[] = {
        {"integer", 5, 5},
        {"parsed integer", Json::parse("5"), 5},
        {"text", "5", 5},
        {"text with spaces and leading zero", " 07 ", 7},
        {"zero", 0, 0},
        {"maximum", 60, 60},
        {"text maximum", "60", 60},
        {"Arabic-Indic sixty", "\xd9\xa6\xd9\xa0", 60},
        {"many leading zeros", std::string(50, '0') + "5", 5},
        {"tab and line break around", "\t5\n", 5},
        {"above maximum", 61, std::nullopt},
        {"negative integer", -1, std::nullopt},
        {"float with zero fraction", 5.0, std::nullopt},
        {"text with fraction", "5.5", std::nullopt},
        {"text with exponent", "1e1", std::nullopt},
        {"text with plus", "+5", std::nullopt},
        {"negative text", "-1", std::nullopt},
        {"space inside", "1 0", std::nullopt},
        {"empty text", "", std::nullopt},
        {"only spaces", "   ", std::nullopt},
        {"true", true, std::nullopt},
        {"null", nullptr, std::nullopt},
        {"list", Json::array({5}), std::nullopt},
        {"map", Json::object({{"seconds", 5}}), std::nullopt},
        {"huge text", MANY_NINES, std::nullopt},
        {"largest unsigned", std::numeric_limits<std::uint64_t>::max(), std::nullopt},
        {"invalid byte", "5\x80", std::nullopt},
        {"control character",
         "\x01"
         "5",
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_fade_duration(c.value), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace trelvane
