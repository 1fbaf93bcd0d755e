#include "engine/conversion_worker.h"

#include <algorithm>
#include <future>
#include <system_error>
#include <thread>
#include <type_traits>

#include "engine/duration_probe.h"
#include "engine/ffmpeg_command.h"
#include "engine/ffmpeg_output.h"
#include "engine/process_stop.h"
#include "engine/result_length.h"
#include "model/unicode_text.h"
#include "os/path_failure.h"

namespace trelvane {
namespace {

constexpr auto READER_GRACE = std::chrono::seconds(1);
// How often a worker whose output another conversion holds tries again, and looks for a cancel.
constexpr auto CLAIM_RETRY_INTERVAL = std::chrono::milliseconds(100);

// A failure whose text is the message to show as it stands.
class WorkerFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure of the system that no step put into words: its own text, which names the operation and
// the path ("cannot sync /srv/out/.mp3_conversion_x.mp3: Input/output error"), as a sentence.
std::string system_failure_text(const std::system_error& failure) {
    std::string text = failure.what();
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z')
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

// The message of a failure. Only a missing FFmpeg program is "not available".
std::string failure_message(const std::exception& failure, const std::filesystem::path& ffmpeg) {
    if (const auto* start = dynamic_cast<const ProcessStartError*>(&failure)) {
        if (start->program_not_found()) return std::string(FFMPEG_NOT_AVAILABLE);
        return "Could not start " + path_text(ffmpeg) + ": " + system_message(start->code()) + ".";
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&failure))
        return system_failure_text(*system);
    return failure.what();
}

// Clears the shared slot only when it still holds this worker's process: a newer worker may have
// published its own meanwhile.
void clear_current_process(BatchSignals& signals, const std::shared_ptr<Process>& process) {
    if (process) signals.current_process.compare_and_clear(process);
}

}  // namespace

std::string cannot_write_into(const std::filesystem::path& folder, const std::error_code& error) {
    return "Cannot write into " + path_text(folder) + ": " + system_message(error) + ".";
}

std::string mp3_lost_from(const std::filesystem::path& folder) {
    return "Could not write the MP3 into " + path_text(folder) +
           ": the folder was removed or its disk disconnected while the MP3 was written.";
}

std::string could_not_save_as(const std::filesystem::path& output, const std::error_code& error) {
    return "Could not save the MP3 as " + path_text(output) + ": " + system_message(error) + ".";
}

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

std::int64_t expected_output_length_ms(const QueueItem& item) {
    return get_item_output_duration_ms(item).value_or(0);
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

namespace {

// How a worker ends. It is reported only once the temporary output is gone, so that whoever
// hears of it finds no file of the conversion left beside the output.
struct WorkerOutcome {
    enum class Kind { unreported, complete, cancelled, failed };
    Kind kind = Kind::unreported;
    std::string message;  // of a complete item: how its MP3 falls short, or empty
};

WorkerOutcome cancelled_with(std::string_view message) {
    return {WorkerOutcome::Kind::cancelled, std::string(message)};
}
WorkerOutcome failed_with(std::string message) { return {WorkerOutcome::Kind::failed, std::move(message)}; }

// One item's conversion, with what its steps share.
class ItemConversion {
public:
    ItemConversion(const WorkerSetup& setup, const QueueItemPtr& item)
        : setup_(setup), signals_(*setup.signals), item_(item) {}

    WorkerOutcome run() {
        try {
            if (cancelled()) return signals_.closing ? WorkerOutcome{} : cancelled_with(CONVERSION_CANCELLED);
            if (!setup_.output_directory) throw WorkerFailure(std::string(NO_OUTPUT_FOLDER));
            name_output();
            // Held until the MP3 is in place or the conversion has ended otherwise.
            std::optional<OutputClaim> claim = writing_into_folder([this] { return claim_output(); });
            if (!claim) return stopped_while_waiting();
            reached(WorkerStep::output_claimed);
            if (std::optional<WorkerOutcome> refused = choose_output()) return *refused;
            remove_abandoned_temporary_outputs(folder());
            // Removed on every way out of this block, unless renamed onto the output.
            TemporaryOutput temporary =
                writing_into_folder([this] { return TemporaryOutput::reserve(folder()); });
            const int exit_status = run_ffmpeg(temporary.path());
            return judge_and_move(exit_status, temporary);
        } catch (const std::exception& failure) {
            clear_current_process(signals_, process_);
            if (signals_.closing) return {};
            if (cancelled()) return cancelled_with(CONVERSION_CANCELLED);
            return failed_with(failure_message(failure, setup_.ffmpeg));
        }
    }

private:
    bool cancelled() const {
        return item_->cancel_requested || signals_.batch_generation != setup_.generation;
    }
    // Also a cancel of the whole batch made while this item's FFmpeg ran.
    bool any_cancel() const { return cancelled() || signals_.cancel_requested; }
    const std::filesystem::path& folder() const { return *setup_.output_directory; }
    bool folder_exists() const {
        std::error_code error;
        return std::filesystem::is_directory(folder(), error);
    }
    void reached(WorkerStep step) const {
        if (setup_.reached) setup_.reached(step);
    }

    // Runs a step that makes files in the output folder; the system's refusal names the folder.
    template <typename Step>
    std::invoke_result_t<Step> writing_into_folder(Step step) {
        try {
            return step();
        } catch (const std::system_error& failure) {
            if (!folder_exists()) throw WorkerFailure(std::string(OUTPUT_FOLDER_GONE));
            throw WorkerFailure(cannot_write_into(folder(), failure.code()));
        }
    }

    void name_output() {
        output_ = item_->output_path.value_or(output_file_for(folder(), item_->file_path));
        if (item_->output_path != output_) item_->output_path = output_;
        // A folder removed during the batch is not made again behind the user's back: the MP3s
        // already saved there went with it, and the user chooses where the rest go.
        if (!folder_exists()) throw WorkerFailure(std::string(OUTPUT_FOLDER_GONE));
    }

    // The claim on the output's name, once no other conversion holds it; absent when a cancel or
    // the close came first.
    std::optional<OutputClaim> claim_output() {
        const std::string name = output_.filename().string();
        // Where the file system ignores letter case, "Song.mp3" and "song.mp3" are one file.
        const std::string key = setup_.platform == Platform::other ? name : fold_case(name);
        bool told = false;
        while (true) {
            if (std::optional<OutputClaim> claim = OutputClaim::try_take(folder(), key)) return claim;
            if (cancelled() || signals_.closing) return std::nullopt;
            if (!told && setup_.reports.waiting_for_output) {
                setup_.reports.waiting_for_output(item_, setup_.generation, output_);
                told = true;
            }
            std::this_thread::sleep_for(CLAIM_RETRY_INTERVAL);
        }
    }

    WorkerOutcome stopped_while_waiting() const {
        return signals_.closing ? WorkerOutcome{} : cancelled_with(CONVERSION_CANCELLED);
    }

    // When a file is at the output, asks whether it may be replaced. An outcome when the
    // conversion ends here.
    std::optional<WorkerOutcome> choose_output() {
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(output_, error))) return std::nullopt;
        const bool overwrite = setup_.reports.ask_overwrite(item_, setup_.generation, output_);
        if (cancelled()) return cancelled_with(CONVERSION_CANCELLED);
        if (!overwrite) return cancelled_with(EXISTING_MP3_KEPT);
        item_->overwrote_existing_output = true;
        return std::nullopt;
    }

    // Runs FFmpeg into `temporary` with a reader of its progress, until it exits; returns its
    // exit status.
    int run_ffmpeg(const std::filesystem::path& temporary) {
        const std::vector<std::string> command = build_ffmpeg_command(*item_, setup_.ffmpeg, temporary);
        process_ = Process::start(command, {.output = ProcessOutput::merged, .new_process_group = true});
        reached(WorkerStep::ffmpeg_started);
        // A cancel that came while FFmpeg was starting found no process to stop: stop it here,
        // and never put it where the process of a later item may stand by now.
        if (!signals_.current_process.publish_unless(process_, [this] { return cancelled(); })) {
            _stop_process_immediately(process_, setup_.platform);
        }
        reached(WorkerStep::ffmpeg_published);

        auto reader_done = std::make_shared<std::promise<void>>();
        std::future<void> reader_finished = reader_done->get_future();
        try {
            std::thread([process = process_, item = item_, generation = setup_.generation,
                         expected = expected_output_length_ms(*item_), signals = setup_.signals,
                         reports = setup_.reports, reader_done, output_log = output_log_] {
                _read_ffmpeg_progress(process, item, generation, expected, signals, reports, *output_log);
                reader_done->set_value();
            }).detach();
        } catch (...) {
            // Nobody would read FFmpeg's pipe: it would block on it and run on unseen.
            _stop_process_immediately(process_, setup_.platform);
            process_->wait();
            throw;
        }
        const int exit_status = process_->wait();
        reader_finished.wait_for(READER_GRACE);
        clear_current_process(signals_, process_);
        return exit_status;
    }

    // Judges what FFmpeg left by its exit status and by the MP3 itself, and renames an MP3 that
    // holds sound onto the output.
    WorkerOutcome judge_and_move(int exit_status, TemporaryOutput& temporary) {
        if (any_cancel()) return cancelled_with(CONVERSION_CANCELLED);
        if (!folder_exists()) return failed_with(std::string(OUTPUT_FOLDER_GONE));
        // The folder was removed and made again, or its disk went and came back: FFmpeg wrote into
        // a file that no longer has a name.
        if (!temporary.still_named()) return failed_with(mp3_lost_from(folder()));
        if (exit_status != 0) {
            // A single audio stream is not checked before: FFmpeg itself finds it has no decoder.
            const std::optional<std::size_t> converted = converted_audio_stream(item_->audio_streams);
            if (converted && names_missing_decoder(output_log_->error_lines())) {
                AudioStream stream = item_->audio_streams[*converted];
                stream.decodable = false;
                return failed_with(undecodable_sound_message({stream}));
            }
            return failed_with(with_plain_cause(FFMPEG_FAILED, *output_log_));
        }
        // The file was created empty to hold its name and lock; FFmpeg writes at least a header.
        std::error_code error;
        const auto size = std::filesystem::file_size(temporary.path(), error);
        if (error || size == 0) return failed_with(with_plain_cause(FFMPEG_CREATED_NOTHING, *output_log_));
        if (signals_.closing) return {};

        // FFmpeg ends with status 0 also when the video's sound is shorter than its picture, or the
        // file broke off or is damaged in the middle: the MP3 then holds what could be read. It is
        // kept, and its card says how long it is. One that FFprobe cannot measure is kept as it is.
        const std::int64_t asked_ms = expected_output_length_ms(*item_);
        const std::optional<std::int64_t> measured_ms =
            measure_mp3_length_ms(setup_.ffprobe, temporary.path(), PROBE_TIME_LIMIT);
        if (any_cancel()) return cancelled_with(CONVERSION_CANCELLED);
        if (signals_.closing) return {};
        std::string detail;
        if (measured_ms) {
            switch (judge_result_length(*measured_ms, asked_ms)) {
                case ResultLength::without_sound:
                    return failed_with(std::string(
                        item_->conversion_type == ConversionType::section ? NO_SOUND_IN_RANGE : NO_SOUND));
                case ResultLength::shorter:
                    // Read only now, and only for a shorter MP3: where the video's sound lies.
                    detail = shorter_result_detail({
                        .measured_ms = *measured_ms,
                        .asked_ms = asked_ms,
                        .from_ms = item_->conversion_type == ConversionType::section ? item_->start_ms : 0,
                        .reached_ms = output_log_->reached_ms(),
                        .sound = read_sound_evidence(setup_.ffprobe, setup_.ffmpeg, item_->file_path,
                                                     PROBE_TIME_LIMIT),
                        .error_lines = output_log_->error_lines(),
                    });
                    if (any_cancel()) return cancelled_with(CONVERSION_CANCELLED);
                    if (signals_.closing) return {};
                    break;
                case ResultLength::as_asked:
                    break;
            }
        }
        // One rename replaces the old MP3, if any: it is never seen half-written.
        try {
            temporary.move_onto(output_);
        } catch (const std::system_error& failure) {
            if (!folder_exists()) return failed_with(std::string(OUTPUT_FOLDER_GONE));
            return failed_with(could_not_save_as(output_, failure.code()));
        }
        item_->output_saved = true;
        return {WorkerOutcome::Kind::complete, std::move(detail)};
    }

    const WorkerSetup& setup_;
    BatchSignals& signals_;
    const QueueItemPtr& item_;
    std::filesystem::path output_;
    std::shared_ptr<Process> process_;
    std::shared_ptr<FfmpegOutput> output_log_ = std::make_shared<FfmpegOutput>();
};

}  // namespace

void convert_item_worker(const WorkerSetup& setup, const QueueItemPtr& item) {
    const WorkerOutcome outcome = ItemConversion(setup, item).run();
    switch (outcome.kind) {
        case WorkerOutcome::Kind::unreported:
            return;
        case WorkerOutcome::Kind::complete:
            setup.reports.complete(item, item->overwrote_existing_output, outcome.message);
            return;
        case WorkerOutcome::Kind::cancelled:
            setup.reports.cancelled(item, outcome.message);
            return;
        case WorkerOutcome::Kind::failed:
            setup.reports.failed(item, outcome.message);
            return;
    }
}

}  // namespace trelvane
