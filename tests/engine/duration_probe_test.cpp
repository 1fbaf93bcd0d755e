/*
 * Tests how a video's length and audio streams are read through FFprobe, and how a group of probes
 * is spread over threads. The parsers are fed text directly, while the probing functions run
 * either the real tools on generated clips or small shell scripts that play the program. Failures
 * arrive as ProbeError, which the helpers turn into its message so that a table can compare
 * results and failures as strings. Where the header has no duration, the packets are read instead,
 * within the same time limit.
 */
#include "engine/duration_probe.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/process.h"
#include "fixtures/temp_folder.h"

namespace trelvane {
namespace {

using namespace std::chrono_literals;
using fixtures::TempFolder;
using fixtures::write_file;
using fixtures::write_script;

// The duration as text, or the message of the failure.
std::string parse_outcome(std::string_view output) {
    try {
        return std::to_string(parse_probe_duration_ms(output));
    } catch (const ProbeError& error) {
        // Only ProbeError becomes text; any other exception leaves the helper and fails the test.
        return error.what();
    }
}

// Does the same as parse_outcome for a real run of a program. Tests that check the time limit pass
// a short one in place of the 30 s.
std::string probe_outcome(const std::filesystem::path& ffprobe, const std::filesystem::path& video,
                          std::chrono::milliseconds limit = 30s) {
    try {
        return std::to_string(probe_duration_ms(ffprobe, video, limit));
    } catch (const ProbeError& error) {
        return error.what();
    }
}

// The duration probe_video gives, or the message of the failure. FFmpeg is missing: no stream is
// asked about.
std::string video_probe_outcome(const std::filesystem::path& ffprobe, const std::filesystem::path& video,
                                std::chrono::milliseconds limit = 30s) {
    try {
        return std::to_string(
            probe_video(ffprobe, ffprobe.parent_path() / "no ffmpeg", video, limit).duration_ms);
    } catch (const ProbeError& error) {
        return error.what();
    }
}

// The input is text for a parser in some tables and the body of a fake ffprobe script in others;
// the expected string is either milliseconds or an error message.
struct Case {
    std::string input;
    std::string expected;
};

// 12.0005 s gives 12000.5 ms, a tie that goes to the even 12000, while 0.0035 s gives 3.5 ms and
// goes to 4. 2.0075 looks like a tie that should go to 2008, but its product in double precision
// falls just below 2007.5, so the result is 2007.
TEST(ParseProbeDurationTest, RoundsSecondsTimesAThousandInDoublePrecisionWithTiesToEven) {
    const Case cases[] = {
        {"1.000000\n", "1000"},
        {"12.3455", "12346"},
        {"12.0005", "12000"},
        {"0.0025", "2"},
        {"0.0035", "4"},
        {"0.0015", "2"},
        {"0.0005", "0"},
        {"0.00050000001", "1"},
        {"0.0004999", "0"},
        {"1234.5678", "1234568"},
        {"  2.5\n", "2500"},
        {"\t2.503000\r\n", "2503"},
        {".5", "500"},
        {"5.", "5000"},
        {"+7", "7000"},
        {"-0", "0"},
        {"-0.000e5", "0"},
        {"1e3", "1000000"},
        {"1E-3", "1"},
        {"2.5e-3", "2"},
        {"5e-4", "0"},
        {"25E-4", "2"},
        {"0.12345e+2", "12345"},
        {"1e-400", "0"},
        {"000000000000000000000000001.5", "1500"},
        // A decimal tie lands beside the tie in double precision, which decides.
        {"2.000500", "2001"},
        {"2.0075", "2007"},
        {"2.0285", "2029"},
        // The largest seconds value that still gives a whole millisecond count below 2^63.
        {"9223372036854774", "9223372036854773760"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_outcome(c.input), c.expected) << testing::PrintToString(c.input);
}

// White space around a number is accepted, but not inside it, and a second line spoils a good
// first one. The words "nan1" and "infinite" are here because they begin like words that the next
// test expects to be recognised.
TEST(ParseProbeDurationTest, TextThatIsNotADecimalNumberCannotBeRead) {
    const std::string inputs[] = {
        "",    "  \n", "N/A", "abc", "1.2.3", "1e",  "1e+", "e5", ".",        "-",    "+",        ".e1",
        "1,5", "0x10", "1 2", "12s", "1_000", "--1", "+-1", "١٢", "1.0\nN/A", "nan1", "infinite",
    };
    for (const std::string& input : inputs) {
        EXPECT_EQ(parse_outcome(input), PROBE_ERROR_NOT_A_NUMBER) << testing::PrintToString(input);
    }
}

// These inputs are readable as numbers but cannot be a length, so they get a different message
// from unreadable text. -1e-400 becomes zero in double precision and is still refused, while
// -0.000e5 is accepted as 0, so the converted value alone cannot decide the sign. Near 2^53 and
// above, doubles are 2 apart: 9223372036854775.807 is read as 9223372036854776, which times 1000
// reaches 2^63.
TEST(ParseProbeDurationTest, NegativeNotANumberInfiniteOrTooLargeIsInvalid) {
    const std::string inputs[] = {
        "-1",
        "-0.001",
        "-0.0000001",
        "-1e-400",
        "nan",
        "NaN",
        "-nan",
        "+NAN",
        "inf",
        "-inf",
        "Infinity",
        "1e400",
        "1e16",
        "9.3e15",
        "9223372036854775.807",  // × 1000 reaches 2^63 in double precision
        "9223372036854775.808",
        "9223372036854775.8075",
        "99999999999999999999999999999",
    };
    for (const std::string& input : inputs) {
        EXPECT_EQ(parse_outcome(input), PROBE_ERROR_INVALID) << testing::PrintToString(input);
    }
}

// Gives each test its own temporary folder, the real ffprobe, and a way to put a script in its
// place.
class DurationProbeTest : public testing::Test {
protected:
    std::filesystem::path fake_ffprobe(std::string_view body) {
        const std::filesystem::path path = temp / "bin" / "ffprobe";
        // An existing folder is no error here, so a table test can call this once per case and
        // replace the script at the same path.
        std::filesystem::create_directories(path.parent_path());
        write_script(path, body);
        return path;
    }

    const std::filesystem::path ffprobe = fixtures::build_tool("ffprobe");
    TempFolder temp;
};

TEST_F(DurationProbeTest, ReadsTheDurationOfRealClipsToWithinOneAudioFrame) {
    struct Clip {
        const char* name;
        double seconds;
    };
    const Clip clips[] = {{"one.mp4", 1.0}, {"two and a half.mov", 2.5}, {"three.mkv", 3.0}};
    // One AAC or Vorbis frame at 44.1 kHz is at most 2048 samples.
    constexpr std::int64_t AUDIO_FRAME_MS = 2048 * 1000 / 44100 + 1;
    for (const Clip& clip : clips) {
        const std::filesystem::path video = temp / clip.name;
        fixtures::make_clip(video, {.seconds = clip.seconds});
        const std::int64_t duration = probe_duration_ms(ffprobe, video);
        // The tolerance is 47 ms: 2048 * 1000 / 44100 is 46 in integer division, and the added 1
        // covers the remainder.
        EXPECT_NEAR(static_cast<double>(duration), clip.seconds * 1000, AUDIO_FRAME_MS) << clip.name;
    }
}

// Matroska written to a pipe has no duration in its header: the end of its last packet gives it.
TEST_F(DurationProbeTest, AVideoWithoutADurationInItsHeaderIsMeasuredByItsPackets) {
    const std::filesystem::path piped = temp / "piped.mkv";
    // A pipe cannot be rewound, so FFmpeg has no chance to go back and fill in the duration once
    // it is known. The captured bytes are then written to a file for ffprobe.
    const CapturedRun written =
        run_captured({fixtures::build_tool("ffmpeg").string(), "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                      "testsrc=size=64x48:rate=10:duration=3", "-f", "lavfi", "-i",
                      "sine=sample_rate=44100:duration=3", "-f", "matroska", "pipe:1"},
                     30s, ProcessOutput::standard_output);
    ASSERT_EQ(written.exit_status, 0);
    write_file(piped, written.output);
    const CapturedRun header =
        run_captured({ffprobe.string(), "-v", "error", "-show_entries", "format=duration", "-of",
                      "default=noprint_wrappers=1:nokey=1", piped.string()},
                     30s, ProcessOutput::standard_output);
    // Guards the fixture: if the header did hold a duration, the checks below would pass without
    // the packets ever being needed.
    ASSERT_EQ(header.output, "N/A\n") << "the fixture has a duration in its header";

    // Up to one audio frame (1024 samples) beyond the three seconds.
    const std::int64_t duration = probe_duration_ms(ffprobe, piped);
    EXPECT_GE(duration, 3'000);
    // The upper bound is 3'024 ms, as 1024 * 1000 / 44100 is 23 in integer division, plus 1.
    EXPECT_LE(duration, 3'000 + 1024 * 1000 / 44100 + 1);
}

// Each line holds a packet's start and duration. In the first case the ends are 4.023, 4.040 and
// 4.017, so the middle line decides and neither the last line nor the order matters. A missing
// duration counts as 0, and a line without a start is skipped. The packet at -0.021 would end at
// 0.002, yet alone it gives no length.
TEST(ParseLastPacketEndTest, TheLatestEndOfAnyPacket) {
    const Case cases[] = {
        {"3.983000,0.040000\n4.017000,0.023000\n3.994000,0.023000\n", "4040"},
        {"0.000000,0.023000\r\n1.500000,N/A\r\n", "1500"},
        {"N/A,0.040000\n-0.021000,0.023000\n2.000000,0.023000", "2023"},
        {"N/A,N/A\n-0.021000,0.023000\n", std::string(PROBE_ERROR_NOT_A_NUMBER)},
        {"", std::string(PROBE_ERROR_NOT_A_NUMBER)},
    };
    for (const Case& c : cases) {
        std::string outcome;
        try {
            outcome = std::to_string(parse_last_packet_end_ms(c.input));
        } catch (const ProbeError& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.expected) << testing::PrintToString(c.input);
    }
}

TEST_F(DurationProbeTest, AnyPathReachesFFprobeAsOneArgument) {
    const std::filesystem::path original = temp / "original.mp4";
    fixtures::make_clip(original, {.seconds = 1.5});
    // The copies below hold the same bytes as this plainly named file, so the lengths can be
    // compared exactly and a difference can only come from the path.
    const std::int64_t expected = probe_duration_ms(ffprobe, original);
    const std::filesystem::path folder = temp / "folder with 'quotes' and {braces}";
    std::filesystem::create_directory(folder);
    const char* names[] = {
        "with spaces.mp4",   "it's \"quoted\".mp4",    "{braces} [x].mp4", "$HOME $(echo x) `id`.mp4",
        "-leading dash.mp4", "naïve ünïcödé 日本.mp4", "line\nbreak.mp4",  "semi;colon & pipe|.mp4",
    };
    for (const char* name : names) {
        std::filesystem::copy_file(original, folder / name);
        EXPECT_EQ(probe_outcome(ffprobe, folder / name), std::to_string(expected)) << name;
    }
}

TEST_F(DurationProbeTest, FilesFFprobeCannotReadFailWithItsMessage) {
    const std::filesystem::path clip = temp / "clip.mp4";
    fixtures::make_clip(clip, {.seconds = 2.0});
    std::string bytes;
    {
        std::ifstream in(clip, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Half of the clip's bytes are not enough for FFprobe to read it, although the name and the
    // beginning are those of a video.
    write_file(temp / "truncated.mp4", std::string_view(bytes).substr(0, bytes.size() / 2));
    write_file(temp / "text.mp4", "This is not a video.\n");
    write_file(temp / "empty.mp4", "");

    // The file missing.mp4 is never written. A missing video gives the same message as a broken
    // one, unlike a missing program, which has a message of its own.
    for (const char* name : {"truncated.mp4", "text.mp4", "empty.mp4", "missing.mp4"}) {
        EXPECT_EQ(probe_outcome(ffprobe, temp / name), PROBE_ERROR_UNREADABLE_VIDEO) << name;
    }
}

TEST_F(DurationProbeTest, ProbeVideoPassesExactlyItsArguments) {
    const std::filesystem::path video = temp / "my video.mp4";
    // The script writes its own path and then each argument on a line of its own, next to itself,
    // before it answers. A video path split at its space would show up as two lines.
    const std::filesystem::path program = fake_ffprobe(
        R"(printf '%s\n' "$0" "$@" > "$(dirname "$0")/arguments"; echo '{"format": {"duration": "1.5"}}')");

    EXPECT_EQ(video_probe_outcome(program, video), "1500");

    std::ifstream recorded(temp / "bin" / "arguments");
    std::vector<std::string> arguments;
    for (std::string line; std::getline(recorded, line);) arguments.push_back(line);
    EXPECT_EQ(arguments, (std::vector<std::string>{
                             program.string(), "-v", "error", "-show_entries",
                             "format=format_name,start_time,duration:stream=index,codec_type,codec_name,"
                             "codec_tag_string,sample_rate,channels,start_time,duration:stream_disposition="
                             "default:stream_tags=DURATION",
                             "-of", "json=compact=1", video.string()}));
}

TEST_F(DurationProbeTest, ProbeVideoGivesEachFailureOfTheProgramItsMessage) {
    // The exit status is judged before the output: a good duration followed by exit 1 is still an
    // unreadable video, as is a program ended by a signal. The duration has to be a JSON string,
    // so the plain number 4.2 is refused, and so is an object whose last brace is missing. The
    // text inside the string then follows the rules of parse_probe_duration_ms, which accepts the
    // space in " 4.2".
    const Case cases[] = {
        {R"(echo '{"format": {"duration": "12.5"}}'; exit 1)", std::string(PROBE_ERROR_UNREADABLE_VIDEO)},
        {"echo 'Invalid data' >&2; exit 1", std::string(PROBE_ERROR_UNREADABLE_VIDEO)},
        {R"(echo '{"format": {"duration": "N/A"}}')", std::string(PROBE_ERROR_NOT_A_NUMBER)},
        {R"(echo '{"format": {}}')", std::string(PROBE_ERROR_NOT_A_NUMBER)},
        {R"(echo '{"format": {"duration": 4.2}}')", std::string(PROBE_ERROR_NOT_A_NUMBER)},
        {"exit 0", std::string(PROBE_ERROR_NOT_A_NUMBER)},
        {"echo 12.5", std::string(PROBE_ERROR_NOT_A_NUMBER)},
        {"echo '[12.5]'", std::string(PROBE_ERROR_NOT_A_NUMBER)},
        {R"(echo '{"format": {"duration": "12.5"}')", std::string(PROBE_ERROR_NOT_A_NUMBER)},
        {R"(echo '{"format": {"duration": "-1"}}')", std::string(PROBE_ERROR_INVALID)},
        {R"(echo '{"format": {"duration": "nan"}}')", std::string(PROBE_ERROR_INVALID)},
        {"kill -KILL $$", std::string(PROBE_ERROR_UNREADABLE_VIDEO)},
        // What FFprobe writes to its error output does not spoil a good answer.
        {R"(echo 'a warning' >&2; echo '{"format": {"duration": " 4.2"}}'; echo 'another' >&2)", "4200"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(video_probe_outcome(fake_ffprobe(c.input), temp / "v.mp4"), c.expected) << c.input;
}

TEST_F(DurationProbeTest, MissingOrUnstartableProgramIsReported) {
    const std::filesystem::path not_executable = temp / "ffprobe";
    // The file holds a valid script but is written without permission to execute, so it is found
    // and cannot be started.
    write_file(not_executable, "#!/bin/sh\necho 1\n");

    // This test never calls fake_ffprobe, so there is no program at this path.
    EXPECT_EQ(probe_outcome(temp / "bin" / "ffprobe", temp / "v.mp4"), PROBE_ERROR_NOT_AVAILABLE);
    // The message joins the program's path with the system's own text for the error.
    EXPECT_EQ(probe_outcome(not_executable, temp / "v.mp4"),
              "Could not start " + not_executable.string() + ": Permission denied.");
}

// Each run alone fits in the limit, both together do not.
TEST_F(DurationProbeTest, ProbeVideoReadsThePacketsInWhatIsLeftOfTheSameTimeLimit) {
    // The script tells the two runs apart by the word "packet" in its arguments. The header run
    // takes 0.5 s and the packet run 0.4 s, 0.9 s together, which is over 700 ms. With 30 s both
    // finish, and the packet's end is 1.000 + 0.023 s, or 1023 ms.
    const std::filesystem::path program = fake_ffprobe(
        "case \"$*\" in *packet*) sleep 0.4; echo 1.000000,0.023000; exit;; esac\n"
        R"(sleep 0.5; echo '{"format": {"duration": "N/A"}}')");
    EXPECT_EQ(video_probe_outcome(program, temp / "v.mp4", 700ms), PROBE_ERROR_TIMED_OUT);
    EXPECT_EQ(video_probe_outcome(program, temp / "v.mp4", 30s), "1023");
}

TEST_F(DurationProbeTest, PassesExactlyTheProbeArguments) {
    const std::filesystem::path video = temp / "my video.mp4";
    // This probe asks for the duration alone, without wrappers or key, so the script answers with
    // a bare number where the one for probe_video needs JSON.
    const std::filesystem::path program =
        fake_ffprobe("printf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/arguments\"; echo 1.5");

    EXPECT_EQ(probe_outcome(program, video), "1500");

    std::ifstream recorded(temp / "bin" / "arguments");
    std::vector<std::string> arguments;
    for (std::string line; std::getline(recorded, line);) arguments.push_back(line);
    EXPECT_EQ(arguments,
              (std::vector<std::string>{program.string(), "-v", "error", "-show_entries", "format=duration",
                                        "-of", "default=noprint_wrappers=1:nokey=1", video.string()}));
}

TEST_F(DurationProbeTest, EachFailureOfTheProgramHasItsMessage) {
    // For "echo N/A" the script is asked a second time, for the packets, and gives the same
    // answer; that holds no packet's end either, so the failure is that there is no number.
    const Case cases[] = {
        {"echo 12.5; exit 1", std::string(PROBE_ERROR_UNREADABLE_VIDEO)},
        {"echo 'Invalid data' >&2; exit 1", std::string(PROBE_ERROR_UNREADABLE_VIDEO)},
        {"echo N/A", std::string(PROBE_ERROR_NOT_A_NUMBER)},
        {"exit 0", std::string(PROBE_ERROR_NOT_A_NUMBER)},
        {"echo -1", std::string(PROBE_ERROR_INVALID)},
        {"echo nan", std::string(PROBE_ERROR_INVALID)},
        {"kill -KILL $$", std::string(PROBE_ERROR_UNREADABLE_VIDEO)},
        // What FFprobe writes to its error output does not spoil a good answer.
        {"echo 'a warning' >&2; echo ' 4.2'; echo 'another' >&2", "4200"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(probe_outcome(fake_ffprobe(c.input), temp / "v.mp4"), c.expected) << c.input;
}

// Each run alone fits in the limit, both together do not.
TEST_F(DurationProbeTest, ReadingThePacketsTakesWhatIsLeftOfTheSameTimeLimit) {
    // The arithmetic is that of the probe_video test above: 0.5 s and 0.4 s against 700 ms. Only
    // the first answer differs, being bare text here.
    const std::filesystem::path program = fake_ffprobe(
        "case \"$*\" in *packet*) sleep 0.4; echo 1.000000,0.023000; exit;; esac\n"
        "sleep 0.5; echo N/A");
    EXPECT_EQ(probe_outcome(program, temp / "v.mp4", 700ms), PROBE_ERROR_TIMED_OUT);
    EXPECT_EQ(probe_outcome(program, temp / "v.mp4", 30s), "1023");
}

TEST_F(DurationProbeTest, HangingProgramIsKilledAtTheLimit) {
    // The script notes its process number and then replaces itself with sleep through exec, so the
    // number written is that of the process that hangs and not of a shell waiting for it.
    const std::filesystem::path program =
        fake_ffprobe("echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 1000");

    EXPECT_EQ(probe_outcome(program, temp / "v.mp4", 300ms), PROBE_ERROR_TIMED_OUT);

    std::int64_t pid = 0;
    std::ifstream(temp / "bin" / "pid") >> pid;
    // A number of 0 would make the kill below ask about the test's own process group, so the test
    // stops here if the script wrote nothing.
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH shows that it was
    // killed and also waited for, since a process that has ended but was not collected would still
    // be found.
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// The video's probe as a test compares it: each audio stream in one line.
std::string streams_text(const VideoProbe& probe) {
    std::string text;
    // Takes an optional of any number type and writes a missing value as "-", which keeps it apart
    // from a real 0.
    const auto optional = [](const auto& value) { return value ? std::to_string(*value) : std::string("-"); };
    for (const AudioStream& stream : probe.audio_streams) {
        text += std::to_string(stream.index) + " " + stream.codec + (stream.decodable ? "" : " undecodable") +
                " " + optional(stream.sample_rate_hz) + " Hz " + optional(stream.channels) + " ch" +
                (stream.default_track ? " default" : "") + " from " + optional(stream.start_ms) + " for " +
                optional(stream.duration_ms) + "\n";
    }
    return text;
}

// A last_packet_end_ms of -1 stands for a video without usable packets: the callback then throws,
// as a failed reading would. Rows that pass -1 and still expect a length therefore show that the
// header was enough. No list of decoders takes part, so apac is not marked undecodable here.
std::string parsed(std::string_view json, std::int64_t last_packet_end_ms = -1) {
    try {
        const VideoProbe probe = parse_video_probe(json, [&] {
            if (last_packet_end_ms < 0) throw ProbeError(std::string(PROBE_ERROR_NOT_A_NUMBER));
            return last_packet_end_ms;
        });
        return std::to_string(probe.duration_ms) + "\n" + streams_text(probe);
    } catch (const ProbeError& error) {
        return error.what();
    }
}

TEST(ParseVideoProbeTest, ReadsTheLengthAndTheAudioStreams) {
    struct Row {
        const char* label;
        std::string json;
        std::int64_t last_packet_end_ms;
        std::string expected;
    };
    // For MP4 and Matroska a start above 0 is taken off the duration: 36008.000 - 35999.976 gives
    // 8024 ms, and a stream at 36002 in a file that starts at 36000 begins at 2000. For mpegts the
    // 8 s stay as they are despite the start of 1.4 s. The end of the last packet is shortened in
    // the same way, 6500 - 2000 = 4500. An unknown codec name gives way to a readable tag such as
    // apac, and a sample rate or channel count of 0 counts as missing.
    const Row rows[] = {
        {"a phone's MOV",
         R"({"programs": [], "streams": [
             {"index": 0, "codec_name": "h264", "codec_type": "video", "codec_tag_string": "avc1",
              "start_time": "0.000000", "duration": "4.000000", "disposition": {"default": 1}},
             {"index": 1, "codec_name": "aac", "codec_type": "audio", "codec_tag_string": "mp4a",
              "sample_rate": "44100", "channels": 2, "start_time": "0.000000", "duration": "4.000000",
              "disposition": {"default": 1}},
             {"index": 2, "codec_name": "unknown", "codec_type": "audio", "codec_tag_string": "apac",
              "sample_rate": "48000", "channels": 4, "start_time": "0.000000", "duration": "4.000000",
              "disposition": {"default": 1}}],
           "format": {"format_name": "mov,mp4,m4a,3gp,3g2,mj2", "start_time": "0.000000", "duration": "4.000000"}})",
         -1,
         "4000\n1 aac 44100 Hz 2 ch default from 0 for 4000\n2 apac 48000 Hz 4 ch default from 0 for 4000\n"},
        {"sound that starts a minute in",
         R"({"streams": [{"index": 1, "codec_type": "audio", "codec_name": "aac", "start_time": "59.976009",
             "duration": "60.023220", "disposition": {"default": 1}}],
           "format": {"format_name": "mov,mp4,m4a,3gp,3g2,mj2", "start_time": "0.000000", "duration": "120.000000"}})",
         -1, "120000\n1 aac - Hz - ch default from 59976 for 60023\n"},
        {"an MP4 whose clock starts at 10:00:00 counts its header's duration from 0",
         R"({"streams": [{"index": 1, "codec_type": "audio", "codec_name": "aac", "start_time": "35999.976009",
             "duration": "8.023220"}],
           "format": {"format_name": "mov,mp4,m4a,3gp,3g2,mj2", "start_time": "35999.976009",
             "duration": "36008.000000"}})",
         -1, "8024\n1 aac - Hz - ch from 0 for 8023\n"},
        {"so does Matroska, whose stream durations are tags",
         R"({"streams": [{"index": 1, "codec_type": "audio", "codec_name": "vorbis", "start_time": "36002.000000",
             "tags": {"DURATION": "00:00:05.003000000"}}],
           "format": {"format_name": "matroska,webm", "start_time": "36000.000000", "duration": "36008.003000"}})",
         -1, "8003\n1 vorbis - Hz - ch from 2000 for 5003\n"},
        {"other formats give the length itself",
         R"({"format": {"format_name": "mpegts", "start_time": "1.400000", "duration": "8.000000"}})", -1,
         "8000\n"},
        {"a start before 0 changes nothing",
         R"({"format": {"format_name": "mov,mp4,m4a,3gp,3g2,mj2", "start_time": "-0.021333", "duration": "8.000000"}})",
         -1, "8000\n"},
        {"no duration in the header: the last packet's end from the start",
         R"({"format": {"format_name": "matroska,webm", "start_time": "2.000000", "duration": "N/A"}})",
         6'500, "4500\n"},
        {"no duration at all", R"({"format": {"format_name": "matroska,webm"}})", 4'040, "4040\n"},
        {"no duration and no packets", R"({"format": {}})", -1, std::string(PROBE_ERROR_NOT_A_NUMBER)},
        {"a stream without a codec name or tag, nor channels",
         R"({"streams": [{"index": 3, "codec_type": "audio", "codec_name": "unknown",
             "codec_tag_string": "[0][0][0][0]", "sample_rate": "0", "channels": 0}],
           "format": {"duration": "1.000000"}})",
         -1, "1000\n3 unknown - Hz - ch from - for -\n"},
        {"no JSON", "1.000000", -1, std::string(PROBE_ERROR_NOT_A_NUMBER)},
        {"a negative duration", R"({"format": {"duration": "-1.000000"}})", -1,
         std::string(PROBE_ERROR_INVALID)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(parsed(row.json, row.last_packet_end_ms), row.expected) << row.label;
}

TEST(ParseAudioDecodersTest, TakesTheAudioCodecsMarkedForDecoding) {
    // The first flag column has to be D and the third A. So 012v is left out as video, apac
    // because it cannot be decoded and mp2fixed because it can only be encoded. The name comes
    // from the column after the flags, not from the list in brackets.
    const std::string listing =
        "Codecs:\n"
        " D..... = Decoding supported\n"
        " ..A... = Audio codec\n"
        " -------\n"
        " D.VI.S 012v                 Uncompressed 4:2:2 10-bit\n"
        " DEAIL. aac                  AAC (Advanced Audio Coding) (decoders: aac aac_fixed )\n"
        " DEAIL. mp3                  MP3 (MPEG audio layer 3) (decoders: mp3float mp3 )\n"
        " ..A.L. apac                 a codec without a decoder\n"
        " .EAIL. mp2fixed             encoding only\n"
        " D.AIL. dts                  DCA (DTS Coherent Acoustics)\n";
    EXPECT_EQ(parse_audio_decoders(listing), (std::set<std::string>{"aac", "dts", "mp3"}));
    // Entries count only after the line of dashes that ends the legend, so text without that line
    // gives an empty set even when an entry looks right.
    EXPECT_TRUE(parse_audio_decoders(" DEAIL. aac  AAC\n").empty()) << "no legend: no listing";
}

TEST_F(DurationProbeTest, TheDecodersOfAnFfmpegAreReadOncePerProgramFile) {
    const std::set<std::string> real = ffmpeg_audio_decoders(fixtures::build_tool("ffmpeg")).value();
    for (const char* codec : {"aac", "mp3", "vorbis", "opus", "flac", "ac3", "pcm_s16le"}) {
        EXPECT_TRUE(real.contains(codec)) << codec;
    }
    EXPECT_FALSE(real.contains("h264"));
    EXPECT_FALSE(real.contains("apac"));

    const std::filesystem::path calls = temp / "calls";
    const std::filesystem::path fake = temp / "fake ffmpeg";
    // Writes a program that adds the line "run" to the calls file at each start, so the file shows
    // how often it was really run, and then prints a listing with one codec.
    const auto listing = [&](const std::string& codec) {
        write_script(fake,
                     "echo run >> '" + calls.string() + "'\nprintf ' -------\\n DEAIL. " + codec + "  x\\n'");
    };
    listing("aac");
    EXPECT_EQ(ffmpeg_audio_decoders(fake), std::set<std::string>{"aac"});
    EXPECT_EQ(ffmpeg_audio_decoders(fake), std::set<std::string>{"aac"});
    // Two questions but one run: the second answer came from what was remembered for this file.
    EXPECT_EQ(fixtures::read_file(calls), "run\n");
    // Replaced by a program of another size: read again.
    listing("opus");
    EXPECT_EQ(ffmpeg_audio_decoders(fake), std::set<std::string>{"opus"});
    EXPECT_EQ(fixtures::read_file(calls), "run\nrun\n");

    // A program that is missing or fails gives an empty optional, which differs from a listing
    // without audio decoders. The failing script replaces the one for opus at the same path, so
    // the earlier answer must not be given again.
    EXPECT_EQ(ffmpeg_audio_decoders(temp / "missing"), std::nullopt);
    write_script(fake, "exit 1");
    EXPECT_EQ(ffmpeg_audio_decoders(fake), std::nullopt);
}

TEST_F(DurationProbeTest, ListsTheAudioStreamsOfRealVideosWithWhetherFfmpegCanDecodeThem) {
    const std::filesystem::path phone = fixtures::make_phone_video(temp / "phone.mov", 3.0);
    const VideoProbe probe = probe_video(ffprobe, fixtures::build_tool("ffmpeg"), phone);
    EXPECT_NEAR(static_cast<double>(probe.duration_ms), 3'000, 50);
    ASSERT_EQ(probe.audio_streams.size(), 2U);
    const AudioStream& good = probe.audio_streams[0];
    const AudioStream& spatial = probe.audio_streams[1];
    EXPECT_EQ((std::tuple{good.index, good.codec, good.decodable, good.sample_rate_hz, good.channels,
                          good.default_track}),
              (std::tuple{1, std::string("aac"), true, std::optional(44100), std::optional(2), true}));
    EXPECT_EQ((std::tuple{spatial.index, spatial.codec, spatial.decodable, spatial.sample_rate_hz,
                          spatial.channels, spatial.default_track}),
              (std::tuple{2, std::string("apac"), false, std::optional(48000), std::optional(4), true}));
    // FFmpeg's own choice would be the undecodable one.
    EXPECT_EQ(ffmpeg_default_audio_stream(probe.audio_streams), 1U);
    // Both functions give a position in the list, not FFmpeg's stream index: position 0 is the AAC
    // stream with index 1. The conversion passes over the apac stream at position 1 because it
    // cannot be decoded.
    EXPECT_EQ(converted_audio_stream(probe.audio_streams), 0U);

    // The MKV of make_clip: one Vorbis stream, not marked default.
    const std::filesystem::path clip = temp / "clip.mkv";
    fixtures::make_clip(clip, {.seconds = 2.0});
    EXPECT_EQ(streams_text(probe_video(ffprobe, fixtures::build_tool("ffmpeg"), clip)),
              "1 vorbis 44100 Hz 1 ch from 0 for 2003\n");
    const std::filesystem::path silent = temp / "silent.mp4";
    fixtures::make_clip(silent, {.seconds = 1.0, .with_audio = false});
    // A video without sound is a successful probe with an empty list, not a failure.
    EXPECT_TRUE(probe_video(ffprobe, fixtures::build_tool("ffmpeg"), silent).audio_streams.empty());
}

// Cameras write their time of day into the clock of their files. Such a video is as long as its
// picture and sound, which is what a conversion of the whole video gives.
TEST_F(DurationProbeTest, AVideoWhoseClockStartsAtTenOClockIsAsLongAsItsContent) {
    for (const char* name : {"ten.mp4", "ten.mov", "ten.mkv"}) {
        const std::filesystem::path video = temp / name;
        // The offset of 36000 s is ten hours, written into the timestamps of both streams, while
        // the content lasts 8 s.
        fixtures::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=8", "-f", "lavfi",
                              "-i", "sine=sample_rate=44100:duration=8", "-output_ts_offset", "36000",
                              video.string()});
        const VideoProbe probe = probe_video(ffprobe, fixtures::build_tool("ffmpeg"), video);
        EXPECT_NEAR(static_cast<double>(probe.duration_ms), 8'000, 50) << name;
        ASSERT_EQ(probe.audio_streams.size(), 1U) << name;
        // A missing start becomes -1'000, which is outside the tolerance of 50, so the check fails
        // with the file's name instead of throwing.
        EXPECT_NEAR(static_cast<double>(probe.audio_streams[0].start_ms.value_or(-1'000)), 0, 50) << name;
    }
}

// The group's probes as the threads see them: which indexes ran, and how many at once.
struct GroupRecord {
    // Guards all the fields below. The tests hold the record in a shared_ptr that the probe
    // function copies, so a thread still running when a test gives up has a valid record to write
    // to.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> taken;
    int running = 0;
    int most_running = 0;
    // Takes the lock itself, so it must not be called with the mutex held. It also asks for
    // running to be 0, because an index is noted at the start of its probe, not at the end.
    bool finished(std::size_t count) {
        std::scoped_lock lock(mutex);
        return taken.size() == count && running == 0;
    }
};

TEST(ProbeGroupTest, EveryIndexRunsOnceWithUpToTheGivenNumberAtOnce) {
    constexpr std::size_t COUNT = 40;
    auto record = std::make_shared<GroupRecord>();
    probe_group_in_parallel(COUNT, 2, [record](std::size_t index) {
        // The lock is held for the whole probe except during the wait, which releases it and lets
        // the second probe in; that is how most_running can reach 2. If the probes ran one at a
        // time, the wait would end after 10 s and the test would fail instead of hanging.
        std::unique_lock lock(record->mutex);
        record->taken.push_back(index);
        record->most_running = std::max(record->most_running, ++record->running);
        record->changed.notify_all();
        // The first two wait for each other: they can only both finish when they run side by side.
        if (index < 2) record->changed.wait_for(lock, 10s, [&] { return record->taken.size() >= 2; });
        --record->running;
        record->changed.notify_all();
        return true;
    });
    // The group runs on threads of its own, so the test has to look repeatedly until it is done.
    // The deadline lies beyond the 10 s a probe may wait.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!record->finished(COUNT) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    std::scoped_lock lock(record->mutex);
    std::vector<std::size_t> sorted = record->taken;
    // The order in which threads take indexes is not fixed, so the list is sorted first. A
    // repeated or skipped index would still show as a difference from 0 to 39.
    std::ranges::sort(sorted);
    std::vector<std::size_t> expected(COUNT);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(sorted, expected);
    // A higher number would break the given limit, and a lower one would mean that the probes
    // never ran side by side.
    EXPECT_EQ(record->most_running, 2);
}

TEST(ProbeGroupTest, AFalseResultStopsTheGroup) {
    auto record = std::make_shared<GroupRecord>();
    // With one probe at a time the indexes come in order. Index 4 is noted before its result of
    // false is known, so it is in the list, and 5 to 99 must not follow.
    probe_group_in_parallel(100, 1, [record](std::size_t index) {
        std::scoped_lock lock(record->mutex);
        record->taken.push_back(index);
        return index < 4;
    });
    // Nothing signals that a group has stopped, so the test leaves time in which further probes
    // would have shown up.
    std::this_thread::sleep_for(300ms);
    std::scoped_lock lock(record->mutex);
    EXPECT_EQ(record->taken, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(ProbeGroupTest, AnEmptyGroupStartsNothing) {
    bool called = false;
    probe_group_in_parallel(0, 4, [&called](std::size_t) { return called = true; });
    // Gives a probe started by mistake the time to set the flag before it is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace trelvane
