#pragma once

// Whether a batch may start: every reason it may not, in the words and the order the user is
// shown them. Reads the queue and the file system; touches no window. Any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/platform.h"
#include "model/queue_item.h"

namespace trelvane {

struct BatchStartCheck {
    // Empty when the batch may start.
    std::vector<std::string> problems;
    // What the batch goes through, in queue order: the selected items that can be converted now,
    // those whose duration is still being read (the batch waits for it when it gets to them), and
    // those whose file has gone since they were added (they fail, with the reason, when the batch
    // gets to them).
    Queue candidates;
};

// The fade settings' error for one item's output length, or absent when they suit it.
using FadeError = std::function<std::optional<std::string>(const QueueItem& item)>;

// Whether a section item's range, as typed in its card, is not valid.
using RangeInvalid = std::function<bool(const QueueItem& item)>;

// An empty queue, a missing output folder or one that is gone are told alone. Otherwise the
// problems of the items follow, each told once: completed videos still selected, nothing to
// convert, fade settings longer than an item (asked only of items whose duration is known), two
// items saved as one MP3 (letter case ignored on Windows and macOS), videos whose duration could
// not be read, and invalid time ranges. No selected video is passed over without being named.
BatchStartCheck check_batch_start(const Queue& queue,
                                  const std::optional<std::filesystem::path>& output_directory,
                                  Platform platform, const FadeError& fade_error,
                                  const RangeInvalid& range_invalid);

// The warning's text: a line of introduction, then one bulleted line per problem.
std::string refusal_text(const std::vector<std::string>& problems);

}  // namespace trelvane
