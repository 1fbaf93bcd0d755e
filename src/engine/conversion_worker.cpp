#include "engine/conversion_worker.h"

#include <fcntl.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <future>
#include <random>
#include <system_error>
#include <thread>

#include "engine/ffmpeg_command.h"
#include "engine/process_stop.h"
#include "model/unicode_text.h"

namespace trelvane {
namespace {

constexpr std::string_view PROGRESS_KEY = "out_time_ms=";
constexpr std::string_view TEMPORARY_NAME_CHARACTERS = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr int TEMPORARY_NAME_LENGTH = 8;
constexpr auto READER_GRACE = std::chrono::seconds(1);

// A failure whose text is the message to show as it stands.
class WorkerFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::filesystem::path random_temporary_path(const std::filesystem::path& folder) {
    thread_local std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<std::size_t> pick(0, TEMPORARY_NAME_CHARACTERS.size() - 1);
    std::string name(TEMPORARY_OUTPUT_PREFIX);
    for (int i = 0; i < TEMPORARY_NAME_LENGTH; ++i) name += TEMPORARY_NAME_CHARACTERS[pick(random)];
    return folder / (name + ".mp3");
}

// Creates a file under a fresh name that nobody else holds, then deletes it again: FFmpeg creates
// it itself, but the name has been proven free in this folder.
std::filesystem::path reserve_temporary_file(const std::filesystem::path& folder) {
    while (true) {
        const std::filesystem::path candidate = random_temporary_path(folder);
#if defined(_WIN32)
        const int descriptor = _wopen(candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY, 0600);
#else
        const int descriptor = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
#endif
        if (descriptor < 0) {
            if (errno == EEXIST) continue;
            throw std::system_error(errno, std::generic_category());
        }
#if defined(_WIN32)
        _close(descriptor);
#else
        ::close(descriptor);
#endif
        std::error_code ignored;
        std::filesystem::remove(candidate, ignored);
        return candidate;
    }
}

void remove_quietly(const std::optional<std::filesystem::path>& path) {
    if (!path) return;
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
}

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
    line = trim_white_space(line);
    if (!line.starts_with(PROGRESS_KEY)) return std::nullopt;
    std::string_view value = trim_white_space(line.substr(PROGRESS_KEY.size()));
    bool negative = false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    const DigitsValue digits = read_digits(value);
    if (!digits.all_digits) return std::nullopt;
    if (expected_length_ms <= 0) return 0.0;
    // A value beyond 64 bits is far past any end (or before any start).
    if (!digits.value) return negative ? 0.0 : 100.0;
    const double position_ms = static_cast<double>(*digits.value) / 1000.0 * (negative ? -1.0 : 1.0);
    return std::clamp(position_ms / static_cast<double>(expected_length_ms) * 100.0, 0.0, 100.0);
}

void _read_ffmpeg_progress(const std::shared_ptr<Process>& process, const QueueItemPtr& item,
                           std::uint64_t generation, std::int64_t expected_length_ms,
                           const std::shared_ptr<BatchSignals>& signals, const WorkerReports& reports) {
    try {
        while (const std::optional<std::string> line = process->read_line()) {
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
    const std::uint64_t generation = signals.batch_generation;
    const auto cancelled = [&] { return item->cancel_requested || signals.batch_generation != generation; };
    const auto report_cancelled = [&](std::string_view message) {
        reports.cancelled(item, std::string(message));
    };

    std::optional<std::filesystem::path> temporary;
    std::shared_ptr<Process> process;
    try {
        if (cancelled()) {
            if (!signals.closing) report_cancelled(CONVERSION_CANCELLED);
            return;
        }
        if (!setup.output_directory) throw WorkerFailure(std::string(NO_OUTPUT_FOLDER));
        const std::filesystem::path output =
            item->output_path.value_or(output_file_for(*setup.output_directory, item->file_path));
        if (item->output_path != output) item->output_path = output;

        std::error_code error;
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

        std::filesystem::create_directories(*setup.output_directory);
        temporary = reserve_temporary_file(*setup.output_directory);
        const std::vector<std::string> command = build_ffmpeg_command(*item, setup.ffmpeg, *temporary);
        process = Process::start(command, {.output = ProcessOutput::merged, .new_process_group = true});
        signals.current_process.store(process);
        // A cancel that came while FFmpeg was starting found no process to stop.
        if (cancelled()) _stop_process_immediately(process, setup.platform);

        auto reader_done = std::make_shared<std::promise<void>>();
        std::future<void> reader_finished = reader_done->get_future();
        std::thread([process, item, generation, expected = expected_output_length_ms(*item),
                     signals = setup.signals, reports, reader_done] {
            _read_ffmpeg_progress(process, item, generation, expected, signals, reports);
            reader_done->set_value();
        }).detach();
        const int exit_status = process->wait();
        reader_finished.wait_for(READER_GRACE);

        clear_current_process(signals, process);
        const auto any_cancel = [&] { return cancelled() || signals.cancel_requested; };
        if (any_cancel()) {
            remove_quietly(temporary);
            report_cancelled(CONVERSION_CANCELLED);
            return;
        }
        if (exit_status != 0) {
            remove_quietly(temporary);
            reports.failed(item, std::string(FFMPEG_FAILED));
            return;
        }
        if (!std::filesystem::exists(*temporary, error)) {
            reports.failed(item, std::string(FFMPEG_CREATED_NOTHING));
            return;
        }
        if (any_cancel()) {
            remove_quietly(temporary);
            report_cancelled(CONVERSION_CANCELLED);
            return;
        }
        if (signals.closing) {
            remove_quietly(temporary);
            return;
        }
        // One rename replaces the old MP3, if any: it is never seen half-written.
        std::filesystem::rename(*temporary, output);
        temporary.reset();
        item->output_saved = true;
        reports.complete(item, item->overwrote_existing_output);
    } catch (const std::exception& failure) {
        remove_quietly(temporary);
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
