/*
 * Compares, argument by argument, the command built for a queued item, and the audio filter chain
 * built from options and an output length, with the lists and text expected of them. The filter
 * table needs no files, while the command tests use a fixture that writes a small file into a
 * temporary folder, because an item whose file is missing is refused. Failures arrive as
 * CommandError, and two helpers turn them into text so that success and failure can be checked in
 * the same way. The ffmpeg and output paths are plain values that the tests never create on disk.
 */
#include "engine/ffmpeg_command.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_folder.h"
#include "model/queue_rules.h"

namespace trelvane {
namespace {

using Arguments = std::vector<std::string>;

// Both texts are compared word for word with what(), so a reworded message must change here too.
// The limit is inclusive: a 5 s fade fits a 5'000 ms output, while a 1 s fade does not fit 999 ms.
const std::string FADE_IN_TOO_LONG = "Fade In duration cannot be longer than the conversion duration.";
const std::string FADE_OUT_TOO_LONG = "Fade Out duration cannot be longer than the conversion duration.";

// Order counts, since whole vectors are compared. "pipe:1" sends the progress to standard output,
// "-y" overwrites without asking, and "-nostdin" keeps FFmpeg from reading standard input.
const Arguments OUTPUT_OPTIONS{"-y", "-progress", "pipe:1", "-nostats", "-nostdin", "-loglevel", "error"};

// The chain, "" when absent, or the message of the failure.
std::string filter_outcome(const AudioOptions& options, std::int64_t length_ms) {
    try {
        return build_audio_filter(options, length_ms).value_or("");
    } catch (const CommandError& error) {
        // Only CommandError becomes text; an exception of another type escapes and fails the test
        // instead of passing for an expected message.
        return error.what();
    }
}

// Starts from default options, so a case states only what differs. The "fade in" case sets just
// the flag, and its d=2.000 therefore also pins the default duration.
AudioOptions options_with(auto&& change) {
    AudioOptions options;
    change(options);
    return options;
}

// Joins the groups in order. An empty group adds nothing, which lets the stream table below use {}
// for "no -map expected".
Arguments concatenated(std::initializer_list<Arguments> parts) {
    Arguments all;
    for (const Arguments& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Volume is a percentage written as a factor with three decimals, 80 giving 0.800, and 100 needs
// no filter. A fade out starts at the length minus its duration: 10.500 - 3.000 = 7.500. Reversal
// comes last, so the fades are applied to the sound in its original direction.
TEST(BuildAudioFilterTest, AddsVolumeFadesAndReversalInThatOrder) {
    struct Case {
        const char* name;
        AudioOptions options;
        // Milliseconds, whereas the fade durations in the options are seconds.
        std::int64_t length_ms;
        std::string expected;
    };
    const Case cases[] = {
        {"defaults", {}, 10'000, ""},
        {"volume 80", options_with([](AudioOptions& o) { o.volume = 80; }), 10'000, "volume=0.800"},
        {"volume 0", options_with([](AudioOptions& o) { o.volume = 0; }), 10'000, "volume=0.000"},
        {"volume 200", options_with([](AudioOptions& o) { o.volume = 200; }), 10'000, "volume=2.000"},
        {"volume 250 is sanitised", options_with([](AudioOptions& o) { o.volume = 250; }), 10'000,
         "volume=2.000"},
        {"fade in of 0 s adds nothing", options_with([](AudioOptions& o) {
             // A volume other than the default leaves one filter in the chain, which shows that
             // the empty fade adds no stray comma either.
             o.volume = 120;
             o.fade_in_enabled = true;
             o.fade_in_duration = 0;
         }),
         10'000, "volume=1.200"},
        {"fade in", options_with([](AudioOptions& o) { o.fade_in_enabled = true; }), 10'000,
         "afade=t=in:st=0:d=2.000"},
        {"fade out", options_with([](AudioOptions& o) {
             o.fade_out_enabled = true;
             o.fade_out_duration = 3;
         }),
         10'500, "afade=t=out:st=7.500:d=3.000"},
        {"fade out as long as the output", options_with([](AudioOptions& o) {
             o.fade_out_enabled = true;
             // The boundary case: 5.000 - 5.000 puts the start at exactly 0.000, and the fade is
             // still accepted.
             o.fade_out_duration = 5;
         }),
         5'000, "afade=t=out:st=0.000:d=5.000"},
        {"fade in as long as the output", options_with([](AudioOptions& o) {
             o.fade_in_enabled = true;
             o.fade_in_duration = 60;
         }),
         60'000, "afade=t=in:st=0:d=60.000"},
        {"everything", options_with([](AudioOptions& o) {
             o.volume = 80;
             o.fade_in_enabled = true;
             o.fade_in_duration = 2;
             o.fade_out_enabled = true;
             o.fade_out_duration = 3;
             o.reverse_audio = true;
         }),
         10'500, "volume=0.800,afade=t=in:st=0:d=2.000,afade=t=out:st=7.500:d=3.000,areverse"},
        {"fade out of 0 s and reversal", options_with([](AudioOptions& o) {
             o.fade_out_enabled = true;
             o.fade_out_duration = 0;
             o.reverse_audio = true;
         }),
         10'000, "areverse"},
        {"disabled fades are not checked", options_with([](AudioOptions& o) {
             o.fade_in_duration = 60;
             o.fade_out_duration = 60;
         }),
         1'000, ""},
        {"fade in too long", options_with([](AudioOptions& o) {
             o.fade_in_enabled = true;
             // One millisecond too long. A check on the length rounded to whole seconds would let
             // this through.
             o.fade_in_duration = 1;
         }),
         999, FADE_IN_TOO_LONG},
        {"fade out too long", options_with([](AudioOptions& o) {
             o.fade_in_enabled = true;
             // This fade in just fits the 5 s output, so the error can come only from the fade
             // out.
             o.fade_in_duration = 5;
             o.fade_out_enabled = true;
             o.fade_out_duration = 6;
         }),
         5'000, FADE_OUT_TOO_LONG},
        {"both too long: fade in first", options_with([](AudioOptions& o) {
             o.fade_in_enabled = true;
             o.fade_in_duration = 7;
             o.fade_out_enabled = true;
             o.fade_out_duration = 6;
         }),
         5'000, FADE_IN_TOO_LONG},
    };
    for (const Case& c : cases) EXPECT_EQ(filter_outcome(c.options, c.length_ms), c.expected) << c.name;
}

// GoogleTest creates a new fixture object for each test, so every test gets its own TempFolder and
// file names can be reused between tests.
class BuildFfmpegCommandTest : public testing::Test {
protected:
    // A probed item whose file exists.
    std::unique_ptr<QueueItem> item(std::string_view name, std::int64_t duration_ms) {
        const std::filesystem::path path = temp / std::string(name);
        // The content is not a real video: building a command needs the file to exist and its
        // extension to be supported, and the duration is supplied by hand below.
        fixtures::write_file(path, "video");
        auto result = std::make_unique<QueueItem>(1, path);
        result->duration_ms = duration_ms;
        // The range starts out ending at the full length, so a section test sets only the bounds
        // it wants to change.
        result->end_ms = duration_ms;
        return result;
    }

    // Gives "" when the command could be built; the command itself is dropped, as only the outcome
    // matters to the callers.
    std::string outcome_message(const QueueItem& queued) {
        try {
            build_ffmpeg_command(queued, ffmpeg, output);
            return "";
        } catch (const CommandError& error) {
            return error.what();
        }
    }

    fixtures::TempFolder temp;
    const std::filesystem::path ffmpeg = "/opt/Trelvane/bin/ffmpeg";
    const std::filesystem::path output = "/home/user/Music/.song.mp3.part";
};

TEST_F(BuildFfmpegCommandTest, FullVideoAtTheDefaults) {
    // Spaces, quotes and braces must reach the list unchanged. Each argument is a separate string,
    // so quoting or escaping the name would make it a different path.
    const auto full = item("it's a \"video\" {1}.mp4", 10'000);

    EXPECT_EQ(build_ffmpeg_command(*full, ffmpeg, output),
              concatenated({{ffmpeg.string(), "-i", full->file_path.string(), "-vn", "-c:a", "libmp3lame",
                             "-b:a", "192k"},
                            OUTPUT_OPTIONS,
                            {output.string()}}));
}

TEST_F(BuildFfmpegCommandTest, SectionWithRateVolumeAndFadeOut) {
    // The upper-case extension shows that the check for supported files ignores case.
    const auto section = item("clip.MKV", 120'000);
    section->conversion_type = ConversionType::section;
    section->start_ms = 83'500;
    section->end_ms = 95'250;
    section->audio_options.bitrate_kbps = 320;
    section->audio_options.sample_rate_hz = 44100;
    section->audio_options.volume = 150;
    section->audio_options.fade_out_enabled = true;
    section->audio_options.fade_out_duration = 3;

    // The length is 95'250 - 83'500 = 11'750 ms, hence "-t 11.750". With "-ss" before "-i", FFmpeg
    // seeks in the input and timestamps restart at zero, so the fade out is counted from the
    // section's start: 11.750 - 3.000 = 8.750, not a position in the video.
    EXPECT_EQ(build_ffmpeg_command(*section, ffmpeg, output),
              concatenated({{ffmpeg.string(), "-ss", "83.500", "-i", section->file_path.string(), "-t",
                             "11.750", "-vn", "-c:a", "libmp3lame", "-b:a", "320k", "-ar", "44100", "-af",
                             "volume=1.500,afade=t=out:st=8.750:d=3.000"},
                            OUTPUT_OPTIONS,
                            {output.string()}}));
}

TEST_F(BuildFfmpegCommandTest, FullVideoWithEveryFilter) {
    const auto full = item("clip.mov", 10'500);
    // Designated initialisers must follow the order in which the fields are declared. The absent
    // sample rate leaves "-ar" out of the command.
    full->audio_options = {.bitrate_kbps = 128,
                           .sample_rate_hz = std::nullopt,
                           .volume = 80,
                           .fade_in_enabled = true,
                           .fade_in_duration = 2,
                           .fade_out_enabled = true,
                           .fade_out_duration = 3,
                           .reverse_audio = true};
    // A full conversion ignores a stale range.
    full->start_ms = 4'000;
    full->end_ms = 5'000;

    // The stale range is only 1 s long, so using it would reject the 2 s fade in. The fade out at
    // 7.500 comes from the full 10.5 s.
    EXPECT_EQ(build_ffmpeg_command(*full, ffmpeg, output),
              concatenated({{ffmpeg.string(), "-i", full->file_path.string(), "-vn", "-c:a", "libmp3lame",
                             "-b:a", "128k", "-af",
                             "volume=0.800,afade=t=in:st=0:d=2.000,afade=t=out:st=7.500:d=3.000,areverse"},
                            OUTPUT_OPTIONS,
                            {output.string()}}));
}

TEST_F(BuildFfmpegCommandTest, SectionFromTheStartWithAnotherRateAndSanitisedBitrate) {
    const auto section = item("clip.avi", 10'000);
    section->conversion_type = ConversionType::section;
    // A start of zero still gives "-ss 0.000": the option depends on the conversion type, not on
    // the value.
    section->start_ms = 0;
    // The milliseconds are padded to three digits; without padding, 2'005 would read as 2.5
    // seconds.
    section->end_ms = 2'005;
    section->audio_options.sample_rate_hz = 22050;
    // An unaccepted bitrate falls back to the default 192, unlike the volume, which is brought
    // down to its maximum.
    section->audio_options.bitrate_kbps = 999;

    EXPECT_EQ(build_ffmpeg_command(*section, ffmpeg, output),
              concatenated({{ffmpeg.string(), "-ss", "0.000", "-i", section->file_path.string(), "-t",
                             "2.005", "-vn", "-c:a", "libmp3lame", "-b:a", "192k", "-ar", "22050"},
                            OUTPUT_OPTIONS,
                            {output.string()}}));
}

TEST_F(BuildFfmpegCommandTest, ItemThatCannotBeConvertedFailsWithTheItemCheckMessage) {
    // Constructed directly, because item() would create the file. The duration is set so that its
    // absence cannot be the reason for the failure.
    QueueItem missing(1, temp / "gone.mp4");
    missing.duration_ms = 1'000;
    const auto unsupported = item("notes.txt", 1'000);
    const auto not_probed = item("clip.mp4", 1'000);
    not_probed->duration_ms.reset();
    const auto reversed = item("clip.mp4", 10'000);
    reversed->conversion_type = ConversionType::section;
    reversed->start_ms = 5'000;
    reversed->end_ms = 4'000;
    const auto beyond = item("clip.mp4", 10'000);
    beyond->conversion_type = ConversionType::section;
    // One millisecond past the end, the smallest excess; an end equal to the duration is allowed.
    beyond->end_ms = 10'001;

    struct Case {
        // Only a reference is held, so the items above must outlive the table.
        const QueueItem& item;
        std::string_view message;
    };
    const Case cases[] = {
        {missing, ITEM_ERROR_FILE_MISSING},        {*unsupported, ITEM_ERROR_UNSUPPORTED},
        {*not_probed, ITEM_ERROR_NO_DURATION},     {*reversed, ITEM_ERROR_START_AFTER_END},
        {*beyond, ITEM_ERROR_END_BEYOND_DURATION},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome_message(c.item), c.message);
        // The builder has to report the same message as the queue's own check, so the two cannot
        // drift apart.
        EXPECT_EQ(validate_item(c.item), std::string(c.message));
    }
}

TEST_F(BuildFfmpegCommandTest, FadeLongerThanTheOutputFailsWithTheFadeMessage) {
    const auto section = item("clip.mp4", 60'000);
    section->conversion_type = ConversionType::section;
    section->start_ms = 10'000;
    // The section lasts 2'000 ms: a 3 s fade is too long for it, and a 2 s fade fits exactly.
    section->end_ms = 12'000;
    section->audio_options.fade_out_enabled = true;
    section->audio_options.fade_out_duration = 3;
    EXPECT_EQ(outcome_message(*section), FADE_OUT_TOO_LONG);

    // The length checked is the section's, not the video's.
    section->audio_options.fade_out_duration = 2;
    EXPECT_EQ(outcome_message(*section), "");
}

AudioStream audio_stream(int index, std::string codec, int channels, bool default_track, bool decodable) {
    AudioStream stream;
    // The stream's number in the file, where other kinds of stream may take numbers too. It
    // differs from the number in "0:a:N", which counts audio streams only, from zero.
    stream.index = index;
    stream.codec = std::move(codec);
    stream.channels = channels;
    stream.default_track = default_track;
    stream.decodable = decodable;
    return stream;
}

// Without "-map", FFmpeg prefers a default track and then more channels. The command names a
// stream only if that pick cannot be decoded, and then takes the decodable one with the most
// channels: in the last case index 4 has 6 channels and is third in the list, hence "0:a:2".
TEST_F(BuildFfmpegCommandTest, AnAudioStreamIsNamedOnlyWhereFfmpegsOwnChoiceCannotBeDecoded) {
    struct Case {
        const char* label;
        std::vector<AudioStream> streams;
        Arguments map;  // expected between the input (and the section's length) and "-vn"
    };
    const Case cases[] = {
        {"not probed", {}, {}},
        {"one stream", {audio_stream(1, "aac", 2, true, true)}, {}},
        {"two decodable streams",
         {audio_stream(1, "aac", 2, true, true), audio_stream(2, "ac3", 6, true, true)},
         {}},
        {"FFmpeg's choice decodable, another not",
         {audio_stream(1, "aac", 2, true, true), audio_stream(2, "apac", 4, false, false)},
         {}},
        {"a phone's spatial track: both enabled, the undecodable one has more channels",
         {audio_stream(1, "aac", 2, true, true), audio_stream(2, "apac", 4, true, false)},
         {"-map", "0:a:0"}},
        {"the decodable stream with the most channels",
         {audio_stream(1, "apac", 4, true, false), audio_stream(3, "aac", 2, false, true),
          audio_stream(4, "ac3", 6, false, true)},
         {"-map", "0:a:2"}},
    };
    for (const Case& c : cases) {
        const auto full = item("phone.mov", 10'000);
        full->audio_streams = c.streams;
        EXPECT_EQ(build_ffmpeg_command(*full, ffmpeg, output),
                  concatenated({{ffmpeg.string(), "-i", full->file_path.string()},
                                c.map,
                                {"-vn", "-c:a", "libmp3lame", "-b:a", "192k"},
                                OUTPUT_OPTIONS,
                                {output.string()}}))
            << c.label;

        // The same streams again as a section, since "-map" is an output option and must follow
        // the input in both forms. The length is 3'500 - 1'000 = 2'500 ms.
        const auto section = item("phone.mov", 10'000);
        section->audio_streams = c.streams;
        section->conversion_type = ConversionType::section;
        section->start_ms = 1'000;
        section->end_ms = 3'500;
        EXPECT_EQ(
            build_ffmpeg_command(*section, ffmpeg, output),
            concatenated({{ffmpeg.string(), "-ss", "1.000", "-i", section->file_path.string(), "-t", "2.500"},
                          c.map,
                          {"-vn", "-c:a", "libmp3lame", "-b:a", "192k"},
                          OUTPUT_OPTIONS,
                          {output.string()}}))
            << c.label;
    }
}

TEST_F(BuildFfmpegCommandTest, SoundThatCannotBeDecodedFailsNamingItsCodecs) {
    const auto one = item("phone.mov", 10'000);
    one->audio_streams = {audio_stream(1, "apac", 4, true, false)};
    EXPECT_EQ(outcome_message(*one),
              "The video's sound is in a format this FFmpeg cannot decode (codec apac).");

    const auto several = item("phone.mov", 10'000);
    // Three streams but two codecs: apac is named once, and the names keep the order in which they
    // first appear.
    several->audio_streams = {audio_stream(1, "apac", 4, true, false),
                              audio_stream(2, "truehd", 8, false, false),
                              audio_stream(3, "apac", 2, false, false)};
    EXPECT_EQ(outcome_message(*several),
              "The video's sound is in a format this FFmpeg cannot decode (codecs apac, truehd).");
}

}  // namespace
}  // namespace trelvane
