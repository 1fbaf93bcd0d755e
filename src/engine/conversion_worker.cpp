#include "engine/conversion_worker.h"

#include <algorithm>
#include <future>
#include <system_error>
#include <thread>

#include "engine/ffmpeg_command.h"
#include "engine/ffmpeg_output.h"
#include "engine/process_stop.h"

namespace trelvane {
namespace {

constexpr auto READER_GRACE = std::chrono::seconds(1);

// A failure whose text is the message to show as it stands.
class WorkerFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool is_not_found(const std::error_code& code) { return code == std::errc::no_such_file_or_directory; }

// The message of a failure: one text for everything that was not found, else the failure's own.
std::string failure_message(const std::exception& failure) {
    if (const auto* start = dynamic_cast<const ProcessStartError*>(&failure)) {
        return start->program_not_found() ? std::string(FFMPEG_NOT_AVAILABLE) : start->code().message();
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
        return is_not_found(system->code()) ? std::string(FFMPEG_NOT_AVAILABLE) : system->code().message();
    }
    return failure.what();
}

// Clears the shared slot only when it still holds this worker's process: a newer worker may have
// published its own meanwhile.
void clear_current_process(BatchSignals& signals, const std::shared_ptr<Process>& process) {
    if (process) signals.current_process.compare_and_clear(process);
}

}  // namespace

std::shared_ptr<Process> ProcessSlot::load() const {
    std::lock_guard lock(mutex_);
    return process_;
}

void ProcessSlot::store(std::shared_ptr<Process> process) {
    std::lock_guard lock(mutex_);
    process_ = std::move(process);
}

std::shared_ptr<Process> ProcessSlot::exchange(std::shared_ptr<Process> process) {
    std::lock_guard lock(mutex_);
    std::swap(process_, process);
    return process;
}

bool ProcessSlot::publish_unless(std::shared_ptr<Process> process, const std::function<bool()>& cancelled) {
    std::shared_ptr<Process> replaced;  // released outside the lock
    std::lock_guard lock(mutex_);
    if (cancelled()) return false;
    replaced = std::exchange(process_, std::move(process));
    return true;
}

bool ProcessSlot::compare_and_clear(const std::shared_ptr<Process>& expected) {
    std::shared_ptr<Process> cleared;  // released outside the lock
    std::lock_guard lock(mutex_);
    if (process_ != expected) return false;
    cleared = std::move(process_);
    return true;
}

void BatchSignals::worker_started() {
    std::lock_guard lock(mutex_);
    ++active_workers_;
}

void BatchSignals::worker_finished() {
    {
        std::lock_guard lock(mutex_);
        --active_workers_;
    }
    workers_done_.notify_all();
}

bool BatchSignals::wait_for_workers(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return workers_done_.wait_for(lock, timeout, [this] { return active_workers_ == 0; });
}

std::filesystem::path output_file_for(const std::filesystem::path& output_directory,
                                      const std::filesystem::path& video) {
    std::filesystem::path name = video.filename();
    name.replace_extension(".mp3");
    return output_directory / name;
}

std::int64_t expected_output_length_ms(const QueueItem& item) {
    if (item.conversion_type == CONVERSION_SECTION) return item.end_ms.value_or(0) - item.start_ms;
    return item.duration_ms.value_or(0);
}

std::optional<double> progress_percentage(std::string_view line, std::int64_t expected_length_ms) {
    const std::optional<double> position_ms = progress_position_ms(line);
    if (!position_ms) return std::nullopt;
    if (expected_length_ms <= 0) return 0.0;
    return std::clamp(*position_ms / static_cast<double>(expected_length_ms) * 100.0, 0.0, 100.0);
}

std::shared_ptr<Process> request_cancel(BatchSignals& signals, QueueItem* item) {
    if (item) item->cancel_requested = true;
    signals.cancel_requested = true;
    ++signals.batch_generation;
    return signals.current_process.load();
}

void _read_ffmpeg_progress(const std::shared_ptr<Process>& process, const QueueItemPtr& item,
                           std::uint64_t generation, std::int64_t expected_length_ms,
                           const std::shared_ptr<BatchSignals>& signals, const WorkerReports& reports,
                           FfmpegOutput& output) {
    try {
        while (const std::optional<std::string> line = process->read_line()) {
            output.record(*line);
            if (item->cancel_requested || signals->batch_generation != generation) continue;
            if (const std::optional<double> percentage = progress_percentage(*line, expected_length_ms)) {
                reports.progress(item, *percentage, generation);
            }
        }
    } catch (const std::exception&) {
        // A reader that fails only stops reporting; the worker judges the conversion.
    }
}

void convert_item_worker(const WorkerSetup& setup, const QueueItemPtr& item) {
    BatchSignals& signals = *setup.signals;
    const WorkerReports& reports = setup.reports;
    const std::uint64_t generation = setup.generation;
    const auto cancelled = [&] { return item->cancel_requested || signals.batch_generation != generation; };
    const auto report_cancelled = [&](std::string_view message) {
        reports.cancelled(item, std::string(message));
    };
    const auto reached = [&](WorkerStep step) {
        if (setup.reached) setup.reached(step);
    };

    std::optional<TemporaryOutput> temporary;
    const auto remove_temporary = [&] {
        if (temporary) temporary->remove();
        temporary.reset();
    };
    std::shared_ptr<Process> process;
    try {
        if (cancelled()) {
            if (!signals.closing) report_cancelled(CONVERSION_CANCELLED);
            return;
        }
        if (!setup.output_directory) throw WorkerFailure(std::string(NO_OUTPUT_FOLDER));
        const std::filesystem::path& folder = *setup.output_directory;
        const std::filesystem::path output = item->output_path.value_or(output_file_for(folder, item->file_path));
        if (item->output_path != output) item->output_path = output;

        // A folder removed during the batch is not made again behind the user's back: the MP3s
        // already saved there went with it, and the user chooses where the rest go.
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error)) throw WorkerFailure(std::string(OUTPUT_FOLDER_GONE));

        if (std::filesystem::exists(std::filesystem::symlink_status(output, error))) {
            const bool overwrite = reports.ask_overwrite(item, generation, output);
            if (cancelled()) {
                report_cancelled(CONVERSION_CANCELLED);
                return;
            }
            if (!overwrite) {
                report_cancelled(EXISTING_MP3_KEPT);
                return;
            }
            item->overwrote_existing_output = true;
        }

        remove_abandoned_temporary_outputs(folder);
        temporary.emplace(TemporaryOutput::reserve(folder));
        const std::vector<std::string> command = build_ffmpeg_command(*item, setup.ffmpeg, temporary->path());
        process = Process::start(command, {.output = ProcessOutput::merged, .new_process_group = true});
        reached(WorkerStep::ffmpeg_started);
        // A cancel that came while FFmpeg was starting found no process to stop: stop it here,
        // and never put it where the process of a later item may stand by now.
        if (!signals.current_process.publish_unless(process, cancelled)) {
            _stop_process_immediately(process, setup.platform);
        }
        reached(WorkerStep::ffmpeg_published);

        auto output_log = std::make_shared<FfmpegOutput>();
        auto reader_done = std::make_shared<std::promise<void>>();
        std::future<void> reader_finished = reader_done->get_future();
        try {
            std::thread([process, item, generation, expected = expected_output_length_ms(*item),
                         signals = setup.signals, reports, reader_done, output_log] {
                _read_ffmpeg_progress(process, item, generation, expected, signals, reports, *output_log);
                reader_done->set_value();
            }).detach();
        } catch (...) {
            // Nobody would read FFmpeg's pipe: it would block on it and run on unseen.
            _stop_process_immediately(process, setup.platform);
            process->wait();
            throw;
        }
        const int exit_status = process->wait();
        reader_finished.wait_for(READER_GRACE);

        clear_current_process(signals, process);
        const auto any_cancel = [&] { return cancelled() || signals.cancel_requested; };
        if (any_cancel()) {
            remove_temporary();
            report_cancelled(CONVERSION_CANCELLED);
            return;
        }
        if (!std::filesystem::is_directory(folder, error)) {
            remove_temporary();
            reports.failed(item, std::string(OUTPUT_FOLDER_GONE));
            return;
        }
        if (exit_status != 0) {
            remove_temporary();
            reports.failed(item, with_plain_cause(FFMPEG_FAILED, *output_log));
            return;
        }
        // The file was created empty to hold its name and lock; FFmpeg writes at least a header.
        const auto size = std::filesystem::file_size(temporary->path(), error);
        if (error || size == 0) {
            remove_temporary();
            reports.failed(item, with_plain_cause(FFMPEG_CREATED_NOTHING, *output_log));
            return;
        }
        if (any_cancel()) {
            remove_temporary();
            report_cancelled(CONVERSION_CANCELLED);
            return;
        }
        if (signals.closing) {
            remove_temporary();
            return;
        }
        // FFmpeg ends with status 0 also when the input broke off or the disk filled up.
        if (read_only_in_part(*output_log, expected_output_length_ms(*item))) {
            remove_temporary();
            reports.failed(item, read_in_part_message(*output_log));
            return;
        }
        // One rename replaces the old MP3, if any: it is never seen half-written.
        temporary->move_onto(output);
        temporary.reset();
        item->output_saved = true;
        reports.complete(item, item->overwrote_existing_output);
    } catch (const std::exception& failure) {
        remove_temporary();
        clear_current_process(signals, process);
        if (signals.closing) return;
        if (cancelled()) {
            report_cancelled(CONVERSION_CANCELLED);
        } else {
            reports.failed(item, failure_message(failure));
        }
    }
}

}  // namespace trelvane
