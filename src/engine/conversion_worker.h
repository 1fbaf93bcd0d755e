#pragma once

// Converting one queued video on a thread of its own: the output name, the overwrite question, a
// temporary file beside the output, FFmpeg and its progress reports, the measure of what FFmpeg
// made and the one atomic rename onto the output. The worker never touches the window: everything it
// has to say goes through the reports, which post to the event loop.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/ffmpeg_output.h"
#include "engine/process.h"
#include "model/platform.h"
#include "model/queue_item.h"
#include "model/queue_rules.h"
#include "os/temporary_output.h"

namespace trelvane {

inline constexpr std::string_view CONVERSION_CANCELLED = "Conversion cancelled.";
inline constexpr std::string_view EXISTING_MP3_KEPT = "Existing MP3 was not overwritten.";
inline constexpr std::string_view NO_OUTPUT_FOLDER = "No output folder selected.";
inline constexpr std::string_view FFMPEG_NOT_AVAILABLE = "FFmpeg is not available in the application bundle.";
inline constexpr std::string_view FFMPEG_CREATED_NOTHING = "FFmpeg did not create an MP3 file.";
inline constexpr std::string_view OUTPUT_FOLDER_GONE =
    "The selected output folder no longer exists. Please select another output folder.";

// "Cannot write into /srv/out: Permission denied.": the output folder refused the files of a
// conversion.
std::string cannot_write_into(const std::filesystem::path& folder, const std::error_code& error);
// "Could not write the MP3 into /media/usb/Music: the folder was removed or its disk disconnected
// while the MP3 was written."
std::string mp3_lost_from(const std::filesystem::path& folder);
// "Could not save the MP3 as /srv/out/song.mp3: Permission denied.": the finished MP3 could not be
// moved onto its name.
std::string could_not_save_as(const std::filesystem::path& output, const std::error_code& error);

// The handle of the FFmpeg process that runs now, read and replaced by several threads. A mutex
// guards it: GCC 12's std::atomic<std::shared_ptr> orders a load's read of the pointer too weakly
// for the store that follows it (ThreadSanitizer reports the race). Any thread.
class ProcessSlot {
public:
    std::shared_ptr<Process> load() const;
    void store(std::shared_ptr<Process> process);
    std::shared_ptr<Process> exchange(std::shared_ptr<Process> process);
    // Empties the slot only while it holds `expected`, so that a worker never clears the process
    // of a newer worker. True when it did.
    bool compare_and_clear(const std::shared_ptr<Process>& expected);
    // Stores `process` unless `cancelled()` holds, tested under the slot's lock. A canceller that
    // sets its flags before it loads the slot therefore either finds the process or has been seen
    // by the publisher, never neither; and a worker whose item was cancelled meanwhile never
    // replaces the process of the item that runs now. True when it stored.
    bool publish_unless(std::shared_ptr<Process> process, const std::function<bool()>& cancelled);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Process> process_;
};

// What the window and the threads of a batch share. It is owned jointly, so a thread that is
// still winding down when the window has gone finds it intact. Any thread.
struct BatchSignals {
    std::atomic<bool> cancel_requested{false};
    ProcessSlot current_process;
    std::atomic<std::uint64_t> batch_generation{0};
    std::atomic<bool> closing{false};

    // Workers that have not finished yet, so that the program can let them clean up at exit.
    void worker_started();
    void worker_finished();
    // True when every worker has finished within the timeout.
    bool wait_for_workers(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable workers_done_;
    int active_workers_ = 0;
};

// How a worker reports. Each is called on the worker's (or reader's) thread and must only post to
// the event loop; a report made after the window has gone is dropped there.
struct WorkerReports {
    // `detail` says how the MP3 falls short of the length asked for; empty when it does not.
    std::function<void(QueueItemPtr item, bool overwrote, std::string detail)> complete;
    std::function<void(QueueItemPtr item, std::string message)> cancelled;
    std::function<void(QueueItemPtr item, std::string message)> failed;
    std::function<void(QueueItemPtr item, double percentage, std::uint64_t generation)> progress;
    // Asks the user whether the existing file may be replaced and blocks until the answer; "no"
    // when the question cannot be asked.
    std::function<bool(QueueItemPtr item, std::uint64_t generation, std::filesystem::path output)>
        ask_overwrite;
    // Another conversion (of this program or another) is deciding about or writing the same
    // output; the worker waits until it has finished. Optional.
    std::function<void(QueueItemPtr item, std::uint64_t generation, std::filesystem::path output)>
        waiting_for_output;
};

// Points of a worker at which a test can hold it, to replay a race with the event loop.
enum class WorkerStep {
    output_claimed,    // the worker holds the claim on its output and has not looked at it yet
    ffmpeg_started,    // FFmpeg runs and is not yet published in current_process
    ffmpeg_published,  // FFmpeg is published (or withheld because of a cancel)
};

struct WorkerSetup {
    std::shared_ptr<BatchSignals> signals;
    // The batch generation in which the item was started; the worker's outcome applies to it only.
    std::uint64_t generation = 0;
    std::optional<std::filesystem::path> output_directory;
    std::filesystem::path ffmpeg;
    // Measures the finished MP3.
    std::filesystem::path ffprobe;
    Platform platform = current_platform();
    WorkerReports reports;
    // Called at each step when set; empty in the application.
    std::function<void(WorkerStep)> reached;
};

// Marks a confirmed cancel or close in the shared flags and then takes the process to stop. In
// this order, and with the worker's publish_unless, FFmpeg is stopped by one side or the other.
// Event loop.
std::shared_ptr<Process> request_cancel(BatchSignals& signals, QueueItem* item);

// The body of a worker thread for one item. Posts at most one of complete, cancelled and failed,
// and nothing while the application is closing.
void convert_item_worker(const WorkerSetup& setup, const QueueItemPtr& item);

// The body of a progress reader: reads every line of FFmpeg's output to its end, also while it
// skips them, records each in `output`, and reports each "out_time_ms" as a percentage of
// `expected_length_ms`.
void _read_ffmpeg_progress(const std::shared_ptr<Process>& process, const QueueItemPtr& item,
                           std::uint64_t generation, std::int64_t expected_length_ms,
                           const std::shared_ptr<BatchSignals>& signals, const WorkerReports& reports,
                           FfmpegOutput& output);

// The percentage of one progress line, or absent when the line is no usable "out_time_ms" report.
std::optional<double> progress_percentage(std::string_view line, std::int64_t expected_length_ms);

// The length of audio asked of the item's conversion, against which its progress and its finished
// MP3 are measured; 0 when it is not known.
std::int64_t expected_output_length_ms(const QueueItem& item);

}  // namespace trelvane
