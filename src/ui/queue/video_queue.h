#pragma once

// The queued videos and their cards: each video's selection, conversion type and time range, the
// queue's header (Select All, the counts, Remove) and the line that sums the queue up. The other
// parts read the queue and change items through it; what they need to hear of it they hear as
// listeners. Everything here belongs to the main thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/queue_item.h"
#include "tk/variable.h"
#include "ui/common/batch_activity.h"
#include "ui/queue/queue_cards.h"
#include "ui/queue/queue_listener.h"
#include "ui/queue/time_fields.h"
#include "ui/shell/flow_layout.h"
#include "ui/shell/input_routing.h"
#include "ui/shell/shell.h"

namespace trelvane {

namespace fixtures {
class WindowView;
}

// What FFprobe found for one queued video: its duration and audio streams, or why there are none.
struct DurationResult {
    std::int64_t item_id = 0;
    std::optional<std::int64_t> duration_ms;
    std::vector<AudioStream> audio_streams;
    std::string error;
};

class VideoQueue {
    friend class fixtures::WindowView;

public:
    // Builds the queue's header, summary line and list in their places in the window.
    VideoQueue(Shell& shell, InputRouting& routing);
    VideoQueue(const VideoQueue&) = delete;
    VideoQueue& operator=(const VideoQueue&) = delete;

    // The listener hears of the queue from now on; it outlives the queue.
    void add_listener(QueueListener& listener);

    // The queue, in order. Items are changed by the batch and the panel through their pointers,
    // and shown again with render_queue or render_item.
    const Queue& items() const { return queue_items; }
    // The queued item with this id, or null.
    QueueItemPtr find(std::int64_t item_id) const;

    // Appends one item per path, selected, with the default options, and returns them. They are
    // shown by the render_queue that follows.
    Queue add_videos(const std::vector<std::filesystem::path>& paths);
    // Each item still queued takes its duration, or fails for want of one; its card follows. The
    // list is laid out and the texts refreshed once for all. Returns the items that took a result.
    Queue take_durations(const std::vector<DurationResult>& results);

    // Brings the cards in step with the queue: builds the cards of new items near the visible
    // part, destroys those of removed ones and updates in place the ones whose item shows
    // something new.
    void render_queue();
    // Brings one item's card in step after a change to that item alone.
    void render_item(const QueueItemPtr& item);
    // Sets the counts, Select All, Remove and the summary from the queue; the listeners follow.
    void update_selection_ui();

    // Stores what the time fields show, as a click elsewhere would, before a batch reads the
    // ranges.
    void commit_typed_ranges();
    // Whether the item's section range, as typed or as set, is not valid.
    bool range_invalid(const QueueItem& item) const;

    // A batch locks the selection, the types, the ranges and Remove while it runs.
    void set_batch_activity(BatchActivity activity);

private:
    void build_header(Shell& shell);
    void bind_keys(InputRouting& routing);
    // The commands of a card's box and type choice, of Select All and of Remove.
    void on_select(std::int64_t item_id);
    // A card's type was changed: the item takes it (a section starts as the whole video) and its
    // card is built again; the selected items' panel follows.
    void on_type_change(std::int64_t item_id);
    // Selects every item, or none when all are selected.
    void toggle_select_all();
    // Asks, then removes the items selected when it asked, with their cards.
    void remove_selected_videos();
    // The item takes a duration, or its failure.
    void take_duration(QueueItem& item, const DurationResult& result);
    bool locked() const { return batch_is_on(batch_activity_); }

    tk::Interp& tk_;
    Queue queue_items;
    std::unordered_map<std::int64_t, QueueItemPtr> items_by_id_;
    std::int64_t next_item_id = 1;
    BatchActivity batch_activity_ = BatchActivity::none;
    std::vector<QueueListener*> listeners_;

    tk::Variable queue_count_var;
    tk::Variable select_all_var;
    tk::Variable queue_status_var;
    std::string select_all_checkbutton;
    std::string remove_button;

    std::unique_ptr<FlowRow> header_flow_;
    TimeFields time_fields_;
    std::unique_ptr<QueueCards> cards_;
};

}  // namespace trelvane
