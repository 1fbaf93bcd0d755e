/*
 * Drives a BatchState by hand through the calls a conversion batch makes, with no window around
 * it. The usual path is start, then begin_item and end_item for one candidate after another, then
 * finish; cancel_current, close and abandon cut it short. What a worker would see is read through
 * signals(), where two tests store a live process as the published FFmpeg. The generation number
 * ties a report to the state of the batch it came from, so much of the checking is about which
 * calls change it.
 */
#include "ui/batch/batch_state.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/process.h"

namespace trelvane {
namespace {

// Every item has the same path, so tests tell items apart by pointer; a second item(1) would be a
// different object from the first.
QueueItemPtr item(std::int64_t id) { return std::make_shared<QueueItem>(id, "/videos/clip.mp4"); }

// A FFmpeg stand-in that runs until it is killed.
std::shared_ptr<Process> running_process() {
    // Thirty seconds is longer than the checks need, so the process is still alive when they look
    // at it. A test that takes one ends it with kill and then wait.
    return Process::start({"/bin/sleep", "30"}, {.output = ProcessOutput::discarded});
}

TEST(BatchState, ABatchWalksItsCandidatesAndEndsInOneReset) {
    BatchState batch;
    const QueueItemPtr first = item(1);
    const QueueItemPtr second = item(2);
    batch.start({first, second});
    EXPECT_EQ(batch.phase(), BatchPhase::converting);
    EXPECT_TRUE(batch.running());
    EXPECT_EQ(batch.generation(), 1u);
    EXPECT_EQ(batch.candidate(), first);

    batch.await_duration_of(first);
    EXPECT_EQ(batch.awaited(), first);
    batch.stop_awaiting();
    batch.begin_item(first);
    EXPECT_EQ(batch.active_item(), first);
    EXPECT_EQ(batch.active_generation(), 1u);
    batch.count_shorter_result();
    batch.end_item();
    EXPECT_EQ(batch.active_item(), nullptr);
    // end_item moves on to the next candidate by itself; skip_candidate below does the same for a
    // candidate that was never begun. Past the last one candidate() gives nullptr.
    EXPECT_EQ(batch.position(), 1u);
    EXPECT_EQ(batch.candidate(), second);
    batch.skip_candidate();
    EXPECT_EQ(batch.candidate(), nullptr);
    EXPECT_EQ(batch.shorter_results(), 1);

    // Taken while the batch runs, so that finish has something to make stale.
    const std::uint64_t stop = batch.new_stop();
    batch.await_duration_of(second);
    batch.finish();
    EXPECT_EQ(batch.phase(), BatchPhase::idle);
    EXPECT_FALSE(batch.running());
    EXPECT_EQ(batch.candidate_count(), 0u);
    EXPECT_EQ(batch.awaited(), nullptr);
    EXPECT_FALSE(batch.stop_is_current(stop)) << "a stop still under way belongs to the ended batch";

    // A new batch counts afresh in a new generation.
    batch.start({second});
    EXPECT_EQ(batch.generation(), 2u);
    EXPECT_EQ(batch.shorter_results(), 0);
    EXPECT_EQ(batch.candidate(), second);
}

TEST(BatchState, ACancelledItemIsMarkedForItsWorkerUntilTheItemEnds) {
    BatchState batch;
    const QueueItemPtr first = item(1);
    batch.start({first, item(2)});
    batch.begin_item(first);
    const std::shared_ptr<Process> ffmpeg = running_process();
    batch.signals()->current_process.store(ffmpeg);

    EXPECT_EQ(batch.cancel_current(), ffmpeg) << "the published FFmpeg is the one to stop";
    EXPECT_EQ(batch.phase(), BatchPhase::cancelling_current);
    EXPECT_TRUE(first->cancel_requested);
    EXPECT_TRUE(batch.signals()->cancel_requested);
    // The item keeps the generation it began in, while the cancel moves the batch to another, so
    // the two numbers part although the item is still active.
    EXPECT_NE(batch.generation(), batch.active_generation()) << "the worker's late reports are stale";

    // Ending the item clears the worker's cancel flag and the published process; a flag left
    // standing would still be set for the next item.
    batch.end_item();
    EXPECT_EQ(batch.phase(), BatchPhase::converting);
    EXPECT_FALSE(batch.signals()->cancel_requested);
    EXPECT_EQ(batch.published_ffmpeg(), nullptr);
    ffmpeg->kill();
    ffmpeg->wait();
}

TEST(BatchState, ACloseIsFinal) {
    BatchState batch;
    const QueueItemPtr first = item(1);
    batch.start({first});
    batch.begin_item(first);
    EXPECT_EQ(batch.close(), nullptr) << "no FFmpeg was published yet";
    EXPECT_TRUE(batch.closing());
    EXPECT_TRUE(batch.signals()->closing) << "workers stop without a report";
    EXPECT_TRUE(first->cancel_requested);

    batch.finish();
    EXPECT_FALSE(batch.running());
    EXPECT_TRUE(batch.closing());
    EXPECT_TRUE(batch.signals()->closing);
}

TEST(BatchState, AnAbandonedBatchHandsItsFfmpegOverToBeStopped) {
    BatchState batch;
    batch.start({item(1)});
    const std::shared_ptr<Process> ffmpeg = running_process();
    batch.signals()->current_process.store(ffmpeg);
    const std::uint64_t generation = batch.generation();

    EXPECT_EQ(batch.abandon(), ffmpeg);
    EXPECT_EQ(batch.published_ffmpeg(), nullptr) << "no one else stops it";
    EXPECT_TRUE(batch.closing());
    EXPECT_TRUE(batch.signals()->cancel_requested);
    EXPECT_GT(batch.generation(), generation);
    ffmpeg->kill();
    ffmpeg->wait();
}

TEST(BatchState, TheSummaryStandsUntilTheQueueChanges) {
    BatchState batch;
    const Queue queue{item(1), item(2)};
    batch.keep_summary_for(queue);
    EXPECT_TRUE(batch.summary_stands(queue));
    // The queue is const but holds pointers, so an item's status can change under it.
    queue[0]->status = ItemStatus::complete;
    EXPECT_FALSE(batch.summary_stands(queue));
    queue[0]->status = ItemStatus::ready;
    EXPECT_FALSE(batch.summary_stands(queue)) << "once forgotten it does not come back";
}

// Workers report on threads of their own and their posts arrive late: a report of an earlier
// generation, of another item, or after the item's outcome must change nothing.
TEST(BatchState, LateReportsAreToldApart) {
    BatchState batch;
    const QueueItemPtr first = item(1);
    const QueueItemPtr second = item(2);
    batch.start({first, second});
    batch.begin_item(first);
    first->status = ItemStatus::converting;
    const std::uint64_t generation = batch.generation();

    EXPECT_TRUE(batch.takes_progress(first, generation));
    EXPECT_TRUE(batch.converting(first));
    EXPECT_FALSE(batch.takes_progress(first, generation - 1)) << "an earlier generation";
    EXPECT_FALSE(batch.takes_progress(second, generation)) << "an item not active";
    EXPECT_FALSE(batch.converting(second));
    EXPECT_FALSE(batch.takes_progress(nullptr, generation));

    // An outcome applied: the item is no longer converting, and nothing late decides it again.
    first->status = ItemStatus::failed;
    EXPECT_FALSE(batch.converting(first));
    batch.end_item();
    EXPECT_FALSE(batch.takes_progress(first, generation));

    // A cancel under way: the bar stands still until the outcome.
    batch.begin_item(second);
    second->status = ItemStatus::converting;
    EXPECT_TRUE(batch.takes_progress(second, batch.generation()));
    batch.cancel_current();
    // Neither the new generation nor the old one gets progress through now, so it is the cancel
    // itself that blocks it, not only a number that no longer fits.
    EXPECT_FALSE(batch.takes_progress(second, batch.generation()));
    EXPECT_FALSE(batch.takes_progress(second, generation));
    EXPECT_TRUE(batch.converting(second)) << "the cancel's own outcome is still to come";

    // The item's status still says converting here; finish alone makes the answer false.
    batch.finish();
    EXPECT_FALSE(batch.converting(second));
}

}  // namespace
}  // namespace trelvane
