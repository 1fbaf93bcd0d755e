/*
 * Checks the rules that turn raw audio settings into values a conversion can use: repair of bad
 * members, labels and their reverse lookup, a signature for comparing settings, parsing of fade
 * durations, and the notes on capped MP3 bitrates. The larger tests walk a table of inputs and
 * expected results and print the row's name or input on failure. Settings that differ from the
 * defaults in a member or two come from one helper, which edits a copy. The signature and the
 * bitrate note judge a value that is not allowed by what it is repaired to.
 */
#include "model/audio_options.h"

#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace trelvane {
namespace {

// Hands the callback a copy, so the shared default record stays as it is for the next test and a
// case spells out just the members it is about.
AudioOptions defaults_with(const std::function<void(AudioOptions&)>& change) {
    AudioOptions options = DEFAULT_AUDIO_OPTIONS;
    change(options);
    return options;
}

// Ten thousand digits fit no built-in integer type, so a parser must notice the overflow instead
// of trusting the converted number.
const std::string MANY_NINES(10'000, '9');

TEST(SanitizeAudioOptions, RepairsInvalidMembersAndKeepsValidOnes) {
    // The volume is clamped, 250 to 200, while a value that is not offered or a duration out of
    // range is replaced: 999 becomes 192, 11025 becomes Auto, and the durations 61 and -4 both
    // become 2, not 60 and 0. The flags pass through.
    const AudioOptions broken{999, 11025, 250, true, 61, true, -4, true};
    EXPECT_EQ(sanitize_audio_options(broken), (AudioOptions{192, std::nullopt, 200, true, 2, true, 2, true}));
    // The volume is clamped at its lower end as well.
    EXPECT_EQ(sanitize_audio_options(defaults_with([](AudioOptions& o) { o.volume = -3; })).volume, 0);

    // Volume 0 and the durations 60 and 0 sit on the ends of their ranges, so a bound made
    // exclusive by mistake would show here.
    const AudioOptions valid{320, 16000, 0, false, 60, true, 0, true};
    EXPECT_EQ(sanitize_audio_options(valid), valid);
}

TEST(OptionLabels, NameEachOfferedValueAndNothingElse) {
    EXPECT_EQ(bitrate_label(192), "192 kbps");
    // A value close to an offered one has no label; it is not rounded to 192.
    EXPECT_EQ(bitrate_label(190), std::nullopt);
    EXPECT_EQ(sample_rate_label(std::nullopt), "Auto");
    EXPECT_EQ(sample_rate_label(22050), "22.05 kHz");
    EXPECT_EQ(sample_rate_label(96000), std::nullopt);
    for (const auto& choice : BITRATE_OPTIONS) EXPECT_EQ(bitrate_of_label(choice.label), choice.value);
    for (const auto& choice : SAMPLE_RATE_OPTIONS) {
        // The outer optional tells whether the label is known and the inner one holds the rate,
        // empty for Auto. Wrapping the value explicitly keeps "Auto", which is found, apart from
        // "auto" below, which is not.
        EXPECT_EQ(sample_rate_of_label(choice.label), std::optional<std::optional<int>>(choice.value));
    }
    EXPECT_EQ(bitrate_of_label("192k"), std::nullopt);
    EXPECT_EQ(sample_rate_of_label("auto"), std::nullopt);
}

TEST(AudioOptionsSignature, IsEqualExactlyWhenTheSanitisedRecordsAre) {
    const auto volume = [](int v) { return defaults_with([v](AudioOptions& o) { o.volume = v; }); };
    // Both records hold volume 200 once sanitised, so the signatures must match although the raw
    // members differ.
    EXPECT_EQ(audio_options_signature(volume(250)), audio_options_signature(volume(200)));
    EXPECT_EQ(audio_options_signature(defaults_with([](AudioOptions& o) { o.bitrate_kbps = 999; })),
              audio_options_signature(DEFAULT_AUDIO_OPTIONS));
    // From here each record differs from the defaults in one valid member; a signature that left
    // that member out would compare equal and fail.
    EXPECT_NE(audio_options_signature(defaults_with([](AudioOptions& o) { o.bitrate_kbps = 320; })),
              audio_options_signature(DEFAULT_AUDIO_OPTIONS));
    EXPECT_NE(audio_options_signature(defaults_with([](AudioOptions& o) { o.fade_out_duration = 3; })),
              audio_options_signature(DEFAULT_AUDIO_OPTIONS));
    EXPECT_NE(audio_options_signature(defaults_with([](AudioOptions& o) { o.sample_rate_hz = 44100; })),
              audio_options_signature(DEFAULT_AUDIO_OPTIONS));
}

TEST(ParseFadeDuration, AcceptsWholeSecondsFromZeroToSixty) {
    // White space is dropped around the number but not inside it, and the value counts, not the
    // length: fifty zeros and a 5 give 5. Arabic-Indic digits, two bytes each in UTF-8, are read
    // too. A sign, fraction, exponent, stray byte or control character makes the whole text
    // invalid instead of being skipped.
    const struct {
        std::string name;
        std::string text;
        std::optional<int> expected;
    } texts[] = {
        {"text", "5", 5},
        {"text with spaces and leading zero", " 07 ", 7},
        {"zero", "0", 0},
        {"maximum", "60", 60},
        {"Arabic-Indic sixty", "\xd9\xa6\xd9\xa0", 60},
        {"many leading zeros", std::string(50, '0') + "5", 5},
        {"tab and line break around", "\t5\n", 5},
        {"above maximum", "61", std::nullopt},
        {"text with fraction", "5.5", std::nullopt},
        {"text with exponent", "1e1", std::nullopt},
        {"text with plus", "+5", std::nullopt},
        {"negative text", "-1", std::nullopt},
        {"space inside", "1 0", std::nullopt},
        {"empty text", "", std::nullopt},
        {"only spaces", "   ", std::nullopt},
        {"huge text", MANY_NINES, std::nullopt},
        {"invalid byte", "5\x80", std::nullopt},
        {"control character",
         "\x01"
         "5",
         std::nullopt},
    };
    // The row's name is printed because some of the texts hold bytes or lengths unfit for a test
    // log.
    for (const auto& c : texts) EXPECT_EQ(parse_fade_duration(c.text), c.expected) << c.name;
    // The overload for numbers keeps the same range, and the 64-bit maximum must be refused, not
    // narrowed to an int.
    const struct {
        std::int64_t seconds;
        std::optional<int> expected;
    } numbers[] = {{0, 0},
                   {60, 60},
                   {61, std::nullopt},
                   {-1, std::nullopt},
                   {std::numeric_limits<std::int64_t>::max(), std::nullopt}};
    for (const auto& c : numbers) EXPECT_EQ(parse_fade_duration(c.seconds), c.expected) << c.seconds;
}

TEST(FadeDurationError, ReportsInvalidDurationsAndFadesLongerThanTheOutput) {
    const std::string fade_in_invalid = "Fade In duration must be a whole number from 0 to 60 seconds.";
    const std::string fade_out_invalid = "Fade Out duration must be a whole number from 0 to 60 seconds.";
    const std::string fade_in_too_long = "Fade In duration cannot be longer than the conversion duration.";
    const std::string fade_out_too_long = "Fade Out duration cannot be longer than the conversion duration.";
    // A fade may last exactly as long as the output: 5 s against 5,000 ms passes, while 1 s is
    // 1,000 ms and exceeds 999. A bad text is reported as invalid even when the length is known.
    // The smallest 64-bit length is there because subtracting a fade from it would overflow.
    const struct {
        FadeKind kind;
        std::string text;
        // Empty while the output length is unknown; then the duration is checked against its own
        // range alone, so 60 passes and 61 does not.
        std::optional<std::int64_t> output_ms;
        std::optional<std::string> expected;
    } typed[] = {
        {FadeKind::out, "5", 5'000, std::nullopt},
        {FadeKind::out, "6", 5'000, fade_out_too_long},
        {FadeKind::in, "1", 999, fade_in_too_long},
        {FadeKind::in, "0", 0, std::nullopt},
        {FadeKind::in, "", std::nullopt, fade_in_invalid},
        {FadeKind::in, "", 100'000, fade_in_invalid},
        {FadeKind::out, "60", std::nullopt, std::nullopt},
        {FadeKind::out, "61", std::nullopt, fade_out_invalid},
        {FadeKind::out, "7.5", 100'000, fade_out_invalid},
        {FadeKind::in, MANY_NINES, std::nullopt, fade_in_invalid},
        {FadeKind::in, " 3 ", 2'999, fade_in_too_long},
        {FadeKind::in, "60", 60'000, std::nullopt},
        {FadeKind::in, "1", std::numeric_limits<std::int64_t>::min(), fade_in_too_long},
    };
    for (const auto& c : typed) {
        // Cut to 20 characters so that a failure on MANY_NINES does not print ten thousand digits.
        EXPECT_EQ(fade_duration_error(c.kind, c.text, c.output_ms), c.expected)
            << fade_label(c.kind) << " " << c.text.substr(0, 20);
    }
    // Durations held as numbers must give the same messages as typed ones. Here -1 is shorter than
    // the output but is still reported as invalid.
    const struct {
        FadeKind kind;
        std::int64_t seconds;
        std::optional<std::int64_t> output_ms;
        std::optional<std::string> expected;
    } stored[] = {
        {FadeKind::out, 5, 5'000, std::nullopt},
        {FadeKind::out, 6, 5'000, fade_out_too_long},
        {FadeKind::in, 61, std::nullopt, fade_in_invalid},
        {FadeKind::out, -1, 5'000, fade_out_invalid},
    };
    for (const auto& c : stored) {
        EXPECT_EQ(fade_duration_error(c.kind, c.seconds, c.output_ms), c.expected)
            << fade_label(c.kind) << " " << c.seconds;
    }
}

// MP3 at 16, 22.05 and 24 kHz carries at most 160 kbps, at 8, 11.025 and 12 kHz at most 64.
TEST(BitrateCapNote, NamesWhatTheMp3GetsWhenTheSampleRateCapsTheBitrate) {
    // A note is due when the chosen bitrate is above the cap for the chosen rate: 192 at 22,050 Hz
    // exceeds 160, while 160 meets the cap exactly and 128 stays below it.
    const struct {
        int kbps;
        std::optional<int> sample_rate_hz;
        std::optional<std::string> note;
    } cases[] = {
        {192, 22050, "The MP3 will get 160 kbps: the most MP3 allows at 22.05 kHz."},
        {320, 16000, "The MP3 will get 160 kbps: the most MP3 allows at 16 kHz."},
        {224, 24000, "The MP3 will get 160 kbps: the most MP3 allows at 24 kHz."},
        {160, 22050, std::nullopt},
        {128, 16000, std::nullopt},
        {320, 32000, std::nullopt},
        {320, 48000, std::nullopt},
        {320, std::nullopt, std::nullopt},
        // Not offered: sanitised to Auto, whose rate is the video's own.
        {320, 8000, std::nullopt},
    };
    for (const auto& c : cases) {
        const AudioOptions options = defaults_with([&](AudioOptions& o) {
            o.bitrate_kbps = c.kbps;
            o.sample_rate_hz = c.sample_rate_hz;
        });
        // Auto has no rate to print and shows as 0 in the failure message.
        EXPECT_EQ(bitrate_cap_note(options), c.note) << c.kbps << " at " << c.sample_rate_hz.value_or(0);
    }
    // The cap is also known for rates that are not offered, such as 8,000 Hz, since a video's own
    // sound may have them. The first pair names its type so that the braces after it can be
    // deduced.
    for (const auto& [rate, cap] :
         {std::pair{8000, 64}, {11025, 64}, {12000, 64}, {16000, 160}, {22050, 160}, {24000, 160}}) {
        EXPECT_EQ(mp3_bitrate_cap_kbps(rate), cap) << rate;
    }
    for (const int rate : {32000, 44100, 48000}) EXPECT_EQ(mp3_bitrate_cap_kbps(rate), std::nullopt);
}

// On Auto each MP3 keeps its video's sample rate: the note names the selected videos whose rate
// caps the bitrate, with LAME's limits (64 kbps at 8 to 12 kHz, 160 at 16 to 24 kHz).
TEST(BitrateCapNote, OnAutoNamesTheSelectedVideosWhoseRateCapsTheBitrate) {
    const auto at = [](int kbps) {
        return defaults_with([kbps](AudioOptions& o) { o.bitrate_kbps = kbps; });
    };
    using Sounds = std::vector<SoundRate>;
    // A video counts if its own rate caps the chosen bitrate: with 8, 16 and 48 kHz at 192 kbps,
    // the caps 64 and 160 make two capped videos. As their rates differ, the note gives no single
    // figure and says less than 192. A video of unknown rate is left out.
    const struct {
        std::string name;
        AudioOptions options;
        Sounds selected;
        std::optional<std::string> note;
    } cases[] = {
        {"one 8 kHz video", at(192), Sounds{{"voice.mp4", 8000}, {"music.mkv", 44100}},
         "The MP3 of voice.mp4 will get 64 kbps: the most MP3 allows at 8 kHz, the sample rate of its "
         "sound."},
        {"one at 11.025 kHz", at(320), Sounds{{"old.avi", 11025}},
         "The MP3 of old.avi will get 64 kbps: the most MP3 allows at 11.025 kHz, the sample rate of its "
         "sound."},
        {"two alike", at(320), Sounds{{"a.mp4", 22050}, {"b.mp4", 22050}},
         "The MP3s of 2 selected videos will get 160 kbps: the most MP3 allows at 22.05 kHz, the sample rate "
         "of "
         "their sound."},
        {"two differing", at(192), Sounds{{"a.mp4", 8000}, {"b.mp4", 16000}, {"c.mp4", 48000}},
         "The MP3s of 2 selected videos will get less than 192 kbps: the most MP3 allows at the sample rates "
         "of "
         "their sound."},
        {"within the cap", at(160), Sounds{{"a.mp4", 22050}}, std::nullopt},
        {"at 64 kbps nothing is capped", at(128), Sounds{{"a.mp4", 16000}}, std::nullopt},
        {"no rate known", at(320), Sounds{{"a.mp4", std::nullopt}}, std::nullopt},
        {"no video selected", at(320), Sounds{}, std::nullopt},
        {"a rate chosen decides alone", defaults_with([](AudioOptions& o) {
             // The chosen 16 kHz replaces the video's 44.1 kHz, so the note names no video.
             o.bitrate_kbps = 320;
             o.sample_rate_hz = 16000;
         }),
         Sounds{{"a.mp4", 44100}}, "The MP3 will get 160 kbps: the most MP3 allows at 16 kHz."},
        {"a rate chosen above every cap", defaults_with([](AudioOptions& o) {
             // The chosen 44.1 kHz has no cap, so the video's own 8 kHz no longer matters.
             o.bitrate_kbps = 320;
             o.sample_rate_hz = 44100;
         }),
         Sounds{{"a.mp4", 8000}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(bitrate_cap_note(c.options, c.selected), c.note) << c.name;
    // Kilohertz are written with just the decimals they need: 8, not 8.0, but both digits of
    // 22.05.
    EXPECT_EQ(sample_rate_text(8000), "8 kHz");
    EXPECT_EQ(sample_rate_text(44100), "44.1 kHz");
    EXPECT_EQ(sample_rate_text(22050), "22.05 kHz");
}

}  // namespace
}  // namespace trelvane
