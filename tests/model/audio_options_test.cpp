#include "model/audio_options.h"

#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace trelvane {
namespace {

AudioOptions defaults_with(const std::function<void(AudioOptions&)>& change) {
    AudioOptions options = DEFAULT_AUDIO_OPTIONS;
    change(options);
    return options;
}

Json member(std::string_view name, Json value) {
    Json options = Json::object();
    options[std::string(name)] = std::move(value);
    return options;
}

const std::string MANY_NINES(10'000, '9');

struct SanitizeCase {
    std::string name;
    Json input;
    AudioOptions expected;
};

TEST(SanitizeAudioOptions, TakesEachMemberByItsRule) {
    const auto volume = [](int v) { return defaults_with([v](AudioOptions& o) { o.volume = v; }); };
    const auto fade_out = [](int d) {
        return defaults_with([d](AudioOptions& o) { o.fade_out_duration = d; });
    };
    const AudioOptions fade_in_on = defaults_with([](AudioOptions& o) { o.fade_in_enabled = true; });
    const double infinity = std::numeric_limits<double>::infinity();

    const SanitizeCase cases[] = {
        {"empty map", Json::object(), DEFAULT_AUDIO_OPTIONS},
        {"not a map: array", Json::parse(R"([{"volume": 50}])"), DEFAULT_AUDIO_OPTIONS},
        {"not a map: text", "volume", DEFAULT_AUDIO_OPTIONS},
        {"not a map: null", nullptr, DEFAULT_AUDIO_OPTIONS},
        {"every member valid",
         Json::parse(R"({"reverse_audio": true, "bitrate": "320k", "sample_rate": "48000",
                         "volume": 0, "fade_in_enabled": 1, "fade_in_duration": 60,
                         "fade_out_enabled": "yes", "fade_out_duration": "0"})"),
         AudioOptions{"320k", "48000", 0, true, 60, true, 0, true}},

        {"bitrate case matters", member("bitrate", "320K"), DEFAULT_AUDIO_OPTIONS},
        {"bitrate label", member("bitrate", "192 kbps"), DEFAULT_AUDIO_OPTIONS},
        {"bitrate not trimmed", member("bitrate", " 320k"), DEFAULT_AUDIO_OPTIONS},
        {"bitrate number", member("bitrate", 320), DEFAULT_AUDIO_OPTIONS},
        {"bitrate value", member("bitrate", "128k"),
         defaults_with([](AudioOptions& o) { o.bitrate = "128k"; })},

        {"sample rate parsed number", Json::parse(R"({"sample_rate": 44100})"),
         defaults_with([](AudioOptions& o) { o.sample_rate = "44100"; })},
        {"sample rate signed number", member("sample_rate", std::int64_t{22050}),
         defaults_with([](AudioOptions& o) { o.sample_rate = "22050"; })},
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
        EXPECT_EQ(sanitize_audio_options(c.input), c.expected) << c.name;
    }
}

TEST(SanitizeAudioOptions, RecordOverloadRepairsInvalidMembersAndKeepsValidOnes) {
    const AudioOptions broken{"999k", "11025", 250, true, 61, true, -4, true};
    EXPECT_EQ(sanitize_audio_options(broken), (AudioOptions{"192k", "auto", 200, true, 2, true, 2, true}));

    const AudioOptions valid{"320k", "16000", 0, false, 60, true, 0, true};
    EXPECT_EQ(sanitize_audio_options(valid), valid);
}

TEST(ToJson, WritesTheEightMembersInRecordOrder) {
    EXPECT_EQ(to_json(AudioOptions{"256k", "24000", 150, true, 3, false, 4, true}).dump(),
              R"({"bitrate":"256k","sample_rate":"24000","volume":150,"fade_in_enabled":true,)"
              R"("fade_in_duration":3,"fade_out_enabled":false,"fade_out_duration":4,"reverse_audio":true})");
}

TEST(AudioOptionsSignature, IsEqualExactlyWhenTheSanitisedRecordsAre) {
    EXPECT_EQ(audio_options_signature(member("volume", 250)), audio_options_signature(member("volume", 200)));
    EXPECT_EQ(audio_options_signature(Json::object()), audio_options_signature(DEFAULT_AUDIO_OPTIONS));
    EXPECT_EQ(audio_options_signature(member("bitrate", "320K")),
              audio_options_signature(DEFAULT_AUDIO_OPTIONS));
    EXPECT_NE(audio_options_signature(member("bitrate", "320k")),
              audio_options_signature(DEFAULT_AUDIO_OPTIONS));
    EXPECT_NE(audio_options_signature(member("fade_out_duration", 3)),
              audio_options_signature(DEFAULT_AUDIO_OPTIONS));

    const AudioOptions options{"160k", "32000", 75, true, 5, false, 6, true};
    EXPECT_EQ(audio_options_signature(options),
              (AudioOptionsSignature{"160k", "32000", 75, true, 5, false, 6, true}));
}

TEST(ParseFadeDuration, AcceptsWholeSecondsFromZeroToSixtyAsTextOrInteger) {
    const struct {
        std::string name;
        Json value;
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

TEST(FadeDurationError, ReportsInvalidDurationsAndFadesLongerThanTheOutput) {
    const std::string fade_in_invalid = "Fade In duration must be a whole number from 0 to 60 seconds.";
    const std::string fade_out_invalid = "Fade Out duration must be a whole number from 0 to 60 seconds.";
    const std::string fade_in_too_long = "Fade In duration cannot be longer than the conversion duration.";
    const std::string fade_out_too_long = "Fade Out duration cannot be longer than the conversion duration.";
    const struct {
        std::string_view label;
        Json value;
        std::optional<std::int64_t> output_ms;
        std::optional<std::string> expected;
    } cases[] = {
        {"Fade Out", 5, 5'000, std::nullopt},
        {"Fade Out", 6, 5'000, fade_out_too_long},
        {"Fade In", 1, 999, fade_in_too_long},
        {"Fade In", 0, 0, std::nullopt},
        {"Fade In", "", std::nullopt, fade_in_invalid},
        {"Fade In", "", 100'000, fade_in_invalid},
        {"Fade Out", 60, std::nullopt, std::nullopt},
        {"Fade Out", 61, std::nullopt, fade_out_invalid},
        {"Fade Out", "7.5", 100'000, fade_out_invalid},
        {"Fade In", MANY_NINES, std::nullopt, fade_in_invalid},
        {"Fade In", " 3 ", 2'999, fade_in_too_long},
        {"Fade In", 60, 60'000, std::nullopt},
        {"Fade In", 1, std::numeric_limits<std::int64_t>::min(), fade_in_too_long},
        {"fade out", 6, 5'000, fade_in_too_long},  // only the exact label selects the fade-out text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fade_duration_error(c.label, c.value, c.output_ms), c.expected)
            << c.label << " " << c.value.dump().substr(0, 20);
    }
}

// MP3 at 16, 22.05 and 24 kHz carries at most 160 kbps, at 8, 11.025 and 12 kHz at most 64.
TEST(BitrateCapNote, NamesWhatTheMp3GetsWhenTheSampleRateCapsTheBitrate) {
    const struct {
        std::string bitrate;
        std::string sample_rate;
        std::optional<std::string> note;
    } cases[] = {
        {"192k", "22050", "The MP3 will get 160 kbps: the most MP3 allows at 22.05 kHz."},
        {"320k", "16000", "The MP3 will get 160 kbps: the most MP3 allows at 16 kHz."},
        {"224k", "24000", "The MP3 will get 160 kbps: the most MP3 allows at 24 kHz."},
        {"160k", "22050", std::nullopt},
        {"128k", "16000", std::nullopt},
        {"320k", "32000", std::nullopt},
        {"320k", "48000", std::nullopt},
        {"320k", "auto", std::nullopt},
        // Not offered: sanitised to "auto", whose rate is the video's own.
        {"320k", "8000", std::nullopt},
    };
    for (const auto& c : cases) {
        const AudioOptions options = defaults_with([&](AudioOptions& o) {
            o.bitrate = c.bitrate;
            o.sample_rate = c.sample_rate;
        });
        EXPECT_EQ(bitrate_cap_note(options), c.note) << c.bitrate << " at " << c.sample_rate;
    }
    for (const auto& [rate, cap] : {std::pair{"8000", 64},
                                    {"11025", 64},
                                    {"12000", 64},
                                    {"16000", 160},
                                    {"22050", 160},
                                    {"24000", 160}}) {
        EXPECT_EQ(mp3_bitrate_cap_kbps(rate), cap) << rate;
    }
    for (const char* rate : {"32000", "44100", "48000", "auto"})
        EXPECT_EQ(mp3_bitrate_cap_kbps(rate), std::nullopt);
}

}  // namespace
}  // namespace trelvane
