#pragma once

// The rules that every part of the program applies to the queue: selections, counts, the summary
// and warning wording, comparable snapshots, the check whether an item can be converted, its
// output length, and its return to "Ready". They read the queue and touch no window.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/queue_item.h"

namespace trelvane {

inline constexpr std::string_view ITEM_ERROR_FILE_MISSING = "The video file no longer exists.";
inline constexpr std::string_view ITEM_ERROR_UNSUPPORTED = "Unsupported video format.";
inline constexpr std::string_view ITEM_ERROR_NO_DURATION = "Video duration is not available yet.";
inline constexpr std::string_view ITEM_ERROR_DURATION_UNREADABLE =
    "The video duration could not be read, so it cannot be converted. Deselect it or remove it from the "
    "queue.";
inline constexpr std::string_view ITEM_ERROR_START_AFTER_END = "Start time cannot be greater than end time.";
inline constexpr std::string_view ITEM_ERROR_EMPTY_RANGE = "End time must be greater than start time.";
inline constexpr std::string_view ITEM_ERROR_START_BEYOND_DURATION =
    "Start time cannot be longer than the video duration.";
inline constexpr std::string_view ITEM_ERROR_END_BEYOND_DURATION =
    "End time cannot be longer than the video duration.";
inline constexpr std::string_view SETTINGS_CHANGED_DETAIL = "Conversion settings changed. Ready to convert.";
inline constexpr std::string_view EXISTING_MP3_OVERWRITTEN_DETAIL = "Existing MP3 overwritten.";

// Each result keeps queue order.
Queue get_selected_items(const Queue& queue);
Queue get_selected_complete_items(const Queue& queue);
Queue get_convertible_selected_items(const Queue& queue);

struct StatusCounts {
    std::int64_t total = 0;
    std::int64_t completed = 0;
    std::int64_t overwritten = 0;
    std::int64_t cancelled = 0;
    std::int64_t failed = 0;
    std::int64_t ready = 0;
    std::int64_t not_selected = 0;

    bool operator==(const StatusCounts&) const = default;
};

StatusCounts get_status_counts(const Queue& queue);

// "Total 3 videos: 2 completed, 1 failed."
std::string summary_text(const Queue& queue);

// What the end of a batch adds to its summary when some MP3s came out shorter than asked:
// " 2 of them are shorter than asked: see their cards." (with its leading space), or empty for 0.
std::string shorter_results_sentence(std::int64_t count);

// "1 cancelled video, 2 failed videos, 1 ready video, and 3 unselected videos", or empty.
std::string remaining_categories_for_warning(const Queue& queue);

// What a queue card and the summary show of one item.
struct QueueStateEntry {
    std::int64_t item_id = 0;
    std::string file_path;
    bool selected = false;
    ItemStatus status = ItemStatus::ready;
    ConversionType conversion_type = ConversionType::full;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;  // 0 when absent
    AudioOptionsSignature audio_options;
    bool output_saved = false;
    bool overwrote_existing_output = false;
    std::optional<std::int64_t> duration_ms;

    bool operator==(const QueueStateEntry&) const = default;
};

using QueueStateSignature = std::vector<QueueStateEntry>;

QueueStateSignature _queue_state_signature(const Queue& queue);

// Absent when the item can be converted now, else the first reason it cannot. Looks at the file
// system each time.
std::optional<std::string> validate_item(const QueueItem& item);

// The length of audio the item's conversion will produce, or absent while it is not known. Never
// negative: a range that ends before it starts produces nothing.
std::optional<std::int64_t> get_item_output_duration_ms(const QueueItem& item);

// Whether a section from `start_ms` to `end_ms` lies within a video of `duration_ms` and is not
// empty. False while the end or the duration is not known.
bool range_fits_video(std::int64_t start_ms, std::optional<std::int64_t> end_ms,
                      std::optional<std::int64_t> duration_ms);

// Whether the queue holds items and all of them are complete, selected or not.
bool all_items_complete(const Queue& queue);

// The end of an item's conversion: `status` is ItemStatus::complete, ItemStatus::cancelled or
// ItemStatus::failed. Only a complete item has its output saved (and keeps whether it replaced a file);
// only a cancelled one stays marked as cancelled, so that a late report of its worker is ignored.
void finish_item(QueueItem& item, ItemStatus status, std::string detail);

// The output file of a video: its name without the last extension, plus ".mp3", in the folder.
std::filesystem::path output_file_for(const std::filesystem::path& output_directory,
                                      const std::filesystem::path& video);

ItemSignature item_signature(const QueueItem& item);

// Back to "Ready" after a settings change; output path, cancel flag and settings are kept. An item
// whose duration could not be read stays "Failed" with its reason: no setting makes it convertible.
void invalidate_completed_item(QueueItem& item);

// The status detail goes with a change of the item's settings, but for the reason an item whose
// duration could not be read cannot be converted.
void clear_status_detail(QueueItem& item);

}  // namespace trelvane
