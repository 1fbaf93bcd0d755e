#pragma once

// The preset file's reads and writes, away from the event loop: each runs on a thread of its own,
// and what it found comes back to the event loop through the interpreter's poster. A slow disk (a
// network home, a failing stick) then holds up that thread, never the window. A thread holds only
// its own copies and what it shares with the store, so it may outlive the window; a result that
// arrives once the store has gone is dropped. Everything here belongs to the main thread unless a
// declaration says otherwise.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/platform.h"
#include "presets/preset_file.h"

namespace trelvane {

namespace tk {
class Poster;
}

// What to do with a file at the preset file's place that cannot be read as one.
enum class UnreadableFile {
    keep,     // leave it as it is and write nothing
    replace,  // keep its bytes beside it as a damaged copy, then write the new file
};

// What an update found and did.
struct PresetFileUpdate {
    // What was at the preset file's place when the update read it.
    PresetFileReading before;
    // Whether the changed presets were written.
    bool written = false;
    // The presets as written; empty when nothing was.
    PresetMap presets;
    // Where the unreadable file that was replaced was kept, with its bytes.
    std::optional<std::filesystem::path> damaged_copy;
    // Why the write failed, naming what could not be done where; empty when it did not fail.
    std::string failure;
};

class PresetStore {
public:
    // Without a preset file nothing is read and every write fails.
    PresetStore(std::optional<std::filesystem::path> preset_file, Platform platform,
                std::shared_ptr<tk::Poster> poster);
    // Waits up to `finish_time` for a write under way, so that a preset saved just before the
    // window closed is not lost; a write that takes longer ends with the program, which leaves
    // the file as it was (every write is renamed into place in one step).
    ~PresetStore();
    PresetStore(const PresetStore&) = delete;
    PresetStore& operator=(const PresetStore&) = delete;

    const std::optional<std::filesystem::path>& preset_file() const { return preset_file_; }

    // Reads the preset file; `done` runs on the event loop with what is there.
    void read(std::function<void(PresetFileReading)> done);

    // Reads the preset file and, when it holds presets or nothing is there, applies `change` to
    // them and writes them. A folder in its place is left alone, and so is a file that cannot be
    // read unless `unreadable` says to replace it. `change` runs on the thread: it must only touch
    // the map and its own copies. `done` runs on the event loop.
    void update(std::function<void(PresetMap&)> change, UnreadableFile unreadable,
                std::function<void(PresetFileUpdate)> done);

    // How long the end of the program waits for a write.
    static constexpr std::chrono::seconds FINISH_TIME{15};

private:
    struct Shared;
    // Runs `work` on a thread of its own and posts what it returns to the event loop; a write is
    // counted until it has been posted, for the wait at the end.
    void start(bool writes, std::function<std::function<void()>()> work);

    const std::optional<std::filesystem::path> preset_file_;
    const Platform platform_;
    const std::shared_ptr<tk::Poster> poster_;
    const std::shared_ptr<Shared> shared_;
};

}  // namespace trelvane
