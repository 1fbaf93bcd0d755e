#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include "fixtures/batch_fixture.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using fixtures::ItemView;

using ::testing::IsEmpty;
using ::testing::SizeIs;

// Compared with the dialog's whole message, so wording and line breaks must match exactly.
const std::string CANCEL_QUESTION =
    "Cancel the current conversion?\n\nThe next selected video will continue automatically.";
const std::string CLOSE_QUESTION =
    "A conversion is currently running.\n\nClosing the application will cancel it.\n\nDo you want to close "
    "the "
    "application?";

// FFmpeg stand-in that shrugs off SIGTERM and runs until it is killed.
constexpr const char* STUBBORN_FFMPEG =
    "trap '' TERM\n"
    "while :; do echo out_time_ms=1000; sleep 0.1; done";

class CancellationTest : public fixtures::BatchTest {
protected:
    // Two videos queued, the folder chosen, FFmpeg replaced by `script`, the batch started.
    void start_batch(const std::string& script) {
        use_fake_ffmpeg(script);
        items = add_videos({video("first.mp4"), video("second.mp4")});
        choose_output_folder(output);
        // Drops what the setup steps recorded, so that calls()[0] in a test is the first question
        // asked after Convert.
        dialogs.clear();
        convert();
    }
    // Until the FFmpeg stand-in of the current video runs its script (it has noted its pid).
    bool wait_until_ffmpeg_runs() {
        return pump_until([&] {
            const std::shared_ptr<Process> process = window().batch().published_ffmpeg();
            // A published process may not have run its script yet; its pid in the list shows that
            // it has. The list also keeps the pids of earlier videos, so the current pid is looked
            // for instead of a non-empty list.
            return process && std::ranges::count(ffmpeg_pids(), process->pid()) == 1;
        });
    }
    void press_cancel(const std::string& answer) {
        // The answer has to be in place first, because the question is asked and answered within
        // the invoke.
        dialogs.answer(answer);
        tk().call(window().cancel_button(), "invoke");
    }
    double progress_value() { return std::stod(cget(window().progress(), "-value")); }

    // In queue order: items[0] is first.mp4, items[1] second.mp4. The views follow the live items,
    // so a test reads later states through the same element.
    std::vector<ItemView> items;
};

TEST_F(CancellationTest, CancelWhileFfmpegRunsMovesOnToTheNextVideo) {
    start_batch(fixtures::SLOW_FFMPEG);
    ASSERT_TRUE(wait_until_ffmpeg_runs());
    // Noted before the cancel, since published_ffmpeg() follows the current video and this pid is
    // still needed after the batch has moved on.
    const long pid = window().batch().published_ffmpeg()->pid();
    // The bar must have left zero first, or the check for 0.0 after the cancel would pass without
    // any reset.
    ASSERT_TRUE(pump_until([&] { return progress_value() > 0.0; }));

    press_cancel("yes");
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].title(), "Cancel Current Conversion");
    EXPECT_EQ(dialogs.calls()[0].message(), CANCEL_QUESTION);
    EXPECT_EQ(dialogs.calls()[0].type(), "yesno");
    // No pumping since the press: this is the state in between, with the cancel requested and the
    // item not yet reported as cancelled.
    EXPECT_EQ(window().status_var().get(), "Cancelling: first.mp4");
    EXPECT_EQ(cget(window().cancel_button(), "-state"), "disabled");
    EXPECT_EQ(progress_value(), 0.0);
    EXPECT_TRUE(items[0]->cancel_requested);

    ASSERT_TRUE(pump_until([&] { return items[0]->status == ItemStatus::cancelled; }));
    EXPECT_EQ(items[0]->status_detail, "Conversion cancelled.");
    // Checked without a further wait, so the item may turn cancelled only once its process has
    // ended.
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(cget(window().cancel_button(), "-state"), "normal");
    ASSERT_TRUE(pump_until([&] { return items[1]->status == ItemStatus::converting; }));
    // With position 0, rfind can match only at the start, so this is a prefix test that leaves the
    // rest of the line open.
    EXPECT_EQ(window().status_var().get().rfind("Converting 2 of 2: second.mp4", 0), 0u);
    // The first worker removes its file once it has seen FFmpeg's end; then only the second
    // video's is left.
    EXPECT_TRUE(pump_until([&] { return temporary_files().size() <= 1; }));

    ASSERT_TRUE(wait_for_batch_end());
    EXPECT_EQ(items[1]->status, ItemStatus::complete);
    EXPECT_EQ(items[0]->status, ItemStatus::cancelled) << "the worker's own late outcome changed nothing";
    EXPECT_EQ(window().status_var().get(),
              "All selected conversion completed. Total 2 videos: 1 completed, 1 cancelled.");
    EXPECT_THAT(temporary_files(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(output / "first.mp3"));
    for (long ffmpeg : ffmpeg_pids()) EXPECT_TRUE(process_gone(ffmpeg));
}

TEST_F(CancellationTest, AnsweringNoLetsTheConversionGoOn) {
    start_batch(fixtures::SLOW_FFMPEG);
    ASSERT_TRUE(wait_until_ffmpeg_runs());
    const std::uint64_t generation = window().batch().generation();
    press_cancel("no");
    EXPECT_FALSE(items[0]->cancel_requested);
    EXPECT_EQ(window().batch().generation(), generation);
    EXPECT_EQ(cget(window().cancel_button(), "-state"), "normal");
    ASSERT_TRUE(wait_for_batch_end());
    EXPECT_EQ(items[0]->status, ItemStatus::complete);
    EXPECT_EQ(items[1]->status, ItemStatus::complete);
}

TEST_F(CancellationTest, CancelBeforeFfmpegStartsEndsTheItemAtOnce) {
    start_batch(fixtures::SLOW_FFMPEG);
    // The worker starts when the event loop is next idle; nothing has run yet.
    ASSERT_EQ(window().batch().published_ffmpeg(), nullptr);
    press_cancel("yes");
    // No pumping here either: without a process to wait for, the button's command has to settle
    // the item itself.
    EXPECT_EQ(items[0]->status, ItemStatus::cancelled);
    EXPECT_EQ(items[0]->status_detail, "Conversion cancelled.");
    ASSERT_TRUE(wait_for_batch_end());
    EXPECT_EQ(items[1]->status, ItemStatus::complete);
    // Two videos but one noted pid, which belongs to the second.
    EXPECT_THAT(ffmpeg_pids(), SizeIs(1)) << "FFmpeg never ran for the cancelled video";
}

TEST_F(CancellationTest, CancellingTheLastVideoEndsTheBatch) {
    start_batch(fixtures::SLOW_FFMPEG);
    ASSERT_TRUE(wait_until_ffmpeg_runs());
    press_cancel("yes");
    // The first video's pid is already in the list, so the wait for a running FFmpeg could be met
    // too early without this one.
    ASSERT_TRUE(pump_until([&] { return items[1]->status == ItemStatus::converting; }));
    ASSERT_TRUE(wait_until_ffmpeg_runs());
    press_cancel("yes");
    ASSERT_TRUE(wait_for_batch_end());
    EXPECT_EQ(items[1]->status, ItemStatus::cancelled);
    // Outcomes that did not occur are left out of the summary: there is no "0 completed".
    EXPECT_EQ(window().status_var().get(), "All selected conversion completed. Total 2 videos: 2 cancelled.");
    EXPECT_FALSE(is_laid_out(window().cancel_button()));
}

TEST_F(CancellationTest, AnFfmpegThatIgnoresTermIsKilled) {
    start_batch(STUBBORN_FFMPEG);
    ASSERT_TRUE(wait_until_ffmpeg_runs());
    // Holding the pointer keeps the process object usable for poll() and pid() after the batch has
    // gone on to the second video.
    const std::shared_ptr<Process> stubborn = window().batch().published_ffmpeg();
    // Its first report comes after it has set itself to ignore SIGTERM.
    ASSERT_TRUE(pump_until([&] { return progress_value() > 0.0; }));
    press_cancel("yes");
    ASSERT_TRUE(pump_until([&] { return items[0]->status == ItemStatus::cancelled; }));
    // A process ended by a signal reports the negated signal number: -9 here, where an end by
    // SIGTERM would give -15.
    EXPECT_EQ(stubborn->poll(), -SIGKILL);
    EXPECT_TRUE(process_gone(stubborn->pid()));
    // The second video meets the same FFmpeg; close the window to end it.
    ASSERT_TRUE(pump_until([&] { return items[1]->status == ItemStatus::converting; }));
    ASSERT_TRUE(wait_until_ffmpeg_runs());
    dialogs.answer("yes");
    tk().call(window().close_button(), "invoke");
    ASSERT_TRUE(pump_until([&] { return !app_running(); }));
    for (long ffmpeg : ffmpeg_pids()) EXPECT_TRUE(process_gone(ffmpeg)) << ffmpeg;
}

TEST_F(CancellationTest, ClosingDuringABatchStopsFfmpegFirst) {
    start_batch(fixtures::SLOW_FFMPEG);
    ASSERT_TRUE(wait_until_ffmpeg_runs());
    const long pid = window().batch().published_ffmpeg()->pid();

    dialogs.answer("no");
    tk().call(window().close_button(), "invoke");
    EXPECT_TRUE(app_running());
    EXPECT_FALSE(window().batch().closing());
    EXPECT_EQ(dialogs.calls().back().title(), "Conversion in Progress");
    EXPECT_EQ(dialogs.calls().back().message(), CLOSE_QUESTION);

    dialogs.answer("yes");
    tk().call(window().close_button(), "invoke");
    EXPECT_TRUE(window().batch().closing());
    EXPECT_EQ(window().status_var().get(), "Cancelling conversion and closing...");
    EXPECT_EQ(cget(window().cancel_button(), "-state"), "disabled");
    EXPECT_EQ(cget(window().close_button(), "-state"), "disabled");
    EXPECT_EQ(progress_value(), 0.0);

    // A second close, by the window manager's button, is ignored.
    const std::size_t questions = dialogs.calls().size();
    // This route does not pass through the disabled Close button, so the closing state itself has
    // to stop a second question.
    press_window_close_button();
    EXPECT_EQ(dialogs.calls().size(), questions);

    bool ffmpeg_gone_when_window_went = false;
    ASSERT_TRUE(pump_until([&] {
        if (app_running()) return false;
        // Sampled in the same check that first finds the window gone. Looking only after the loop
        // would let an FFmpeg that ended slightly later pass.
        ffmpeg_gone_when_window_went = process_gone(pid);
        return true;
    }));
    EXPECT_TRUE(ffmpeg_gone_when_window_went);
    EXPECT_EQ(items[0]->status, ItemStatus::cancelled);
    EXPECT_EQ(items[1]->status, ItemStatus::ready) << "the rest is not converted";
    EXPECT_THAT(ffmpeg_pids(), SizeIs(1));
    EXPECT_FALSE(window().batch().running());
    // The worker may remove its file after the window has gone, hence a wait instead of a direct
    // check.
    ASSERT_TRUE(pump_until([&] { return temporary_files().empty(); }));
}

TEST_F(CancellationTest, ClosingBeforeFfmpegStartsClosesAtOnce) {
    start_batch(fixtures::SLOW_FFMPEG);
    dialogs.answer("yes");
    tk().call(window().close_button(), "invoke");
    ASSERT_TRUE(pump_until([&] { return !app_running(); }));
    // That something does not happen cannot be waited for, so a late worker gets 300 ms in which
    // it could still start FFmpeg.
    pump_for(std::chrono::milliseconds(300));
    EXPECT_THAT(ffmpeg_pids(), IsEmpty());
    EXPECT_EQ(items[0]->status, ItemStatus::cancelled);
}

TEST_F(CancellationTest, CancelIsIgnoredWhileClosingOrWithoutABatch) {
    use_fake_ffmpeg(fixtures::SLOW_FFMPEG);
    // The button is hidden without a batch; its command asks nothing then.
    tk().call(window().cancel_button(), "invoke");
    EXPECT_THAT(dialogs.calls(), IsEmpty());

    // The window closes once the running FFmpeg has been stopped; until then it is closing.
    items = add_videos({video("first.mp4")});
    hold_batch();
    dialogs.answer("yes");
    tk().call(window().close_button(), "invoke");
    ASSERT_TRUE(window().batch().closing());
    // Forgets the close question, so that the empty list below speaks for the cancel press alone.
    dialogs.clear();
    tk().call(window().cancel_button(), "invoke");
    EXPECT_THAT(dialogs.calls(), IsEmpty());
    EXPECT_EQ(window().status_var().get(), "Cancelling conversion and closing...");
    ASSERT_TRUE(pump_until([&] { return !app_running(); }));
    EXPECT_EQ(items[0]->status, ItemStatus::cancelled);
}

TEST_F(CancellationTest, DestroyingTheApplicationMidBatchLeavesNothingRunning) {
    start_batch(fixtures::SLOW_FFMPEG);
    ASSERT_TRUE(wait_until_ffmpeg_runs());
    const long pid = window().batch().published_ffmpeg()->pid();
    start(fixtures::default_setup());  // the old application goes with its batch
    // Process and temporary files must both be gone by the time start() returns; nothing is pumped
    // here to give them longer.
    EXPECT_TRUE(process_gone(pid));
    EXPECT_THAT(temporary_files(), IsEmpty());
}

}  // namespace
}  // namespace trelvane
