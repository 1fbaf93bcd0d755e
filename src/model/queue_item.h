#pragma once

// One queued video and its five statuses.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/audio_options.h"
#include "model/audio_streams.h"

namespace trelvane {

enum class ItemStatus { ready, converting, complete, cancelled, failed };
// What the card shows of the status: "Ready", "Converting", "Complete", "Cancelled", "Failed".
std::string_view status_text(ItemStatus status);

// The whole video, or the section between a start and an end.
enum class ConversionType { full, section };
// The value of a card's choice of type: "full" or "section"; and back, absent for other texts.
std::string_view conversion_type_text(ConversionType type);
std::optional<ConversionType> conversion_type_from_text(std::string_view text);

inline constexpr std::array<std::string_view, 4> ALLOWED_VIDEO_EXTENSIONS{".mp4", ".mkv", ".avi", ".mov"};

// Whether the file name's last extension, in lower case, is one of the allowed ones.
bool has_allowed_video_extension(const std::filesystem::path& path);

// The conversion settings of one item, as they were when its MP3 was written.
struct ItemSignature {
    ConversionType conversion_type = ConversionType::full;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;  // 0 when the item had no end
    AudioOptionsSignature audio_options;

    bool operator==(const ItemSignature&) const = default;
};

// Items are shared (std::shared_ptr) and identified by themselves. They are edited on the event
// loop only while no batch runs; during a batch a conversion worker reads the settings and writes
// the output fields, which the event loop reads after the worker's posted outcome.
struct QueueItem {
    QueueItem(std::int64_t id, std::filesystem::path path) : item_id(id), file_path(std::move(path)) {}

    const std::int64_t item_id;
    const std::filesystem::path file_path;
    std::optional<std::int64_t> duration_ms;
    bool selected = true;
    ItemStatus status = ItemStatus::ready;
    ConversionType conversion_type = ConversionType::full;
    std::int64_t start_ms = 0;
    std::optional<std::int64_t> end_ms;
    AudioOptions audio_options;
    std::optional<std::filesystem::path> output_path;
    // Written by the item's conversion worker while the event loop may reset them (a cancel).
    std::atomic<bool> output_saved{false};
    std::string status_detail;
    std::optional<ItemSignature> last_signature;
    std::atomic<bool> overwrote_existing_output{false};
    std::atomic<bool> cancel_requested{false};  // read by the worker and the progress reader
    // FFprobe could not read the duration; without it, and without duration_ms, it is being read.
    bool duration_unreadable = false;
    // The video's audio streams in the file's order, as its probe found them with the duration;
    // empty until then. The FFmpeg command names the stream to convert from them.
    std::vector<AudioStream> audio_streams;
};

// The item's duration is not known yet and is still to come from FFprobe.
bool duration_being_read(const QueueItem& item);

using QueueItemPtr = std::shared_ptr<QueueItem>;
using Queue = std::vector<QueueItemPtr>;

}  // namespace trelvane
