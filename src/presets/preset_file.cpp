#include "presets/preset_file.h"

#include "model/unicode_text.h"

namespace trelvane {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER_UTF8 = "\xEF\xBF\xBD";

}  // namespace

const AudioOptions* PresetMap::find(const std::string& name) const {
    const auto found = positions_.find(name);
    return found == positions_.end() ? nullptr : &entries_[found->second].second;
}

void PresetMap::insert_or_assign(const std::string& name, const AudioOptions& options) {
    const auto [position, added] = positions_.try_emplace(name, entries_.size());
    if (!added) {
        entries_[position->second].second = options;
        return;
    }
    try {
        entries_.emplace_back(name, options);
    } catch (...) {
        positions_.erase(position);
        throw;
    }
}

bool PresetMap::erase(const std::string& name) {
    const auto found = positions_.find(name);
    if (found == positions_.end()) return false;
    const std::size_t removed = found->second;
    positions_.erase(found);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(removed));
    for (std::size_t position = removed; position < entries_.size(); ++position) {
        positions_[entries_[position].first] = position;
    }
    return true;
}

std::string sanitize_preset_name(std::string_view name) {
    const std::string_view trimmed = trim_white_space(name);
    std::string result;
    std::size_t length = 0;
    for (std::size_t offset = 0; offset < trimmed.size() && length < PRESET_NAME_MAX_LENGTH;) {
        const CodePoint c = decode_code_point(trimmed, offset);
        const std::string_view bytes = trimmed.substr(offset, c.length);
        offset += c.length;
        if (c.value <= 0x1F || c.value == 0x7F) continue;
        // decode_code_point reports an ill-formed byte as U+FFFD one byte long.
        const bool ill_formed = c.value == 0xFFFD && c.length == 1;
        result.append(ill_formed ? REPLACEMENT_CHARACTER_UTF8 : bytes);
        ++length;
    }
    return result;
}

}  // namespace trelvane
