/*
 * Filters, counts, describes, checks and updates queue items for the rest of the program. The
 * selections share items_where, and the two texts with counts share CountedPhrase, though they
 * sort items into categories by different rules. validate_item looks at the file system and
 * returns the first obstacle, so the order of its checks is part of its result. finish_item
 * records the outcome of a conversion together with the settings it used, and
 * invalidate_completed_item takes that record back.
 */
#include "model/queue_rules.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "model/time_text.h"

namespace trelvane {

namespace {

template <typename Predicate>
Queue items_where(const Queue& queue, Predicate predicate) {
    // The result shares its items with the queue: the pointers are copied, not the items, so a
    // change made through one is seen in the other. The queue must hold no null pointers.
    Queue result;
    std::ranges::copy_if(queue, std::back_inserter(result),
                         [&](const QueueItemPtr& item) { return predicate(*item); });
    return result;
}

bool has_status(const QueueItem& item, ItemStatus status) { return item.status == status; }

bool is_finished(const QueueItem& item) {
    return has_status(item, ItemStatus::complete) || has_status(item, ItemStatus::cancelled) ||
           has_status(item, ItemStatus::failed);
}

bool is_section(const QueueItem& item) { return item.conversion_type == ConversionType::section; }

std::string path_text(const std::filesystem::path& path) {
    // u8string gives UTF-8 on every platform, where string() would use the narrow encoding of the
    // system on Windows.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

struct CountedPhrase {
    std::int64_t count;
    std::string_view adjective;
};

std::string join_phrases(const std::vector<std::string>& phrases) {
    std::string text;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        if (i > 0) {
            const bool last = i + 1 == phrases.size();
            // Two phrases give "a and b", three give "a, b, and c", with a comma before the "and".
            text += !last ? ", " : phrases.size() == 2 ? " and " : ", and ";
        }
        text += phrases[i];
    }
    return text;
}

}  // namespace

Queue get_selected_items(const Queue& queue) {
    return items_where(queue, [](const QueueItem& item) { return item.selected; });
}

Queue get_selected_complete_items(const Queue& queue) {
    return items_where(
        queue, [](const QueueItem& item) { return item.selected && has_status(item, ItemStatus::complete); });
}

Queue get_convertible_selected_items(const Queue& queue) {
    return items_where(queue, [](const QueueItem& item) {
        const bool waiting = has_status(item, ItemStatus::ready) || has_status(item, ItemStatus::cancelled) ||
                             has_status(item, ItemStatus::failed);
        // validate_item comes last, so the file system is asked only about selected, waiting
        // items. This is stricter than batch_candidates, which also accepts a video whose file is
        // gone or whose duration is still being read.
        return item.selected && waiting && !validate_item(item);
    });
}

StatusCounts get_status_counts(const Queue& queue) {
    StatusCounts counts;
    counts.total = static_cast<std::int64_t>(queue.size());
    for (const QueueItemPtr& item : queue) {
        // Each item falls into exactly one category, so the six counts add up to the total. The
        // outcome is tested before the selection: a completed video that was deselected still
        // counts as completed.
        if (has_status(*item, ItemStatus::complete)) {
            ++(item->overwrote_existing_output ? counts.overwritten : counts.completed);
        } else if (has_status(*item, ItemStatus::cancelled)) {
            ++counts.cancelled;
        } else if (has_status(*item, ItemStatus::failed)) {
            ++counts.failed;
        } else if (!item->selected) {
            ++counts.not_selected;
        } else {
            // Takes the selected items that are ready, and also those being converted.
            ++counts.ready;
        }
    }
    return counts;
}

std::string summary_text(const Queue& queue) {
    const StatusCounts counts = get_status_counts(queue);
    const CountedPhrase parts[] = {
        {counts.completed, "completed"}, {counts.overwritten, "overwritten"},
        {counts.cancelled, "cancelled"}, {counts.failed, "failed"},
        {counts.ready, "ready"},         {counts.not_selected, "not selected"},
    };
    std::string text = "Total " + std::to_string(counts.total) + " videos";
    // The colon introduces the first count that is not 0 and commas the later ones. An empty queue
    // gives "Total 0 videos.".
    const char* separator = ": ";
    for (const CountedPhrase& part : parts) {
        if (part.count != 0) {
            text += separator + std::to_string(part.count) + " " + std::string(part.adjective);
            separator = ", ";
        }
    }
    return text + ".";
}

std::string shorter_results_sentence(std::int64_t count) {
    if (count <= 0) return "";
    if (count == 1) return " 1 of them is shorter than asked: see its card.";
    std::string sentence = " ";
    sentence += std::to_string(count);
    sentence += " of them are shorter than asked: see their cards.";
    return sentence;
}

std::string remaining_categories_for_warning(const Queue& queue) {
    std::int64_t cancelled = 0;
    std::int64_t failed = 0;
    std::int64_t ready = 0;
    std::int64_t unselected = 0;
    for (const QueueItemPtr& item : queue) {
        // The selection is tested first here, unlike in get_status_counts. A deselected item that
        // is complete, cancelled or failed is not counted at all, and neither is a selected one
        // that is complete or converting.
        if (!item->selected) {
            unselected += is_finished(*item) ? 0 : 1;
        } else if (has_status(*item, ItemStatus::cancelled)) {
            ++cancelled;
        } else if (has_status(*item, ItemStatus::failed)) {
            ++failed;
        } else if (has_status(*item, ItemStatus::ready)) {
            ++ready;
        }
    }
    const CountedPhrase categories[] = {
        {cancelled, "cancelled"}, {failed, "failed"}, {ready, "ready"}, {unselected, "unselected"}};
    std::vector<std::string> phrases;
    for (const CountedPhrase& category : categories) {
        if (category.count != 0) {
            phrases.push_back(std::to_string(category.count) + " " + std::string(category.adjective) +
                              (category.count == 1 ? " video" : " videos"));
        }
    }
    return join_phrases(phrases);
}

QueueStateSignature _queue_state_signature(const Queue& queue) {
    // Holds values, not pointers, so an older signature keeps the former state when the items
    // change and can be compared with a newer one. An end of 0 and no end look the same in it, and
    // a change of status_detail alone does not show.
    QueueStateSignature signature;
    signature.reserve(queue.size());
    for (const QueueItemPtr& item : queue) {
        signature.push_back({
            .item_id = item->item_id,
            .file_path = path_text(item->file_path),
            .selected = item->selected,
            .status = item->status,
            .conversion_type = item->conversion_type,
            .start_ms = item->start_ms,
            .end_ms = item->end_ms.value_or(0),
            .audio_options = audio_options_signature(item->audio_options),
            .output_saved = item->output_saved,
            .overwrote_existing_output = item->overwrote_existing_output,
            .duration_ms = item->duration_ms,
        });
    }
    return signature;
}

std::optional<std::string> validate_item(const QueueItem& item) {
    std::error_code error;
    // This check must stay first: batch_candidates lets through an item with exactly this error,
    // whatever else is wrong with it. The error_code overload does not throw, and a folder at the
    // path fails like an absent file.
    if (!std::filesystem::is_regular_file(item.file_path, error)) {
        return std::string(ITEM_ERROR_FILE_MISSING);
    }
    if (!has_allowed_video_extension(item.file_path)) {
        return std::string(ITEM_ERROR_UNSUPPORTED);
    }
    // The range checks below dereference the duration, so it has to be known by then.
    if (!item.duration_ms) {
        return std::string(ITEM_ERROR_NO_DURATION);
    }
    if (!is_section(item)) {
        return std::nullopt;
    }
    // The stored range is checked as the time fields would show it, where a negative time is 0.
    const std::int64_t duration = *item.duration_ms;
    const std::int64_t start = std::max<std::int64_t>(0, item.start_ms);
    // Without an end the section runs to the end of the video. A start of 5000 in a video of 4000
    // ms then gives start > end, and the error is ITEM_ERROR_START_AFTER_END.
    const std::int64_t end = std::max<std::int64_t>(0, item.end_ms.value_or(duration));
    if (start > end) {
        return std::string(ITEM_ERROR_START_AFTER_END);
    }
    if (start == end) {
        return std::string(ITEM_ERROR_EMPTY_RANGE);
    }
    // Here start < end, so a start beyond the video means that the end is beyond it too, and the
    // start is reported. With a duration of 10000, a range of 12000 to 15000 ends here, and 8000
    // to 15000 at the next check.
    if (start > duration) {
        return std::string(ITEM_ERROR_START_BEYOND_DURATION);
    }
    if (end > duration) {
        return std::string(ITEM_ERROR_END_BEYOND_DURATION);
    }
    return std::nullopt;
}

std::optional<std::int64_t> get_item_output_duration_ms(const QueueItem& item) {
    if (!item.duration_ms) {
        return std::nullopt;
    }
    if (!is_section(item)) {
        return item.duration_ms;
    }
    // A section without an end has no known length here, although validate_item would take the
    // video's duration as its end.
    if (!item.end_ms) {
        return std::nullopt;
    }
    // Comparing before subtracting settles the negative and empty ranges, so only a positive
    // length is left to compute.
    if (*item.end_ms <= item.start_ms) {
        return 0;
    }
    std::int64_t length = 0;
    // end > start here, so an overflow can only be a positive length too large to hold.
    if (__builtin_sub_overflow(*item.end_ms, item.start_ms, &length)) {
        // Caps the length instead of wrapping to a negative one, as with a start of -1 and the
        // largest possible end.
        return std::numeric_limits<std::int64_t>::max();
    }
    return length;
}

bool range_fits_video(std::int64_t start_ms, std::optional<std::int64_t> end_ms,
                      std::optional<std::int64_t> duration_ms) {
    // The two presence tests come first, so the dereferences after them are valid. The end may
    // equal the duration: 0 to 1000 fits a video of 1000 ms. A negative start does not fit, while
    // validate_item treats it as 0.
    return duration_ms && end_ms && 0 <= start_ms && start_ms < *end_ms && *end_ms <= *duration_ms;
}

bool all_items_complete(const Queue& queue) {
    // all_of is true for an empty range, so the empty queue has to be ruled out separately.
    return !queue.empty() && std::ranges::all_of(queue, [](const QueueItemPtr& item) {
        return has_status(*item, ItemStatus::complete);
    });
}

void finish_item(QueueItem& item, ItemStatus status, std::string detail) {
    const bool complete = status == ItemStatus::complete;
    item.status = status;
    item.output_saved = complete;
    // For a complete item the flag is left as it is, so whether a file was replaced has to be
    // recorded before this call.
    if (!complete) item.overwrote_existing_output = false;
    item.status_detail = std::move(detail);
    // Assigned for each outcome, not only set for a cancel: a completed or failed item loses an
    // earlier request.
    item.cancel_requested = status == ItemStatus::cancelled;
    // Taken from the settings as they are now, so they must not have changed since the conversion
    // read them. Other outcomes drop the signature of an earlier success.
    item.last_signature = complete ? std::optional(item_signature(item)) : std::nullopt;
}

std::filesystem::path output_file_for(const std::filesystem::path& output_directory,
                                      const std::filesystem::path& video) {
    std::filesystem::path name = video.filename();
    // Only the last extension is replaced: "talk.part1.mkv" becomes "talk.part1.mp3". "a.mp4" and
    // "a.mkv" both become "a.mp3", the clash that shared_output_problems looks for.
    name.replace_extension(".mp3");
    return output_directory / name;
}

ItemSignature item_signature(const QueueItem& item) {
    return {item.conversion_type, item.start_ms, item.end_ms.value_or(0),
            audio_options_signature(item.audio_options)};
}

void invalidate_completed_item(QueueItem& item) {
    if (item.duration_unreadable) return;
    // The present status is not checked: a cancelled or failed item goes back to ready as well, so
    // the caller decides which items to pass.
    item.status = ItemStatus::ready;
    item.output_saved = false;
    item.overwrote_existing_output = false;
    item.status_detail = SETTINGS_CHANGED_DETAIL;
    item.last_signature.reset();
}

void clear_status_detail(QueueItem& item) {
    // Only the text is cleared; status, flags and signature stay, unlike in
    // invalidate_completed_item.
    if (!item.duration_unreadable) item.status_detail.clear();
}

}  // namespace trelvane
