/*
 * Runs each read or update of the preset file on a detached thread and brings the outcome back
 * through the poster. `read` and `update` pack their job as a closure that returns a second
 * closure, the delivery; `start` runs the first on the new thread and posts the second. The store,
 * its threads and the posted deliveries share one `Shared`, which holds the count of unfinished
 * writes and the flag that silences late deliveries.
 */
#include "ui/settings/preset_store.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "tk/poster.h"

namespace trelvane {

namespace fs = std::filesystem;

struct PresetStore::Shared {
    // Guards `writes` only.
    std::mutex mutex;
    std::condition_variable writes_done;
    int writes = 0;  // under way
    // Main thread only: cleared when the store goes, so that a result arriving later is dropped.
    bool alive = true;
};

namespace {

// On the worker thread. Never throws: a failure of the write is part of the result.
PresetFileUpdate apply_update(const std::optional<fs::path>& preset_file, Platform platform,
                              const std::function<void(PresetMap&)>& change, UnreadableFile unreadable) {
    PresetFileUpdate result;
    if (!preset_file) {
        result.failure = "The settings folder could not be created.";
        return result;
    }
    result.before = read_preset_file(*preset_file);
    // Both early returns leave `written` false and `failure` empty, so `before.state` is what
    // tells the caller why nothing was written.
    if (result.before.state == PresetFileState::folder) return result;
    if (result.before.state == PresetFileState::unreadable && unreadable == UnreadableFile::keep)
        return result;
    try {
        // `change` works on a copy, so `before.presets` still shows what was read.
        PresetMap presets = result.before.presets;
        change(presets);
        PresetSaveResult saved = save_presets(*preset_file, presets, platform);
        // Reached only once `save_presets` has returned: if it or `change` throws, `written` stays
        // false and `presets` empty.
        result.written = true;
        result.presets = std::move(presets);
        result.damaged_copy = std::move(saved.damaged_copy);
    } catch (const std::exception& failure) {
        result.failure = failure.what();
    }
    return result;
}

}  // namespace

PresetStore::PresetStore(std::optional<fs::path> preset_file, Platform platform,
                         std::shared_ptr<tk::Poster> poster)
    : preset_file_(std::move(preset_file)),
      platform_(platform),
      poster_(std::move(poster)),
      shared_(std::make_shared<Shared>()) {}

PresetStore::~PresetStore() {
    shared_->alive = false;
    std::unique_lock lock(shared_->mutex);
    // Returns at once when no write is counted; reads are not waited for. After a timeout the
    // thread runs on with its own reference to `Shared`.
    shared_->writes_done.wait_for(lock, FINISH_TIME, [this] { return shared_->writes == 0; });
}

void PresetStore::read(std::function<void(PresetFileReading)> done) {
    // The closure captures copies and not `this`, since it may run after the store is destroyed.
    start(false, [preset_file = preset_file_, done = std::move(done)]() mutable -> std::function<void()> {
        // read_preset_file never throws: whatever keeps the file from being read is its answer.
        PresetFileReading reading = preset_file ? read_preset_file(*preset_file) : PresetFileReading();
        return [done = std::move(done), reading = std::move(reading)] { done(reading); };
    });
}

void PresetStore::update(std::function<void(PresetMap&)> change, UnreadableFile unreadable,
                         std::function<void(PresetFileUpdate)> done) {
    start(true,
          [preset_file = preset_file_, platform = platform_, change = std::move(change), unreadable,
           done = std::move(done)]() mutable -> std::function<void()> {
              PresetFileUpdate result = apply_update(preset_file, platform, change, unreadable);
              return [done = std::move(done), result = std::move(result)] { done(result); };
          });
}

void PresetStore::start(bool writes, std::function<std::function<void()>()> work) {
    if (writes) {
        std::lock_guard lock(shared_->mutex);
        // Counted before the thread exists, so a destructor running right after `update` already
        // sees the write.
        ++shared_->writes;
    }
    try {
        std::thread([shared = shared_, poster = poster_, writes, work = std::move(work)] {
            std::function<void()> deliver = work();
            // Refused once the window has gone; the result is dropped then.
            poster->post([shared, deliver = std::move(deliver)] {
                if (shared->alive) deliver();
            });
            if (!writes) return;
            {
                std::lock_guard lock(shared->mutex);
                --shared->writes;
            }
            shared->writes_done.notify_all();
        }).detach();
    } catch (...) {
        // No thread started, so nothing else will take the count back; left at 1, it would hold
        // the destructor for the full `FINISH_TIME`.
        if (writes) {
            std::lock_guard lock(shared_->mutex);
            --shared_->writes;
        }
        throw;
    }
}

}  // namespace trelvane
