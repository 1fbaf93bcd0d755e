/*
 * Checks on a real file system who is responsible for a TemporaryFile at each stage of its life. A
 * file is created under a given or a generated name, written, and then moved onto its target, kept
 * or abandoned; if none of these succeeds, it is gone once the object is. A failed move leaves the
 * file with the object, so it is still cleaned up. Failures arrive as std::system_error, and most
 * tests finish by looking at what is left in the folder.
 */
#include "os/temporary_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <system_error>

#include "fixtures/temp_folder.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;
using fixtures::TempFolder;
using fixtures::write_file;

// A file that cannot be opened reads as empty text, so a comparison with expected contents still
// fails.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorted because a directory iterator promises no order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TemporaryFileTest, MovingReplacesTheTargetByRenameNotInPlace) {
    TempFolder folder;
    write_file(folder / "presets.json", "old");
    // A reader that opened the old file before the move keeps reading the old file whole: the
    // target was replaced by another file, never truncated and rewritten.
    std::ifstream reader(folder / "presets.json", std::ios::binary);

    // The temporary file is made in the target's own folder, as a rename cannot cross file
    // systems.
    TemporaryFile temporary = TemporaryFile::create_in(folder.path(), ".presets_", ".json");
    EXPECT_THAT(temporary.path().filename().string(),
                ::testing::MatchesRegex("\\.presets_[a-z0-9_]{8}\\.json"));
    EXPECT_EQ(temporary.path().parent_path(), folder.path());
    temporary.write("new, and longer");
    temporary.move_onto(folder / "presets.json");

    // The object lets go of the path after the move; otherwise its destructor would have a file to
    // delete, now under the target's name.
    EXPECT_TRUE(temporary.path().empty());
    EXPECT_EQ(read_file(folder / "presets.json"), "new, and longer");
    // The reader has read nothing until now, so its text comes from the file it opened.
    // Overwriting in place would show the new contents here.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()), "old");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"presets.json"});
}

TEST(TemporaryFileTest, EveryWayOutBeforeTheMoveRemovesTheFile) {
    struct Case {
        const char* label;
        // Does one thing to the file and returns; the file object itself ends in the caller's
        // scope.
        std::function<void(TemporaryFile&, const fs::path& target)> leave;
    };
    const Case cases[] = {
        {"dropped", [](TemporaryFile&, const fs::path&) {}},
        {"removed", [](TemporaryFile& file, const fs::path&) { file.remove(); }},
        {"an exception after writing",
         [](TemporaryFile& file, const fs::path&) {
             try {
                 file.write("half");
                 throw std::runtime_error("disk gone");
             } catch (const std::runtime_error&) {
                 // The scope that owns the file ends below.
             }
         }},
        {"the rename failed: a folder with a file in it is where the target should be",
         [](TemporaryFile& file, const fs::path& target) {
             // A rename cannot replace a folder that has something in it, which makes the move
             // fail for any user.
             fs::create_directory(target);
             write_file(target / "notes.txt", "mine");
             file.write("new");
             EXPECT_THROW(file.move_onto(target), std::system_error);
             EXPECT_TRUE(fs::exists(file.path())) << "still the object's until it goes";
         }},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        {
            TemporaryFile file = TemporaryFile::create_in(folder.path(), ".t_", ".tmp");
            // The object must be destroyed before the folder is listed, hence the inner scope.
            c.leave(file, folder / "target");
        }
        for (const std::string& name : names_in(folder.path())) {
            // Looks only for the temporary prefix, since one case leaves its target folder behind.
            EXPECT_FALSE(name.starts_with(".t_")) << c.label << ": " << name << " was left behind";
        }
    }
}

TEST(TemporaryFileTest, AFileThatIsThereIsNeitherReplacedNorRemoved) {
    TempFolder folder;
    write_file(folder / "report.damaged.json", "kept copy");
    try {
        // Reaching the next line means no exception was thrown and the existing file was taken
        // over.
        TemporaryFile::create(folder / "report.damaged.json");
        ADD_FAILURE() << "created over an existing file";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    // Also shows that a failed creation owns nothing: cleaning up after it must not delete the
    // file that was there first.
    EXPECT_EQ(read_file(folder / "report.damaged.json"), "kept copy");
}

// Each failure says what was done to which file, then the system's own words.
TEST(TemporaryFileTest, FailuresNameTheOperationAndThePath) {
    TempFolder folder;
    const std::string missing_folder = (folder / "gone").string();
    // A folder under a file's name, to make the rename onto it fail.
    fs::create_directories(folder / "song.mp3");
    struct Case {
        std::string label;
        std::function<void()> fail;
        std::string message;
    };
    // Messages give full paths, except for a rename within one folder, where the two bare names
    // are enough. The lambdas hold the folder by reference and run below while it still exists.
    const std::vector<Case> cases{
        {"a file in a missing folder", [&] { TemporaryFile::create(folder / "gone" / "a.json"); },
         "cannot create " + missing_folder + "/a.json: No such file or directory"},
        {"a named file in a missing folder",
         [&] { TemporaryFile::create_in(folder / "gone", ".x_", ".tmp"); },
         "cannot create a file in " + missing_folder + ": No such file or directory"},
        {"a rename onto a folder",
         [&] {
             TemporaryFile file = TemporaryFile::create(folder / ".mp3_conversion_x.mp3");
             file.move_onto(folder / "song.mp3");
         },
         "cannot rename .mp3_conversion_x.mp3 to song.mp3: " +
             std::make_error_code(std::errc::is_a_directory).message()},
        {"a rename into a missing folder",
         [&] {
             TemporaryFile file = TemporaryFile::create(folder / "b.json");
             file.move_onto(folder / "gone" / "b.json");
         },
         "cannot rename " + (folder / "b.json").string() + " to " + missing_folder +
             "/b.json: No such file or directory"},
    };
    for (const Case& c : cases) {
        try {
            c.fail();
            ADD_FAILURE() << c.label << ": no failure";
        } catch (const std::system_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.label;
        }
    }
    // The files made before the two failed renames are gone as well, leaving just the folder
    // created at the start.
    EXPECT_THAT(names_in(folder.path()), testing::ElementsAre("song.mp3"));
}

TEST(TemporaryFileTest, KeptAndAbandonedFilesStay) {
    TempFolder folder;
    fs::path kept_path;
    fs::path abandoned_path;
    {
        TemporaryFile kept = TemporaryFile::create(folder / "copy.json");
        kept.write("whole");
        kept.sync();
        kept.keep();
        // Built from the folder rather than asked of the object, so the check does not depend on
        // what path() returns after keep().
        kept_path = folder / "copy.json";
        TemporaryFile abandoned = TemporaryFile::create_in(folder.path(), ".a_", ".tmp");
        // Read before abandon() for the same reason.
        abandoned_path = abandoned.path();
        abandoned.abandon();
    }
    // Checked after both objects are destroyed, which is when an owned file would have been
    // removed.
    EXPECT_EQ(read_file(kept_path), "whole");
    EXPECT_TRUE(fs::exists(abandoned_path));
}

}  // namespace
}  // namespace trelvane
