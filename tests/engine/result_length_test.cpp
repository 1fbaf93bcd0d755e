/*
 * Checks how an MP3 that came out shorter than asked is measured, judged and explained to the
 * user. One half works on plain values: the verdict from two lengths, the text built from a
 * `Shortfall`, times in tenths, and the parsing of FFprobe's output. The other half makes real MP3
 * files with FFmpeg and measures them, so it needs the built ffmpeg and ffprobe. Throughout, "not
 * known" is `nullopt` and stays apart from a length of 0, which means a file without sound.
 */
#include "engine/result_length.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/process.h"
#include "fixtures/temp_folder.h"

namespace trelvane {
namespace {

using namespace std::chrono_literals;
using fixtures::build_tool;
using fixtures::TempFolder;
using fixtures::write_file;

// The allowance is the larger of the two. For 10 seconds one percent is 100 ms, so the full second
// counts and 9'000 still passes. For two hours one percent is 72'000 ms, so 7'128'000 passes and
// one millisecond less does not.
TEST(ResultLengthTest, ShorterMeansShortByMoreThanASecondOrOnePercent) {
    struct Case {
        std::int64_t measured_ms;
        std::int64_t asked_ms;
        ResultLength verdict;
    };
    // The check for no sound is separate from the allowance: 27 of 50 ms and 24 of 50 ms are both
    // well within a second of what was asked, yet the second has no sound. Asking for nothing and
    // getting nothing is as asked.
    const std::vector<Case> cases{
        {10'000, 10'000, ResultLength::as_asked},
        {9'000, 10'000, ResultLength::as_asked},  // one second short is still whole
        {8'999, 10'000, ResultLength::shorter},
        {7'028, 10'000, ResultLength::shorter},
        {12'000, 10'000, ResultLength::as_asked},
        {7'128'000, 7'200'000, ResultLength::as_asked},  // 1 % of two hours
        {7'127'999, 7'200'000, ResultLength::shorter},
        {150, 1'000, ResultLength::as_asked},
        // Less than a tenth of a second of a longer range is no sound at all.
        {27, 2'000, ResultLength::without_sound},
        {0, 60'000, ResultLength::without_sound},
        {99, 2'000, ResultLength::without_sound},
        {100, 2'000, ResultLength::shorter},
        // A range of a few hundredths of a second gives as little and keeps it.
        {27, 50, ResultLength::as_asked},
        {24, 50, ResultLength::without_sound},
        {0, 0, ResultLength::as_asked},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(judge_result_length(c.measured_ms, c.asked_ms), c.verdict)
            << c.measured_ms << " of " << c.asked_ms;
    }
}

TEST(ResultLengthTest, TheDetailNamesBothLengthsAndTheCauseTheEvidenceShows) {
    // Used both as evidence and in the expected text. The header gives no end in that case, so
    // this report alone is what makes the detail speak of a cut file.
    const std::string partial = "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5634] stream 1, offset 0x9cec: partial file";
    struct Case {
        const char* label;
        Shortfall shortfall;
        std::string detail;
    };
    // The numbers are, in order, the MP3's length, the length asked for, where the section starts
    // in the video, and how far FFmpeg got, counted from that start. The inner braces hold where
    // the sound starts and ends according to the header, and the end of another audio track. So a
    // section from 10'000 in which FFmpeg got to 4'000 has sound ending at 14'000, shown as
    // 00:00:14.0.
    const std::vector<Case> cases{
        {"sound that starts a minute into two",
         {60'028, 120'000, 0, 120'006, {59'976, 119'999, {}}, {}},
         "The MP3 is 00:01:00.028 long; 00:02:00.000 was asked for. The video's sound starts at 00:01:00.0."},
        {"sound that ends early, as the header says",
         {5'020, 8'000, 0, 5'020, {0, 5'003, {}}, {}},
         "The MP3 is 00:00:05.020 long; 00:00:08.000 was asked for. The video's sound ends at 00:00:05.0."},
        {"sound that ends early, the header silent",
         {5'020, 8'000, 0, 5'020, {0, {}, {}}, {}},
         "The MP3 is 00:00:05.020 long; 00:00:08.000 was asked for. The video's sound ends at 00:00:05.0."},
        {"the data ends before the header says",
         {2'847,
          4'000,
          0,
          2'822,
          {0, 4'000, {}},
          {"[aac @ 0x5634] Input buffer exhausted before END element found"}},
         "The MP3 is 00:00:02.847 long; 00:00:04.000 was asked for. The file ends at 00:00:02.8 (it is cut "
         "or "
         "damaged).\n\nFFmpeg reported: [aac @ 0x5634] Input buffer exhausted before END element found"},
        {"FFmpeg found the file cut",
         {2'847, 4'000, 0, 2'822, {0, {}, {}}, {partial}},
         "The MP3 is 00:00:02.847 long; 00:00:04.000 was asked for. The file ends at 00:00:02.8 (it is cut "
         "or "
         "damaged).\n\nFFmpeg reported: " +
             partial},
        {"sound from 3 to 5 seconds of 8",
         {2'000, 8'000, 0, 5'000, {3'000, 5'000, {}}, {}},
         "The MP3 is 00:00:02.000 long; 00:00:08.000 was asked for. The video's sound starts at 00:00:03.0 "
         "and "
         "ends at 00:00:05.0."},
        {"sound that starts late in a file cut short",
         {2'000, 8'000, 0, 5'000, {3'000, 8'000, {}}, {}},
         "The MP3 is 00:00:02.000 long; 00:00:08.000 was asked for. The video's sound starts at 00:00:03.0, "
         "and "
         "the file ends at 00:00:05.0 (it is cut or damaged)."},
        {"the track converted is shorter than another",
         {4'020, 8'000, 0, 4'020, {0, 4'003, 8'003}, {}},
         "The MP3 is 00:00:04.020 long; 00:00:08.000 was asked for. The video's sound ends at 00:00:04.0 in "
         "the "
         "audio track that was converted; another audio track runs to 00:00:08.0."},
        {"another track no longer than the converted one",
         {4'020, 8'000, 0, 4'020, {0, 4'003, 4'003}, {}},
         "The MP3 is 00:00:04.020 long; 00:00:08.000 was asked for. The video's sound ends at 00:00:04.0."},
        {"nothing known",
         {7'028, 10'000, 0, {}, {}, {}},
         "The MP3 is 00:00:07.028 long; 00:00:10.000 was asked for."},
        {"damaged in the middle: FFmpeg got to the end",
         {3'000, 6'000, 0, 6'010, {0, 6'000, {}}, {"Error while decoding stream #0:1: Invalid data found"}},
         "The MP3 is 00:00:03.000 long; 00:00:06.000 was asked for.\n\nFFmpeg reported: Error while decoding "
         "stream #0:1: Invalid data found"},
        {"the disk filled up",
         {1'028,
          8'000,
          0,
          8'000,
          {0, 8'000, {}},
          {"Error writing trailer of out.mp3: No space left on device"}},
         "The MP3 is 00:00:01.028 long; 00:00:08.000 was asked for. There is no space left on the device.\n\n"
         "FFmpeg reported: Error writing trailer of out.mp3: No space left on device"},
        {"a section in which the sound starts late",
         {30'000, 60'000, 60'000, 60'000, {90'000, 120'000, {}}, {}},
         "The MP3 is 00:00:30.000 long; 00:01:00.000 was asked for. The video's sound starts at 00:01:30.0."},
        {"a section that starts before the sound",
         {30'000, 60'000, 30'000, 60'000, {60'000, {}, {}}, {}},
         "The MP3 is 00:00:30.000 long; 00:01:00.000 was asked for. The video's sound starts at 00:01:00.0."},
        {"a section past whose middle the sound ends",
         {4'000, 10'000, 10'000, 4'000, {0, 14'000, {}}, {}},
         "The MP3 is 00:00:04.000 long; 00:00:10.000 was asked for. The video's sound ends at 00:00:14.0."},
        {"without FFmpeg's reports the end is the start and the MP3's length",
         {4'000, 10'000, 0, {}, {3'000, {}, {}}, {}},
         "The MP3 is 00:00:04.000 long; 00:00:10.000 was asked for. The video's sound starts at 00:00:03.0 "
         "and "
         "ends at 00:00:07.0."},
        {"up to the tolerance is no cause",
         {7'000, 10'000, 0, 9'000, {1'000, {}, {}}, {}},
         "The MP3 is 00:00:07.000 long; 00:00:10.000 was asked for."},
    };
    // Whether the sound ended or the file was cut depends on the header. With an end of 5'003 and
    // FFmpeg at 5'020 the sound simply ended; with an end of 4'000 and FFmpeg at 2'822 the gap is
    // 1'178 ms, more than a second, so the file is called cut. In the last case start and end are
    // each off by exactly 1'000 ms, and no cause is named.
    for (const Case& c : cases) EXPECT_EQ(shorter_result_detail(c.shortfall), c.detail) << c.label;
}

TEST(ResultLengthTest, TimesOfTheSoundAreInTenthsOfASecond) {
    // Rounds to the nearest tenth, halves upwards, before splitting into fields. 59'949 becomes
    // 59.9, while 59'950 becomes 60.0 and carries into the minutes instead of showing as
    // 00:00:60.0. Negative times are shown as zero.
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, "00:00:00.0"},         {59'976, "00:01:00.0"}, {59'949, "00:00:59.9"},     {59'950, "00:01:00.0"},
        {3'723'456, "01:02:03.5"}, {-20, "00:00:00.0"},    {36'000'000, "10:00:00.0"},
    };
    for (const auto& [milliseconds, text] : cases)
        EXPECT_EQ(format_time_tenths(milliseconds), text) << milliseconds;
}

TEST(ResultLengthTest, TheSoundIsTheDurationLessTheEncoderDelay) {
    struct Case {
        std::string output;
        std::optional<std::int64_t> length_ms;
    };
    // In the first case 7.053061 less 0.025057 is 7.028004 seconds, or 7'028 ms. A start that is
    // missing or N/A counts as 0, but without a duration there is no length. The order of the
    // lines and their CR LF ends make no difference.
    const std::vector<Case> cases{
        {"start_time=0.025057\nduration=7.053061\n", 7'028},
        {"duration=7.053061\r\nstart_time=0.025057\r\n", 7'028},
        {"duration=2.000000\n", 2'000},
        {"start_time=N/A\nduration=2.000000\n", 2'000},
        {"start_time=0.025057\nduration=0.025057\n", 0},
        {"start_time=N/A\nduration=N/A\n", std::nullopt},
        {"start_time=0.025057\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_mp3_length_ms(c.output), c.length_ms) << c.output;
}

class Mp3MeasureTest : public ::testing::Test {
protected:
    // An MP3 made by FFmpeg from `seconds` of tone at `sample_rate`, cut to what lies after
    // `sound_from` seconds: nothing at all when that is past the end.
    std::filesystem::path mp3(const std::string& name, int sample_rate, double sound_from,
                              double seconds = 1.0) {
        // The tone is always generated at 44100 Hz and resampled by `-ar` while encoding. With the
        // default of 1 second, a `sound_from` of 5.0 trims everything away and the encoder gets no
        // samples.
        const std::filesystem::path path = folder / name;
        const CapturedRun run =
            run_captured({path_argument(build_tool("ffmpeg")), "-v", "error", "-nostdin", "-y", "-f", "lavfi",
                          "-i", "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds),
                          "-af", "atrim=start=" + std::to_string(sound_from), "-c:a", "libmp3lame", "-b:a",
                          "128k", "-ar", std::to_string(sample_rate), path_argument(path)},
                         30s);
        // A failed expectation does not stop the test, so the path is returned even when FFmpeg
        // failed; its own output is then in the failure message.
        EXPECT_EQ(run.exit_status, 0) << run.output;
        return path;
    }

    TempFolder folder;
};

// What FFmpeg writes when no sound reaches the encoder: a tag and the header frame, which FFprobe
// refuses to read. Each sample rate family has frames of its own size.
TEST_F(Mp3MeasureTest, AnMp3WithoutSoundIsTold) {
    // The three rates belong to MPEG-1, MPEG-2 and MPEG-2.5, in that order.
    for (const int rate : {44100, 22050, 8000}) {
        const std::string name = std::to_string(rate);
        const std::filesystem::path empty = mp3(name + " empty.mp3", rate, 5.0);
        const std::filesystem::path sound = mp3(name + " sound.mp3", rate, 0.0);
        // The result is an optional, and an empty one does not equal `false`. The line therefore
        // also fails when the answer is "not known".
        EXPECT_EQ(mp3_has_audio_frames(empty), false) << rate;
        EXPECT_EQ(mp3_has_audio_frames(sound), true) << rate;
        // The length must come out as 0 although FFprobe refuses this file; taking the refusal for
        // an unknown length would hide that there is no sound.
        EXPECT_EQ(measure_mp3_length_ms(build_tool("ffprobe"), empty, 30s), 0) << rate;
        // Within two frames of the second of tone (576 or 1152 samples each).
        const std::optional<std::int64_t> length = measure_mp3_length_ms(build_tool("ffprobe"), sound, 30s);
        ASSERT_TRUE(length) << rate;
        // The tolerance grows as the rate falls, since a frame then lasts longer: about 52 ms at
        // 44100 Hz and 288 ms at 8000 Hz.
        EXPECT_NEAR(static_cast<double>(*length), 1'000.0, 2 * 1152 * 1000.0 / rate) << rate;
    }
}

TEST_F(Mp3MeasureTest, WhatCannotBeMeasuredIsNotKnown) {
    const std::filesystem::path sound = mp3("sound.mp3", 44100, 0.0, 2.0);
    write_file(folder / "text.mp3", "no MP3 at all, only text");
    write_file(folder / "tag.mp3", "ID3");

    // Three ways to have no answer: contents without any MP3 frame, a file that breaks off within
    // its tag, and no file at all. None of them may be reported as an MP3 without sound.
    EXPECT_EQ(mp3_has_audio_frames(folder / "text.mp3"), std::nullopt);
    EXPECT_EQ(mp3_has_audio_frames(folder / "tag.mp3"), std::nullopt);
    EXPECT_EQ(mp3_has_audio_frames(folder / "missing.mp3"), std::nullopt);
    for (const char* name : {"text.mp3", "tag.mp3", "missing.mp3"}) {
        EXPECT_EQ(measure_mp3_length_ms(build_tool("ffprobe"), folder / name, 30s), std::nullopt) << name;
    }
    // Without FFprobe, or with one that hangs, the length of a file with sound is not known.
    EXPECT_EQ(measure_mp3_length_ms(folder / "bin" / "ffprobe", sound, 30s), std::nullopt);
    // This program would run for 60 seconds, far past the 200 ms allowed. `exec` makes the sleep
    // the started process itself, so ending it leaves nothing running. Neither the timeout nor the
    // missing program above may surface as an exception; both become an unknown length.
    const std::filesystem::path hanging = folder / "hanging";
    fixtures::write_script(hanging, "exec sleep 60");
    EXPECT_EQ(measure_mp3_length_ms(hanging, sound, 200ms), std::nullopt);
}

}  // namespace
}  // namespace trelvane
