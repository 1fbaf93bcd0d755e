/*
 * Decides whether a batch may start and words the reasons when it may not. check_batch_start tests
 * the queue and the output folder first and returns at once if either fails, because the later
 * steps need a folder to work with. It then picks the candidates and gathers the problems of the
 * items, some from the candidates and some from the whole selection, in the order they are to be
 * shown. Repeated texts are dropped last, and refusal_text turns the list into one warning. The
 * items themselves are only read.
 */
#include "model/batch_refusal.h"

#include <algorithm>
#include <system_error>

#include "model/queue_rules.h"
#include "model/unicode_text.h"

namespace trelvane {
namespace {

std::string file_name(const QueueItem& item) { return item.file_path.filename().string(); }

// Keeps the first of repeated texts, in its place.
std::vector<std::string> without_repeats(const std::vector<std::string>& problems) {
    // A linear search keeps the order in which problems were found, which sorting or a set would
    // lose. Two selected videos with the same file name and the same error give one line.
    std::vector<std::string> kept;
    for (const std::string& problem : problems) {
        if (std::ranges::find(kept, problem) == kept.end()) kept.push_back(problem);
    }
    return kept;
}

// "a", "a" and "b", "a", "b" and "c".
std::string quoted_list(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last name gets " and ", the ones between a comma: with three names, i = 1 adds ", "
        // and i = 2 adds " and ".
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += "\"" + names[i] + "\"";
    }
    return text;
}

// One problem for each MP3 that two or more candidates would be saved as: the second would ask to
// replace the first one's fresh result, or replace it. On Windows and macOS the names of one
// folder match regardless of letter case.
std::vector<std::string> shared_output_problems(const Queue& candidates, const std::filesystem::path& folder,
                                                Platform platform) {
    // All outputs go to one folder, so comparing file names is enough. "Clip.mp4" and "clip.mkv"
    // share a key on Windows and macOS, but stay apart on Platform::other.
    const auto key = [&](const QueueItemPtr& item) {
        const std::string name = output_file_for(folder, item->file_path).filename().string();
        return platform == Platform::other ? name : fold_case(name);
    };
    std::vector<std::string> problems;
    std::vector<std::string> reported;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string mp3 = key(candidates[i]);
        // Without this, three videos sharing one MP3 would be reported twice: once from the first
        // and again from the second.
        if (std::ranges::find(reported, mp3) != reported.end()) continue;
        Queue sharing{candidates[i]};
        // Looking forward is enough, since an earlier candidate with the same key would already
        // have put it in `reported`.
        for (std::size_t j = i + 1; j < candidates.size(); ++j) {
            if (key(candidates[j]) == mp3) sharing.push_back(candidates[j]);
        }
        if (sharing.size() < 2) continue;
        reported.push_back(mp3);
        // Videos of the same name from different folders are told apart by their paths.
        std::vector<std::string> names;
        for (const QueueItemPtr& item : sharing) {
            const std::string name = file_name(*item);
            // The count includes the item itself, so more than 1 means that another one has the
            // same name. "a/clip.mp4" and "b/clip.mp4" are shown as paths, while a "clip.mkv"
            // beside them keeps its short name.
            const bool repeated = std::ranges::count_if(sharing, [&](const QueueItemPtr& other) {
                                      return file_name(*other) == name;
                                  }) > 1;
            names.push_back(repeated ? item->file_path.string() : name);
        }
        // The MP3 is named as the first sharing video spells it, not by the key, which may be
        // folded to one letter case.
        problems.push_back(quoted_list(names) + (sharing.size() == 2 ? " would both" : " would all") +
                           " be saved as \"" +
                           output_file_for(folder, sharing.front()->file_path).filename().string() +
                           "\". Deselect all but one of them.");
    }
    return problems;
}

// What keeps any batch from starting, whatever the items.
std::vector<std::string> setup_problems(const Queue& queue,
                                        const std::optional<std::filesystem::path>& output_directory) {
    std::vector<std::string> problems;
    if (queue.empty()) problems.emplace_back("Add at least one video to the queue.");
    std::error_code error;
    // The error_code overload does not throw: a folder that cannot be examined counts as gone.
    if (!output_directory) {
        problems.emplace_back("Select an output folder.");
    } else if (!std::filesystem::is_directory(*output_directory, error)) {
        problems.emplace_back(
            "The selected output folder no longer exists. Please select another output folder.");
    }
    return problems;
}

// The selected items a batch goes through (see BatchStartCheck::candidates).
Queue batch_candidates(const Queue& queue, const RangeInvalid& range_invalid) {
    Queue candidates;
    for (const QueueItemPtr& item : queue) {
        const bool waiting = item->status == ItemStatus::ready || item->status == ItemStatus::cancelled ||
                             item->status == ItemStatus::failed;
        if (!item->selected || !waiting) continue;
        // Left out here, but named by the last loop of check_batch_start. Asking first also spares
        // the file system check in validate_item.
        if (item->conversion_type == ConversionType::section && range_invalid(*item)) continue;
        const std::optional<std::string> problem = validate_item(*item);
        // Errors are told apart by their text, so the ITEM_ERROR constants must stay distinct. An
        // absent duration is accepted only while it is still being read; one found unreadable
        // keeps the item out.
        if (!problem || *problem == ITEM_ERROR_FILE_MISSING ||
            (*problem == ITEM_ERROR_NO_DURATION && duration_being_read(*item))) {
            candidates.push_back(item);
        }
    }
    return candidates;
}

}  // namespace

BatchStartCheck check_batch_start(const Queue& queue,
                                  const std::optional<std::filesystem::path>& output_directory,
                                  Platform platform, const FadeError& fade_error,
                                  const RangeInvalid& range_invalid) {
    BatchStartCheck check;
    check.problems = setup_problems(queue, output_directory);
    // Past this point the output folder is known to be set, which the dereference for
    // shared_output_problems relies on. The candidates are still empty on this return.
    if (!check.problems.empty()) return check;

    std::vector<std::string> problems;
    const Queue completed = get_selected_complete_items(queue);
    if (completed.size() == 1) {
        problems.push_back("Deselect the completed video \"" + file_name(*completed.front()) +
                           "\" or select another conversion range or change the advanced audio settings to "
                           "continue.");
    } else if (completed.size() > 1) {
        problems.push_back("Deselect the " + std::to_string(completed.size()) +
                           " completed videos before converting.");
    }
    check.candidates = batch_candidates(queue, range_invalid);
    // With completed videos selected, the message above already explains why nothing can be
    // converted, so a second one is not added.
    if (check.candidates.empty() && completed.empty()) {
        problems.emplace_back(
            get_selected_items(queue).empty()
                ? "Select at least one video in the queue."
                : "None of the selected videos are ready for conversion. Check their conversion "
                  "status or conversion range.");
    }
    for (const QueueItemPtr& candidate : check.candidates) {
        if (!candidate->duration_ms) continue;
        if (const std::optional<std::string> message = fade_error(*candidate)) {
            problems.push_back(file_name(*candidate) + ": " + *message);
        }
    }
    for (std::string& problem : shared_output_problems(check.candidates, *output_directory, platform)) {
        problems.push_back(std::move(problem));
    }
    // Goes through the selection, not the candidates, because batch_candidates drops an unreadable
    // video whose file still exists.
    for (const QueueItemPtr& item : get_selected_items(queue)) {
        if (item->duration_unreadable && !item->duration_ms) {
            problems.push_back(file_name(*item) + ": " + std::string(ITEM_ERROR_DURATION_UNREADABLE));
        }
    }
    for (const QueueItemPtr& item : get_selected_items(queue)) {
        if (item->conversion_type == ConversionType::section && range_invalid(*item)) {
            problems.push_back(file_name(*item) +
                               ": The conversion range contains an invalid start or end time.");
        }
    }
    // The candidates stay filled even when there are problems, so a caller must go by `problems`
    // being empty.
    check.problems = without_repeats(problems);
    return check;
}

std::string refusal_text(const std::vector<std::string>& problems) {
    std::string text = "Please fix the following before starting the conversion:\n\n";
    for (std::size_t i = 0; i < problems.size(); ++i) {
        // The break goes before each line but the first, so the text does not end in a newline.
        if (i > 0) text += "\n";
        text += "• " + problems[i];
    }
    return text;
}

}  // namespace trelvane
