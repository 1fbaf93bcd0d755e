#pragma once

// The preset file: named audio records kept between runs. The reader forgives anything, the writer
// replaces the file whole by one atomic rename, and a file the reader could not make sense of is
// kept beside the new one rather than lost. The functions share nothing: any thread, one at a time
// per file (another program may write the file meanwhile; each write replaces it whole).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/audio_options.h"
#include "model/platform.h"

namespace trelvane {

inline constexpr std::size_t PRESET_NAME_MAX_LENGTH = 60;

// Preset names with their records, in the order the names first entered. Storing under a name that
// is there replaces the record and keeps the name's place.
class PresetMap {
public:
    using Entry = std::pair<std::string, AudioOptions>;
    using const_iterator = std::vector<Entry>::const_iterator;

    const AudioOptions* find(const std::string& name) const;
    void insert_or_assign(const std::string& name, const AudioOptions& options);
    // Whether the name was there.
    bool erase(const std::string& name);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    bool operator==(const PresetMap& other) const { return entries_ == other.entries_; }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> positions_;
};

// A save that failed. what() names what could not be done where, and the system's description of
// why, as "Cannot write into /home/ann/.config/Quenzaby/Trelvane: No space left on device."; the
// caller shows it as it is.
class PresetSaveError : public std::runtime_error {
public:
    PresetSaveError(std::error_code code, const std::string& message);
    const std::error_code& code() const noexcept { return code_; }

private:
    std::error_code code_;
};

enum class PresetFileState {
    missing,     // nothing there: no presets yet
    read,        // a preset file, read
    unreadable,  // a file that cannot be read, or is no preset file
    folder,      // a folder (or another kind of entry that is no file) where the file belongs
};

// What is at the preset file's place.
struct PresetFileReading {
    PresetFileState state = PresetFileState::missing;
    // What the file holds when it was read, sanitised as load_presets reads it; else empty.
    PresetMap presets;
    // Why an unreadable file could not be read, to stand after a colon: the system's description
    // ("Permission denied"), or one of "it is empty", "it breaks off before its end", "it is not
    // UTF-8 text", "it starts with a byte-order mark", "it is not valid JSON", "it holds no JSON
    // object", "it is nested deeper than a preset file can be". Empty otherwise.
    std::string problem;
};

// Reads the preset file and tells what is there, so that a missing file and one that cannot be
// read can be told apart. The presets are those load_presets gives. Never throws.
PresetFileReading read_preset_file(const std::filesystem::path& preset_file);

// What a save did beside writing the file.
struct PresetSaveResult {
    // Where the file that was there and could not be read was kept, with its bytes, before the new
    // file replaced it ("presets.damaged-20250314-093012.json" beside it); absent when none was.
    std::optional<std::filesystem::path> damaged_copy;
};

// The presets in the file, or none when there is no regular file there or it is not a preset file:
// unreadable, not UTF-8, starting with a byte-order mark, not JSON, not an object at the top, or
// nested deeper than any preset file. A number beyond the range of a double is read as the largest
// double of its sign. Members whose value is an object enter under their exact name, sanitised,
// unless the name is empty; other members are left out. A name given twice keeps its first place
// and its last value. Never throws.
PresetMap load_presets(const std::filesystem::path& preset_file);

// Writes the presets to a new file beside `preset_file` and renames it over `preset_file`, creating
// the folder first. The text has two-space indentation, CR LF line ends on Windows and LF elsewhere,
// no final line break, and non-ASCII characters written as themselves. When a file is there that
// load_presets cannot read, it is first copied beside itself as
// "<stem>.damaged-YYYYMMDD-HHMMSS[-N]<extension>" (local time) under a name no file has yet, and the
// result names the copy. Throws PresetSaveError; then `preset_file` is as it was and no temporary
// file remains.
PresetSaveResult save_presets(const std::filesystem::path& preset_file, const PresetMap& presets,
                              Platform platform = current_platform());

// A typed name cleaned: white space trimmed from both ends, then every U+0000 to U+001F and U+007F
// removed, then cut to PRESET_NAME_MAX_LENGTH code points. A byte that is not part of well-formed
// UTF-8 counts as one character and becomes U+FFFD, so the name can always be written.
std::string sanitize_preset_name(std::string_view name);

}  // namespace trelvane
