// The file dialog's patterns as Tk's own dialog on Linux applies them: its file-type parser reads
// the list, and its listing globs each entry's patterns in the folder shown (the dialog's
// ::tk::dialog::file::GlobFiltered). Cameras and phones name their files in upper case.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/temp_folder.h"
#include "model/video_paths.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class VideoFileTypesInTk : public ::testing::Test {
protected:
    void SetUp() override {
        interp = tk::Interp::create();
        // The dialog's own scripts, from Tk's library, which loads them when a dialog first opens.
        interp->eval(
            "source [file join $::tk_library comdlg.tcl]; source [file join $::tk_library tkfbox.tcl]");
        // GlobFiltered reads the filter from its caller's data(filter), as the dialog sets it.
        interp->eval(
            "proc ::listed {folder filter} {\n"
            "    set data(filter) $filter\n"
            "    return [::tk::dialog::file::GlobFiltered $folder {f b c l p s}]\n"
            "}");
        for (const char* name : {"MVI_0042.MP4", "Movie.Mov", "TAKE.AVI", "clip.mkv", "holiday.final.mp4",
                                 "notes.txt", "song.MP3", "backup.mp4.bak", "[odd] name {1}.MKV"}) {
            fixtures::write_file(folder / name, "");
        }
        std::filesystem::create_directory(folder / "Folder.MP4");
    }

    // The Tcl list of -filetypes, as the window hands it to tk_getOpenFile.
    static std::string file_types_option(const std::vector<VideoFileType>& types) {
        std::vector<std::string> entries;
        for (const VideoFileType& type : types)
            entries.push_back(tk::list_text({type.label, tk::list_text(type.patterns)}));
        return tk::list_text(entries);
    }

    // What the dialog lists in the folder for each entry of its file-type menu, as it parsed them.
    std::vector<std::vector<std::string>> listings(const std::vector<VideoFileType>& types) {
        std::vector<std::vector<std::string>> listed;
        for (const std::string& entry : interp->call_list("::tk::FDGetFileTypes", file_types_option(types))) {
            const std::vector<std::string> parts = tk::split_list(entry);
            listed.push_back(interp->call_list("::listed", folder.path().string(), parts.at(1)));
        }
        return listed;
    }

    fixtures::TempFolder folder;
    std::unique_ptr<tk::Interp> interp;
};

TEST_F(VideoFileTypesInTk, EveryCaseOfASupportedExtensionIsListed) {
    EXPECT_THAT(
        listings(video_file_types(Platform::other)),
        ElementsAre(ElementsAre("[odd] name {1}.MKV", "clip.mkv", "holiday.final.mp4", "Movie.Mov",
                                "MVI_0042.MP4", "TAKE.AVI"),
                    ElementsAre("holiday.final.mp4", "MVI_0042.MP4"),
                    ElementsAre("[odd] name {1}.MKV", "clip.mkv"), ElementsAre("TAKE.AVI"),
                    ElementsAre("Movie.Mov"),
                    ElementsAre("[odd] name {1}.MKV", "backup.mp4.bak", "clip.mkv", "holiday.final.mp4",
                                "Movie.Mov", "MVI_0042.MP4", "notes.txt", "song.MP3", "TAKE.AVI")));
}

// The plain patterns of Windows and macOS, whose own dialogs ignore case, hide upper-case names in
// Tk's dialog: the fault the patterns above mend.
TEST_F(VideoFileTypesInTk, PlainPatternsHideUpperCaseNamesFromTksDialog) {
    const std::vector<std::vector<std::string>> listed = listings(video_file_types(Platform::windows));
    ASSERT_EQ(listed.size(), 6U);
    EXPECT_THAT(listed[0], ElementsAre("clip.mkv", "holiday.final.mp4"));
    EXPECT_THAT(listed[4], IsEmpty());
}

}  // namespace
}  // namespace trelvane
