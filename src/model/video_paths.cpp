/*
 * Turns path text from a drop or from the user into resolved video paths, and words the warnings
 * for those left out. A drop is first cut into names, whose encoding can then be repaired against
 * the disk. Sorting makes each path absolute, asks the file system what it names, follows its
 * links and puts it in one of four lists. The caller's set of taken keys is the one thing that
 * carries over between sorts. The notices are built from the finished lists alone and do not touch
 * the disk.
 */
#include "model/video_paths.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "model/queue_item.h"
#include "model/unicode_text.h"

namespace trelvane {
namespace {

constexpr std::string_view UNSUPPORTED_BLOCK =
    "Unsupported video format (Only MP4,MKV,AVI and MOV files are allowed).\n\nUnsupported files:\n";

// Only ASCII white space separates names: U+00A0 or U+3000 inside a file name is part of it.
bool separates_names(char c) {
    // Testing single bytes is enough for UTF-8 text, since each byte of a multi-byte character is
    // 0x80 or above and cannot equal one of these.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text of a brace or quote form that starts at `start`, and where it ends; absent when the
// form does not close before a character it may not contain.
std::optional<std::size_t> closing_of(std::string_view data, std::size_t start) {
    const char open = data[start];
    const char close = open == '{' ? '}' : '"';
    for (std::size_t i = start + 1; i < data.size(); ++i) {
        if (data[i] == close) return i;
        // A second opening brace means this is no brace form. parse_drop_paths then reads "{a{b}
        // c" as the plain names "{a{b}" and "c".
        if (open == '{' && data[i] == '{') return std::nullopt;
    }
    return std::nullopt;
}

std::string file_name_of(const std::filesystem::path& path) { return path.filename().string(); }

// "/a/./b/" and "/a/b" name the same entry.
std::filesystem::path normal_entry_path(const std::filesystem::path& path) {
    const std::filesystem::path normal = path.lexically_normal();
    // Normalizing "/a/./b/" leaves "/a/b/", whose file name is empty, so the parent "/a/b" is
    // taken. A bare root has no relative part and stays as it is.
    return normal.has_filename() || !normal.has_relative_path() ? normal : normal.parent_path();
}

// The last component of a path as it was named: "/a/b/" names "b".
std::string named_entry_of(const std::filesystem::path& path) {
    const std::filesystem::path normal = normal_entry_path(path);
    // A root has no last component, so it is shown whole rather than as an empty name.
    return normal.has_filename() ? normal.filename().string() : normal.string();
}

// A genuine U+FFFD in the text takes three bytes, so the length of 1 tells an ill-formed byte from
// it.
bool is_ill_formed(const CodePoint& c) { return c.value == 0xFFFD && c.length == 1; }

// The text's characters taken as bytes, when every character lies below U+0100 and at least one
// beyond ASCII; else absent.
std::optional<std::string> latin1_bytes(std::string_view text) {
    std::string bytes;
    bool beyond_ascii = false;
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint c = decode_code_point(text, i);
        if (c.value > 0xFF) return std::nullopt;  // also an ill-formed byte, read as U+FFFD
        beyond_ascii = beyond_ascii || c.value >= 0x80;
        bytes.push_back(static_cast<char>(c.value));
        i += c.length;
    }
    // Pure ASCII has the same bytes in both readings, so there is nothing to reinterpret.
    if (!beyond_ascii) return std::nullopt;
    return bytes;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const CodePoint c = decode_code_point(bytes, i);
        if (is_ill_formed(c)) return false;
        i += c.length;
    }
    return true;
}

bool names_an_entry(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status looks at the link itself, so a link with a missing target still counts as an
    // entry. A failed query yields a status that does not exist, hence false.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string not_added_list(const std::vector<NotAddedEntry>& entries) {
    std::string list;
    for (const NotAddedEntry& entry : entries) {
        if (!list.empty()) list += "\n";
        list += "• " + named_entry_of(entry.path) + " — " + entry.reason;
    }
    return list;
}

std::string not_added_block(const std::vector<NotAddedEntry>& entries) {
    return "Not added:\n" + not_added_list(entries);
}

// A leading "~" becomes `home`, and the result is absolute; links are not followed.
std::optional<std::filesystem::path> absolute_user_path(std::string_view text,
                                                        const std::filesystem::path& home) {
    std::filesystem::path path;
    if (text == "~") {
        path = home;
    } else if (text.starts_with("~/")) {
        path = home / path_from_utf8(text.substr(2));
    } else {
        // Only "~" alone or before a slash means home. A text such as "~other/x" lands here and is
        // taken as a relative path.
        path = path_from_utf8(text);
    }
    std::error_code error;
    // A relative path is completed from the process's current directory.
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return std::nullopt;
    return absolute;
}

std::string bullet_list(const std::vector<std::filesystem::path>& paths) {
    std::string list;
    for (const auto& path : paths) {
        if (!list.empty()) list += "\n";
        list += "• " + file_name_of(path);
    }
    return list;
}

// "*.mp4", or "*.[mM][pP]4" where the dialog heeds letter case.
std::string extension_pattern(std::string_view extension, Platform platform) {
    std::string pattern = "*";
    for (const char c : extension) {
        // Only lower-case ASCII letters get a bracket pair. A digit, the dot or an upper-case
        // letter goes into the pattern unchanged and matches only itself.
        const bool letter = c >= 'a' && c <= 'z';
        if (letter && platform == Platform::other) {
            pattern += {'[', c, static_cast<char>(c - 'a' + 'A'), ']'};
        } else {
            pattern += c;
        }
    }
    return pattern;
}

}  // namespace

std::vector<VideoFileType> video_file_types(Platform platform) {
    std::vector<VideoFileType> types{{"Supported videos", {}}};
    for (const std::string_view extension : ALLOWED_VIDEO_EXTENSIONS) {
        const std::string pattern = extension_pattern(extension, platform);
        // front() is looked up anew in each round because the push_back below may move the entries
        // and would leave a kept reference dangling.
        types.front().patterns.push_back(pattern);
        std::string kind;
        // Skips the leading dot, so ".mp4" becomes "MP4 video". An extension must therefore not be
        // empty, as substr(1) would throw.
        for (const char c : extension.substr(1)) {
            kind += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        types.push_back({kind + " video", {pattern}});
    }
    types.push_back({"All files", {"*"}});
    return types;
}

std::vector<std::string> parse_drop_paths(std::string_view data) {
    std::vector<std::string> paths;
    std::size_t i = 0;
    while (i < data.size()) {
        if (separates_names(data[i])) {
            ++i;
            continue;
        }
        // A brace or quote opens a form only where a name starts; inside a plain run it is an
        // ordinary character.
        if (data[i] == '{' || data[i] == '"') {
            if (const std::optional<std::size_t> close = closing_of(data, i)) {
                std::string path(data.substr(i + 1, *close - i - 1));
                if (!path.empty()) paths.push_back(std::move(path));
                // No white space is needed after a closed form: {a b}"c d" gives two paths.
                i = *close + 1;
                continue;
            }
        }
        // Also reached by a brace or quote that does not close, which then stays part of the name.
        // data[i] is no separator here, so the run holds at least one byte and the outer loop
        // advances.
        const std::size_t start = i;
        while (i < data.size() && !separates_names(data[i])) ++i;
        paths.emplace_back(data.substr(start, i - start));
    }
    return paths;
}

std::string decode_misread_utf8(std::string_view name) {
    const std::optional<std::string> bytes = latin1_bytes(name);
    // For example, U+00C3 followed by U+00A9 gives the bytes C3 A9, which are valid UTF-8 for "é".
    // A lone U+00E9 gives the byte E9, which is not valid, so that name stays as it is.
    return bytes && is_valid_utf8(*bytes) ? *bytes : std::string(name);
}

std::string dropped_path(std::string_view name) {
    const std::optional<std::string> bytes = latin1_bytes(name);
    if (!bytes) return std::string(name);
    if (is_valid_utf8(*bytes)) return *bytes;
    // The disk is asked only when the bytes are no UTF-8. The name as it came is tried first, so a
    // file really called that wins over one that matches the raw bytes.
    if (!names_an_entry(path_from_utf8(name)) && names_an_entry(path_from_utf8(*bytes))) return *bytes;
    return std::string(name);
}

std::filesystem::path path_from_utf8(std::string_view text) {
    // The char8_t string is what tells the path constructor that the bytes are UTF-8.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::optional<std::filesystem::path> resolve_user_path(std::string_view text,
                                                       const std::filesystem::path& home) {
    // Made absolute first, because weakly_canonical can return a relative path when no leading
    // part of its argument exists.
    const std::optional<std::filesystem::path> absolute = absolute_user_path(text, home);
    if (!absolute) return std::nullopt;
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(*absolute, error);
    if (error) return std::nullopt;
    return resolved;
}

std::string video_path_key(const std::filesystem::path& resolved_path) {
    // A byte outside valid UTF-8 is kept as it is: two names that differ in one are two files.
    const std::string text = resolved_path.string();
    std::string key;
    std::size_t run = 0;
    // Appends the lower-cased bytes from run up to end to the key. The root locale keeps the key
    // the same whatever the user's language, for instance for the Turkish dotted and dotless i.
    const auto lower_run = [&](std::size_t end) {
        const std::string_view valid = std::string_view(text).substr(run, end - run);
        icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<std::int32_t>(valid.size())))
            .toLower(icu::Locale::getRoot())
            .toUTF8String(key);
    };
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint c = decode_code_point(text, i);
        // Converting the whole text at once would turn ill-formed bytes into U+FFFD and make
        // different names equal. So the run before such a byte is lowered, the byte is copied and
        // a new run starts after it: "A", FF, "B" becomes "a", FF, "b".
        if (is_ill_formed(c)) {
            lower_run(i);
            key.push_back(text[i]);
            run = i + 1;
        }
        i += c.length;
    }
    // Lowers what follows the last ill-formed byte, or the whole text when there was none.
    lower_run(text.size());
    return key;
}

std::optional<std::string> reason_not_added(const std::filesystem::path& path) {
    std::error_code error;
    // status follows links, so a link to a regular file passes as that file.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // A missing entry comes with an error code too.
    if (error && status.type() != std::filesystem::file_type::not_found) {
        if (error == std::errc::too_many_symbolic_link_levels) return std::string(NOT_ADDED_LINK_LOOP);
        return std::string(NOT_ADDED_UNREADABLE) + error.message();
    }
    // The kind is settled before anything is opened: opening a named pipe for reading, for one,
    // can block until a writer appears.
    switch (status.type()) {
        case std::filesystem::file_type::regular:
            break;
        case std::filesystem::file_type::not_found:
            // A link whose target is gone also reports not_found. Asking about the link itself
            // separates it from a name that does not exist at all.
            return std::string(std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))
                                   ? NOT_ADDED_BROKEN_LINK
                                   : NOT_ADDED_MISSING);
        case std::filesystem::file_type::directory:
            return std::string(NOT_ADDED_FOLDER);
        case std::filesystem::file_type::fifo:
            return std::string(NOT_ADDED_PIPE);
        case std::filesystem::file_type::character:
        case std::filesystem::file_type::block:
            return std::string(NOT_ADDED_DEVICE);
        case std::filesystem::file_type::socket:
            return std::string(NOT_ADDED_SOCKET);
        default:
            return std::string(NOT_ADDED_OTHER_KIND);
    }
    // The stream reports only that it failed, so the cause is read from errno. Clearing it first
    // keeps an older error from being reported, and EIO stands in when the failed open leaves it
    // at 0.
    errno = 0;
    if (!std::ifstream(path, std::ios::binary)) {
        const int cause = errno != 0 ? errno : EIO;
        return std::string(NOT_ADDED_UNREADABLE) + std::generic_category().message(cause);
    }
    return std::nullopt;
}

VideoPathSorting sort_video_paths(const std::vector<std::string>& paths, std::set<std::string>& taken_keys,
                                  const std::filesystem::path& home) {
    VideoPathSorting sorting;
    // Holds the entries already reported in this call, by normalized path with links unresolved.
    // "/a/b" and "/a/b/" give one line, while a link and its target count as two entries.
    std::set<std::filesystem::path> told;
    const auto not_added = [&](const std::filesystem::path& path, std::string reason) {
        if (told.insert(normal_entry_path(path)).second)
            sorting.not_added.push_back({path, std::move(reason)});
    };
    for (const std::string& text : paths) {
        // Links stay unresolved until the entry has been checked, so a broken or looping link is
        // reported under its own name.
        const std::optional<std::filesystem::path> named = absolute_user_path(text, home);
        if (!named) {
            not_added(path_from_utf8(text), std::string(NOT_ADDED_MISSING));
            continue;
        }
        if (std::optional<std::string> reason = reason_not_added(*named)) {
            not_added(*named, std::move(*reason));
            continue;
        }
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(*named, error);
        if (error) {
            not_added(*named, std::string(NOT_ADDED_UNREADABLE) + error.message());
            continue;
        }
        // The resolved path is judged, so for a link the target's extension counts. This test
        // comes before the key is inserted, which keeps unsupported files out of taken_keys.
        if (!has_allowed_video_extension(resolved)) {
            sorting.unsupported.push_back(resolved);
        } else if (!taken_keys.insert(video_path_key(resolved)).second) {
            // The insert in the condition both tests and records the key. A path given twice in
            // one call is thus accepted the first time and listed here the second, just like one
            // already queued.
            sorting.duplicates.push_back(resolved);
        } else {
            sorting.accepted.push_back(resolved);
        }
    }
    return sorting;
}

namespace {

SkippedFilesNotice unsupported_and_duplicates_notice(const VideoPathSorting& sorting) {
    const auto& duplicates = sorting.duplicates;
    const auto& unsupported = sorting.unsupported;
    // The mixed case comes first, so each branch below can rely on at most one of the two lists
    // being filled.
    if (!duplicates.empty() && !unsupported.empty()) {
        return {"Files Skipped", std::string(UNSUPPORTED_BLOCK) + bullet_list(unsupported) +
                                     "\n\nDuplicate files skipped:\n" + bullet_list(duplicates)};
    }
    // A single duplicate gets the singular wording and no bullet.
    if (duplicates.size() == 1) {
        return {"Duplicate File Skipped", "Duplicate file skipped:\n\n" + file_name_of(duplicates.front())};
    }
    if (!duplicates.empty())
        return {"Duplicate File Skipped", "Duplicate files skipped:\n\n" + bullet_list(duplicates)};
    if (!unsupported.empty())
        return {"No Videos Added", std::string(UNSUPPORTED_BLOCK) + bullet_list(unsupported)};
    // Reached when both lists are empty, for example when entries were refused only for their kind
    // or because they were missing.
    return {"No Videos Added", "No new supported video files were found."};
}

}  // namespace

SkippedFilesNotice nothing_added_notice(const VideoPathSorting& sorting) {
    SkippedFilesNotice notice = unsupported_and_duplicates_notice(sorting);
    // The title stays that of the first part. With only refused entries, the text is the general
    // "No new supported" sentence followed by their block.
    if (!sorting.not_added.empty()) notice.text += "\n\n" + not_added_block(sorting.not_added);
    return notice;
}

std::optional<SkippedFilesNotice> skipped_files_notice(const VideoPathSorting& sorting) {
    std::vector<std::string> blocks;
    if (!sorting.unsupported.empty())
        blocks.push_back(std::string(UNSUPPORTED_BLOCK) + bullet_list(sorting.unsupported));
    if (!sorting.duplicates.empty())
        blocks.push_back("Duplicate files skipped:\n" + bullet_list(sorting.duplicates));
    if (!sorting.not_added.empty()) blocks.push_back(not_added_block(sorting.not_added));
    // Must precede front() below, which is undefined on an empty vector.
    if (blocks.empty()) return std::nullopt;
    std::string text = blocks.front();
    // Starts at 1 because the first block is already in the text, so blank lines stand only
    // between blocks.
    for (std::size_t i = 1; i < blocks.size(); ++i) text += "\n\n" + blocks[i];
    return SkippedFilesNotice{"Files Skipped", text};
}

}  // namespace trelvane
