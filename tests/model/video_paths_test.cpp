/*
 * Follows video paths from raw input to what the user is told. Dropped text is split into paths,
 * misread names are repaired, paths are made absolute with links followed, and each is sorted into
 * accepted, unsupported, duplicate or not added; the notices are then worded from those lists.
 * Duplicates are found through video_path_key, whose results collect in a set that
 * sort_video_paths both reads and extends. Pure text functions are checked by tables, the others
 * on real files in a temporary folder, with expected paths mostly built on the folder's canonical
 * form.
 */
#include "model/video_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/temp_folder.h"
#include "fixtures/unprivileged.h"

namespace trelvane {

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stand in the type's own
// namespace; inside the unnamed namespace below it would not be found and failures would print the
// entry in some other form.
void PrintTo(const NotAddedEntry& entry, std::ostream* out) { *out << entry.path << " — " << entry.reason; }

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A brace or quote opens a group only at the start of an item and only when its partner follows;
// otherwise it is an ordinary character of the name. A closed group ends its item even with no
// space after it, and empty groups yield no path.
TEST(ParseDropPaths, ReadsBracesQuotesAndRuns) {
    struct Case {
        std::string data;
        std::vector<std::string> paths;
    };
    // In {a {b} c} the first brace meets another brace before it is closed, so it opens nothing:
    // the run {a is taken as it stands, {b} is a proper group giving b, and c} is a run again.
    // Backslashes are kept, so Windows paths come through unchanged.
    const std::vector<Case> cases{
        {"{/home/ann/My Clips/a b.mp4} /tmp/c.mkv", {"/home/ann/My Clips/a b.mp4", "/tmp/c.mkv"}},
        {"{x y}{z w}", {"x y", "z w"}},
        {"{x y}z", {"x y", "z"}},
        {"{x y", {"{x", "y"}},
        {"a{b}c", {"a{b}c"}},
        {"{a {b} c}", {"{a", "b", "c}"}},
        {"\"q r\" s", {"q r", "s"}},
        {"\"q r", {"\"q", "r"}},
        {"{} \"\" x", {"x"}},
        {"{}", {}},
        {"", {}},
        {"  \t\n ", {}},
        {"  /a\n/b\t/c  ", {"/a", "/b", "/c"}},
        {"C:\\Videos\\a.mp4 {C:\\My Videos\\b.mov}", {"C:\\Videos\\a.mp4", "C:\\My Videos\\b.mov"}},
        {"{line\nbreak.mp4}", {"line\nbreak.mp4"}},
        // Only ASCII white space separates: an ideographic space or a no-break space is part of a name.
        {"/d\xC3\xA9j\xC3\xA0\xE3\x80\x80"
         "b.mkv /c.mp4",
         {"/d\xC3\xA9j\xC3\xA0\xE3\x80\x80"
          "b.mkv",
          "/c.mp4"}},
        {"/no\xC2\xA0"
         "break.mp4\v/e.mp4\f/f.mp4\r/g.mp4",
         {"/no\xC2\xA0"
          "break.mp4",
          "/e.mp4", "/f.mp4", "/g.mp4"}},
        {"{a\xE3\x80\x80"
         "b}\xE3\x80\x80"
         "c",
         {"a\xE3\x80\x80"
          "b",
          "\xE3\x80\x80"
          "c"}},
        {"\xFF\xFE {\xFF}", {"\xFF\xFE", "\xFF"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_drop_paths(c.data), c.paths) << c.data;
}

TEST(DecodeMisreadUtf8, DecodesOnlyUtf8ReadAsLatin1) {
    struct Case {
        std::string name;
        std::string decoded;
    };
    // The repair reads each character as one byte and asks whether those bytes are UTF-8. C3 83 C2
    // BC spells the characters U+00C3 and U+00BC; taken as the bytes C3 BC they are the UTF-8 form
    // of ü.
    const std::vector<Case> cases{
        // "ünïcödé.mp4" as UTF-8 bytes, each byte read as one Latin-1 character.
        {"/t/\xC3\x83\xC2\xBCn\xC3\x83\xC2\xAF"
         "c\xC3\x83\xC2\xB6"
         "d\xC3\x83\xC2\xA9.mp4",
         "/t/\xC3\xBCn\xC3\xAF"
         "c\xC3\xB6"
         "d\xC3\xA9.mp4"},
        // "漢字.mp4" (three bytes a letter) read the same way.
        {"\xC3\xA6\xC2\xBC\xC2\xA2\xC3\xA5\xC2\xAD\xC2\x97.mp4", "\xE6\xBC\xA2\xE5\xAD\x97.mp4"},
        // Names read correctly stay: "é" taken as one byte, or "Ã" and a space, is no UTF-8.
        {"/t/caf\xC3\xA9.mp4", "/t/caf\xC3\xA9.mp4"},
        {"/t/\xC3\x83 x.mp4", "/t/\xC3\x83 x.mp4"},
        // A character at or above U+0100 means the name was read correctly.
        {"/t/\xC3\x83\xC2\xBC\xE6\xBC\xA2.mp4", "/t/\xC3\x83\xC2\xBC\xE6\xBC\xA2.mp4"},
        {"/t/plain.mp4", "/t/plain.mp4"},
        {"", ""},
        {"\xFF", "\xFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_misread_utf8(c.name), c.decoded) << c.name;
}

// Unlike the decoding above, which works on text alone, this choice also looks at the disk, so the
// files each step creates decide the answer.
TEST(DroppedPath, TakesTheBytesOfANameThatIsNoUtf8WhenOnlyTheyNameAFile) {
    fixtures::TempFolder folder;
    const std::string root = std::filesystem::canonical(folder.path()).string();
    // "caf\xE9.mp4" on the disk: tkdnd hands it over as "café.mp4", its byte read as U+00E9.
    fixtures::write_file(root + "/caf\xE9.mp4", "x");
    // The argument's U+00E9 becomes the single byte E9, and only that spelling exists in the
    // folder.
    EXPECT_EQ(dropped_path(root + "/caf\xC3\xA9.mp4"), root + "/caf\xE9.mp4");
    // When the name as it came names a file, it is that file.
    fixtures::write_file(root + "/both\xC3\xA9.mp4", "x");
    fixtures::write_file(root + "/both\xE9.mp4", "x");
    // Both spellings exist now, so trying the single-byte name first would return the wrong file.
    EXPECT_EQ(dropped_path(root + "/both\xC3\xA9.mp4"), root + "/both\xC3\xA9.mp4");
    // Nothing on the disk either way: the name stays as it came.
    EXPECT_EQ(dropped_path(root + "/none\xC3\xA9.mp4"), root + "/none\xC3\xA9.mp4");
    // UTF-8 read one byte per character is decoded whatever the disk holds.
    EXPECT_EQ(dropped_path(root + "/\xC3\x83\xC2\xA9.mp4"), root + "/\xC3\xA9.mp4");
    // No such file was written, but ASCII text is the same in either reading, so nothing can
    // change.
    EXPECT_EQ(dropped_path(root + "/plain.mp4"), root + "/plain.mp4");
}

TEST(ResolveUserPath, ExpandsHomeAndResolvesLinksAndDots) {
    fixtures::TempFolder folder;
    fixtures::write_file(folder / "real.mp4", "x");
    std::filesystem::create_directory(folder / "sub");
    std::filesystem::create_symlink(folder / "real.mp4", folder / "link.mp4");
    // The temporary folder may itself be reached through a link; without its canonical form the
    // expected paths could differ from the resolved ones.
    const std::filesystem::path root = std::filesystem::canonical(folder.path());

    // The second argument stands in for the home folder and replaces a leading ~.
    EXPECT_EQ(resolve_user_path("~/real.mp4", root), root / "real.mp4");
    EXPECT_EQ(resolve_user_path("~", root), root);
    // The path steps out of sub and then follows the link to real.mp4. The home folder given here
    // does not exist and plays no part, as the path has no ~.
    EXPECT_EQ(resolve_user_path((root / "sub/../link.mp4").string(), "/nowhere"), root / "real.mp4");
    // A file need not exist to be resolved: the dot is still removed and the missing name kept at
    // the end.
    EXPECT_EQ(resolve_user_path((root / "sub/./missing.mp4").string(), "/nowhere"), root / "sub/missing.mp4");
    // ~user is not the ~ of the home argument; only the last part of the result is pinned down.
    EXPECT_EQ(resolve_user_path("~user/x.mp4", "/nowhere")->filename(), "x.mp4");
    EXPECT_TRUE(resolve_user_path("relative.mp4", "/nowhere")->is_absolute());
}

TEST(VideoPathKey, FoldsLetterCaseBeyondAscii) {
    // Keys are compared with each other, never with a fixed text, so their form may change as long
    // as equal names stay equal.
    EXPECT_EQ(video_path_key("/Videos/ÉTÉ.MP4"), video_path_key("/videos/été.mp4"));
    EXPECT_NE(video_path_key("/videos/a.mp4"), video_path_key("/videos/b.mp4"));
}

TEST(VideoPathKey, KeepsBytesThatAreNoUtf8) {
    // Latin-1 names: "café" and "cafè" are two files, however a reader of UTF-8 would show them.
    EXPECT_NE(video_path_key("/v/caf\xE9.mp4"), video_path_key("/v/caf\xE8.mp4"));
    // EF BF BD is U+FFFD itself. If the key replaced bad bytes with that character, these two
    // files would share a key and one would be dropped as a duplicate.
    EXPECT_NE(video_path_key("/v/caf\xE9.mp4"), video_path_key("/v/caf\xEF\xBF\xBD.mp4"));
    // Bad bytes do not switch folding off: the valid letters around them still match in either
    // case.
    EXPECT_EQ(video_path_key("/V/\xC9T\xC9 \xFF.MP4"), video_path_key("/v/\xC9t\xC9 \xFF.mp4"));
}

// Provides a folder with one entry for each outcome: usable videos, wrong or missing extensions, a
// folder named like a video, a link under another extension and a link to nothing. GoogleTest
// builds a new fixture object for each test, so neither the files nor the taken keys carry over.
class SortVideoPaths : public ::testing::Test {
protected:
    void SetUp() override {
        // Sorted paths come back resolved, so expectations are built on the resolved folder too.
        root = std::filesystem::canonical(folder.path());
        for (const char* name : {"a.mp4", "b.MOV", "c.mkv", "notes.txt", "clip.mp4.txt", "noext"}) {
            fixtures::write_file(root / name, "x");
        }
        std::filesystem::create_directory(root / "folder.mp4");
        // The extensions differ on purpose, to show whether the link's name or the target's is
        // used.
        std::filesystem::create_symlink(root / "c.mkv", root / "alias.avi");
        // gone.mp4 is never created; a symbolic link may point at a missing file.
        std::filesystem::create_symlink(root / "gone.mp4", root / "broken.mp4");
    }
    std::string at(const char* name) const { return (root / name).string(); }

    fixtures::TempFolder folder;
    std::filesystem::path root;
    // Holds keys from video_path_key, not paths. Sorting adds the key of each file it accepts.
    std::set<std::string> taken;
};

TEST_F(SortVideoPaths, SortsIntoAcceptedUnsupportedAndDuplicates) {
    // Marks c.mkv as queued already, so that alias.avi, which leads to it, counts as a duplicate.
    taken.insert(video_path_key(root / "c.mkv"));
    // A.MP4 comes after a.mp4 and has the same key, yet it is expected under "not found": whether
    // a file exists is settled before duplicates are looked for.
    const VideoPathSorting sorting = sort_video_paths(
        {at("a.mp4"), at("notes.txt"), at("b.MOV"), at("A.MP4"), at("a.mp4"), at("alias.avi"),
         at("folder.mp4"), at("missing.mp4"), at("broken.mp4"), at("noext"), at("clip.mp4.txt")},
        taken, root);
    EXPECT_THAT(sorting.accepted, ElementsAre(root / "a.mp4", root / "b.MOV"));
    // Only the last extension counts, so clip.mp4.txt is a text file.
    EXPECT_THAT(sorting.unsupported, ElementsAre(root / "notes.txt", root / "noext", root / "clip.mp4.txt"));
    // The second a.mp4 and the link to the queued c.mkv (tested under the target's own name and
    // extension) are duplicates.
    EXPECT_THAT(sorting.duplicates, ElementsAre(root / "a.mp4", root / "c.mkv"));
    // A.MP4 does not exist on this file system.
    EXPECT_THAT(sorting.not_added,
                ElementsAre(NotAddedEntry{root / "A.MP4", "not found"},
                            NotAddedEntry{root / "folder.mp4", "a folder, not a video file"},
                            NotAddedEntry{root / "missing.mp4", "not found"},
                            NotAddedEntry{root / "broken.mp4", "a symbolic link to a missing file"}));
    // The caller's set has grown by the accepted files. This is also how the second a.mp4 in the
    // same list was caught.
    EXPECT_TRUE(taken.contains(video_path_key(root / "a.mp4")));
    EXPECT_TRUE(taken.contains(video_path_key(root / "b.MOV")));
}

TEST_F(SortVideoPaths, NameDifferingOnlyInCaseIsADuplicate) {
    fixtures::write_file(root / "Holiday.MP4", "x");
    // Only the key is queued and no holiday.mp4 exists on the disk, so the match rests on the
    // folded key alone. The duplicate is reported under its real spelling.
    taken.insert(video_path_key(root / "holiday.mp4"));
    const VideoPathSorting sorting = sort_video_paths({at("Holiday.MP4")}, taken, root);
    EXPECT_THAT(sorting.accepted, IsEmpty());
    EXPECT_THAT(sorting.duplicates, ElementsAre(root / "Holiday.MP4"));
}

TEST_F(SortVideoPaths, NamesEveryEntryThatIsNoReadableFileOnceWithItsReason) {
    // A plain open for reading on a pipe without a writer blocks, so the kind of file has to be
    // settled before its contents are tried.
    ASSERT_EQ(::mkfifo((root / "pipe.mp4").c_str(), 0600), 0);
    // The name ends like a video but the target is an endless device, so the target's kind must
    // decide.
    std::filesystem::create_symlink("/dev/zero", root / "zero.mp4");
    // Each link points at the other. The first is made while its target is still missing, which is
    // allowed.
    std::filesystem::create_symlink(root / "loop-b.mp4", root / "loop-a.mp4");
    std::filesystem::create_symlink(root / "loop-a.mp4", root / "loop-b.mp4");
    std::filesystem::create_directory(root / "clips");
    // pipe.mp4 is given twice and the folder both as clips/ and as clips; each is reported once,
    // under the spelling that came first. In a.mp4/x.mp4 a file stands where a folder should,
    // which also counts as not found.
    const VideoPathSorting sorting =
        sort_video_paths({at("pipe.mp4"), at("zero.mp4"), at("loop-a.mp4"), at("clips") + "/", "/dev/null",
                          at("a.mp4"), at("pipe.mp4"), at("clips"), at("gone/x.mp4"), at("a.mp4/x.mp4")},
                         taken, root);
    EXPECT_THAT(sorting.accepted, ElementsAre(root / "a.mp4"));
    // /dev/null and clips/ have no video extension and still land here rather than among the
    // unsupported files, because the kind of entry is checked before the extension. A link is
    // listed under its own name, whereas an entry among the duplicates carries the target's.
    EXPECT_THAT(sorting.not_added,
                ElementsAre(NotAddedEntry{root / "pipe.mp4", "a named pipe, not a video file"},
                            NotAddedEntry{root / "zero.mp4", "a device, not a video file"},
                            NotAddedEntry{root / "loop-a.mp4", "a symbolic link that leads round in a loop"},
                            NotAddedEntry{root / "clips/", "a folder, not a video file"},
                            NotAddedEntry{"/dev/null", "a device, not a video file"},
                            NotAddedEntry{root / "gone/x.mp4", "not found"},
                            NotAddedEntry{root / "a.mp4/x.mp4", "not found"}));
}

TEST_F(SortVideoPaths, NamesAFileThatCannotBeRead) {
    // Permission bits do not stop a privileged user from reading, so the file below would be
    // accepted and the expectation would fail.
    if (!fixtures::body_runs_unprivileged()) return;
    fixtures::write_file(root / "locked.mp4", "x");
    std::filesystem::permissions(root / "locked.mp4", std::filesystem::perms::none);
    const VideoPathSorting sorting = sort_video_paths({at("locked.mp4")}, taken, root);
    // The reason ends with the system's own text for the error.
    EXPECT_THAT(sorting.not_added,
                ElementsAre(NotAddedEntry{root / "locked.mp4", "cannot be read: Permission denied"}));
}

TEST(SkippedFilesNotices, WordEveryCombination) {
    using Paths = std::vector<std::filesystem::path>;
    const std::string unsupported_head =
        "Unsupported video format (Only MP4,MKV,AVI and MOV files are allowed).\n\nUnsupported files:\n";
    struct Case {
        Paths unsupported;
        Paths duplicates;
        std::string title;
        std::string text;
    };
    // When nothing was added, the title follows the lists: both filled gives "Files Skipped",
    // duplicates alone "Duplicate File Skipped", and the rest "No Videos Added". A single
    // duplicate is worded in the singular without a bullet; from two on they are bulleted. Only
    // the last part of each path is shown.
    const std::vector<Case> cases{
        {{"/x/n.txt"},
         {"/x/a.mp4"},
         "Files Skipped",
         unsupported_head + "• n.txt\n\nDuplicate files skipped:\n• a.mp4"},
        {{}, {"/x/a.mp4"}, "Duplicate File Skipped", "Duplicate file skipped:\n\na.mp4"},
        {{},
         {"/x/a.mp4", "/y/b.mkv"},
         "Duplicate File Skipped",
         "Duplicate files skipped:\n\n• a.mp4\n• b.mkv"},
        {{"/x/n.txt", "/x/m"}, {}, "No Videos Added", unsupported_head + "• n.txt\n• m"},
        {{}, {}, "No Videos Added", "No new supported video files were found."},
    };
    for (const Case& c : cases) {
        // The four lists are accepted, unsupported, duplicates and not added, in that order; the
        // first is empty as nothing was added.
        const SkippedFilesNotice notice = nothing_added_notice({{}, c.unsupported, c.duplicates, {}});
        EXPECT_EQ(notice.title, c.title);
        EXPECT_EQ(notice.text, c.text);
    }

    struct MixedCase {
        Paths unsupported;
        Paths duplicates;
        std::optional<std::string> text;
    };
    // Beside files that were added, the title stays the same and even one duplicate is written as
    // a bulleted list. With nothing skipped there is no notice at all.
    const std::vector<MixedCase> mixed{
        {{"/x/n.txt"}, {"/x/a.mp4"}, unsupported_head + "• n.txt\n\nDuplicate files skipped:\n• a.mp4"},
        {{}, {"/x/a.mp4"}, "Duplicate files skipped:\n• a.mp4"},
        {{"/x/n.txt"}, {}, unsupported_head + "• n.txt"},
        {{}, {}, std::nullopt},
    };
    for (const MixedCase& c : mixed) {
        const std::optional<SkippedFilesNotice> notice =
            skipped_files_notice({{"/x/new.mp4"}, c.unsupported, c.duplicates, {}});
        // Must stop the test on a mismatch, since the expected text is dereferenced below on the
        // strength of the notice alone.
        ASSERT_EQ(notice.has_value(), c.text.has_value());
        if (notice) {
            EXPECT_EQ(notice->title, "Files Skipped");
            EXPECT_EQ(notice->text, *c.text);
        }
    }
}

TEST(SkippedFilesNotices, AddTheEntriesNotAddedAsABlockOfTheirOwn) {
    const std::vector<NotAddedEntry> not_added{{"/x/pipe", "a named pipe, not a video file"},
                                               {"/x/clips/", "a folder, not a video file"}};
    // The folder came in as /x/clips/ but is shown as clips. The standard filename() of a path
    // with a trailing slash is empty, so the slash has to be dropped before the name is taken.
    const std::string block =
        "Not added:\n• pipe — a named pipe, not a video file\n• clips — a folder, not a video file";
    const std::string unsupported =
        "Unsupported video format (Only MP4,MKV,AVI and MOV files are allowed).\n\nUnsupported files:\n• "
        "n.txt";

    const SkippedFilesNotice alone = nothing_added_notice({{}, {}, {}, not_added});
    EXPECT_EQ(alone.title, "No Videos Added");
    EXPECT_EQ(alone.text, "No new supported video files were found.\n\n" + block);

    // Entries not added change neither title nor wording of the rest: one duplicate keeps its
    // singular form, and the block follows after a blank line.
    const SkippedFilesNotice with_duplicate = nothing_added_notice({{}, {}, {"/x/a.mp4"}, not_added});
    EXPECT_EQ(with_duplicate.title, "Duplicate File Skipped");
    EXPECT_EQ(with_duplicate.text, "Duplicate file skipped:\n\na.mp4\n\n" + block);

    const std::optional<SkippedFilesNotice> beside_added =
        skipped_files_notice({{"/x/new.mp4"}, {"/x/n.txt"}, {"/x/a.mp4"}, not_added});
    ASSERT_TRUE(beside_added);
    EXPECT_EQ(beside_added->title, "Files Skipped");
    EXPECT_EQ(beside_added->text, unsupported + "\n\nDuplicate files skipped:\n• a.mp4\n\n" + block);

    // Entries not added are reason enough for a notice by themselves, and the block then stands
    // without a sentence before it.
    const std::optional<SkippedFilesNotice> only_not_added =
        skipped_files_notice({{"/x/new.mp4"}, {}, {}, not_added});
    ASSERT_TRUE(only_not_added);
    EXPECT_EQ(only_not_added->title, "Files Skipped");
    EXPECT_EQ(only_not_added->text, block);
}

TEST(VideoFileTypes, MatchEveryCaseWhereTheDialogHeedsCaseAndEndWithAllFiles) {
    // Brackets list both cases of a letter, as the pattern has no switch to ignore case; the digit
    // 4 needs none. The first entry joins the patterns of the four single formats in the same
    // order.
    const std::vector<VideoFileType> any_case{
        {"Supported videos", {"*.[mM][pP]4", "*.[mM][kK][vV]", "*.[aA][vV][iI]", "*.[mM][oO][vV]"}},
        {"MP4 video", {"*.[mM][pP]4"}},
        {"MKV video", {"*.[mM][kK][vV]"}},
        {"AVI video", {"*.[aA][vV][iI]"}},
        {"MOV video", {"*.[mM][oO][vV]"}},
        {"All files", {"*"}},
    };
    const std::vector<VideoFileType> plain{
        {"Supported videos", {"*.mp4", "*.mkv", "*.avi", "*.mov"}},
        {"MP4 video", {"*.mp4"}},
        {"MKV video", {"*.mkv"}},
        {"AVI video", {"*.avi"}},
        {"MOV video", {"*.mov"}},
        {"All files", {"*"}},
    };
    struct Case {
        Platform platform;
        // A reference, so the two rows for Windows and macOS share one list; both lists outlive
        // the loop.
        const std::vector<VideoFileType>& types;
    };
    for (const Case& c :
         {Case{Platform::other, any_case}, Case{Platform::windows, plain}, Case{Platform::macos, plain}}) {
        EXPECT_EQ(video_file_types(c.platform), c.types) << static_cast<int>(c.platform);
    }
}

}  // namespace
}  // namespace trelvane
