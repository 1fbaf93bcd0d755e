#pragma once

// The preset file: named audio records kept between runs. Main thread only.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/audio_options.h"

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

// A typed name cleaned: white space trimmed from both ends, then every U+0000 to U+001F and U+007F
// removed, then cut to PRESET_NAME_MAX_LENGTH code points. A byte that is not part of well-formed
// UTF-8 counts as one character and becomes U+FFFD, so the name can always be written.
std::string sanitize_preset_name(std::string_view name);

}  // namespace trelvane
