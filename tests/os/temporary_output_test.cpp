/*
 * Checks how conversions share an output folder: the names their files carry, the move onto the
 * target, the claim on an output, and the cleanup of what killed programs leave behind. Where a
 * second program is needed, a test starts the holder program and reads the line it prints before
 * looking at the folder, because that line comes after the file is held. Killing the holder and
 * waiting for its end then turns its file into a leftover.
 */
#include "os/temporary_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "engine/process.h"
#include "fixtures/temp_folder.h"

namespace trelvane {
namespace {

using fixtures::TempFolder;
using fixtures::write_file;

// Binary mode keeps line ends as they are. A file that cannot be opened reads as an empty string,
// not as an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TemporaryOutputTest, NamesAreRecognised) {
    struct Case {
        std::string name;
        bool temporary;
    };
    // The rejected names each break one part of the pattern: nothing between prefix and extension,
    // another extension, no leading dot, no prefix at all, or more text after the extension.
    const std::vector<Case> cases{
        {".mp3_conversion_ab12_xyz.mp3", true},
        {".mp3_conversion_.mp3", false},
        {".mp3_conversion_ab12.txt", false},
        {"mp3_conversion_ab12.mp3", false},
        {"song.mp3", false},
        {".mp3_conversion_ab12.mp3.part", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_temporary_output_name(c.name), c.temporary) << c.name;
}

TEST(TemporaryOutputTest, MovingReplacesTheTargetWholeAndLeavesNoTemporaryFile) {
    TempFolder folder;
    write_file(folder / "song.mp3", "old audio");
    TemporaryOutput temporary = TemporaryOutput::reserve(folder.path());
    // Copied before the move, so that the test can still look at the old place afterwards.
    const std::filesystem::path temporary_path = temporary.path();
    EXPECT_TRUE(is_temporary_output_name(temporary_path));
    EXPECT_EQ(temporary_path.parent_path(), folder.path());
    write_file(temporary_path, "new audio");  // as FFmpeg writes it, through a handle of its own

    temporary.move_onto(folder / "song.mp3");
    EXPECT_EQ(read_file(folder / "song.mp3"), "new audio");
    EXPECT_FALSE(std::filesystem::exists(temporary_path));
}

TEST(TemporaryOutputTest, LeftoversNobodyHoldsAreRemovedAndHeldOnesKept) {
    TempFolder folder;
    const std::filesystem::path stale = folder / ".mp3_conversion_stale123.mp3";
    write_file(stale, "left by a program that was killed");
    write_file(folder / "song.mp3", "a finished MP3");
    // Shares the prefix but not the extension: a cleanup that matched the prefix alone would
    // delete it.
    write_file(folder / ".mp3_conversion_notes.txt", "not ours");

    // A conversion of this program that runs now.
    TemporaryOutput own = TemporaryOutput::reserve(folder.path());
    // A conversion of a second running program, holding its file.
    const std::shared_ptr<Process> other = Process::start(
        {path_argument(std::filesystem::path(TEMPORARY_OUTPUT_HOLDER)), folder.path().string()});
    // Blocks until the holder has reserved its file and printed the path; without this the cleanup
    // below could run before that file exists.
    const std::optional<std::string> held_line = other->read_line();
    ASSERT_TRUE(held_line.has_value());
    const std::filesystem::path held(*held_line);
    ASSERT_TRUE(std::filesystem::exists(held));

    remove_abandoned_temporary_outputs(folder.path());
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(own.path()));
    EXPECT_TRUE(std::filesystem::exists(held));
    EXPECT_TRUE(std::filesystem::exists(folder / "song.mp3"));
    EXPECT_TRUE(std::filesystem::exists(folder / ".mp3_conversion_notes.txt"));

    // Once the second program has been killed outright, its file is a leftover too.
    other->kill();
    // Killing only sends the request; the file counts as abandoned once the process is really
    // gone, so the cleanup has to come after the wait.
    other->wait();
    remove_abandoned_temporary_outputs(folder.path());
    EXPECT_FALSE(std::filesystem::exists(held));
    EXPECT_TRUE(std::filesystem::exists(own.path()));
}

// The claim of one output in another program, as the holder program prints it: the claim
// file's path, or "taken".
struct HeldClaim {
    std::shared_ptr<Process> program;
    std::string line;
};

// The holder sleeps for two minutes after printing, so the claim lasts until the caller kills the
// returned program and waits for it. The line is empty when the program ended without printing
// one.
HeldClaim claim_in_another_program(const std::filesystem::path& folder, const std::string& key) {
    HeldClaim held;
    held.program = Process::start(
        {path_argument(std::filesystem::path(TEMPORARY_OUTPUT_HOLDER)), folder.string(), "claim", key});
    held.line = held.program->read_line().value_or("");
    return held;
}

TEST(OutputClaimTest, OneOutputIsClaimedByOneConversionAtATime) {
    TempFolder folder;
    std::optional<OutputClaim> own = OutputClaim::try_take(folder.path(), "song.mp3");
    ASSERT_TRUE(own);
    EXPECT_TRUE(is_output_claim_name(own->path()));
    EXPECT_EQ(own->path().parent_path(), folder.path());

    // Not again, neither here nor in another program; another output is free.
    EXPECT_FALSE(OutputClaim::try_take(folder.path(), "song.mp3"));
    HeldClaim other = claim_in_another_program(folder.path(), "song.mp3");
    EXPECT_EQ(other.line, "taken");
    // The holder sleeps after printing "taken" as well, so it has to be ended here too.
    other.program->kill();
    other.program->wait();
    EXPECT_TRUE(OutputClaim::try_take(folder.path(), "other.mp3"));

    // Ended, the claim leaves no file and the output is free again.
    const std::filesystem::path file = own->path();
    own.reset();
    EXPECT_FALSE(std::filesystem::exists(file));
    HeldClaim next = claim_in_another_program(folder.path(), "song.mp3");
    // The same folder and output name lead another program to the same claim file, which is how
    // the two programs notice each other.
    EXPECT_EQ(next.line, file.string());
    EXPECT_FALSE(OutputClaim::try_take(folder.path(), "song.mp3"));
    next.program->kill();
    next.program->wait();
}

TEST(OutputClaimTest, TheClaimOfAKilledProgramBlocksNobodyAndIsCleanedUp) {
    TempFolder folder;
    HeldClaim killed = claim_in_another_program(folder.path(), "song.mp3");
    const std::filesystem::path left(killed.line);
    ASSERT_TRUE(std::filesystem::exists(left));
    EXPECT_FALSE(OutputClaim::try_take(folder.path(), "song.mp3"));
    remove_abandoned_temporary_outputs(folder.path());
    EXPECT_TRUE(std::filesystem::exists(left)) << "held: kept";

    killed.program->kill();
    killed.program->wait();
    ASSERT_TRUE(std::filesystem::exists(left)) << "the program had no time to remove it";
    {
        // Takes the output although the killed program's file is still there. The claim ends with
        // this block and takes the file with it, as the check after the block shows.
        std::optional<OutputClaim> claim = OutputClaim::try_take(folder.path(), "song.mp3");
        EXPECT_TRUE(claim) << "a claim nobody holds blocks nobody";
    }
    EXPECT_FALSE(std::filesystem::exists(left));

    // And a leftover nobody comes to claim is removed with the other leftovers.
    HeldClaim second = claim_in_another_program(folder.path(), "clip.mp3");
    second.program->kill();
    second.program->wait();
    ASSERT_TRUE(std::filesystem::exists(second.line));
    remove_abandoned_temporary_outputs(folder.path());
    EXPECT_FALSE(std::filesystem::exists(second.line));
}

TEST(OutputClaimTest, NamesAreRecognised) {
    struct Case {
        std::string name;
        bool claim;
    };
    // The last case keeps the two kinds of file apart: a temporary output's name must not pass for
    // a claim.
    const std::vector<Case> cases{
        {".mp3_claim_0123456789abcdef.lock", true},
        {".mp3_claim_.lock", false},
        {".mp3_claim_0123.mp3", false},
        {"mp3_claim_0123.lock", false},
        {".mp3_conversion_ab12_xyz.mp3", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_output_claim_name(c.name), c.claim) << c.name;
}

}  // namespace
}  // namespace trelvane
