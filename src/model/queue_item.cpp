/*
 * Gives the fixed texts of statuses and conversion types, reads a conversion type back from its
 * text, and answers two questions about a video: whether its extension is allowed and whether its
 * duration is still to come. Nothing here looks at the file system or changes an item.
 */
#include "model/queue_item.h"

#include <algorithm>

namespace trelvane {

namespace {

// Compares in the path's native character type, so no conversion (which can fail on Windows) is
// needed; only ASCII letters are folded.
template <typename Char>
bool equals_ascii_lowercased(std::basic_string_view<Char> text, std::string_view lower) {
    // Only `text` is folded, so `lower` must already be in lower case: ".MP4" matches an allowed
    // ".mp4", but an allowed ".MP4" would match nothing.
    const auto to_lower = [](Char c) { return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(text, lower,
                              [&](Char a, char b) { return to_lower(a) == static_cast<Char>(b); });
}

}  // namespace

std::string_view status_text(ItemStatus status) {
    switch (status) {
        case ItemStatus::ready:
            return "Ready";
        case ItemStatus::converting:
            return "Converting";
        case ItemStatus::complete:
            return "Complete";
        case ItemStatus::cancelled:
            return "Cancelled";
        case ItemStatus::failed:
            return "Failed";
    }
    // Reached only by a value outside the enumeration, as each enumerator returns above.
    return "Ready";
}

std::string_view conversion_type_text(ConversionType type) {
    return type == ConversionType::section ? "section" : "full";
}

std::optional<ConversionType> conversion_type_from_text(std::string_view text) {
    // The match is exact, letter case included: "Full" gives no type.
    if (text == "full") return ConversionType::full;
    if (text == "section") return ConversionType::section;
    return std::nullopt;
}

bool has_allowed_video_extension(const std::filesystem::path& path) {
    // extension() returns a temporary path, so its text is copied into a variable; a view straight
    // into it would dangle.
    const std::filesystem::path::string_type extension = path.extension().native();
    const std::basic_string_view<std::filesystem::path::value_type> view = extension;
    return std::ranges::any_of(ALLOWED_VIDEO_EXTENSIONS, [&](std::string_view allowed) {
        return equals_ascii_lowercased(view, allowed);
    });
}

bool duration_being_read(const QueueItem& item) { return !item.duration_ms && !item.duration_unreadable; }

}  // namespace trelvane
