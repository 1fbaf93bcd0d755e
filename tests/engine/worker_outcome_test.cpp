// The worker on its own, with real FFmpeg and real files: what it reports for failures FFmpeg
// names, for an MP3 that FFmpeg finished with status 0, for a vanished output folder, and how it
// meets a cancel at the moments that race with the event loop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "engine/conversion_worker.h"
#include "engine/duration_probe.h"
#include "engine/process.h"
#include "engine/result_length.h"
#include "fixtures/temp_folder.h"
#include "model/time_text.h"

namespace trelvane {
namespace {

using fixtures::build_tool;
using fixtures::TempFolder;
using fixtures::write_file;
using fixtures::write_script;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Binary mode keeps the bytes as they are, so MP3 data can be compared whole. A file that cannot
// be opened gives an empty string and no error, which pid_of relies on while it polls for a file
// that is not written yet.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs ffmpeg of the build tree with these arguments after "-y -loglevel error".
void run_ffmpeg(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {path_argument(build_tool("ffmpeg")), "-y", "-loglevel", "error"});
    const CapturedRun run = run_captured(arguments, std::chrono::seconds(60));
    // ASSERT_EQ needs a function that returns void, and it leaves only this one: after a failed
    // run the caller goes on, with the test already marked as failed.
    ASSERT_EQ(run.exit_status, 0) << run.output;
}

// What one worker reported.
struct Outcome {
    std::string kind;  // "complete", "cancelled" or "failed"
    std::string message;
};

// Gives each test its own temporary folder, an output folder inside it and one BatchSignals that
// all setups made here share. Workers report into outcomes_, which convert() reads for a single
// run and convert_outcomes() for workers that a test starts on its own threads.
class WorkerTest : public ::testing::Test {
protected:
    TempFolder folder;
    // Built from `folder`, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    std::filesystem::path output = folder / "out";
    std::shared_ptr<BatchSignals> signals = std::make_shared<BatchSignals>();

    void SetUp() override { std::filesystem::create_directory(output); }

    // The item covers the whole video, since end_ms equals the duration and start_ms keeps its
    // default. A test that wants a section sets conversion_type, start_ms and end_ms afterwards.
    // Two items for the same video still get different ids.
    QueueItemPtr item_for(const std::filesystem::path& video, std::int64_t duration_ms) {
        auto item = std::make_shared<QueueItem>(next_id_++, video);
        item->duration_ms = duration_ms;
        item->end_ms = duration_ms;
        return item;
    }

    // The callbacks hold `this`, so a setup must not be used after the fixture is gone. Complete,
    // cancelled and failed each add one outcome; progress is dropped, and a question about
    // overwriting is answered yes. Tests replace single callbacks, or set `reached` to a
    // StepGate's seam, before they start the worker.
    WorkerSetup setup(const std::filesystem::path& ffmpeg = build_tool("ffmpeg")) {
        WorkerSetup setup;
        setup.signals = signals;
        setup.generation = signals->batch_generation;
        setup.output_directory = output;
        setup.ffmpeg = ffmpeg;
        setup.ffprobe = build_tool("ffprobe");
        auto record = [this](std::string kind, std::string message) {
            std::lock_guard lock(mutex_);
            outcomes_.push_back({std::move(kind), std::move(message)});
        };
        setup.reports.complete = [record](QueueItemPtr, bool, std::string detail) {
            record("complete", detail);
        };
        setup.reports.cancelled = [record](QueueItemPtr, std::string message) {
            record("cancelled", message);
        };
        setup.reports.failed = [record](QueueItemPtr, std::string message) { record("failed", message); };
        setup.reports.progress = [](QueueItemPtr, double, std::uint64_t) {};
        setup.reports.ask_overwrite = [](QueueItemPtr, std::uint64_t, std::filesystem::path) { return true; };
        return setup;
    }

    // Runs the worker on the calling thread and returns its one report. The lock is let go before
    // the worker starts, because the report callbacks take the same mutex and would deadlock on
    // it. Without a report the size check fails and an empty Outcome is returned, since back()
    // must not be called on an empty vector.
    Outcome convert(const WorkerSetup& setup, const QueueItemPtr& item) {
        {
            std::lock_guard lock(mutex_);
            outcomes_.clear();
        }
        convert_item_worker(setup, item);
        std::lock_guard lock(mutex_);
        EXPECT_EQ(outcomes_.size(), 1u);
        return outcomes_.empty() ? Outcome{} : outcomes_.back();
    }

    // Returns a copy made under the lock, so a test can look at it while another worker is still
    // running. Outcomes stand in the order in which they were reported and add up across workers
    // until convert() or the test clears them.
    std::vector<Outcome> convert_outcomes() {
        std::lock_guard lock(mutex_);
        return outcomes_;
    }

    // Temporary outputs and claim files in the output folder.
    std::vector<std::filesystem::path> leftovers() const {
        // The output folder must exist here, as directory_iterator throws otherwise. Tests that
        // may have lost the folder use temporary_files() instead.
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(output)) {
            if (is_temporary_output_name(entry.path()) || is_output_claim_name(entry.path()))
                found.push_back(entry.path());
        }
        return found;
    }

    // Looks for temporary outputs alone, not claim files, and gives an empty list when the output
    // folder is gone.
    std::vector<std::filesystem::path> temporary_files() const {
        std::vector<std::filesystem::path> found;
        if (!std::filesystem::exists(output)) return found;
        for (const auto& entry : std::filesystem::directory_iterator(output)) {
            if (is_temporary_output_name(entry.path())) found.push_back(entry.path());
        }
        return found;
    }

    // An 8 second MP4 whose index stands at the front, with a tone of `audio_seconds` that starts
    // `audio_start` seconds after the picture.
    std::filesystem::path make_video(const std::string& name, double audio_start = 0.0,
                                     double audio_seconds = 8.0) {
        const std::filesystem::path video = folder / name;
        // -itsoffset shifts only the input that follows it, so the picture stays at zero and the
        // tone moves. With audio_start 2.0 and audio_seconds 6.0 the tone runs from 2 s to 8 s and
        // ends together with the picture.
        run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=8", "-itsoffset",
                    std::to_string(audio_start), "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(audio_seconds), "-c:v",
                    "libx264", "-preset", "ultrafast", "-c:a", "aac", "-movflags", "+faststart",
                    path_argument(video)});
        return video;
    }

    // Guards outcomes_, which worker threads fill while the test reads it. Both are protected, not
    // private, so that a test can clear the outcomes between its rounds.
    std::mutex mutex_;
    std::vector<Outcome> outcomes_;

private:
    int next_id_ = 1;
};

TEST_F(WorkerTest, AudioThatStartsLateOrEndsAFewFramesEarlyStillCompletes) {
    struct Case {
        std::string name;
        double audio_start;
        double audio_seconds;
    };
    // The first tone starts 2 s late and ends with the picture. The second stops 8 - 7.88 = 0.12 s
    // early, which is 3 frames at 25 frames per second. Only the kind and the MP3's existence are
    // checked; the message is just printed on failure.
    const std::vector<Case> cases{
        {"late.mp4", 2.0, 6.0},
        {"short.mp4", 0.0, 7.88},
    };
    for (const Case& c : cases) {
        const Outcome outcome =
            convert(setup(), item_for(make_video(c.name, c.audio_start, c.audio_seconds), 8'000));
        EXPECT_EQ(outcome.kind, "complete") << c.name << ": " << outcome.message;
        std::filesystem::path mp3 = output / c.name;
        EXPECT_TRUE(std::filesystem::exists(mp3.replace_extension(".mp3"))) << c.name;
    }
}

TEST_F(WorkerTest, AConversionRemovesTheLeftoverOfOneThatWasKilled) {
    // The name has to be one that is_temporary_output_name accepts. Otherwise temporary_files()
    // would not list the file, and the last check would pass even if nothing had been removed.
    const std::filesystem::path leftover = output / ".mp3_conversion_k1lled00.mp3";
    write_file(leftover, "half an MP3");
    const Outcome outcome = convert(setup(), item_for(make_video("clip.mp4"), 8'000));
    EXPECT_EQ(outcome.kind, "complete") << outcome.message;
    EXPECT_THAT(temporary_files(), IsEmpty());
}

// A stand-in FFmpeg: runs `write` to put something into its output (its last argument, "$last"),
// prints `lines` as FFmpeg does on its error output, and exits with `status`.
std::filesystem::path fake_ffmpeg(const TempFolder& folder, const std::string& lines, int status,
                                  const std::string& write = "printf 'ID3 audio' > \"$last\"") {
    const std::filesystem::path script = folder / "bin" / "ffmpeg";
    std::filesystem::create_directories(script.parent_path());
    // The empty loop walks over the arguments and leaves the last one in $last. FFmpeg counts
    // out_time_ms in microseconds, so 8000000 reports 8 seconds done. `lines` goes into the script
    // unquoted by this function: each shell word in it becomes one line, because printf repeats
    // its format for every argument.
    write_script(script, "for last; do :; done\n" + write +
                             "\n"
                             "echo out_time_ms=8000000\n"
                             "printf '%s\\n' " +
                             lines +
                             " >&2\n"
                             "exit " +
                             std::to_string(status));
    return script;
}

TEST_F(WorkerTest, TheCauseFfmpegNamesFollowsTheMessage) {
    const std::filesystem::path video = make_video("clip.mp4");
    struct Case {
        std::string ffmpeg_lines;  // as FFmpeg 5 prints them, each one shell word
        int exit_status;
        std::string message;
    };
    // The first case prints the same cause twice and expects it named once. The last prints a
    // complaint without a known cause and expects the general sentence alone, with no blank line
    // after it.
    const std::vector<Case> cases{
        {"'Error writing trailer of out.mp3: No space left on device' "
         "'Error closing file out.mp3: No space left on device'",
         1, "FFmpeg could not convert this video.\n\nThere is no space left on the device."},
        {"'out.mp3: Permission denied'", 1, "FFmpeg could not convert this video.\n\nPermission was denied."},
        {"'[mp3 @ 0x5581] some unusual complaint'", 1, "FFmpeg could not convert this video."},
    };
    for (const Case& c : cases) {
        const Outcome outcome =
            convert(setup(fake_ffmpeg(folder, c.ffmpeg_lines, c.exit_status)), item_for(video, 8'000));
        EXPECT_EQ(outcome.kind, "failed") << c.ffmpeg_lines;
        EXPECT_EQ(outcome.message, c.message) << c.ffmpeg_lines;
        EXPECT_FALSE(std::filesystem::exists(output / "clip.mp3"));
        EXPECT_THAT(temporary_files(), IsEmpty());
    }
}

// Status 0 keeps what FFmpeg wrote, whatever it printed: a disk that filled up as the MP3 was
// being finished leaves a short MP3, which the detail measures and explains with FFmpeg's first
// error line. An MP3 that FFprobe cannot measure is kept as it is, never judged on a guess.
TEST_F(WorkerTest, AnMp3FfmpegFinishedIsKeptAndMeasured) {
    const std::filesystem::path video = make_video("clip.mp4");
    const std::filesystem::path one_second = folder / "one second.mp3";
    run_ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", path_argument(one_second)});
    struct Case {
        std::string write;
        std::string detail;  // a pattern
        std::string mp3;
    };
    // The pattern accepts lengths from 1.000 to 1.049 s, as an MP3 consists of whole frames of
    // about 26 ms and comes out slightly longer than its source. The second case writes text that
    // is no MP3, so there is no length to report and the detail must be empty.
    const std::vector<Case> cases{
        {"cp '" + one_second.string() + "' \"$last\"",
         "The MP3 is 00:00:01\\.0[0-4][0-9] long; 00:00:08\\.000 was asked for\\. There is no space left on "
         "the device\\.\n\nFFmpeg reported: Error writing trailer of out\\.mp3: No space left on device",
         read_file(one_second)},
        {"printf 'ID3 audio' > \"$last\"", "", "ID3 audio"},
    };
    for (const Case& c : cases) {
        const std::string lines =
            "'Error writing trailer of out.mp3: No space left on device' "
            "'Error closing file out.mp3: No space left on device'";
        const Outcome outcome =
            convert(setup(fake_ffmpeg(folder, lines, 0, c.write)), item_for(video, 8'000));
        EXPECT_EQ(outcome.kind, "complete") << c.write;
        // MatchesRegex compares the whole message, so an empty pattern accepts only an empty
        // detail.
        EXPECT_THAT(outcome.message, MatchesRegex(c.detail)) << c.write;
        EXPECT_EQ(read_file(output / "clip.mp3"), c.mp3) << c.write;
        EXPECT_THAT(temporary_files(), IsEmpty());
        // Lets the next case start without an existing MP3, so that read_file cannot return the
        // bytes of the case before.
        std::filesystem::remove(output / "clip.mp3");
    }
}

TEST_F(WorkerTest, RealFfmpegNamesAMissingAudioTrackAndAnUnreadableFile) {
    // Made from a picture alone, so the file is a valid video without any audio stream. The items
    // in this test carry no probed audio_streams.
    const std::filesystem::path silent = folder / "silent.mp4";
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v", "libx264", "-preset",
                "ultrafast", path_argument(silent)});
    const std::filesystem::path broken = folder / "broken.mp4";
    write_file(broken, "this is not a video at all, only text with a video's name");

    EXPECT_EQ(convert(setup(), item_for(silent, 1'000)).message,
              "FFmpeg could not convert this video.\n\nThe video has no audio track.");
    EXPECT_EQ(convert(setup(), item_for(broken, 1'000)).message,
              "FFmpeg could not convert this video.\n\nThe video file could not be read.");
}

TEST_F(WorkerTest, AnOutputFolderThatIsGoneFailsAndIsNotMadeAgain) {
    const std::filesystem::path video = make_video("clip.mp4");
    const std::string gone =
        "The selected output folder no longer exists. Please select another output folder.";

    // Here the folder is missing before the worker starts; the second half removes it during the
    // run. Both must end in the same message, and neither may bring the folder back.
    std::filesystem::remove(output);
    EXPECT_EQ(convert(setup(), item_for(video, 8'000)).message, gone);
    EXPECT_FALSE(std::filesystem::exists(output));

    // Removed while FFmpeg writes into it.
    std::filesystem::create_directory(output);
    const std::filesystem::path remover = folder / "bin" / "ffmpeg";
    std::filesystem::create_directories(remover.parent_path());
    // The script ends with the status of rm, which is 0 when the folder was removed. The failure
    // must therefore be noticed from the missing folder, as the exit status does not show it.
    write_script(remover,
                 "for last; do :; done\nprintf 'ID3' > \"$last\"\nrm -r '" + output.string() + "'\n");
    const Outcome outcome = convert(setup(remover), item_for(video, 8'000));
    EXPECT_EQ(outcome.kind, "failed");
    EXPECT_EQ(outcome.message, gone);
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(WorkerTest, APhonesUndecodableTrackIsPassedOverForTheOneFfmpegCanDecode) {
    const std::filesystem::path video = fixtures::make_phone_video(folder / "phone.mov", 4.0);
    const VideoProbe probe = probe_video(build_tool("ffprobe"), build_tool("ffmpeg"), video);
    ASSERT_EQ(probe.audio_streams.size(), 2U);

    // Without the streams, FFmpeg takes its own choice, the track with the most channels, and fails.
    const Outcome unprobed = convert(setup(), item_for(video, probe.duration_ms));
    EXPECT_EQ(unprobed.kind, "failed");
    EXPECT_EQ(unprobed.message, "FFmpeg could not convert this video.");

    // Same video and same range as the run above; what differs is that the item now carries the
    // probe's list of audio streams, from which a decodable track can be chosen.
    const QueueItemPtr item = item_for(video, probe.duration_ms);
    item->audio_streams = probe.audio_streams;
    const Outcome outcome = convert(setup(), item);
    EXPECT_EQ(outcome.kind, "complete");
    // A completed conversion with an empty message carries no note about a short MP3.
    EXPECT_EQ(outcome.message, "");
    const std::optional<std::int64_t> length =
        measure_mp3_length_ms(build_tool("ffprobe"), output / "phone.mp3", std::chrono::seconds(30));
    ASSERT_TRUE(length);
    // The 60 ms leave room for the whole frames an MP3 is made of, yet would show a track that
    // lost a noticeable part.
    EXPECT_NEAR(static_cast<double>(*length), 4'000, 60);
    // The stereo track, not the four channels of the other.
    const CapturedRun channels =
        run_captured({path_argument(build_tool("ffprobe")), "-v", "error", "-show_entries", "stream=channels",
                      "-of", "csv=p=0", path_argument(output / "phone.mp3")},
                     std::chrono::seconds(30), ProcessOutput::standard_output);
    // csv=p=0 prints the bare value without a section name, so one stereo stream gives exactly "2"
    // and a line end. Only standard output is captured, which keeps messages on the error output
    // out of the comparison.
    EXPECT_EQ(channels.output, "2\n");
    EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(WorkerTest, SoundFfmpegCannotDecodeAtAllFailsNamingTheCodec) {
    const std::filesystem::path video = fixtures::make_phone_video(folder / "phone.mov", 2.0, true);
    const VideoProbe probe = probe_video(build_tool("ffprobe"), build_tool("ffmpeg"), video);
    const QueueItemPtr item = item_for(video, probe.duration_ms);
    item->audio_streams = probe.audio_streams;
    const Outcome outcome = convert(setup(), item);
    EXPECT_EQ(outcome.kind, "failed");
    // With the probed streams on the item the message names the codec, where the unprobed run in
    // the test above ends in the general sentence.
    EXPECT_EQ(outcome.message, "The video's sound is in a format this FFmpeg cannot decode (codec apac).");
    EXPECT_FALSE(std::filesystem::exists(output / "phone.mp3"));
    EXPECT_THAT(leftovers(), IsEmpty());

    // A video with that track alone: FFmpeg is not asked beforehand, and its failure names it.
    const std::filesystem::path single = folder / "single.mov";
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-f", "lavfi", "-i",
                "sine=sample_rate=48000:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                path_argument(single)});
    // Has to come before the probe, since the item takes its streams from the probe of the altered
    // file.
    fixtures::make_track_undecodable(single, 1);
    const VideoProbe single_probe = probe_video(build_tool("ffprobe"), build_tool("ffmpeg"), single);
    ASSERT_EQ(single_probe.audio_streams.size(), 1U);
    const QueueItemPtr alone = item_for(single, single_probe.duration_ms);
    alone->audio_streams = single_probe.audio_streams;
    const Outcome alone_outcome = convert(setup(), alone);
    EXPECT_EQ(alone_outcome.kind, "failed");
    EXPECT_EQ(alone_outcome.message,
              "The video's sound is in a format this FFmpeg cannot decode (codec apac).");
    EXPECT_FALSE(std::filesystem::exists(output / "single.mp3"));
    EXPECT_THAT(leftovers(), IsEmpty());
}

// Videos made here whose MP3 comes out shorter than the card's length, each with the detail its card
// shows after "Complete — " ("{MP3}" stands for the MP3's length as FFprobe measures it), and videos
// that must give a whole MP3 without a note.
TEST_F(WorkerTest, AShorterMp3NamesTheTrueCause) {
    // Each of these helpers returns one piece of an FFmpeg command line, which `make` joins. The
    // tiny picture at 5 frames per second keeps even the two-minute videos quick to encode.
    const auto picture = [](double seconds) {
        return std::vector<std::string>{"-f", "lavfi", "-i",
                                        "testsrc=size=64x48:rate=5:duration=" + std::to_string(seconds)};
    };
    // The tone starts `from` seconds after the picture and lasts `seconds`, so sound(60, 60) fills
    // the second minute of a two-minute video.
    const auto sound = [](double from, double seconds, int rate = 44100) {
        return std::vector<std::string>{
            "-itsoffset",
            std::to_string(from),
            "-f",
            "lavfi",
            "-i",
            "sine=sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds)};
    };
    // Joins the parts in the given order and puts the output file last. Parts that open inputs
    // must come before parts with output options such as -map, because FFmpeg applies options to
    // the next file on its command line.
    const auto make = [&](const std::string& name, std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> arguments;
        for (const auto& part : parts) arguments.insert(arguments.end(), part.begin(), part.end());
        arguments.push_back(path_argument(folder / name));
        fixtures::run_ffmpeg(arguments);
    };
    // The same late sound in two containers, which store a track's delay in different ways; the
    // expected sentence is the same for both.
    make("late.mp4", {picture(120), sound(60, 60)});
    make("late.mkv", {picture(120), sound(60, 60)});
    make("ends early.mp4", {picture(8), sound(0, 5)});
    // The first track has two channels but lasts 4 s, the second has one channel and lasts the
    // full 8 s. The stereo track is the one converted, so the note has to say that another track
    // runs longer.
    make("two tracks.mkv", {picture(8),
                            sound(0, 4),
                            sound(0, 8),
                            {"-map", "0", "-map", "1", "-map", "2", "-ac:a:0", "2", "-ac:a:1", "1"}});
    // Moves all timestamps on by 36000 s, which is ten hours. The expected details still count
    // from the start of the video: no note for the whole ones, and 00:00:02.0, not 10:00:02.0, for
    // the one with late sound.
    make("ten.mp4", {picture(8), sound(0, 8), {"-output_ts_offset", "36000"}});
    make("ten.mkv", {picture(8), sound(0, 8), {"-output_ts_offset", "36000"}});
    make("ten late.mp4", {picture(8), sound(2, 6), {"-output_ts_offset", "36000"}});
    // +faststart puts the index in front of the data. The first half of the file thus still opens
    // and gives the full length of 6 s, while the sound behind the cut is missing.
    make("whole.mp4", {picture(6), sound(0, 6), {"-movflags", "+faststart"}});
    const std::string whole = read_file(folder / "whole.mp4");
    write_file(folder / "cut.mp4", std::string_view(whole).substr(0, whole.size() / 2));
    make("normal.mp4", {picture(6), sound(0, 6)});
    // A long video joined from pieces without re-encoding them, as editors save a cut.
    make("piece.mp4", {picture(40), sound(0, 40)});
    // FFmpeg looks up these names relative to the list's own folder. Three pieces of 40 s make 120
    // s, which the check for more than 119'000 ms at the end of the test counts on.
    write_file(folder / "pieces.txt", "file 'piece.mp4'\nfile 'piece.mp4'\nfile 'piece.mp4'\n");
    fixtures::run_ffmpeg({"-f", "concat", "-safe", "0", "-i", path_argument(folder / "pieces.txt"), "-c",
                          "copy", path_argument(folder / "joined.mp4")});

    struct Row {
        std::string video;
        // Exact, "{MP3}" for the MP3's length, "{SECOND}" for 2 or 3, "{TENTH}" for a digit, and
        // "{REPORT}" for FFmpeg's first error line after a blank line, when it printed one.
        std::string detail;
    };
    const std::vector<Row> rows{
        {"late.mp4",
         "The MP3 is {MP3} long; 00:02:00.000 was asked for. The video's sound starts at 00:01:00.0."},
        {"late.mkv",
         "The MP3 is {MP3} long; 00:02:00.000 was asked for. The video's sound starts at 00:01:00.0."},
        {"ends early.mp4",
         "The MP3 is {MP3} long; 00:00:08.000 was asked for. The video's sound ends at 00:00:05.0."},
        {"two tracks.mkv",
         "The MP3 is {MP3} long; 00:00:08.003 was asked for. The video's sound ends at 00:00:04.0 in the "
         "audio "
         "track that was converted; another audio track runs to 00:00:08.0."},
        {"ten late.mp4",
         "The MP3 is {MP3} long; 00:00:08.000 was asked for. The video's sound starts at 00:00:02.0."},
        // Cut in the middle of its data, whose interleaving puts the sound of 3 s around there.
        {"cut.mp4",
         "The MP3 is {MP3} long; 00:00:06.000 was asked for. The file ends at 00:00:0{SECOND}.{TENTH} (it "
         "is cut or damaged).{REPORT}"},
        {"ten.mp4", ""},
        {"ten.mkv", ""},
        {"normal.mp4", ""},
        {"joined.mp4", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.video);
        const std::filesystem::path video = folder / row.video;
        const VideoProbe probe = probe_video(build_tool("ffprobe"), build_tool("ffmpeg"), video);
        const QueueItemPtr item = item_for(video, probe.duration_ms);
        item->audio_streams = probe.audio_streams;
        const Outcome outcome = convert(setup(), item);
        ASSERT_EQ(outcome.kind, "complete") << outcome.message;
        // late.mp4 and late.mkv both lead to late.mp3, and the two "ten" videos to ten.mp3. The
        // later row replaces the earlier MP3 because setup() answers the overwrite question with
        // yes, so the length measured next belongs to the current row.
        std::filesystem::path mp3 = output / row.video;
        mp3.replace_extension(".mp3");
        const std::optional<std::int64_t> measured =
            measure_mp3_length_ms(build_tool("ffprobe"), mp3, std::chrono::seconds(30));
        ASSERT_TRUE(measured);
        std::string expected = row.detail;
        // Filled in before the escaping below, so that the dot in the time is escaped with the
        // rest; afterwards the text would read "\{MP3\}" and not be found. The 5 is the length of
        // "{MP3}".
        if (const std::size_t at = expected.find("{MP3}"); at != std::string::npos) {
            expected.replace(at, 5, format_time_ms(*measured));
        }
        // Puts a backslash before each character that has a meaning in a regular expression.
        // "{SECOND}" becomes "\{SECOND\}", which is why the next three replacements look for
        // braces with backslashes. They must come after this step, or their own brackets would be
        // escaped too.
        std::string pattern = std::regex_replace(expected, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        pattern = std::regex_replace(pattern, std::regex(R"(\\\{SECOND\\\})"), "[23]");
        pattern = std::regex_replace(pattern, std::regex(R"(\\\{TENTH\\\})"), R"(\d)");
        pattern =
            std::regex_replace(pattern, std::regex(R"(\\\{REPORT\\\})"), R"((\n\nFFmpeg reported: [^\n]+)?)");
        // regex_match has to cover the whole message, so a row with an empty detail accepts only
        // an empty message.
        EXPECT_TRUE(std::regex_match(outcome.message, std::regex(pattern))) << outcome.message;
        // A missing note alone would not prove a whole MP3, so its length may be at most one
        // second below the probed duration. The second check keeps a wrongly short probe from
        // making the first one easy to pass: the joined video lasts about 120 s, the others here 6
        // or 8 s.
        if (row.detail.empty()) {
            EXPECT_GE(*measured, probe.duration_ms - 1'000) << "a whole MP3";
            EXPECT_GT(probe.duration_ms, row.video == "joined.mp4" ? 119'000 : 5'000);
        }
    }
}

TEST_F(WorkerTest, AWholeVideoWithAnEmptyAudioTrackMakesNoMp3) {
    const std::filesystem::path video = folder / "empty track.mkv";
    // "-frames:a 0" declares the audio track but writes no sound into it. The probe therefore
    // still lists one stream, which sets this video apart from one without an audio track.
    fixtures::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=4", "-f", "lavfi", "-i",
                          "anullsrc=r=44100:cl=stereo", "-map", "0", "-map", "1", "-frames:a", "0",
                          path_argument(video)});
    const VideoProbe probe = probe_video(build_tool("ffprobe"), build_tool("ffmpeg"), video);
    ASSERT_EQ(probe.audio_streams.size(), 1U);
    QueueItemPtr item = item_for(video, probe.duration_ms);
    item->audio_streams = probe.audio_streams;
    EXPECT_EQ(convert(setup(), item).message, "The video has no sound, so no MP3 was made.");

    // A new item for the stretch from 1 s to 3 s of the same video. The track is just as empty,
    // but the message must speak of the chosen range and not of the whole video.
    item = item_for(video, probe.duration_ms);
    item->conversion_type = ConversionType::section;
    item->start_ms = 1'000;
    item->end_ms = 3'000;
    EXPECT_EQ(convert(setup(), item).message,
              "The video has no sound in the chosen range, so no MP3 was made.");
    EXPECT_FALSE(std::filesystem::exists(output / "empty track.mp3"));
    EXPECT_THAT(leftovers(), IsEmpty());
}

// The output folder removed while FFmpeg writes into it and made again at once, as a disk that is
// pulled and put back, or a script that empties the folder: FFmpeg finishes a file that no longer
// has a name.
TEST_F(WorkerTest, AnOutputFolderRemadeWhileFfmpegWritesIsNamedWithWhatHappened) {
    const std::filesystem::path video = make_video("clip.mp4");
    const std::filesystem::path wrapper = folder / "bin" / "ffmpeg";
    std::filesystem::create_directories(wrapper.parent_path());
    // The real FFmpeg runs in the background until its output has some bytes, which `-s` tests;
    // only then is the folder removed and made again. `wait $!` hands on FFmpeg's own exit status,
    // so the worker sees the end of an ordinary run.
    write_script(wrapper, "for last; do :; done\n'" + build_tool("ffmpeg").string() +
                              "' \"$@\" &\n"
                              "while [ ! -s \"$last\" ]; do sleep 0.01; done\n"
                              "rm -r '" +
                              output.string() + "'\nmkdir '" + output.string() + "'\nwait $!\n");
    const Outcome outcome = convert(setup(wrapper), item_for(video, 8'000));
    EXPECT_EQ(outcome.kind, "failed");
    EXPECT_EQ(outcome.message,
              "Could not write the MP3 into " + output.string() +
                  ": the folder was removed or its disk disconnected while the MP3 was written.");
    // Checks for any entry at all, not just temporary and claim names, so an MP3 that landed in
    // the new folder would show as well.
    EXPECT_TRUE(std::filesystem::is_empty(output));
}

TEST_F(WorkerTest, AnFfmpegThatCannotBeStartedIsNamed) {
    const std::filesystem::path video = make_video("clip.mp4");
    const std::filesystem::path not_executable = folder / "bin" / "ffmpeg";
    std::filesystem::create_directories(not_executable.parent_path());
    // A valid script without permission to execute it: the file is found, but the system refuses
    // to start it. The missing path further down gets a different message.
    write_file(not_executable, "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(convert(setup(not_executable), item_for(video, 8'000)).message,
              "Could not start " + not_executable.string() + ": Permission denied.");
    EXPECT_EQ(convert(setup(folder / "bin" / "missing"), item_for(video, 8'000)).message,
              "FFmpeg is not available in the application bundle.");
    EXPECT_THAT(leftovers(), IsEmpty());
}

// Permissions bind every user but root: the worker runs as nobody where the test runs as root.
TEST_F(WorkerTest, AReadOnlyOutputFolderIsNamed) {
    const std::filesystem::path video = make_video("clip.mp4");
    const std::filesystem::path helper = folder / "worker_as_user";
    std::filesystem::copy_file(WORKER_AS_USER, helper);
    using std::filesystem::perms;
    // Lets other users reach the helper, the video and the output folder inside the temporary
    // folder. The `add` option keeps the owner's rights, which the clean-up needs.
    std::filesystem::permissions(folder.path(), perms::others_read | perms::others_exec,
                                 std::filesystem::perm_options::add);
    // Without perm_options this replaces the mode, leaving read and execute for everyone and write
    // for nobody. The owner loses write too, which is what makes the test work when it does not
    // run as root.
    std::filesystem::permissions(output, perms::owner_read | perms::owner_exec | perms::group_read |
                                             perms::group_exec | perms::others_read | perms::others_exec);
    // The order is the one worker_as_user reads its arguments in. canonical() resolves symbolic
    // links, so the helper is given the tools' real locations.
    std::vector<std::string> command{path_argument(helper),
                                     path_argument(video),
                                     "8000",
                                     path_argument(output),
                                     path_argument(std::filesystem::canonical(build_tool("ffmpeg"))),
                                     path_argument(std::filesystem::canonical(build_tool("ffprobe")))};
    if (::geteuid() == 0) {
        // Goes in front, so setpriv starts the helper as its own command. Clearing the groups
        // matters too, as root's extra groups would otherwise stay with the process.
        command.insert(command.begin(),
                       {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
    const CapturedRun run = run_captured(command, std::chrono::seconds(60), ProcessOutput::merged);
    // The helper prints the kind on one line and the message on the next. With merged output,
    // anything it wrote to its error output would also break this comparison.
    EXPECT_EQ(run.output, "failed\nCannot write into " + output.string() + ": Permission denied.\n");
    EXPECT_TRUE(std::filesystem::is_empty(output));
}

// Holds a worker at one step until the test lets it go on.
class StepGate {
public:
    explicit StepGate(WorkerStep step) : step_(step) {}
    // The returned function runs on the worker's thread, passes over every step but the chosen
    // one, and blocks there until release(). It holds `this`, so the gate must outlive the worker.
    // The wait has no time limit: release() has to be called before the worker is joined.
    std::function<void(WorkerStep)> seam() {
        return [this](WorkerStep step) {
            if (step != step_) return;
            std::unique_lock lock(mutex_);
            reached_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        };
    }
    // Returns false after 30 s if the worker has not come to the step. The condition is checked
    // before waiting, so it does not matter whether the worker or the test gets here first.
    bool wait_until_reached() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return reached_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    WorkerStep step_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Neither flag is ever set back, so a gate serves for one stop. Tests that run several rounds
    // make a new gate for each.
    bool reached_ = false;
    bool released_ = false;
};

// Signal 0 delivers nothing and only checks whether the process exists. Just ESRCH counts as gone,
// since EPERM would mean that it is there. A killed child that nobody has waited for still exists,
// so true also shows that it was reaped.
bool process_gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// A stand-in FFmpeg that writes its process id into `pid_file` and runs until it is stopped.
std::filesystem::path endless_ffmpeg(const TempFolder& folder, const std::string& name) {
    const std::filesystem::path script = folder / name;
    // `exec` lets sleep take over the shell's process id, so the id in the file belongs to the
    // process that must end. Without it, a kill would hit the shell and leave sleep running. The
    // 60 s outlast the 30 s that the tests wait at most for a step.
    write_script(script, "echo $$ > '" + (folder / (name + ".pid")).string() + "'\nexec sleep 60\n");
    return script;
}

// The process id the stand-in wrote, waiting for it to be written.
long pid_of(const TempFolder& folder, const std::string& name) {
    const std::filesystem::path pid_file = folder / (name + ".pid");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for the line end and not just for the file, so a number written halfway is never read.
    // If nothing arrives within 30 s, std::stol throws on the empty text.
    while (read_file(pid_file).find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::stol(read_file(pid_file));
}

TEST_F(WorkerTest, AWorkerCancelledWhileFfmpegStartsStopsItAndNeverDisplacesTheNextOne) {
    const std::filesystem::path video = make_video("clip.mp4");
    // Another video: two conversions of one MP3 would take turns.
    std::filesystem::copy_file(video, folder / "other.mp4");
    const QueueItemPtr first = item_for(video, 8'000);
    const QueueItemPtr second = item_for(folder / "other.mp4", 8'000);

    // The first item's FFmpeg has started; its worker is held before it publishes it.
    StepGate first_started(WorkerStep::ffmpeg_started);
    WorkerSetup first_setup = setup(endless_ffmpeg(folder, "first"));
    first_setup.reached = first_started.seam();
    std::thread first_worker([&] { convert_item_worker(first_setup, first); });
    ASSERT_TRUE(first_started.wait_until_reached());
    const long first_pid = pid_of(folder, "first");

    // The user cancels it: no process is published yet, so the item ends at once and the next
    // one starts, its FFmpeg published.
    EXPECT_EQ(request_cancel(*signals, first.get()), nullptr);
    // Cleared so that the second worker does not start as cancelled. The first worker is released
    // only later, when this flag is false again, so it has to learn of its cancel by other means.
    signals->cancel_requested = false;
    StepGate second_published(WorkerStep::ffmpeg_published);
    WorkerSetup second_setup = setup(endless_ffmpeg(folder, "second"));
    second_setup.reached = second_published.seam();
    std::thread second_worker([&] { convert_item_worker(second_setup, second); });
    ASSERT_TRUE(second_published.wait_until_reached());
    const std::shared_ptr<Process> second_process = signals->current_process.load();
    ASSERT_NE(second_process, nullptr);
    const long second_pid = pid_of(folder, "second");

    // The slow first worker goes on: it stops its own FFmpeg and leaves the second one in place.
    first_started.release();
    first_worker.join();
    // A worker that emptied current_process without checking whose process it holds would remove
    // the second one here, and the cancel below would find nothing to stop.
    EXPECT_EQ(signals->current_process.load(), second_process);
    EXPECT_TRUE(process_gone(first_pid));
    // The second worker is still held at its gate and has reported nothing, so the last outcome is
    // the first worker's.
    EXPECT_EQ(convert_outcomes().back().kind, "cancelled");

    // So the second one can still be cancelled.
    second_published.release();
    // request_cancel hands over the process without ending it; killing it is left to the caller,
    // whose part the test plays here.
    EXPECT_EQ(request_cancel(*signals, second.get()), second_process);
    second_process->kill();
    second_worker.join();
    EXPECT_TRUE(process_gone(second_pid));
    EXPECT_THAT(temporary_files(), IsEmpty());
}

TEST_F(WorkerTest, ACancelEitherFindsTheProcessOrIsSeenByTheWorker) {
    const std::filesystem::path video = make_video("clip.mp4");
    // Cancels on both sides of the moment of publishing. Before it, request_cancel finds no
    // process and the worker itself must notice the cancel; after it, the caller gets the process
    // to kill. Either way FFmpeg must end.
    for (const WorkerStep step : {WorkerStep::ffmpeg_started, WorkerStep::ffmpeg_published}) {
        // The rounds share one BatchSignals, so the cancel of the first round would otherwise
        // still stand in the second.
        signals->cancel_requested = false;
        const QueueItemPtr item = item_for(video, 8'000);
        StepGate gate(step);
        WorkerSetup held = setup(endless_ffmpeg(folder, "held"));
        held.reached = gate.seam();
        std::thread worker([&] { convert_item_worker(held, item); });
        ASSERT_TRUE(gate.wait_until_reached());
        const long pid = pid_of(folder, "held");
        std::filesystem::remove(folder / "held.pid");

        const std::shared_ptr<Process> taken = request_cancel(*signals, item.get());
        EXPECT_EQ(taken != nullptr, step == WorkerStep::ffmpeg_published);
        gate.release();
        if (taken) taken->kill();  // what the stopper thread does
        worker.join();

        EXPECT_TRUE(process_gone(pid));
        // The worker must also take its finished process out of the signals, so that a later
        // cancel does not get hold of it.
        EXPECT_EQ(signals->current_process.load(), nullptr);
        // Outcomes of both rounds add up here because convert() is not used; back() is this
        // round's.
        EXPECT_EQ(convert_outcomes().back().kind, "cancelled");
        EXPECT_EQ(convert_outcomes().back().message, "Conversion cancelled.");
    }
}

// Two windows (here two workers) convert one video into one folder: the second waits while the
// first decides about and writes the MP3, then asks before it replaces it.
TEST_F(WorkerTest, TwoWorkersWritingOneMp3TakeTurnsAndTheSecondAsks) {
    const std::filesystem::path video = make_video("clip.mp4");
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "answered yes" : "answered no");
        // The round before left its MP3 behind. With it in place, the first worker would have to
        // replace a file, not make a new one.
        std::filesystem::remove(output / "clip.mp3");
        const QueueItemPtr first = item_for(video, 8'000);
        const QueueItemPtr second = item_for(video, 8'000);

        // The first has claimed the MP3 and runs FFmpeg, which has not written it yet.
        StepGate first_running(WorkerStep::ffmpeg_started);
        WorkerSetup first_setup = setup();
        first_setup.reached = first_running.seam();
        std::thread first_worker([&] { convert_item_worker(first_setup, first); });
        ASSERT_TRUE(first_running.wait_until_reached());

        // Both are set on the second worker's thread and read on this one, hence atomic.
        std::atomic<bool> second_waits{false};
        std::atomic<int> questions{0};
        WorkerSetup second_setup = setup();
        second_setup.reports.waiting_for_output = [&](QueueItemPtr, std::uint64_t, std::filesystem::path) {
            second_waits = true;
        };
        second_setup.reports.ask_overwrite = [&](QueueItemPtr, std::uint64_t, std::filesystem::path) {
            ++questions;
            return overwrite;
        };
        std::thread second_worker([&] { convert_item_worker(second_setup, second); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!second_waits && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(second_waits);
        EXPECT_EQ(questions, 0) << "no MP3 yet, and none asked about";

        // Released only once the second worker has been seen waiting. Earlier, the first could
        // finish before the second arrived, and the taking of turns would go untested.
        first_running.release();
        first_worker.join();
        second_worker.join();
        const std::vector<Outcome> outcomes = convert_outcomes();
        ASSERT_EQ(outcomes.size(), 2u);
        // Index 0 belongs to the first worker, because the second cannot decide anything until the
        // first has finished with the MP3.
        EXPECT_EQ(outcomes[0].kind, "complete");
        EXPECT_EQ(questions, 1) << "the second found the first one's MP3 and asked";
        if (overwrite) {
            EXPECT_EQ(outcomes[1].kind, "complete");
            EXPECT_TRUE(second->overwrote_existing_output);
        } else {
            EXPECT_EQ(outcomes[1].kind, "cancelled");
            EXPECT_EQ(outcomes[1].message, "Existing MP3 was not overwritten.");
        }
        EXPECT_GT(std::filesystem::file_size(output / "clip.mp3"), 0u);
        // Nothing of either is left beside the MP3.
        EXPECT_THAT(leftovers(), IsEmpty());
        // The workers ran without convert(), which would have cleared the list. The next round
        // expects exactly two outcomes, so it must start empty.
        std::lock_guard lock(mutex_);
        outcomes_.clear();
    }
}

}  // namespace
}  // namespace trelvane
