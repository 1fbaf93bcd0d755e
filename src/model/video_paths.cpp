#include "model/video_paths.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <system_error>

#include "model/queue_item.h"
#include "model/unicode_text.h"

namespace trelvane {
namespace {

constexpr std::string_view UNSUPPORTED_BLOCK =
    "Unsupported video format (Only MP4,MKV,AVI and MOV files are allowed).\n\nUnsupported files:\n";

// Only ASCII white space separates names: U+00A0 or U+3000 inside a file name is part of it.
bool separates_names(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text of a brace or quote form that starts at `start`, and where it ends; absent when the
// form does not close before a character it may not contain.
std::optional<std::size_t> closing_of(std::string_view data, std::size_t start) {
    const char open = data[start];
    const char close = open == '{' ? '}' : '"';
    for (std::size_t i = start + 1; i < data.size(); ++i) {
        if (data[i] == close) return i;
        if (open == '{' && data[i] == '{') return std::nullopt;
    }
    return std::nullopt;
}

std::string file_name_of(const std::filesystem::path& path) { return path.filename().string(); }

std::string bullet_list(const std::vector<std::filesystem::path>& paths) {
    std::string list;
    for (const auto& path : paths) {
        if (!list.empty()) list += "\n";
        list += "• " + file_name_of(path);
    }
    return list;
}

}  // namespace

std::vector<std::string> parse_drop_paths(std::string_view data) {
    std::vector<std::string> paths;
    std::size_t i = 0;
    while (i < data.size()) {
        if (separates_names(data[i])) {
            ++i;
            continue;
        }
        if (data[i] == '{' || data[i] == '"') {
            if (const std::optional<std::size_t> close = closing_of(data, i)) {
                std::string path(data.substr(i + 1, *close - i - 1));
                if (!path.empty()) paths.push_back(std::move(path));
                i = *close + 1;
                continue;
            }
        }
        const std::size_t start = i;
        while (i < data.size() && !separates_names(data[i])) ++i;
        paths.emplace_back(data.substr(start, i - start));
    }
    return paths;
}

std::string decode_misread_utf8(std::string_view name) {
    std::string bytes;
    bool beyond_ascii = false;
    for (std::size_t i = 0; i < name.size();) {
        const CodePoint c = decode_code_point(name, i);
        if (c.value > 0xFF) return std::string(name);  // also an ill-formed byte, read as U+FFFD
        beyond_ascii = beyond_ascii || c.value >= 0x80;
        bytes.push_back(static_cast<char>(c.value));
        i += c.length;
    }
    if (!beyond_ascii) return std::string(name);
    for (std::size_t i = 0; i < bytes.size();) {
        const CodePoint c = decode_code_point(bytes, i);
        const bool ill_formed = c.value == 0xFFFD && c.length == 1;
        if (ill_formed) return std::string(name);
        i += c.length;
    }
    return bytes;
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::optional<std::filesystem::path> resolve_user_path(std::string_view text,
                                                       const std::filesystem::path& home) {
    std::filesystem::path path;
    if (text == "~") {
        path = home;
    } else if (text.starts_with("~/")) {
        path = home / path_from_utf8(text.substr(2));
    } else {
        path = path_from_utf8(text);
    }
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return std::nullopt;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    if (error) return std::nullopt;
    return resolved;
}

std::string video_path_key(const std::filesystem::path& resolved_path) {
    std::string key;
    icu::UnicodeString::fromUTF8(resolved_path.string()).toLower(icu::Locale::getRoot()).toUTF8String(key);
    return key;
}

VideoPathSorting sort_video_paths(const std::vector<std::string>& paths, std::set<std::string>& taken_keys,
                                  const std::filesystem::path& home) {
    VideoPathSorting sorting;
    for (const std::string& text : paths) {
        const std::optional<std::filesystem::path> resolved = resolve_user_path(text, home);
        if (!resolved) continue;
        std::error_code error;
        if (!std::filesystem::is_regular_file(*resolved, error)) continue;
        if (!has_allowed_video_extension(*resolved)) {
            sorting.unsupported.push_back(*resolved);
        } else if (!taken_keys.insert(video_path_key(*resolved)).second) {
            sorting.duplicates.push_back(*resolved);
        } else {
            sorting.accepted.push_back(*resolved);
        }
    }
    return sorting;
}

SkippedFilesNotice nothing_added_notice(const VideoPathSorting& sorting) {
    const auto& duplicates = sorting.duplicates;
    const auto& unsupported = sorting.unsupported;
    if (!duplicates.empty() && !unsupported.empty()) {
        return {"Files Skipped", std::string(UNSUPPORTED_BLOCK) + bullet_list(unsupported) +
                                     "\n\nDuplicate files skipped:\n" + bullet_list(duplicates)};
    }
    if (duplicates.size() == 1) {
        return {"Duplicate File Skipped", "Duplicate file skipped:\n\n" + file_name_of(duplicates.front())};
    }
    if (!duplicates.empty())
        return {"Duplicate File Skipped", "Duplicate files skipped:\n\n" + bullet_list(duplicates)};
    if (!unsupported.empty())
        return {"No Videos Added", std::string(UNSUPPORTED_BLOCK) + bullet_list(unsupported)};
    return {"No Videos Added", "No new supported video files were found."};
}

std::optional<SkippedFilesNotice> skipped_files_notice(const VideoPathSorting& sorting) {
    std::vector<std::string> blocks;
    if (!sorting.unsupported.empty())
        blocks.push_back(std::string(UNSUPPORTED_BLOCK) + bullet_list(sorting.unsupported));
    if (!sorting.duplicates.empty())
        blocks.push_back("Duplicate files skipped:\n" + bullet_list(sorting.duplicates));
    if (blocks.empty()) return std::nullopt;
    std::string text = blocks.front();
    if (blocks.size() == 2) text += "\n\n" + blocks.back();
    return SkippedFilesNotice{"Files Skipped", text};
}

}  // namespace trelvane
