/*
 * Moves a batch through its candidates: start() puts it at the first, begin_item() and end_item()
 * enclose a conversion, and finish() clears the run. Phase and position stay with the event loop,
 * while cancel, closing, generation and the published FFmpeg go through the signals shared with
 * the workers.
 */
#include "ui/batch/batch_state.h"

#include <utility>

namespace trelvane {

void BatchState::start(Queue candidates) {
    // A worker left from an earlier batch holds the old number, so takes_progress() turns its
    // reports away.
    ++signals_->batch_generation;
    signals_->cancel_requested = false;
    phase_ = BatchPhase::converting;
    running_ = true;
    candidates_ = std::move(candidates);
    position_ = 0;
    active_ = nullptr;
    shorter_results_ = 0;
    summary_of_.reset();
}

QueueItemPtr BatchState::candidate() const {
    // With two candidates, the second end_item() makes the position 2, and null then marks the
    // end.
    return position_ < candidates_.size() ? candidates_[position_] : nullptr;
}

void BatchState::begin_item(const QueueItemPtr& item) {
    active_ = item;
    active_generation_ = signals_->batch_generation;
    signals_->cancel_requested = false;
    item->cancel_requested = false;
    signals_->current_process.store(nullptr);
    if (phase_ == BatchPhase::cancelling_current) phase_ = BatchPhase::converting;
}

void BatchState::end_item() {
    active_ = nullptr;
    signals_->current_process.store(nullptr);
    ++position_;
    // A cancel counts for one item only; a closing phase and its flag stay.
    if (phase_ == BatchPhase::cancelling_current) {
        phase_ = BatchPhase::converting;
        signals_->cancel_requested = false;
    }
}

bool BatchState::takes_progress(const QueueItemPtr& item, std::uint64_t generation) const {
    return phase_ == BatchPhase::converting && generation == signals_->batch_generation && item &&
           !item->cancel_requested && item == active_;
}

bool BatchState::converting(const QueueItemPtr& item) const {
    return running_ && item && item == active_ && item->status == ItemStatus::converting;
}

std::shared_ptr<Process> BatchState::cancel_current() {
    phase_ = BatchPhase::cancelling_current;
    return request_cancel(*signals_, active_.get());
}

std::shared_ptr<Process> BatchState::close() {
    phase_ = BatchPhase::closing;
    signals_->closing = true;
    return request_cancel(*signals_, active_.get());
}

std::shared_ptr<Process> BatchState::abandon() {
    phase_ = BatchPhase::closing;
    signals_->closing = true;
    signals_->cancel_requested = true;
    // Unlike close(), this also makes the running worker's generation stale.
    ++signals_->batch_generation;
    return signals_->current_process.exchange(nullptr);
}

void BatchState::finish() {
    if (phase_ != BatchPhase::closing) {
        phase_ = BatchPhase::idle;
        signals_->cancel_requested = false;
    }
    // The shorter-result count and the summary signature survive until the next start().
    running_ = false;
    candidates_.clear();
    position_ = 0;
    awaited_.reset();
    active_ = nullptr;
    signals_->current_process.store(nullptr);
    // A stop still waiting for its process to exit now holds an old token, so its finish is
    // dropped.
    ++stop_;
}

bool BatchState::summary_stands(const Queue& queue) {
    if (summary_of_ && *summary_of_ != _queue_state_signature(queue)) summary_of_.reset();
    return summary_of_.has_value();
}

}  // namespace trelvane
