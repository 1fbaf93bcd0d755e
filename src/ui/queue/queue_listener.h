#pragma once

// What the parts built on the queue hear from it. Main thread only.

namespace trelvane {

struct QueueItem;

class QueueListener {
public:
    // After every refresh of the queue's texts: the queue, a selection, a range, a status or a
    // duration may have changed.
    virtual void queue_refreshed() {}
    // The user ticked a video's box.
    virtual void video_ticked(const QueueItem& item) { (void)item; }

protected:
    ~QueueListener() = default;
};

}  // namespace trelvane
