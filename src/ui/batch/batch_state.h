#pragma once

// The state of the window's batch: its phase and the data of the run, changed only by the
// transitions below. Everything here belongs to the event loop, apart from the shared signals:
// conversion workers and stopper threads read their atomics (cancel requested, closing, the
// generation, the published FFmpeg), and only these transitions and the worker's own publishing
// write them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/conversion_worker.h"
#include "model/queue_item.h"
#include "model/queue_rules.h"

namespace trelvane {

enum class BatchPhase {
    idle,
    // The batch converts its current candidate, or waits for that candidate's duration.
    converting,
    // A cancel of the current item is confirmed and its outcome has not arrived yet.
    cancelling_current,
    // A confirmed close: the window goes once the running FFmpeg has stopped. Nothing leaves it.
    closing,
};

class BatchState {
public:
    BatchPhase phase() const { return phase_; }
    // A batch runs, also while it cancels or closes.
    bool running() const { return running_; }
    bool closing() const { return phase_ == BatchPhase::closing; }
    const std::shared_ptr<BatchSignals>& signals() const { return signals_; }
    // The FFmpeg the active item's worker has published, or null.
    std::shared_ptr<Process> published_ffmpeg() const { return signals_->current_process.load(); }
    std::uint64_t generation() const { return signals_->batch_generation; }

    // A new batch of the candidates, in order, at its first. The window starts none while closing.
    void start(Queue candidates);
    // The candidate the batch has reached, or null past the last one.
    QueueItemPtr candidate() const;
    // Where the batch stands, counted from 0, and how many candidates it has.
    std::size_t position() const { return position_; }
    std::size_t candidate_count() const { return candidates_.size(); }
    // The batch passes over the candidate it has reached.
    void skip_candidate() { ++position_; }

    // The candidate reached has no duration yet: the batch waits until it comes.
    void await_duration_of(const QueueItemPtr& item) { awaited_ = item; }
    const QueueItemPtr& awaited() const { return awaited_; }
    void stop_awaiting() { awaited_.reset(); }

    // The candidate reached starts converting in the current generation.
    void begin_item(const QueueItemPtr& item);
    const QueueItemPtr& active_item() const { return active_; }
    // The generation the active item started in: only its worker's outcome applies.
    std::uint64_t active_generation() const { return active_generation_; }
    // The active item's outcome has been applied: the batch goes to the next candidate.
    void end_item();

    // A progress report of `item`'s worker, which runs in `generation`, may still move the bar:
    // the batch converts, in that generation, that item, and no cancel is under way.
    bool takes_progress(const QueueItemPtr& item, std::uint64_t generation) const;
    // An outcome for `item` may still decide it: the batch runs and `item` is the active item,
    // converting. Any outcome after the first, or for another item, is late and dropped.
    bool converting(const QueueItemPtr& item) const;
    // A confirmed cancel of the active item: the flags first, so that a worker that publishes its
    // FFmpeg after this sees them and stops it itself; then the FFmpeg published so far, to stop.
    std::shared_ptr<Process> cancel_current();
    // A confirmed close, with or without a batch: the active item is cancelled as above.
    std::shared_ptr<Process> close();
    // The window goes without the close flow: as close(), and the published FFmpeg is taken, so
    // that no one else stops it.
    std::shared_ptr<Process> abandon();

    // An MP3 of the batch came out shorter than asked for.
    void count_shorter_result() { ++shorter_results_; }
    std::int64_t shorter_results() const { return shorter_results_; }

    // Stopping an FFmpeg takes a while; a stop started later, or the batch's end, makes the
    // finish of an earlier one stale.
    std::uint64_t new_stop() { return ++stop_; }
    bool stop_is_current(std::uint64_t stop) const { return stop == stop_; }

    // The batch is over: the one reset of its data. A closing batch stays closing.
    void finish();

    // The summary a finished batch leaves on the status line stands while the queue is as the
    // batch left it.
    void keep_summary_for(const Queue& queue) { summary_of_ = _queue_state_signature(queue); }
    // False, and the summary forgotten, once the queue has changed.
    bool summary_stands(const Queue& queue);

private:
    const std::shared_ptr<BatchSignals> signals_ = std::make_shared<BatchSignals>();
    BatchPhase phase_ = BatchPhase::idle;
    bool running_ = false;
    Queue candidates_;
    std::size_t position_ = 0;
    QueueItemPtr awaited_;
    QueueItemPtr active_;
    std::uint64_t active_generation_ = 0;
    std::int64_t shorter_results_ = 0;
    std::uint64_t stop_ = 0;
    std::optional<QueueStateSignature> summary_of_;
};

}  // namespace trelvane
