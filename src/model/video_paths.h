#pragma once

// The rules of bringing video files into the queue that need no window: the file list of a drop,
// resolving what the user named, telling the same video apart, and the wording of what was
// skipped. Pure functions (resolving reads the file system), any thread.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace trelvane {

// Splits the file list of a drop into paths: {a path with spaces}, "a quoted path" or a run up
// to the next ASCII white space; there is no escape character and empty paths are dropped.
std::vector<std::string> parse_drop_paths(std::string_view data);

// A name whose characters all lie below U+0100 and whose characters, taken as bytes, form valid
// UTF-8 with at least one multi-byte sequence was UTF-8 read one byte per character (as tkdnd
// reads percent-encoded file addresses): it is decoded as UTF-8. Any other name is returned as
// it is.
std::string decode_misread_utf8(std::string_view name);

// The path that UTF-8 text names, on every system: a std::string given to std::filesystem::path
// is read in the system's narrow encoding, which on Windows is no UTF-8.
std::filesystem::path path_from_utf8(std::string_view text);

// `text` is UTF-8. A leading "~" becomes `home`; the result is absolute with ".", ".." and
// symbolic links resolved as far as the path exists. Absent when the path cannot be resolved.
std::optional<std::filesystem::path> resolve_user_path(std::string_view text,
                                                       const std::filesystem::path& home);

// Two paths are the same video when their keys are equal: the resolved path, lower-cased.
std::string video_path_key(const std::filesystem::path& resolved_path);

// What one request to add videos comes to, each list in the order the paths were given.
struct VideoPathSorting {
    std::vector<std::filesystem::path> accepted;
    std::vector<std::filesystem::path> unsupported;
    std::vector<std::filesystem::path> duplicates;
};

// Resolves every path and sorts it; paths that are no existing regular file are left out.
// `taken_keys` holds the keys of the videos already queued and grows with each accepted path.
VideoPathSorting sort_video_paths(const std::vector<std::string>& paths, std::set<std::string>& taken_keys,
                                  const std::filesystem::path& home);

struct SkippedFilesNotice {
    std::string title;
    std::string text;
};

// The warning when none of the paths was accepted.
SkippedFilesNotice nothing_added_notice(const VideoPathSorting& sorting);

// The warning beside added videos when some paths were skipped; absent when none was.
std::optional<SkippedFilesNotice> skipped_files_notice(const VideoPathSorting& sorting);

}  // namespace trelvane
