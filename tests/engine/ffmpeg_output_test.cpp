#include "engine/ffmpeg_output.h"

#include <gtest/gtest.h>

namespace trelvane {
namespace {

// FFmpeg's output with "-progress pipe:1 -loglevel error": its progress block, and error lines as
// FFmpeg 5 prints them.
TEST(FfmpegOutputTest, ProgressLinesAreNoErrors) {
    struct Case {
        std::string line;
        bool error;
    };
    const std::vector<Case> cases{
        {"out_time_ms=3762698", false},
        {"out_time=00:00:03.762698", false},
        {"stream_0_0_q=-0.0", false},
        {"bitrate=  65.1kbits/s", false},
        {"speed=31.4x", false},
        {"progress=end", false},
        {"", false},
        {"  \r", false},
        {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x56179fafe080] stream 1, offset 0x16e9b: partial file", true},
        {"Error writing trailer of out.mp3: No space left on device", true},
        {"Output file #0 does not contain any stream", true},
        {"tiny.mp4: Invalid data found when processing input", true},
        {"=oops", true},
        {"Some Key=value", true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_error_line(c.line), c.error) << c.line;
}

TEST(FfmpegOutputTest, PlainCausesFromErrorLines) {
    struct Case {
        std::vector<std::string> lines;
        std::optional<std::string_view> cause;
    };
    const std::vector<Case> cases{
        {{"Error closing file /music/.mp3_conversion_x.mp3: No space left on device"}, CAUSE_NO_SPACE},
        {{"Output file #0 does not contain any stream"}, CAUSE_NO_AUDIO},
        {{"Stream map '0:a' matches no streams."}, CAUSE_NO_AUDIO},
        {{"/music/.mp3_conversion_x.mp3: Permission denied"}, CAUSE_PERMISSION_DENIED},
        {{"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] moov atom not found",
          "clip.mp4: Invalid data found when processing input"},
         CAUSE_UNREADABLE},
        {{"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] stream 1, offset 0x16e9b: partial file"}, CAUSE_UNREADABLE},
        // The cause a user can act on wins over a read error it brought about.
        {{"[aac @ 0x1] Error while decoding", "Error writing trailer of out.mp3: No space left on device"},
         CAUSE_NO_SPACE},
        {{"[mp3 @ 0x1] something unusual"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(plain_cause(c.lines), c.cause) << ::testing::PrintToString(c.lines);
}

TEST(FfmpegOutputTest, AConversionIsShortOnlyWhenClearlyShortOrWhenFfmpegComplained) {
    struct Case {
        std::vector<std::string> lines;
        std::int64_t expected_ms;
        bool short_of_it;
    };
    const std::vector<Case> cases{
        {{"out_time_ms=8000000"}, 8'000, false},
        {{"out_time_ms=8037483"}, 8'000, false},
        {{"out_time_ms=7000000"}, 8'000, false},  // one second is within the tolerance
        {{"out_time_ms=6999000"}, 8'000, true},
        {{"out_time_ms=3762698"}, 8'000, true},
        {{"out_time_ms=4000000", "out_time_ms=N/A"}, 8'000, true},  // the last usable report counts
        {{"out_time_ms=7140000000"}, 7'200'000, false},             // 1 % of two hours
        {{"out_time_ms=7120000000"}, 7'200'000, true},
        {{}, 8'000, true},
        {{}, 0, false},  // no length to measure against
        {{"out_time_ms=8000000", "[aac @ 0x1] Error while decoding stream #0:1"}, 8'000, true},
    };
    for (const Case& c : cases) {
        FfmpegOutput output;
        for (const std::string& line : c.lines) output.record(line);
        EXPECT_EQ(read_only_in_part(output, c.expected_ms), c.short_of_it)
            << ::testing::PrintToString(c.lines);
    }
}

TEST(FfmpegOutputTest, TheMessageSaysHowFarTheVideoWasRead) {
    FfmpegOutput cut;
    cut.record("out_time_ms=3762698");
    cut.record("[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] stream 1, offset 0x16e9b: partial file");
    EXPECT_EQ(read_in_part_message(cut), "The video could only be read in part (up to 00:00:03.762).");

    FfmpegOutput nothing;
    EXPECT_EQ(read_in_part_message(nothing), "The video could only be read in part (up to 00:00:00.000).");

    FfmpegOutput full_disk;
    full_disk.record("out_time_ms=8000000");
    full_disk.record("Error writing trailer of out.mp3: No space left on device");
    EXPECT_EQ(read_in_part_message(full_disk),
              "FFmpeg could not convert this video.\n\nThere is no space left on the device.");
}

}  // namespace
}  // namespace trelvane
