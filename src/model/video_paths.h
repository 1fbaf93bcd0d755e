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

#include "model/platform.h"

namespace trelvane {

// One entry of the file dialog's list of file types: what it is called and the glob patterns of
// the names it shows.
struct VideoFileType {
    std::string label;
    std::vector<std::string> patterns;

    bool operator==(const VideoFileType&) const = default;
};

// The file dialog's list of file types: "Supported videos" (every allowed extension), one entry
// per extension ("MP4 video", ...) and "All files" ("*") last. The dialogs of Windows and macOS
// compare extensions without regard to letter case and get plain patterns ("*.mp4"); Tk's own
// dialog on other systems matches names with glob, which heeds case, so each of its patterns
// matches every case of its extension ("*.[mM][pP]4" shows MVI_0042.MP4 and Movie.Mp4 too).
std::vector<VideoFileType> video_file_types(Platform platform);

// Splits the file list of a drop into paths: {a path with spaces}, "a quoted path" or a run up
// to the next ASCII white space; there is no escape character and empty paths are dropped.
std::vector<std::string> parse_drop_paths(std::string_view data);

// A name whose characters all lie below U+0100 and whose characters, taken as bytes, form valid
// UTF-8 with at least one multi-byte sequence was UTF-8 read one byte per character (as tkdnd
// reads percent-encoded file addresses): it is decoded as UTF-8. Any other name is returned as
// it is.
std::string decode_misread_utf8(std::string_view name);

// The path that UTF-8 text names, on every system: a std::string given to std::filesystem::path
// is read in the system's narrow encoding, which on Windows is no UTF-8. Bytes that are no UTF-8
// are kept as they are on Linux and macOS.
std::filesystem::path path_from_utf8(std::string_view text);

// The path a dropped name stands for: decode_misread_utf8, and in addition a name whose
// characters, taken as bytes, are no UTF-8 (a file name on the disk that is not UTF-8, read by
// tkdnd one byte per character) stands for those bytes when the name as it came names nothing on
// the disk and the bytes name an entry. Reads the file system.
std::string dropped_path(std::string_view name);

// `text` is UTF-8. A leading "~" becomes `home`; the result is absolute with ".", ".." and
// symbolic links resolved as far as the path exists. Absent when the path cannot be resolved.
std::optional<std::filesystem::path> resolve_user_path(std::string_view text,
                                                       const std::filesystem::path& home);

// Two paths are the same video when their keys are equal: the resolved path, lower-cased.
std::string video_path_key(const std::filesystem::path& resolved_path);

// Why a named entry is not added although it may have a video's name: the end of its line in the
// "Not added:" list. An entry that cannot be read is told by "cannot be read: " and the system's
// text.
inline constexpr std::string_view NOT_ADDED_FOLDER = "a folder, not a video file";
inline constexpr std::string_view NOT_ADDED_PIPE = "a named pipe, not a video file";
inline constexpr std::string_view NOT_ADDED_DEVICE = "a device, not a video file";
inline constexpr std::string_view NOT_ADDED_SOCKET = "a socket, not a video file";
inline constexpr std::string_view NOT_ADDED_OTHER_KIND = "not a regular file";
inline constexpr std::string_view NOT_ADDED_LINK_LOOP = "a symbolic link that leads round in a loop";
inline constexpr std::string_view NOT_ADDED_BROKEN_LINK = "a symbolic link to a missing file";
inline constexpr std::string_view NOT_ADDED_MISSING = "not found";
inline constexpr std::string_view NOT_ADDED_UNREADABLE = "cannot be read: ";

struct NotAddedEntry {
    // As it was named, made absolute.
    std::filesystem::path path;
    std::string reason;

    bool operator==(const NotAddedEntry&) const = default;
};

// What one request to add videos comes to, each list in the order the paths were given.
struct VideoPathSorting {
    std::vector<std::filesystem::path> accepted;
    std::vector<std::filesystem::path> unsupported;
    std::vector<std::filesystem::path> duplicates;
    // Entries that are no regular file that can be read, each once.
    std::vector<NotAddedEntry> not_added;
};

// Why the entry at `path` (absolute, links not yet followed) cannot be added as a video file, or
// absent when it is a regular file that can be read. Reads the file system.
std::optional<std::string> reason_not_added(const std::filesystem::path& path);

// Resolves every path and sorts it; paths that are no existing regular file that can be read are
// listed in `not_added` with the reason. `taken_keys` holds the keys of the videos already queued
// and grows with each accepted path.
VideoPathSorting sort_video_paths(const std::vector<std::string>& paths, std::set<std::string>& taken_keys,
                                  const std::filesystem::path& home);

struct SkippedFilesNotice {
    std::string title;
    std::string text;
};

// The warnings name each file by the last component of its path; an entry that was not added by
// the last component of the path it was named by (a link by its own name, not its target's).

// The warning when none of the paths was accepted: the box of the table for the unsupported and
// duplicate files, followed by the "Not added:" block when entries were not added.
SkippedFilesNotice nothing_added_notice(const VideoPathSorting& sorting);

// The warning beside added videos when some paths were skipped, its blocks in the order
// unsupported, duplicates, not added; absent when none was skipped.
std::optional<SkippedFilesNotice> skipped_files_notice(const VideoPathSorting& sorting);

}  // namespace trelvane
