/*
 * Runs conversion batches through the application's window: tests add videos, press buttons and
 * type into cards by way of Tk, then look at item statuses, window texts, recorded dialogs and the
 * files in the output folder. The first two fixtures check what Convert refuses and how it words
 * this; the others let batches run with the real FFmpeg, with a shell script in its place, or with
 * an FFprobe that answers late. The outcome reaches the window through the event loop, so a test
 * calls convert and then wait_for_batch_end or pump_until before it reads the result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/batch_fixture.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using fixtures::ItemView;

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The problems follow this head as lines that begin with a bullet, joined by single newlines with
// none at the end. Comparing the whole text therefore checks their order too.
const std::string REFUSAL_HEAD = "Please fix the following before starting the conversion:\n\n";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class BatchRefusalTest : public fixtures::BatchTest {
protected:
    // Presses "Convert to MP3" and returns the text of the refusal box, or "" when there was none.
    std::string refusal() {
        // The folder dialog that choose_output_folder opens is recorded too, so old calls are
        // dropped before the press; what is left afterwards comes from Convert.
        dialogs.clear();
        convert();
        if (dialogs.calls().empty()) return "";
        EXPECT_EQ(dialogs.calls().size(), 1u);
        const fixtures::DialogCall& box = dialogs.calls().back();
        EXPECT_EQ(box.title(), "Cannot Start Conversion");
        EXPECT_EQ(box.icon(), "warning");
        EXPECT_EQ(box.parent(), ".");
        EXPECT_FALSE(window().batch().running());
        return box.message();
    }
    void SetUp() override {
        BatchTest::SetUp();
        use_fake_ffprobe();
        // The script's loop leaves its last argument, the output path, in the variable last, and
        // three bytes are written there. That is enough for a completed conversion, since these
        // tests look at refusals and not at sound.
        use_fake_ffmpeg("for last; do :; done\nprintf 'ID3' > \"$last\"");
    }

    // Queues a one-second stand-in at `path` as a user adds a video; it is selected.
    ItemView ready(const std::filesystem::path& path) {
        fixtures::write_file(path, "seconds=1\n");
        return add_videos({path}).front();
    }
    // Ticks or clears the item's selection box.
    void select(const ItemView& item, bool selected) {
        // A click toggles the box, so it is made only when the state differs. A failed ASSERT ends
        // only this helper and not the test that called it, as in the other void helpers.
        if (item->selected != selected) click(card_widgets(item).selection_box);
        ASSERT_EQ(item->selected, selected);
    }
    // Converts the selected items; they end complete.
    void convert_selected() {
        convert();
        ASSERT_TRUE(wait_for_batch_end());
    }
    // Turns the item into a section and puts a start beyond its end into the card's field, where
    // Convert finds it.
    void give_invalid_range(const ItemView& item) {
        // The start of 5 s lies beyond the one second that ready() gives a video. Writing with the
        // entry's own delete and insert commands sends no key or focus events, unlike a user's
        // typing.
        click(card_widgets(item).section.radio);
        const std::string start = card_widgets(item).start_entry;
        tk().call(start, "delete", 0, "end");
        tk().call(start, "insert", 0, "00:00:05.000");
    }
};

TEST_F(BatchRefusalTest, FirstChecksStandAlone) {
    EXPECT_EQ(refusal(), REFUSAL_HEAD + "• Add at least one video to the queue.\n• Select an output folder.");

    // A video whose duration cannot be read: a problem of its own, were it not for the first checks.
    add_videos({stand_in("a.mp4")});
    EXPECT_EQ(refusal(), REFUSAL_HEAD + "• Select an output folder.");

    choose_output_folder(output);
    std::filesystem::remove(output);
    EXPECT_EQ(
        refusal(),
        REFUSAL_HEAD + "• The selected output folder no longer exists. Please select another output folder.");
}

TEST_F(BatchRefusalTest, SelectionProblemsAreListedTogether) {
    choose_output_folder(output);
    const ItemView first = ready(folder / "first.mp4");
    const ItemView second = ready(folder / "second.mp4");
    select(second, false);
    convert_selected();
    ASSERT_EQ(first->status, ItemStatus::complete);
    select(second, true);
    EXPECT_EQ(refusal(),
              REFUSAL_HEAD +
                  "• Deselect the completed video \"first.mp4\" or select another conversion range or "
                  "change the advanced audio settings to continue.");

    select(first, false);
    convert_selected();
    ASSERT_EQ(second->status, ItemStatus::complete);
    // Two completed videos are selected now, and the text turns from naming the one to giving
    // their count.
    select(first, true);
    EXPECT_EQ(refusal(), REFUSAL_HEAD + "• Deselect the 2 completed videos before converting.");

    select(first, false);
    select(second, false);
    EXPECT_EQ(refusal(), REFUSAL_HEAD + "• Select at least one video in the queue.");

    // Selected but without a duration: none was read, and none is coming. It is named.
    const ItemView unreadable = add_videos({stand_in("unreadable.mp4")}).front();
    ASSERT_FALSE(unreadable->duration_ms);
    EXPECT_EQ(
        refusal(),
        REFUSAL_HEAD +
            "• None of the selected videos are ready for conversion. Check their conversion status "
            "or conversion range.\n• unreadable.mp4: The video duration could not be read, so it cannot "
            "be converted. Deselect it or remove it from the queue.");

    // An invalid section range, as the only selection, gives both texts.
    select(unreadable, false);
    // The earlier three are deselected by now, so the new video is the only one selected and there
    // is no ready one to keep the general first line away.
    const ItemView third = ready(folder / "third.mp4");
    give_invalid_range(third);
    EXPECT_EQ(refusal(),
              REFUSAL_HEAD +
                  "• None of the selected videos are ready for conversion. Check their conversion status "
                  "or conversion range.\n• third.mp4: The conversion range contains an invalid start or "
                  "end time.");
}

TEST_F(BatchRefusalTest, RepeatedProblemsAreListedOnce) {
    choose_output_folder(output);
    std::filesystem::create_directories(folder / "other");
    // Both files are called clip.mp4 and the message gives only the file name, so the two problems
    // have the same text and appear once. Both would also be saved as clip.mp3, but as neither
    // range is valid no such clash is named.
    for (const std::filesystem::path& path : {folder / "clip.mp4", folder / "other" / "clip.mp4"}) {
        give_invalid_range(ready(path));
    }
    EXPECT_EQ(refusal(),
              REFUSAL_HEAD +
                  "• None of the selected videos are ready for conversion. Check their conversion status "
                  "or conversion range.\n• clip.mp4: The conversion range contains an invalid start or "
                  "end time.");
}

// A file name that occurs once in a clashing group is shown as it is, and one that occurs twice is
// shown with its full path: intro.mkv stays short while the two intro.mp4 are told apart by
// folder. Three videos give "would all", two give "would both". outro.avi is deselected, so
// outro.mov has outro.mp3 to itself and is not listed.
TEST_F(BatchRefusalTest, VideosThatWouldShareOneMp3AreRefused) {
    choose_output_folder(output);
    for (const char* sub : {"a", "b", "c"}) std::filesystem::create_directories(folder / sub);
    ready(folder / "a" / "intro.mp4");
    ready(folder / "b" / "intro.mkv");
    ready(folder / "a" / "outro.mov");
    select(ready(folder / "b" / "outro.avi"), false);
    ready(folder / "c" / "intro.mp4");
    ready(folder / "a" / "song.mp4");
    ready(folder / "b" / "song.mp4");

    const std::string first_intro = (folder / "a" / "intro.mp4").string();
    const std::string last_intro = (folder / "c" / "intro.mp4").string();
    EXPECT_EQ(refusal(), REFUSAL_HEAD + "• \"" + first_intro + "\", \"intro.mkv\" and \"" + last_intro +
                             "\" would all be saved as \"intro.mp3\". Deselect all but one of them.\n• \"" +
                             (folder / "a" / "song.mp4").string() + "\" and \"" +
                             (folder / "b" / "song.mp4").string() +
                             "\" would both be saved as \"song.mp3\". Deselect all but one of them.");
    EXPECT_THAT(temporary_files(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(output / "intro.mp3"));
}

// A video whose duration FFprobe cannot read, as an MP4 cut before its index is: it stays failed
// whatever the user sets on it, and Convert names it rather than passing over it.
class UnreadableDurationTest : public fixtures::BatchTest {
protected:
    std::filesystem::path cut_video() {
        const std::filesystem::path whole = video("whole.mp4", 6.0);
        const std::filesystem::path cut = folder / "cut.mp4";
        std::filesystem::copy_file(whole, cut);
        // Multiplying before dividing keeps the fraction in whole bytes: a file of 1000 bytes is
        // cut to 400, whereas 2 / 5 on its own would be 0 in integers.
        std::filesystem::resize_file(cut, std::filesystem::file_size(whole) * 2 / 5);
        return cut;
    }
    std::string refusal() {
        dialogs.clear();
        convert();
        EXPECT_FALSE(window().batch().running());
        return dialogs.calls().empty() ? "" : dialogs.calls().back().message();
    }
};

TEST_F(UnreadableDurationTest, ASectionTypedOnItLeavesItFailedAndConvertNamesIt) {
    const ItemView cut = add_videos({cut_video()}).front();
    ASSERT_FALSE(cut->duration_ms.has_value());
    settle_cards();
    const std::string failed = label_text(card_widgets(cut).status);
    ASSERT_THAT(failed, ::testing::StartsWith("Failed — Could not read the video duration. "));

    click(card_widgets(cut).section.radio);
    ASSERT_EQ(cut->conversion_type, ConversionType::section);
    // From 1 s to 4 s is a well-formed range, so what keeps the video failed is the missing
    // duration and not the times typed.
    type_into(card_widgets(cut).start_entry, "0:00:01");
    type_into(card_widgets(cut).end_entry, "0:00:04");
    // Moving the focus out of the entry gets the typed times normalised, and that happens later
    // from the event loop. The checks below would come too early without waiting for it.
    ASSERT_TRUE(focus_on(window().convert_button()));
    ASSERT_TRUE(pump_until([&] { return !window().time_normalization_scheduled(); }));
    EXPECT_EQ(cut->status, ItemStatus::failed);
    EXPECT_EQ(label_text(card_widgets(cut).status), failed);
    EXPECT_EQ(window().queue_status_var().get(), "Total 1 videos: 1 failed.");

    choose_output_folder(output);
    const std::string named =
        "• cut.mp4: The video duration could not be read, so it cannot be converted. Deselect it or remove "
        "it "
        "from the queue.";
    // With no ready video beside it the box holds a general line as well, hence the search for a
    // part; once good.mp4 is queued the whole text is compared.
    EXPECT_THAT(refusal(), ::testing::HasSubstr(named));

    // Beside a video that converts, it is named all the same.
    add_videos({video("good.mp4")});
    EXPECT_EQ(refusal(), REFUSAL_HEAD + named);
    EXPECT_EQ(window().queue_status_var().get(), "Total 2 videos: 1 failed, 1 ready.");

    // Deselected, it stays out and the other converts.
    click(card_widgets(cut).selection_box);
    convert();
    ASSERT_TRUE(wait_for_batch_end());
    EXPECT_EQ(window().queue_items()[1]->status, ItemStatus::complete);
    EXPECT_EQ(cut->status, ItemStatus::failed);
}

class RealConversionTest : public fixtures::BatchTest {
protected:
    // Makes the item a section and types its range into the card.
    void type_section(const ItemView& item, const std::string& start, const std::string& end) {
        click(card_widgets(item).section.radio);
        type_into(card_widgets(item).start_entry, start);
        type_into(card_widgets(item).end_entry, end);
    }
    // Picks an entry of a read-only combobox of the panel.
    void pick(const std::string& combobox, const std::string& label) {
        // Setting a combobox from a script does not raise its selection event, so the event is
        // generated by hand; otherwise a handler bound to it would not hear of the choice.
        tk().call(combobox, "set", label);
        tk().call("event", "generate", combobox, "<<ComboboxSelected>>");
    }
};

// A recorder's video, 8 kHz mono: with the sample rate on Auto its MP3 keeps the 8 kHz, where MP3
// holds at most 64 kbps whatever bitrate is chosen; the panel says so before the conversion.
TEST_F(RealConversionTest, TheBitrateNoteNamesAVideoWhoseRateCapsItsMp3) {
    const std::filesystem::path voice = folder / "voice.mp4";
    fixtures::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=3", "-f", "lavfi", "-i",
                          "sine=frequency=300:sample_rate=8000:duration=3", "-ac", "1", "-shortest",
                          voice.string()});
    add_videos({voice});
    tk().call(window().advanced_toggle(), "invoke");
    ASSERT_EQ(tk().call(window().sample_rate_combo(), "get"), "Auto");
    ASSERT_EQ(tk().call(window().bitrate_combo(), "get"), "192 kbps");
    EXPECT_EQ(
        cget(window().bitrate_note_label(), "-text"),
        "The MP3 of voice.mp4 will get 64 kbps: the most MP3 allows at 8 kHz, the sample rate of its sound.");
    // Tk names the geometry manager of a widget while it is laid out and gives an empty string
    // once it is taken away, so this call tells whether the note is shown.
    EXPECT_EQ(tk().call("winfo", "manager", window().bitrate_note_label()), "place");

    choose_output_folder(output);
    convert();
    ASSERT_TRUE(wait_for_batch_end());
    const auto facts = audio_facts(output / "voice.mp3");
    EXPECT_EQ(facts.at("sample_rate"), "8000");
    EXPECT_EQ(facts.at("bit_rate"), "64000");
    // Within the last frame's padding: 576 samples, 72 ms at 8 kHz.
    EXPECT_NEAR(decoded_seconds(output / "voice.mp3", 8000), 3.0, 0.08);

    // A rate chosen resamples the sound: nothing is capped, the note goes; deselected, the video
    // is not weighed either.
    pick(window().sample_rate_combo(), "44.1 kHz");
    EXPECT_EQ(tk().call("winfo", "manager", window().bitrate_note_label()), "");
    pick(window().sample_rate_combo(), "Auto");
    EXPECT_EQ(tk().call("winfo", "manager", window().bitrate_note_label()), "place");
    click(card_widgets(window().queue_items().front()).selection_box);
    EXPECT_EQ(tk().call("winfo", "manager", window().bitrate_note_label()), "");
}

TEST_F(RealConversionTest, TwoVideosConvertOneAfterTheOther) {
    const auto items = add_videos({video("first.mp4", 1.0), video("second clip.mkv", 2.0)});
    choose_output_folder(output);
    std::vector<long> pids;
    convert();
    EXPECT_TRUE(window().batch().running());
    EXPECT_EQ(cget(window().convert_button(), "-state"), "disabled");
    EXPECT_TRUE(is_laid_out(window().cancel_button()));
    EXPECT_EQ(cget(window().cancel_button(), "-state"), "normal");
    // It stands right beside "Convert to MP3".
    tk().call("update", "idletasks");
    // The right edge is the left edge plus the width: a button at 10 that is 120 wide ends at 130,
    // and Cancel must start there or later. Tk works out positions when idle, which is why the
    // idle tasks were run first.
    const int convert_right = std::stoi(tk().call("winfo", "x", window().convert_button())) +
                              std::stoi(tk().call("winfo", "width", window().convert_button()));
    EXPECT_GE(std::stoi(tk().call("winfo", "x", window().cancel_button())), convert_right);
    EXPECT_LT(std::stoi(tk().call("winfo", "x", window().cancel_button())),
              std::stoi(tk().call("winfo", "x", window().open_output_button())));
    EXPECT_TRUE(is_laid_out(window().progress()));
    // Controls that would change the queue or the folder are locked while a batch runs; Cancel,
    // About and Close stay usable.
    for (const std::string& locked : {window().choose_videos_button(), window().output_folder_button(),
                                      window().remove_button(), window().open_output_button()}) {
        EXPECT_EQ(cget(locked, "-state"), "disabled") << locked;
    }
    EXPECT_EQ(cget(window().select_all_checkbutton(), "-state"), "disabled");
    EXPECT_EQ(cget(window().about_button(), "-state"), "normal");
    EXPECT_EQ(cget(window().close_button(), "-state"), "normal");
    EXPECT_EQ(items[0]->status, ItemStatus::converting);

    convert();  // a second press does nothing
    ASSERT_TRUE(pump_until([&] {
        // FFmpeg is published for only part of the batch, so each turn of the loop looks for it
        // and notes a new process id, comparing it with the last one noted. A conversion can end
        // between two turns, so the test asks only that some id was seen.
        if (auto process = window().batch().published_ffmpeg()) {
            if (pids.empty() || pids.back() != process->pid()) pids.push_back(process->pid());
        }
        return !window().batch().running();
    }));

    for (const ItemView& item : items) {
        EXPECT_EQ(item->status, ItemStatus::complete) << item->status_detail;
        EXPECT_EQ(item->status_detail, "");
        EXPECT_TRUE(item->output_saved);
    }
    EXPECT_EQ(window().status_var().get(),
              "All videos are converted and downloaded. Total 2 videos: 2 completed.");
    // Missing texts are caught as well: find would give end() for the first, which is not less
    // than any position, and the second is compared with end() itself.
    const auto first = std::ranges::find(status_history(), "Converting 1 of 2: first.mp4");
    const auto second = std::ranges::find(status_history(), "Converting 2 of 2: second clip.mkv");
    EXPECT_LT(first, second);
    EXPECT_NE(second, status_history().end());
    EXPECT_EQ(std::stod(cget(window().progress(), "-value")), 100.0);
    EXPECT_FALSE(is_laid_out(window().cancel_button()));
    EXPECT_EQ(cget(window().convert_button(), "-state"), "normal");
    EXPECT_EQ(cget(window().choose_videos_button(), "-state"), "normal");
    EXPECT_EQ(cget(window().select_all_checkbutton(), "-state"), "normal");
    EXPECT_EQ(window().batch().phase(), BatchPhase::idle);
    EXPECT_EQ(window().batch().candidate(), nullptr);
    EXPECT_TRUE(is_laid_out(window().progress()));
    ASSERT_TRUE(pump_until([&] { return !is_laid_out(window().progress()); }, std::chrono::seconds(3)));

    // Pairs each item with the length of its source. The MP3 takes the stem of the video's name,
    // so "second clip.mkv" becomes "second clip.mp3"; the bit rate is the 192 kbps the panel
    // starts with.
    for (const auto& [item, seconds] : {std::pair{items[0], 1.0}, std::pair{items[1], 2.0}}) {
        const std::filesystem::path mp3 = output / (item->file_path.stem().string() + ".mp3");
        EXPECT_EQ(item->output_path, mp3);
        const auto facts = audio_facts(mp3);
        EXPECT_EQ(facts.at("codec_name"), "mp3");
        EXPECT_EQ(facts.at("bit_rate"), "192000");
        EXPECT_NEAR(std::stod(facts.at("duration")), seconds, 0.1);
    }
    EXPECT_THAT(temporary_files(), IsEmpty());
    EXPECT_FALSE(pids.empty());
    for (long pid : pids) EXPECT_TRUE(process_gone(pid)) << pid;

    // The final message stays until the queue changes: a click elsewhere, which refreshes the
    // window's texts, leaves it.
    tk().call("event", "generate", window().main_status_label(), "<ButtonPress-1>");
    ASSERT_TRUE(pump_until([&] { return !window().time_normalization_scheduled(); }));
    EXPECT_THAT(window().status_var().get(), ::testing::StartsWith("All videos are converted"));
    click(card_widgets(items[0]).selection_box);
    EXPECT_EQ(window().status_var().get(), "");
}

TEST_F(RealConversionTest, ASectionIsCutToItsRange) {
    const auto items = add_videos({video("long.mov", 3.0)});
    const ItemView item = items[0];
    // Half a second to two seconds gives 1.5 s. At 22050 Hz a frame of 1152 samples lasts about 52
    // ms, which is the tolerance used for the decoded length.
    type_section(item, "00:00:00.500", "00:00:02.000");
    tk().call(window().advanced_toggle(), "invoke");
    pick(window().sample_rate_combo(), "22.05 kHz");
    pick(window().bitrate_combo(), "128 kbps");
    ASSERT_EQ(item->audio_options.sample_rate_hz, 22050);
    ASSERT_EQ(item->audio_options.bitrate_kbps, 128);
    choose_output_folder(output);
    convert();
    ASSERT_TRUE(wait_for_batch_end());
    ASSERT_EQ(item->status, ItemStatus::complete) << item->status_detail;
    const auto facts = audio_facts(output / "long.mp3");
    EXPECT_EQ(facts.at("sample_rate"), "22050");
    EXPECT_EQ(facts.at("bit_rate"), "128000");
    // Within one MP3 frame (1152 samples) of the asked 1.5 s.
    EXPECT_NEAR(decoded_seconds(output / "long.mp3", 22050), 1.5, 1152.0 / 22050.0);
}

TEST_F(RealConversionTest, AnOutputFolderRemovedDuringTheBatchIsNotMadeAgain) {
    const auto items = add_videos({video("one.mp4"), video("two.mp4"), video("three.mp4")});
    choose_output_folder(output);
    // The second conversion's FFmpeg finds its folder removed by the user while it writes.
    use_fake_ffmpeg(
        "for last; do :; done\n"
        "echo out_time_ms=1000000\n"
        "printf 'ID3 audio' > \"$last\"\n"
        "if [ \"$(wc -l < '" +
        (folder / "ffmpeg.pids").string() + "')\" -eq 2 ]; then rm -r '" + output.string() + "'; fi\n");
    // ffmpeg.pids gains a line for each script started. The first run leaves the folder alone, the
    // second counts two lines and deletes the folder after writing into it, and the third video
    // must fail with no script started at all.
    convert();
    ASSERT_TRUE(wait_for_batch_end());

    const std::string gone =
        "The selected output folder no longer exists. Please select another output folder.";
    // The first video stays complete even though its MP3 went with the folder.
    EXPECT_EQ(items[0]->status, ItemStatus::complete);
    EXPECT_EQ(items[1]->status, ItemStatus::failed);
    EXPECT_EQ(items[1]->status_detail, gone);
    EXPECT_EQ(items[2]->status, ItemStatus::failed);
    EXPECT_EQ(items[2]->status_detail, gone);
    EXPECT_EQ(ffmpeg_pids().size(), 2u) << "FFmpeg is not started for a folder that is gone";
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(window().status_var().get(),
              "All selected conversion completed. Total 3 videos: 1 completed, 2 failed.");
}

TEST_F(RealConversionTest, AFailureInTheMiddleDoesNotStopTheBatch) {
    // FFprobe answers a duration for the broken file, so that it is a candidate; FFmpeg cannot
    // read it.
    std::vector<ItemView> items = add_videos({video("one.mp4")});
    // The fake FFprobe is needed for the broken file alone. It is then replaced by a link to the
    // real one, because three.avi is a real video. The items are added in three steps for this
    // reason, and their order puts the failure in the middle.
    use_fake_ffprobe();
    items.push_back(add_videos({stand_in("broken.mp4", 1.0)}).front());
    std::filesystem::remove(folder / "bin" / "ffprobe");
    std::filesystem::create_symlink(fixtures::build_tool("ffprobe"), folder / "bin" / "ffprobe");
    items.push_back(add_videos({video("three.avi")}).front());
    ASSERT_EQ(items[1]->status, ItemStatus::ready) << items[1]->status_detail;
    choose_output_folder(output);
    convert();
    ASSERT_TRUE(wait_for_batch_end());
    EXPECT_EQ(items[0]->status, ItemStatus::complete);
    EXPECT_EQ(items[1]->status, ItemStatus::failed);
    // FFmpeg named the cause: the file is no video.
    EXPECT_EQ(items[1]->status_detail,
              "FFmpeg could not convert this video.\n\nThe video file could not be read.");
    EXPECT_EQ(label_text(card_widgets(items[1]).status),
              "Failed — FFmpeg could not convert this video.\n\nThe video file could not be read.");
    EXPECT_EQ(items[2]->status, ItemStatus::complete);
    EXPECT_EQ(window().status_var().get(),
              "All selected conversion completed. Total 3 videos: 2 completed, 1 failed.");
    EXPECT_THAT(temporary_files(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(output / "broken.mp3"));
}

TEST_F(RealConversionTest, AnExistingMp3IsReplacedOnlyWhenTheUserAgrees) {
    const auto items = add_videos({video("song.mp4")});
    const ItemView item = items[0];
    const std::filesystem::path mp3 = output / "song.mp3";
    fixtures::write_file(mp3, "the old MP3");
    choose_output_folder(output);

    dialogs.answer("no");
    convert();
    ASSERT_TRUE(wait_for_batch_end());
    const fixtures::DialogCall& question = dialogs.calls().back();
    EXPECT_EQ(question.title(), "File Already Exists");
    EXPECT_EQ(question.message(),
              "The following MP3 already exists:\n\nsong.mp3\n\nDo you want to overwrite it?");
    EXPECT_EQ(question.type(), "yesno");
    EXPECT_EQ(question.parent(), ".");
    // A refused overwrite counts as cancelled, not failed; no temporary file remains and the old
    // MP3 keeps its content.
    EXPECT_EQ(item->status, ItemStatus::cancelled);
    EXPECT_EQ(item->status_detail, "Existing MP3 was not overwritten.");
    EXPECT_EQ(read_file(mp3), "the old MP3");
    EXPECT_THAT(temporary_files(), IsEmpty());

    dialogs.answer("yes");
    convert();  // a cancelled item is a candidate again
    ASSERT_TRUE(wait_for_batch_end());
    EXPECT_EQ(item->status, ItemStatus::complete);
    EXPECT_EQ(item->status_detail, "Existing MP3 overwritten.");
    EXPECT_TRUE(item->overwrote_existing_output);
    EXPECT_EQ(audio_facts(mp3).at("codec_name"), "mp3");
    // The item's status is complete, yet the summary counts it under overwritten instead of
    // completed.
    EXPECT_EQ(window().status_var().get(),
              "All videos are converted and downloaded. Total 1 videos: 1 overwritten.");
    EXPECT_EQ(label_text(card_widgets(item).saved_notice_text),
              "MP3 overwritten. Select another conversion range or change advanced audio settings to convert "
              "again.");
    EXPECT_THAT(temporary_files(), IsEmpty());
}

TEST_F(RealConversionTest, ARefusedRenameFailsAndKeepsWhatWasThere) {
    const auto items = add_videos({video("clip.mp4")});
    // A directory with the MP3's name takes the place of an existing file. Renaming a file onto a
    // directory fails with EISDIR, so even after a yes the save cannot succeed. keep.txt shows
    // that the directory was neither emptied nor replaced.
    std::filesystem::create_directories(output / "clip.mp3");
    fixtures::write_file(output / "clip.mp3" / "keep.txt", "kept");
    choose_output_folder(output);
    dialogs.answer("yes");
    convert();
    ASSERT_TRUE(wait_for_batch_end());
    EXPECT_EQ(items[0]->status, ItemStatus::failed);
    // The operation and the place are named with the system's reason.
    EXPECT_EQ(items[0]->status_detail, "Could not save the MP3 as " + (output / "clip.mp3").string() + ": " +
                                           std::error_code(EISDIR, std::generic_category()).message() + ".");
    EXPECT_EQ(read_file(output / "clip.mp3" / "keep.txt"), "kept");
    EXPECT_THAT(temporary_files(), IsEmpty());
}

// A video deleted after it was queued, before the batch or while an earlier video converts, fails
// when the batch gets to it, with the reason; the summary counts it.
TEST_F(RealConversionTest, AVideoDeletedAfterItWasQueuedFailsWithTheReason) {
    const auto items = add_videos({video("gone.mp4"), video("here.mp4"), video("later.mp4")});
    // The duration has been read already, so the item is still ready and Convert accepts it; the
    // loss is only noticed when its turn comes.
    std::filesystem::remove(items[0]->file_path);
    choose_output_folder(output);
    convert();
    // Waiting until the second video is active places the next removal in the middle of the batch,
    // after Convert has made its checks and before the third video's turn.
    ASSERT_TRUE(pump_until([&] { return window().batch().active_item() == items[1]; }));
    std::filesystem::remove(items[2]->file_path);
    ASSERT_TRUE(wait_for_batch_end());
    EXPECT_THAT(dialogs.calls(), ::testing::SizeIs(1)) << "only the folder dialog";
    for (const ItemView& gone : {items[0], items[2]}) {
        EXPECT_EQ(gone->status, ItemStatus::failed);
        EXPECT_EQ(gone->status_detail, "The video file no longer exists.");
        EXPECT_EQ(label_text(card_widgets(gone).status), "Failed — The video file no longer exists.");
    }
    EXPECT_EQ(items[1]->status, ItemStatus::complete);
    EXPECT_THAT(status_history(), Contains("Converting 2 of 3: here.mp4"));
    EXPECT_EQ(window().status_var().get(),
              "All selected conversion completed. Total 3 videos: 1 completed, 2 failed.");
}

TEST_F(RealConversionTest, ASectionWithEveryAudioOptionSetInThePanel) {
    // FFmpeg itself, behind a script that notes the arguments it is given.
    const std::filesystem::path arguments = folder / "ffmpeg.arguments";
    // The script writes one argument per line and then uses exec, so the real FFmpeg takes over
    // the script's process id. A signal to that id reaches FFmpeg itself rather than a shell in
    // front of it.
    use_fake_ffmpeg("printf '%s\\n' \"$@\" > '" + arguments.string() + "'\nexec '" +
                    fixtures::build_tool("ffmpeg").string() + "' \"$@\"");
    const ItemView item = add_videos({video("concert.mkv", 3.0)}).front();
    type_section(item, "00:00:00.500", "00:00:02.500");

    tk().call(window().advanced_toggle(), "invoke");
    tk().call(window().volume_scale(), "set", 150);
    // The scale's value reaches the item through the event loop, so the loop is pumped until 150
    // is there. A timeout is not reported here but would show as another volume in the filter
    // below.
    pump_until([&] { return item->audio_options.volume == 150; });
    type_into(window().fade_in_entry(), "1");
    type_into(window().fade_out_entry(), "1");
    for (const std::string& check :
         {window().fade_in_check(), window().fade_out_check(), window().reverse_audio_check()}) {
        tk().call(check, "invoke");
    }
    ASSERT_TRUE(item->audio_options.reverse_audio);

    choose_output_folder(output);
    convert();
    ASSERT_TRUE(wait_for_batch_end());
    ASSERT_EQ(item->status, ItemStatus::complete) << item->status_detail;

    std::vector<std::string> given;
    std::ifstream in(arguments);
    for (std::string line; std::getline(in, line);) given.push_back(line);
    // Twenty arguments that are known beforehand plus the temporary path. This must be asserted
    // first, since the range below stops one before end() and needs a list that is not empty.
    ASSERT_EQ(given.size(), 21u);
    // The section runs from 0.5 s to 2.5 s, so -t gets 2.000. Volume 150 becomes the factor 1.500.
    // Fade times count from the section's start: a 1 s fade-out of a 2 s section starts at 1.000.
    // areverse stands last, so the fades are applied before the sound is turned round, and the
    // fade-in ends up at the end of the MP3.
    EXPECT_THAT(std::vector<std::string>(given.begin(), given.end() - 1),
                ElementsAre("-ss", "0.500", "-i", item->file_path.string(), "-t", "2.000", "-vn", "-c:a",
                            "libmp3lame", "-b:a", "192k", "-af",
                            "volume=1.500,afade=t=in:st=0:d=1.000,afade=t=out:st=1.000:d=1.000,areverse",
                            "-y", "-progress", "pipe:1", "-nostats", "-nostdin", "-loglevel", "error"));
    // The temporary file lies in the output folder itself, which keeps the final rename within one
    // file system. Its eight middle characters vary, hence the pattern.
    EXPECT_EQ(std::filesystem::path(given.back()).parent_path(), output);
    EXPECT_THAT(std::filesystem::path(given.back()).filename().string(),
                ::testing::MatchesRegex("\\.mp3_conversion_[a-z0-9_]{8}\\.mp3"));
    EXPECT_NEAR(decoded_seconds(output / "concert.mp3", 44100), 2.0, 1152.0 / 44100.0);
}

class FakeFfmpegTest : public fixtures::BatchTest {
protected:
    ItemView queued() { return add_videos({video("clip.mp4")}).front(); }
};

TEST_F(FakeFfmpegTest, WhatFfmpegDoesDecidesTheOutcome) {
    struct Case {
        std::string name;
        std::string script;
        std::string status;
        std::string detail;
    };
    // Success takes both an exit status of 0 and a file at the output path. In the signal case the
    // shell kills itself, $$ being its own process id, and the message is the same as for a plain
    // failure.
    const std::vector<Case> cases{
        {"exit status 1", "exit 1", "Failed", "FFmpeg could not convert this video."},
        {"no output file", "exit 0", "Failed", "FFmpeg did not create an MP3 file."},
        {"killed by a signal", "kill -9 $$", "Failed", "FFmpeg could not convert this video."},
        {"writes its output", "for last; do :; done\nprintf 'ID3' > \"$last\"", "Complete", ""},
    };
    choose_output_folder(output);
    for (const Case& c : cases) {
        use_fake_ffmpeg(c.script);
        if (!window().queue_items().empty()) remove_selected();
        ASSERT_TRUE(window().queue_items().empty()) << c.name;
        const ItemView item = queued();
        convert();
        ASSERT_TRUE(wait_for_batch_end()) << c.name;
        EXPECT_EQ(status_text(item->status), c.status) << c.name;
        EXPECT_EQ(item->status_detail, c.detail) << c.name;
        EXPECT_THAT(temporary_files(), IsEmpty()) << c.name;
        // An MP3 left by one case would bring up the overwrite question in the next.
        std::filesystem::remove(output / "clip.mp3");
    }
}

TEST_F(FakeFfmpegTest, AMissingFfmpegIsReported) {
    // Only FFmpeg is taken away; FFprobe still reads the duration, so the video is ready and the
    // failure comes up during the batch.
    std::filesystem::remove(folder / "bin" / "ffmpeg");
    const ItemView item = queued();
    choose_output_folder(output);
    convert();
    ASSERT_TRUE(wait_for_batch_end());
    EXPECT_EQ(item->status_detail, "FFmpeg is not available in the application bundle.");
    // With an error code the call returns false instead of throwing, so a missing output folder
    // fails this check rather than ending the test with an exception.
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_empty(output, error)) << "nothing is left in the output folder";
}

TEST_F(FakeFfmpegTest, ProgressMovesTheBarAndTheStatusLine) {
    use_fake_ffmpeg(fixtures::SLOW_FFMPEG);
    const ItemView item = queued();
    choose_output_folder(output);
    convert();
    ASSERT_TRUE(pump_until([&] { return std::stod(cget(window().progress(), "-value")) > 0.0; }));
    const std::string status = window().status_var().get();
    EXPECT_THAT(status, ::testing::MatchesRegex("Converting 1 of 1: clip\\.mp4 — [0-9]+%"));
    ASSERT_TRUE(wait_for_batch_end());
    EXPECT_EQ(item->status, ItemStatus::complete);
}

// Progress lines of an FFmpeg that stops after each until the test lets it go on: percentages of
// a video of exactly one second.
TEST_F(FakeFfmpegTest, ProgressRoundsHalfToEven) {
    use_fake_ffprobe();
    // The script waits for this file after each progress line and deletes it before the next one.
    // The test creates it only after it has looked for the text, so no percentage is overtaken
    // before it is seen.
    const std::filesystem::path next = folder / "next";
    use_fake_ffmpeg(
        "for last; do :; done\nfor t in 505000 515000 995000 4000; do\n  echo out_time_ms=$t\n  echo "
        "progress=continue\n  while [ ! -e '" +
        next.string() + "' ]; do sleep 0.02; done\n  rm -f '" + next.string() +
        "'\ndone\nprintf 'ID3' > \"$last\"");
    const ItemView item = add_videos({stand_in("half.mp4", 1.0)}).front();
    // out_time_ms counts microseconds in spite of its name. Against one second 505000 is 50.5 %
    // and shows 50, 515000 is 51.5 % and shows 52, 995000 is 99.5 % and shows 100: halves go to
    // the even number. 4000 is 0.4 % and shows 0, so the display also follows a value that goes
    // down.
    ASSERT_EQ(item->duration_ms, 1'000);
    choose_output_folder(output);
    convert();
    for (const char* shown : {"50%", "52%", "100%", "0%"}) {
        const std::string expected = std::string("Converting 1 of 1: half.mp4 — ") + shown;
        // EXPECT and not ASSERT: the file is still written after a miss, so the script is not left
        // waiting for it.
        EXPECT_TRUE(pump_until([&] { return window().status_var().get() == expected; })) << expected;
        fixtures::write_file(next, "");
    }
    ASSERT_TRUE(wait_for_batch_end());
}

// Convert pressed while durations are still being read: the batch takes those videos too and, when
// it gets to one whose duration has not come yet, waits for it, and says so.
class DurationsBeingReadTest : public fixtures::BatchTest {
protected:
    // FFprobe as the application's: the real one, slowed down; for a video named `name` it takes
    // `seconds` more and then answers, or fails when `fails`.
    void use_slow_ffprobe(const std::string& name = "", int seconds = 0, bool fails = false) {
        const std::filesystem::path ffprobe = folder / "bin" / "ffprobe";
        // The old entry is removed first, so that a link there is replaced and the script is not
        // written through it into the real FFprobe.
        std::filesystem::remove(ffprobe);
        const std::string real = "'" + fixtures::build_tool("ffprobe").string() + "'";
        std::string script = "sleep 0.05\n";
        // For stuck.mp4 with 2 seconds and fails set, this adds a case that sleeps 2 s and exits
        // with 1 when the arguments contain stuck.mp4; other videos fall through to the real
        // FFprobe. The name goes into the shell pattern unquoted, so it must hold no spaces or
        // special characters.
        if (!name.empty()) {
            script += "case \"$*\" in *" + name + "*) sleep " + std::to_string(seconds) +
                      (fails ? "; exit 1" : "") + ";; esac\n";
        }
        fixtures::write_script(ffprobe, script + "exec " + real + " \"$@\"\n");
    }

    // Adds the videos as a user would and returns at once, while their durations are read.
    std::vector<ItemView> add_without_waiting(const std::vector<std::filesystem::path>& paths) {
        std::vector<std::string> texts;
        for (const auto& path : paths) texts.push_back(path.string());
        drop_paths(texts);
        return queued();
    }

    void SetUp() override {
        BatchTest::SetUp();
        use_fake_ffmpeg("for last; do :; done\nprintf 'ID3' > \"$last\"");
        choose_output_folder(output);
    }
};

TEST_F(DurationsBeingReadTest, ConvertPressedRightAfterAddingFiftyVideosConvertsThemAll) {
    use_slow_ffprobe();
    std::vector<std::filesystem::path> videos;
    for (int i = 0; i < 50; ++i) {
        const std::string name = "clip" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".mp4";
        std::filesystem::copy_file(video("clip.mp4"), folder / name);
        videos.push_back(folder / name);
    }
    const std::vector<ItemView> items = add_without_waiting(videos);
    convert();
    ASSERT_TRUE(window().batch().running()) << "the batch starts without waiting for the durations";
    // The first duration takes at least 0.05 s and is not in yet when convert returns, so the
    // batch is already waiting for it.
    EXPECT_EQ(window().status_var().get(), "Converting 1 of 50: clip00.mp4 — waiting for its duration");
    ASSERT_TRUE(wait_for_batch_end(std::chrono::seconds(100)));
    for (const ItemView& item : items) EXPECT_EQ(item->status, ItemStatus::complete) << item->file_path;
    EXPECT_EQ(window().status_var().get(),
              "All videos are converted and downloaded. Total 50 videos: 50 completed.");
    EXPECT_THAT(status_history(), Contains("Converting 50 of 50: clip49.mp4"));
}

TEST_F(DurationsBeingReadTest, AVideoWhoseDurationNeverComesIsNamedAtTheEnd) {
    // The video waited for comes first in the queue. Its failure after 2 s must release the batch
    // to fine.mp4 rather than hold or end it.
    use_slow_ffprobe("stuck.mp4", 2, /*fails=*/true);
    const std::vector<ItemView> items = add_without_waiting({video("stuck.mp4"), video("fine.mp4")});
    convert();
    EXPECT_EQ(window().status_var().get(), "Converting 1 of 2: stuck.mp4 — waiting for its duration");
    ASSERT_TRUE(wait_for_batch_end());
    EXPECT_EQ(items[0]->status, ItemStatus::failed);
    EXPECT_EQ(label_text(card_widgets(items[0]).status),
              "Failed — Could not read the video duration. FFprobe could not read this video.");
    EXPECT_EQ(items[1]->status, ItemStatus::complete);
    EXPECT_EQ(window().status_var().get(),
              "All selected conversion completed. Total 2 videos: 1 completed, 1 failed.");
}

TEST_F(DurationsBeingReadTest, TheVideoWaitedForCanBeCancelled) {
    use_slow_ffprobe("slow.mp4", 5);
    const std::vector<ItemView> items = add_without_waiting({video("slow.mp4"), video("next.mp4")});
    convert();
    // An ASSERT, because the cancel below must hit the wait and not a conversion under way; the 5
    // s leave time for it.
    ASSERT_EQ(window().status_var().get(), "Converting 1 of 2: slow.mp4 — waiting for its duration");
    dialogs.answer("yes");
    tk().call(window().cancel_button(), "invoke");
    ASSERT_TRUE(wait_for_batch_end());
    EXPECT_EQ(dialogs.calls().back().title(), "Cancel Current Conversion");
    // No FFmpeg is running for this video, so the cancel ends the wait alone, and the batch goes
    // on to next.mp4.
    EXPECT_EQ(items[0]->status, ItemStatus::cancelled);
    EXPECT_EQ(items[0]->status_detail, "Conversion cancelled.");
    EXPECT_EQ(items[1]->status, ItemStatus::complete);
    EXPECT_EQ(window().status_var().get(),
              "All selected conversion completed. Total 2 videos: 1 completed, 1 cancelled.");
    // Its duration still comes, and only completes the card.
    ASSERT_TRUE(wait_for_probes());
    // The probe outlives the cancel. Its late answer fills in the duration but must not turn the
    // cancelled item back to ready or start the batch again.
    EXPECT_EQ(items[0]->duration_ms, 1'000);
    EXPECT_EQ(items[0]->status, ItemStatus::cancelled);
    EXPECT_FALSE(window().batch().running());
}

}  // namespace
}  // namespace trelvane
