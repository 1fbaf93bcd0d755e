#include "model/queue_item.h"

#include <algorithm>

namespace trelvane {

namespace {

// Compares in the path's native character type, so no conversion (which can fail on Windows) is
// needed; only ASCII letters are folded.
template <typename Char>
bool equals_ascii_lowercased(std::basic_string_view<Char> text, std::string_view lower) {
    const auto to_lower = [](Char c) { return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(text, lower,
                              [&](Char a, char b) { return to_lower(a) == static_cast<Char>(b); });
}

}  // namespace

bool has_allowed_video_extension(const std::filesystem::path& path) {
    const std::filesystem::path::string_type extension = path.extension().native();
    const std::basic_string_view<std::filesystem::path::value_type> view = extension;
    return std::ranges::any_of(ALLOWED_VIDEO_EXTENSIONS, [&](std::string_view allowed) {
        return equals_ascii_lowercased(view, allowed);
    });
}

}  // namespace trelvane
