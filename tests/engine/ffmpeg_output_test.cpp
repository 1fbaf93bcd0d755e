/*
 * Checks how FFmpeg's printed lines are split into progress and errors, and how the error lines
 * are turned into one cause that can be shown to a user. Classification and cause finding work on
 * the text passed in, while FfmpegOutput collects lines one at a time and hands back the errors
 * among them.
 */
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
    // Progress is a key without spaces, directly followed by "=". An empty key, as in "=oops", or
    // a key with a space makes the line an error, while a blank line is neither.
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
    // One cause is given for the whole list, so the two lines about the damaged clip.mp4 yield a
    // single CAUSE_UNREADABLE. Unrecognised text and an empty list both give no cause.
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

TEST(FfmpegOutputTest, KeepsTheErrorLinesInTheOrderFfmpegPrintedThem) {
    FfmpegOutput output;
    for (const std::string line :
         {"out_time_ms=1000000", "  [aac @ 0x1] Reserved bit set.\r", "progress=continue", "",
          "Error while decoding stream #0:1: Invalid data found when processing input"}) {
        output.record(line);
    }
    // Two of the five recorded lines remain: progress and empty lines are dropped, and the first
    // error loses its leading spaces and trailing carriage return.
    EXPECT_EQ(output.error_lines(),
              (std::vector<std::string>{
                  "[aac @ 0x1] Reserved bit set.",
                  "Error while decoding stream #0:1: Invalid data found when processing input"}));
}

}  // namespace
}  // namespace trelvane
