// Every result judged by its evidence, on real videos made here by FFmpeg: what the card says,
// whether the MP3 is there, and how long FFprobe finds it. The videos are those that the old rule
// (FFmpeg's last report against the header's duration, any error line) judged wrongly, and those
// that must still fail.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "engine/process.h"
#include "fixtures/batch_fixture.h"
#include "model/time_text.h"

namespace trelvane {
namespace {

using fixtures::ItemView;

using namespace std::chrono_literals;
using fixtures::build_tool;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// FFmpeg with these arguments; returns what it wrote to its standard output.
std::string ffmpeg_makes(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(),
                     {path_argument(build_tool("ffmpeg")), "-v", "error", "-nostdin", "-y"});
    const CapturedRun run = run_captured(arguments, 60s, ProcessOutput::standard_output);
    EXPECT_EQ(run.exit_status, 0) << arguments.back();
    return run.output;
}

// Arguments for `seconds` of picture and, unless `sound_seconds` is 0, a tone of that length that
// starts `sound_from` seconds in.
std::vector<std::string> picture_and_sound(double seconds, double sound_from, double sound_seconds) {
    std::vector<std::string> arguments{"-f", "lavfi", "-i",
                                       "testsrc=size=64x48:rate=10:duration=" + std::to_string(seconds)};
    if (sound_seconds > 0) {
        arguments.insert(arguments.end(),
                         {"-itsoffset", std::to_string(sound_from), "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(sound_seconds)});
    }
    return arguments;
}

std::filesystem::path make_video(const std::filesystem::path& path, double seconds, double sound_from,
                                 double sound_seconds) {
    std::vector<std::string> arguments = picture_and_sound(seconds, sound_from, sound_seconds);
    // The index at the front, as players want it: a file cut short still tells its whole length.
    if (path.extension() == ".mp4") arguments.insert(arguments.end(), {"-movflags", "+faststart"});
    arguments.push_back(path_argument(path));
    ffmpeg_makes(arguments);
    return path;
}

// The regular expression of an exact text in which "{MP3}" stands for a length in the canonical
// time text (captured), "{TENTHS}" for a time in tenths of a second, "{LINE}" for one line of
// FFmpeg's and "{CAUSE}" for a sentence of a cause, or none.
std::regex exact_with_placeholders(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    std::string pattern = std::regex_replace(text, special, R"(\$&)");
    for (const auto& [placeholder, replacement] :
         {std::pair{std::string(R"(\{MP3\})"), std::string(R"((\d{2}:\d{2}:\d{2}\.\d{3}))")},
          std::pair{std::string(R"(\{TENTHS\})"), std::string(R"(\d{2}:\d{2}:\d{2}\.\d)")},
          std::pair{std::string(R"(\{LINE\})"), std::string(R"([^\n]+)")},
          std::pair{std::string(R"(\{CAUSE\})"), std::string(R"(( [^\n]+\.)?)")}}) {
        for (std::size_t at; (at = pattern.find(placeholder)) != std::string::npos;) {
            pattern.replace(at, placeholder.size(), replacement);
        }
    }
    return std::regex(pattern);
}

std::int64_t milliseconds_of(const std::string& time_text) {
    std::int64_t hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
    char colon = 0, second_colon = 0, point = 0;
    std::istringstream(time_text) >> hours >> colon >> minutes >> second_colon >> seconds >> point >>
        milliseconds;
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + milliseconds;
}

class ResultEvidenceTest : public fixtures::BatchTest {
protected:
    void use_real_ffmpeg() {
        std::filesystem::remove(folder / "bin" / "ffmpeg");
        std::filesystem::create_symlink(build_tool("ffmpeg"), folder / "bin" / "ffmpeg");
    }
};

TEST_F(ResultEvidenceTest, EveryResultGetsATrueStatusAndEveryFinishedMp3IsKept) {
    const std::filesystem::path good = make_video(folder / "good.mp4", 4, 0, 4);
    std::filesystem::copy_file(good, folder / "joined.mp4");
    const std::filesystem::path short_sound = make_video(folder / "short sound.mp4", 6, 0, 3);
    std::filesystem::copy_file(short_sound, folder / "sound ended.mp4");
    const std::filesystem::path late_sound = make_video(folder / "late sound.mp4", 8, 3, 5);
    std::filesystem::copy_file(late_sound, folder / "silent start.mp4");
    make_video(folder / "no sound.mp4", 3, 0, 0);

    // Three seconds of content under a header that says nine: the Matroska duration element (ID
    // 0x4489, eight bytes) holds milliseconds as a big-endian double.
    std::string overstated = read_file(make_video(folder / "header.mkv", 3, 0, 3));
    const std::size_t duration_element = overstated.find("\x44\x89\x88");
    ASSERT_NE(duration_element, std::string::npos);
    const double nine_seconds = 9000.0;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &nine_seconds, sizeof bits);
    for (int i = 0; i < 8; ++i)
        overstated[duration_element + 3 + i] = static_cast<char>(bits >> (56 - 8 * i));
    fixtures::write_file(folder / "overstated.mkv", overstated);

    // Matroska written to a pipe: the muxer cannot go back to put the duration into the header.
    std::vector<std::string> piped = picture_and_sound(4, 0, 4);
    piped.insert(piped.end(), {"-f", "matroska", "pipe:1"});
    fixtures::write_file(folder / "piped.mkv", ffmpeg_makes(piped));

    const std::string whole = read_file(make_video(folder / "whole.mp4", 6, 0, 6));
    fixtures::write_file(folder / "cut in half.mp4", std::string_view(whole).substr(0, whole.size() / 2));
    std::string overwritten = whole;
    for (std::size_t i = whole.size() / 3; i < 2 * whole.size() / 3; ++i)
        overwritten[i] = static_cast<char>(i * 7);
    fixtures::write_file(folder / "middle overwritten.mp4", overwritten);

    // What FFprobe says of the fixtures themselves.
    const auto header_duration = [](const std::filesystem::path& video) {
        return run_captured(
                   {path_argument(build_tool("ffprobe")), "-v", "error", "-show_entries", "format=duration",
                    "-of", "default=noprint_wrappers=1:nokey=1", path_argument(video)},
                   30s, ProcessOutput::standard_output)
            .output;
    };
    ASSERT_EQ(header_duration(folder / "overstated.mkv"), "9.000000\n");
    ASSERT_EQ(header_duration(folder / "piped.mkv"), "N/A\n");

    const std::string shorter = "Complete — The MP3 is {MP3} long; {ASKED} was asked for.";
    const std::string no_sound = "Failed — The video has no sound in the chosen range, so no MP3 was made.";
    struct Row {
        std::string video;
        double card_seconds;  // the duration the card shows
        std::optional<std::pair<std::int64_t, std::int64_t>> section;
        std::string status;                                    // the card's status text
        std::optional<std::pair<double, double>> mp3_seconds;  // absent: no MP3
        std::string ffmpeg_after;                              // printed by FFmpeg after its run
    };
    const std::vector<Row> rows{
        {"good.mp4", 4, {}, "Complete", {{3.9, 4.2}}, ""},
        {"joined.mp4",
         4,
         {},
         "Complete",
         {{3.9, 4.2}},
         "[mp3 @ 0x5581] Application provided invalid, non monotonically increasing dts to muxer in stream "
         "0: "
         "93184 >= 93184"},
        {"short sound.mp4", 6, {}, shorter + " The video's sound ends at 00:00:03.0.", {{2.9, 3.2}}, ""},
        {"overstated.mkv", 9, {}, shorter + " The video's sound ends at 00:00:03.0.", {{2.9, 3.2}}, ""},
        {"piped.mkv", 4, {}, "Complete", {{3.9, 4.2}}, ""},
        {"late sound.mp4",
         8,
         {{0, 5'000}},
         shorter + " The video's sound starts at 00:00:03.0.",
         {{1.9, 2.2}},
         ""},
        {"silent start.mp4", 8, {{0, 2'000}}, no_sound, {}, ""},
        {"sound ended.mp4", 6, {{4'000, 6'000}}, no_sound, {}, ""},
        {"cut in half.mp4",
         6,
         {},
         shorter + " The file ends at {TENTHS} (it is cut or damaged).\n\nFFmpeg reported: {LINE}",
         {{1.0, 5.0}},
         ""},
        {"middle overwritten.mp4", 6, {}, shorter + "{CAUSE}\n\nFFmpeg reported: {LINE}", {{1.0, 5.0}}, ""},
        {"no sound.mp4",
         3,
         {},
         "Failed — FFmpeg could not convert this video.\n\nThe video has no audio track.",
         {},
         ""},
    };
    choose_output_folder(output);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.video);
        if (row.ffmpeg_after.empty()) {
            use_real_ffmpeg();
        } else {
            use_fake_ffmpeg("'" + build_tool("ffmpeg").string() + "' \"$@\"\nstatus=$?\necho '" +
                            row.ffmpeg_after + "' >&2\nexit $status");
        }
        // The video before this one, converted and still selected, goes.
        if (!window().queue_items().empty()) remove_selected();
        ASSERT_TRUE(window().queue_items().empty());
        const ItemView item = add_videos({folder / row.video}).front();
        ASSERT_TRUE(item->duration_ms) << item->status_detail;
        // Up to an audio frame more where the sound ends last.
        EXPECT_NEAR(static_cast<double>(*item->duration_ms), row.card_seconds * 1000, 50.0);
        EXPECT_TRUE(
            label_text(card_widgets(item).details).ends_with(" • " + format_time_ms(*item->duration_ms)));
        if (row.section) {
            click(card_widgets(item).section.radio);
            type_into(card_widgets(item).start_entry, format_time_ms(row.section->first));
            type_into(card_widgets(item).end_entry, format_time_ms(row.section->second));
        }
        convert();
        ASSERT_TRUE(wait_for_batch_end());

        const std::int64_t asked_ms =
            row.section ? row.section->second - row.section->first : *item->duration_ms;
        std::string expected = row.status;
        if (const std::size_t at = expected.find("{ASKED}"); at != std::string::npos) {
            expected.replace(at, 7, format_time_ms(asked_ms));
        }
        const std::string status = label_text(card_widgets(item).status);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(status, match, exact_with_placeholders(expected))) << status;

        const bool short_mp3 = expected.find("{MP3}") != std::string::npos;
        const std::string final_message =
            row.mp3_seconds
                ? "All videos are converted and downloaded. Total 1 videos: 1 completed." +
                      std::string(short_mp3 ? " 1 of them is shorter than asked: see its card." : "")
                : "All selected conversion completed. Total 1 videos: 1 failed.";
        EXPECT_EQ(window().status_var().get(), final_message);

        const std::filesystem::path mp3 = output / (item->file_path.stem().string() + ".mp3");
        ASSERT_EQ(std::filesystem::exists(mp3), row.mp3_seconds.has_value());
        EXPECT_TRUE(temporary_files().empty());
        if (!row.mp3_seconds) continue;
        // FFprobe's duration counts the encoder's delay of some 25 ms at the start, which the card
        // leaves out.
        const double seconds = std::stod(audio_facts(mp3).at("duration"));
        EXPECT_GE(seconds, row.mp3_seconds->first);
        EXPECT_LE(seconds, row.mp3_seconds->second);
        if (short_mp3) {
            EXPECT_NEAR(static_cast<double>(milliseconds_of(match[1])), seconds * 1000, 50.0);
        }
    }
}

}  // namespace
}  // namespace trelvane
