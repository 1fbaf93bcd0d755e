/*
 * Puts files into the queue of a real window, through the file dialog and through drops, and
 * checks what gets queued, what FFprobe makes of it and what the user is told. Items stand in the
 * queue as soon as choose_in_dialog or drop_paths returns, while durations arrive later from
 * background FFprobe runs, so tests call wait_for_probes before they judge a duration. The dialogs
 * object records the file dialog and the message boxes in one list, which is why indices into it
 * depend on how the files came in. SlowProbeTest swaps in a script that can hold FFprobe's answers
 * back, and DropTest calls the window's drop handler directly, whose work and boxes come after its
 * answer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "engine/duration_probe.h"
#include "fixtures/queue_fixture.h"
#include "model/size_text.h"
#include "model/time_text.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using fixtures::ItemView;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The box text is compared whole, so tests append the exact bulleted names to this head, blank
// lines included.
const std::string UNSUPPORTED_HEAD =
    "Unsupported video format (Only MP4,MKV,AVI and MOV files are allowed).\n\nUnsupported files:\n";
// Shared by the refused Ctrl+O and the refused drop: both must give the same text.
const std::string IN_PROGRESS_TEXT =
    "A video conversion is currently in progress.\n\nPlease wait until the current conversion is finished "
    "before "
    "adding more videos.";

class VideoIntakeTest : public fixtures::QueueTest {
protected:
    // Keeps the queue's order, so that ElementsAre also checks that videos are queued in the order
    // they came.
    std::vector<std::filesystem::path> queued_paths() {
        std::vector<std::filesystem::path> paths;
        for (const ItemView& item : window().queue_items()) paths.push_back(item->file_path);
        return paths;
    }
    // The queue holds canonical paths, so an expected path goes through the same resolution before
    // it is compared. The file must exist, as canonical throws otherwise.
    std::filesystem::path resolved(const std::filesystem::path& path) {
        return std::filesystem::canonical(path);
    }
    // Counts every dialog recorded since the last clear, so it suits drops: after choose_in_dialog
    // the file dialog itself would be the first call and the box the second.
    void expect_one_box(const std::string& title, const std::string& text,
                        const std::string& icon = "warning") {
        // A failed ASSERT leaves this helper before the list is indexed, but the calling test goes
        // on.
        ASSERT_EQ(dialogs.calls().size(), 1u);
        EXPECT_EQ(dialogs.calls()[0].title(), title);
        EXPECT_EQ(dialogs.calls()[0].message(), text);
        EXPECT_EQ(dialogs.calls()[0].icon(), icon);
        EXPECT_EQ(dialogs.calls()[0].parent(), ".");
    }
};

TEST_F(VideoIntakeTest, FileDialogAsksForVideos) {
    // An empty answer is what Tk's file dialog returns when the user cancels.
    dialogs.answer("");
    tk().call(window().choose_videos_button(), "invoke");
    ASSERT_EQ(dialogs.calls().size(), 1u);
    const fixtures::DialogCall& call = dialogs.calls()[0];
    EXPECT_EQ(call.command, "tk_getOpenFile");
    EXPECT_EQ(call.title(), "Select Video Files");
    EXPECT_EQ(call.parent(), ".");
    EXPECT_EQ(call.option("-multiple"), "1");
    // Each entry: a label and a list of patterns. Tk's own dialog heeds letter case: every pattern
    // takes every case of its extension.
    std::vector<std::pair<std::string, std::vector<std::string>>> file_types;
    // The option is a Tcl list of lists: the outer split gives the entries, the next one label and
    // patterns, and the last the single patterns.
    for (const std::string& entry : tk::split_list(call.option("-filetypes"))) {
        const std::vector<std::string> parts = tk::split_list(entry);
        ASSERT_EQ(parts.size(), 2u) << entry;
        file_types.emplace_back(parts[0], tk::split_list(parts[1]));
    }
    using Patterns = std::vector<std::string>;
    EXPECT_THAT(
        file_types,
        ElementsAre(std::pair{std::string("Supported videos"),
                              Patterns{"*.[mM][pP]4", "*.[mM][kK][vV]", "*.[aA][vV][iI]", "*.[mM][oO][vV]"}},
                    std::pair{std::string("MP4 video"), Patterns{"*.[mM][pP]4"}},
                    std::pair{std::string("MKV video"), Patterns{"*.[mM][kK][vV]"}},
                    std::pair{std::string("AVI video"), Patterns{"*.[aA][vV][iI]"}},
                    std::pair{std::string("MOV video"), Patterns{"*.[mM][oO][vV]"}},
                    std::pair{std::string("All files"), Patterns{"*"}}));
    EXPECT_THAT(window().queue_items(), IsEmpty()) << "cancelling adds nothing";
    EXPECT_EQ(window().status_var().get(), "Select one or more videos to begin.");
}

TEST_F(VideoIntakeTest, ChosenVideosArriveWithTheirDurations) {
    const std::filesystem::path first = video("first.mp4", 1.0);
    const std::filesystem::path second = video("second.mkv", 2.0);
    choose_in_dialog({first, second});
    // Guards the indexing below, which would be undefined on a shorter queue.
    ASSERT_EQ(window().queue_items().size(), 2u);
    EXPECT_THAT(queued_paths(), ElementsAre(resolved(first), resolved(second)));
    const ItemView item = window().queue_items()[0];
    EXPECT_EQ(item->item_id, 1);
    EXPECT_TRUE(item->selected);
    EXPECT_EQ(item->status, ItemStatus::ready);
    EXPECT_EQ(item->conversion_type, ConversionType::full);
    EXPECT_EQ(item->audio_options, DEFAULT_AUDIO_OPTIONS);
    EXPECT_EQ(window().queue_count_var().get(), "2 videos • 2 selected");
    EXPECT_EQ(window().queue_status_var().get(), "Total 2 videos: 2 ready.");
    EXPECT_EQ(window().status_var().get(), "");
    // Must be read before wait_for_probes, after which the length stands in this place.
    EXPECT_THAT(label_text(card_widgets(item).details), ::testing::EndsWith(" • reading duration..."));
    EXPECT_THAT(dialogs.calls(), ::testing::SizeIs(1)) << "nothing skipped, nothing to tell";

    ASSERT_TRUE(wait_for_probes());
    // The second value of each pair is in milliseconds: 1000 for the video made 1.0 s long, 2000
    // for the one of 2.0 s.
    for (const auto& [queued, seconds] :
         {std::pair{window().queue_items()[0], 1000}, {window().queue_items()[1], 2000}}) {
        ASSERT_TRUE(queued->duration_ms.has_value());
        // Containers round the length up to whole audio frames.
        EXPECT_NEAR(static_cast<double>(*queued->duration_ms), seconds, 100.0);
        // The arriving duration opens the range to the whole video, from 0 to its end, which is
        // what makes the range valid without any typing.
        EXPECT_EQ(queued->start_ms, 0);
        EXPECT_EQ(queued->end_ms, queued->duration_ms);
        EXPECT_TRUE(range_valid(queued));
        EXPECT_THAT(label_text(card_widgets(queued).details),
                    ::testing::EndsWith(" • " + format_time_ms(*queued->duration_ms)));
    }
}

TEST_F(VideoIntakeTest, SkippedFilesAreReported) {
    const std::filesystem::path queued = video("queued.mp4");
    const std::filesystem::path other = video("other.mov");
    const std::filesystem::path fresh = video("fresh.avi");
    const std::filesystem::path text = stand_in("notes.txt");
    const std::filesystem::path no_extension = stand_in("README");
    // A folder whose name has a video's extension: a check of the extension alone would let it
    // through.
    std::filesystem::create_directory(folder / "clips.mp4");
    // Two videos are queued beforehand, so each round below can hit a duplicate and must leave the
    // count at two.
    drop_paths({queued.string(), other.string()});
    ASSERT_TRUE(wait_for_probes());

    struct Case {
        std::vector<std::filesystem::path> paths;
        std::string title;
        std::string text;
    };
    // The wording depends on the mix. One duplicate alone gets the singular sentence without a
    // bullet, two get the plural with bullets, and a duplicate beside an unsupported file gets the
    // bulleted plural even when it is the only one. The title becomes "Files Skipped" once both
    // kinds occur.
    const std::vector<Case> nothing_added{
        {{folder / "clips.mp4", folder / "missing.mp4"},
         "No Videos Added",
         "No new supported video files were found.\n\nNot added:\n• clips.mp4 — a folder, not a video "
         "file\n• missing.mp4 — not found"},
        {{queued}, "Duplicate File Skipped", "Duplicate file skipped:\n\nqueued.mp4"},
        {{queued, other}, "Duplicate File Skipped", "Duplicate files skipped:\n\n• queued.mp4\n• other.mov"},
        {{text, no_extension}, "No Videos Added", UNSUPPORTED_HEAD + "• notes.txt\n• README"},
        {{text, queued},
         "Files Skipped",
         UNSUPPORTED_HEAD + "• notes.txt\n\nDuplicate files skipped:\n• queued.mp4"},
    };
    for (const Case& c : nothing_added) {
        // Clearing makes the indices fixed in each round: call 0 is the file dialog, call 1 the
        // box about the skipped files.
        dialogs.clear();
        choose_in_dialog(c.paths);
        ASSERT_EQ(dialogs.calls().size(), 2u);
        EXPECT_EQ(dialogs.calls()[1].title(), c.title);
        EXPECT_EQ(dialogs.calls()[1].message(), c.text);
        EXPECT_EQ(dialogs.calls()[1].icon(), "warning");
        EXPECT_EQ(dialogs.calls()[1].parent(), ".");
        EXPECT_EQ(window().queue_items().size(), 2u);
    }

    // The new video is added and the box tells of the rest; a single duplicate still gets the
    // bulleted plural form here.
    dialogs.clear();
    choose_in_dialog({fresh, text, queued});
    ASSERT_EQ(dialogs.calls().size(), 2u);
    EXPECT_EQ(dialogs.calls()[1].title(), "Files Skipped");
    EXPECT_EQ(dialogs.calls()[1].message(),
              UNSUPPORTED_HEAD + "• notes.txt\n\nDuplicate files skipped:\n• queued.mp4");
    EXPECT_THAT(queued_paths(), ElementsAre(resolved(queued), resolved(other), resolved(fresh)));
    // The two videos queued first took ids 1 and 2, and the files refused in all the rounds used
    // up none, so the new one gets 3.
    EXPECT_EQ(window().queue_items().back()->item_id, 3);
}

TEST_F(VideoIntakeTest, TheSameFileTwiceIsAddedOnce) {
    const std::filesystem::path clip = video("clip.mp4");
    // The link differs in name and in the case of its extension, so only resolving it shows that
    // it is the same file.
    std::filesystem::create_symlink(clip, folder / "link.MP4");
    // Three spellings of one file within a single drop: duplicates must be found among the files
    // of the group, not just against the queue.
    drop_paths({clip.string(), (folder / "link.MP4").string(), (folder / "." / "clip.mp4").string()});
    EXPECT_THAT(queued_paths(), ElementsAre(resolved(clip)));
    // The link is listed as clip.mp4, the name of the file it resolves to. The title is not
    // "Duplicate File Skipped" because one video was added.
    expect_one_box("Files Skipped", "Duplicate files skipped:\n• clip.mp4\n• clip.mp4");
    ASSERT_TRUE(wait_for_probes());
}

TEST_F(VideoIntakeTest, BrokenVideosFailWithTheProbeMessage) {
    const std::filesystem::path text = folder / "text.mp4";
    fixtures::write_file(text, "this is not a video\n");
    const std::filesystem::path empty = folder / "empty.mkv";
    fixtures::write_file(empty, "");
    const std::filesystem::path whole = video("whole.mp4");
    const std::filesystem::path truncated = folder / "truncated.mp4";
    std::filesystem::copy_file(whole, truncated);
    // Half of a real video, as an interrupted copy leaves it: unlike the text file it begins with
    // genuine video data, yet it has to fail in the same way.
    std::filesystem::resize_file(truncated, std::filesystem::file_size(whole) / 2);

    drop_paths({text.string(), empty.string(), truncated.string(), whole.string()});
    ASSERT_TRUE(wait_for_probes());
    // The queue follows the order of the drop, so the three broken files are items 0 to 2 and the
    // whole one is item 3.
    for (std::size_t i = 0; i < 3; ++i) {
        const ItemView& item = window().queue_items()[i];
        EXPECT_EQ(item->status, ItemStatus::failed) << item->file_path;
        EXPECT_EQ(item->status_detail,
                  "Could not read the video duration. FFprobe could not read this video.");
        EXPECT_FALSE(item->duration_ms.has_value());
        EXPECT_EQ(label_text(card_widgets(item).status),
                  "Failed — Could not read the video duration. FFprobe could not read this video.");
        // The details shrink to the size alone: neither a length nor "reading duration..." may
        // remain after a failure.
        EXPECT_EQ(label_text(card_widgets(item).details),
                  format_bytes(std::filesystem::file_size(item->file_path)))
            << "nothing is being read any more";
    }
    EXPECT_TRUE(window().queue_items()[3]->duration_ms.has_value()) << "the others of the group go on";
    EXPECT_THAT(label_text(card_widgets(window().queue_items()[3]).details),
                ::testing::EndsWith(" • " + format_time_ms(*window().queue_items()[3]->duration_ms)));
    EXPECT_EQ(window().queue_status_var().get(), "Total 4 videos: 3 failed, 1 ready.");
}

TEST_F(VideoIntakeTest, AwkwardPathsReachFfprobeWhole) {
    const std::filesystem::path clip = video("plain.mp4");
    // Braces, quotes, dollar signs and line breaks have a meaning in Tcl or in a shell, and a
    // leading dash can pass for an option where the name stands alone, as on the card. Any step
    // that builds a command as text instead of separate words would break one of these names.
    const std::vector<std::string> names{"with space.mp4", "quote\"s'.mkv",     "{braces}.avi",
                                         "$HOME.mov",      "-leading-dash.mp4", "Bücher ünd Ærø 日本.mp4",
                                         "new\nline.mp4"};
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        // The content stays that of the MP4 under each extension, which FFprobe accepts because it
        // recognises the format by the content.
        std::filesystem::copy_file(clip, folder / name);
        paths.push_back((folder / name).string());
    }
    drop_paths(paths);
    ASSERT_TRUE(wait_for_probes());
    ASSERT_EQ(window().queue_items().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const ItemView& item = window().queue_items()[i];
        EXPECT_EQ(item->status, ItemStatus::ready) << names[i] << ": " << item->status_detail;
        EXPECT_TRUE(item->duration_ms.has_value()) << names[i];
        EXPECT_EQ(label_text(card_widgets(item).file_name), names[i]);
    }
}

TEST_F(VideoIntakeTest, DozensOfFilesAtOnce) {
    const std::filesystem::path clip = video("source.mp4");
    std::vector<std::string> paths;
    for (int i = 0; i < 36; ++i) {
        const std::filesystem::path copy = folder / ("copy" + std::to_string(i) + ".mp4");
        // Real copies, not links: links would resolve to one path and be skipped as duplicates.
        std::filesystem::copy_file(clip, copy);
        paths.push_back(copy.string());
    }
    drop_paths(paths);
    ASSERT_TRUE(wait_for_probes());
    EXPECT_EQ(window().queue_items().size(), 36u);
    EXPECT_EQ(window().queue_items().back()->item_id, 36);
    EXPECT_EQ(window().queue_status_var().get(), "Total 36 videos: 36 ready.");
}

TEST_F(VideoIntakeTest, ItemIdsKeepGrowingAcrossRemovals) {
    drop_paths({stand_in("a.mp4").string(), stand_in("b.mp4").string(), stand_in("c.mp4").string()});
    dialogs.answer("yes");
    // Videos arrive selected, so one press of the remove button, with its question answered "yes",
    // empties the queue.
    tk().call(window().remove_button(), "invoke");
    ASSERT_THAT(window().queue_items(), IsEmpty());
    drop_paths({stand_in("d.mp4").string()});
    ASSERT_EQ(window().queue_items().size(), 1u);
    // Neither 1 nor a reused id: the counter goes on after the removed 1, 2 and 3, even though the
    // queue was empty in between.
    EXPECT_EQ(window().queue_items()[0]->item_id, 4);
    wait_for_probes();
}

TEST_F(VideoIntakeTest, NothingIsAddedWhileABatchRuns) {
    use_fake_ffprobe();
    const std::filesystem::path converting = stand_in("converting.mp4", 1.0);
    add_videos({converting});
    hold_batch();
    EXPECT_EQ(cget(window().choose_videos_button(), "-state"), "disabled");
    // Ctrl+O, which would open the file dialog, and a drop are refused with the same box.
    ASSERT_NO_FATAL_FAILURE(press_key(window().convert_button(), "<Control-o>"));
    drop_paths({video("clip.mp4").string()});
    // One box for the key and one for the drop. An opened file dialog would be recorded here as
    // well and raise the count.
    ASSERT_EQ(dialogs.calls().size(), 2u) << "the dialog never opens";
    for (const fixtures::DialogCall& call : dialogs.calls()) {
        EXPECT_EQ(call.title(), "Conversion in Progress");
        EXPECT_EQ(call.message(), IN_PROGRESS_TEXT);
        EXPECT_EQ(call.icon(), "info");
        EXPECT_EQ(call.parent(), ".");
    }
    EXPECT_THAT(queued_paths(), ElementsAre(resolved(converting)));
    finish_held_batch();
}

// A stand-in ffprobe that writes each video it is asked about to a log, takes its time, and
// answers with a fixed duration.
class SlowProbeTest : public VideoIntakeTest {
protected:
    // The base starts a window first; start() then puts another in its place whose application
    // directory is the temporary folder, so that the script under bin is the ffprobe it runs. The
    // script has to be there before that window probes anything.
    void SetUp() override {
        VideoIntakeTest::SetUp();
        std::filesystem::create_directory(folder / "bin");
        // The empty loop leaves the last argument, the video's path, in "last". The path is logged
        // before the waiting, so a line in the log means that a probe has begun, not that it has
        // answered. The answer takes at least 0.4 s, and longer while the gate file exists, and is
        // 5.0 s for every video.
        fixtures::write_script(folder / "bin" / "ffprobe",
                               "for last; do :; done\n"
                               "printf '%s\\n' \"$last\" >> '" +
                                   log().string() +
                                   "'\n"
                                   "sleep 0.4\n"
                                   "while [ -e '" +
                                   gate().string() +
                                   "' ]; do sleep 0.05; done\n"
                                   "echo '{\"format\":{\"duration\":\"5.0\"}}'");
        TrelvaneSetup setup = fixtures::default_setup();
        setup.application_directory = folder.path();
        start(setup);
    }
    std::filesystem::path log() const { return folder / "probed.log"; }
    // While held, FFprobe answers nothing.
    void hold_probes() { fixtures::write_file(gate(), ""); }
    // The waiting scripts look for the gate every 0.05 s, so they answer soon after this, not at
    // once.
    void release_probes() { std::filesystem::remove(gate()); }
    // Only the file's existence counts; its content is not read.
    std::filesystem::path gate() const { return folder / "probes.held"; }
    // Before the first probe there is no log, and the result is then empty rather than an error,
    // so tests can poll it from the start.
    std::vector<std::string> probed() {
        std::ifstream in(log());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(SlowProbeTest, RemovedItemsAreNotProbedAndLateResultsAreIgnored) {
    // One probe runs per core: one video more than that waits for its turn.
    const std::size_t running = parallel_probe_count();
    std::vector<std::string> paths;
    // The bound is inclusive, which gives one video too many for the probes: with 4 running,
    // video0 to video4, of which video4 waits.
    for (std::size_t i = 0; i <= running; ++i)
        paths.push_back(stand_in("video" + std::to_string(i) + ".mp4"));
    drop_paths(paths);
    // Held beyond the item's removal, so that a late result written to it would still be seen
    // below.
    const ItemView first_item = window().queue_items()[0];
    // Removing the items earlier could catch some before their probe began, and the count checked
    // below would no longer hold.
    ASSERT_TRUE(pump_until([&] { return probed().size() == running; }));

    // All go while FFprobe reads the first ones: their results are ignored and the last is never
    // probed.
    dialogs.answer("yes");
    tk().call(window().remove_button(), "invoke");
    ASSERT_THAT(window().queue_items(), IsEmpty());
    // Well beyond the script's 0.4 s: the running probes finish in this time, deliver their
    // results and free a place in which the waiting video would be probed if it were still wanted.
    pump_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(probed().size(), running);
    EXPECT_THAT(probed(), ::testing::Not(::testing::Contains(resolved(paths.back()).string())));
    EXPECT_FALSE(first_item->duration_ms.has_value());

    // The same file added again is another item, with a duration of its own.
    drop_paths({paths.front()});
    ASSERT_TRUE(wait_for_probes());
    EXPECT_EQ(window().queue_items()[0]->duration_ms, 5'000);
    EXPECT_FALSE(first_item->duration_ms.has_value());
}

// A range typed while the duration is still being read is kept, and judged once it arrives.
TEST_F(SlowProbeTest, ASectionChosenBeforeTheDurationKeepsItsRange) {
    // Expected times are in milliseconds and hold both before and after the duration arrives,
    // except for the open end. With a video of 5 s, "1" to "4" is stored as 1000 to 4000 and is
    // valid, while "1" to "6" must stay 1000 to 6000 and be judged invalid, not be cut down to
    // 5000.
    struct Case {
        std::optional<std::pair<std::string, std::string>> typed;  // start and end texts
        std::int64_t expected_start;
        std::int64_t expected_end;
        bool expected_valid;
    };
    // The untyped range last, once the others are stored: leaving a field commits the fields of
    // every card, and an end not known yet shows as 0.
    const std::vector<Case> cases{
        {std::pair{"1", "4"}, 1'000, 4'000, true},
        {std::pair{"1", "6"}, 1'000, 6'000, false},
        {std::nullopt, 0, 5'000, true},  // the open end reaches to the end of the video
    };
    // Has to come before the drop; otherwise the script would answer after 0.4 s, while the ranges
    // are still being typed.
    hold_probes();
    // The window as tall as the screen: every card on it, where its fields can take the focus.
    tk().call("wm", "geometry", ".", "900x1000+0+0");
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < cases.size(); ++i)
        paths.push_back(stand_in(std::to_string(i) + ".mp4").string());
    drop_paths(paths);
    const std::vector<ItemView> items = queued();
    // The cards are built after the items are queued, and card() is empty until then.
    ASSERT_TRUE(pump_until([&] {
        return std::ranges::none_of(items, [&](const ItemView& item) { return card(item).empty(); });
    }));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        click(card_widgets(items[i]).section.radio);
        if (!cases[i].typed) continue;
        const CardWidgets widgets = card_widgets(items[i]);
        ASSERT_TRUE(pump_until([&] { return tk().call("winfo", "viewable", widgets.start_entry) == "1"; }));
        ASSERT_TRUE(focus_on(widgets.start_entry));
        for (const auto& [entry, text] : {std::pair{widgets.start_entry, cases[i].typed->first},
                                          std::pair{widgets.end_entry, cases[i].typed->second}}) {
            // The field already shows a time, to which the typed text would otherwise be added.
            tk().call(entry, "delete", 0, "end");
            tk().call(entry, "insert", 0, text);
        }
        // Leaving the fields stores what they hold.
        ASSERT_TRUE(focus_on(window().main_status_label()));
        // Storing is scheduled, not done on the loss of focus itself, so the values may be read
        // only once nothing is pending.
        ASSERT_TRUE(pump_until([&] { return !window().time_normalization_scheduled(); }));
        EXPECT_EQ(items[i]->start_ms, cases[i].expected_start) << i;
        EXPECT_EQ(items[i]->end_ms, cases[i].expected_end) << i;
    }
    // Without this check the test could pass although the durations had come first, and would then
    // prove nothing about the order.
    ASSERT_TRUE(std::ranges::none_of(items, [](const ItemView& item) {
        return item->duration_ms.has_value();
    })) << "the durations came before the ranges were typed";

    release_probes();
    ASSERT_TRUE(wait_for_probes());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ItemView& item = items[i];
        EXPECT_EQ(item->conversion_type, ConversionType::section) << i;
        EXPECT_EQ(item->duration_ms, 5'000);
        EXPECT_EQ(item->start_ms, cases[i].expected_start) << i;
        EXPECT_EQ(item->end_ms, cases[i].expected_end) << i;
        EXPECT_EQ(range_valid(item), cases[i].expected_valid) << i;
    }
}

TEST_F(SlowProbeTest, ClosingTheWindowWhileProbingIsSafe) {
    // One probe runs per core: one video more than that waits for its turn.
    const std::size_t running = parallel_probe_count();
    std::vector<std::string> paths;
    for (std::size_t i = 0; i <= running; ++i)
        paths.push_back(stand_in("video" + std::to_string(i) + ".mp4"));
    drop_paths(paths);
    ASSERT_TRUE(pump_until([&] { return probed().size() == running; }));
    start(fixtures::default_setup());  // the old window goes while its threads wait on FFprobe
    // Longer than the script's 0.4 s, so a thread left over from the old window would have time to
    // take up the waiting video. The new window is given no videos, so a further line in the log
    // could only come from such a thread.
    pump_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(probed().size(), running) << "the threads stop once the window has gone";
}

TEST_F(VideoIntakeTest, MissingFfprobeFailsTheItem) {
    TrelvaneSetup setup = fixtures::default_setup();
    // This folder is never created, so there is no ffprobe to be found in it.
    setup.application_directory = folder / "no tools";
    start(setup);
    drop_paths({stand_in("clip.mp4").string()});
    ASSERT_TRUE(wait_for_probes());
    EXPECT_EQ(window().queue_items()[0]->status_detail,
              "Could not read the video duration. FFprobe is not available in the application bundle.");
}

class DropTest : public VideoIntakeTest {
protected:
    // The flag is set in the setup the fixture begins with, so the first window already has the
    // <<Drop>> binding that drop() reads.
    TrelvaneSetup initial_setup() override {
        TrelvaneSetup setup = VideoIntakeTest::initial_setup();
        setup.drag_drop_available = true;
        return setup;
    }
    // What tkdnd runs for a drop on the window, with its action and data fields.
    std::string drop(const std::string& data, const std::string& action = "copy") {
        // The first word of the bound script is the handler's command; the words after it are
        // fields that tkdnd would fill in, and the test passes its own values instead. Without a
        // binding at(0) throws.
        std::string script = tk().call("bind", ".", "<<Drop>>");
        return tk().call_words({tk::split_list(script).at(0), action, data});
    }
};

TEST_F(DropTest, DroppedFilesAreAdded) {
    const std::filesystem::path spaced = video("My Clip.mp4");
    const std::filesystem::path plain = video("plain.mkv");
    // tkdnd hands the files over as a Tcl list.
    EXPECT_EQ(drop(tk::list_text({spaced.string(), plain.string()}), "move"), "move");
    EXPECT_THAT(window().queue_items(), IsEmpty()) << "the videos are added once the drop has been answered";
    ASSERT_TRUE(pump_until([&] { return window().queue_items().size() == 2; }));
    EXPECT_THAT(queued_paths(), ElementsAre(resolved(spaced), resolved(plain)));
    // The text {} is a Tcl list of one empty name: it adds nothing and is not listed in the box.
    // An empty action is answered with "copy", while the "move" above came back as it was given.
    EXPECT_EQ(drop("{}", ""), "copy");
    EXPECT_THAT(dialogs.calls(), IsEmpty()) << "no box opens inside the drop handler";
    ASSERT_TRUE(pump_until([&] { return !dialogs.calls().empty(); }));
    expect_one_box("No Videos Added", "No new supported video files were found.");
    ASSERT_TRUE(wait_for_probes());
}

TEST_F(DropTest, DropDuringABatchIsRefusedAndToldAfterwards) {
    use_fake_ffprobe();
    const std::filesystem::path converting = stand_in("converting.mp4", 1.0);
    add_videos({converting});
    hold_batch();
    EXPECT_EQ(drop(video("clip.mp4").string()), "refuse_drop");
    EXPECT_THAT(dialogs.calls(), IsEmpty()) << "the box waits until the drop has been answered";
    ASSERT_TRUE(pump_until([&] { return !dialogs.calls().empty(); }));
    expect_one_box("Conversion in Progress", IN_PROGRESS_TEXT, "info");
    EXPECT_THAT(queued_paths(), ElementsAre(resolved(converting)));

    // While the application closes, a refused drop says nothing, up to the window's end.
    dialogs.answer("yes");
    tk().call(window().close_button(), "invoke");
    // Drops the record of the question about closing, so that the check at the end sees only what
    // the refused drop might have opened.
    dialogs.clear();
    EXPECT_EQ(drop(video("clip.mp4").string()), "refuse_drop");
    // The drop above falls between the confirmed closing and the window's end; a box put off until
    // later would open while events are pumped here or in the 100 ms after.
    ASSERT_TRUE(pump_until([&] { return !app_running(); }));
    pump_for(std::chrono::milliseconds(100));
    EXPECT_THAT(dialogs.calls(), IsEmpty());
}

TEST_F(DropTest, AFailingDropIsReportedAfterTheDrop) {
    // Makes the adding itself fail, after the drop has been answered, so the error can reach the
    // user only through a box of its own.
    tk().call("destroy", window().queue_canvas());  // the queue cannot be shown any more
    drop(video("clip.mp4").string());
    EXPECT_THAT(dialogs.calls(), IsEmpty()) << "no box opens inside the drop handler";
    ASSERT_TRUE(pump_until([&] { return !dialogs.calls().empty(); }));
    expect_one_box("Drop Error", "The dropped files could not be added.", "error");
}

TEST_F(DropTest, AnyPayloadIsHandled) {
    // The fixed seed gives the same payloads on each run with the same standard library, so a
    // failing round can be repeated.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 64);
    const std::string alphabet = "{}\" \t\n\\/~.$[]";
    for (int round = 0; round < 200; ++round) {
        std::string data;
        for (int i = length(random); i > 0; --i) {
            // Values below 128 pick a character that matters in Tcl lists or paths, for example 20
            // % 13 = 7, the slash; the others go in as raw bytes, which are often not valid UTF-8.
            const int value = byte(random);
            data += value < 128 ? alphabet[static_cast<std::size_t>(value) % alphabet.size()]
                                : static_cast<char>(value);
        }
        // Many payloads are not well-formed lists, for example through an unbalanced brace, and
        // still have to get one of the two answers instead of an error.
        const std::string answer = drop(data);
        EXPECT_TRUE(answer == "copy" || answer == "refuse_drop") << answer;
    }
    // Adding happens after the answer, so the queue can be judged only once the put-off work has
    // run. It stays empty because the payloads contain no ASCII letters and so cannot name a file
    // with a supported extension.
    pump_for(std::chrono::milliseconds(200));
    EXPECT_THAT(window().queue_items(), IsEmpty());
}

}  // namespace
}  // namespace trelvane
