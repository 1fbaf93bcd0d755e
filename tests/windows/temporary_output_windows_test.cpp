// The hidden output file on a real Windows system (Wine): its move onto the MP3 and the lock that
// keeps the clean-up of leftovers away from a running conversion; the claim on an output's name.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "os/temporary_output.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;

// Each test works on real files in a folder of its own, which the fixture empties before and
// removes after. The tests follow a reserved output from writing to its move onto the MP3, and
// check what the clean-up of leftovers removes and what it keeps. Claims on an output's name are
// taken, released and left behind in the same way. What counts throughout is whether an object
// still holds the file, so the lifetimes of the outputs and claims are part of each test.
class TemporaryOutputWindowsTest : public ::testing::Test {
protected:
    fs::path folder;

    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("output-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // The name is the same on each run, so files from an interrupted run are cleared first;
        // they would upset the count of files in the folder.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
};

TEST_F(TemporaryOutputWindowsTest, ReplacesAnExistingMp3Whole) {
    const fs::path mp3 = folder / "song.mp3";
    write(mp3, "the old MP3");
    TemporaryOutput output = TemporaryOutput::reserve(folder);
    write(output.path(), "the new MP3");

    output.move_onto(mp3);
    EXPECT_EQ(read(mp3), "the new MP3");
    // One entry left means that the hidden output became song.mp3 and that nothing else stayed
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(TemporaryOutputWindowsTest, AnMp3OpenElsewhereIsReportedWithTheSystemsMessage) {
    const fs::path mp3 = folder / "song.mp3";
    write(mp3, "the old MP3");
    // A player holding the MP3 open without letting others delete it.
    const HANDLE player = CreateFileW(mp3.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(player, INVALID_HANDLE_VALUE);
    TemporaryOutput output = TemporaryOutput::reserve(folder);
    write(output.path(), "the new MP3");

    try {
        output.move_onto(mp3);
        // Reached only when move_onto() returns without throwing.
        ADD_FAILURE() << "the move replaced an MP3 that was open";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
        EXPECT_NE(std::string(error.what()).find(std::system_category().message(ERROR_ACCESS_DENIED)),
                  std::string::npos)
            << error.what();
    }
    // Closed before the teardown, which could not delete the file while this handle denies
    // deletion.
    CloseHandle(player);
    EXPECT_EQ(read(mp3), "the old MP3");
}

TEST_F(TemporaryOutputWindowsTest, TheCleanUpRemovesOnlyFilesNobodyHolds) {
    const fs::path leftover = folder / ".mp3_conversion_leftover.mp3";
    write(leftover, "half an MP3");
    // Must stay alive until the last check: its hold on the file is what sets it apart from the
    // leftover.
    TemporaryOutput running = TemporaryOutput::reserve(folder);

    remove_abandoned_temporary_outputs(folder);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(running.path()));
}

TEST_F(TemporaryOutputWindowsTest, AnOutputIsClaimedOnceAndItsClaimFileGoesWithTheClaim) {
    std::optional<OutputClaim> claim = OutputClaim::try_take(folder, "song.mp3");
    ASSERT_TRUE(claim);
    EXPECT_FALSE(OutputClaim::try_take(folder, "song.mp3"));
    // This claim is a temporary, released at the end of the statement; only the one on song.mp3 is
    // still held at the clean-up.
    EXPECT_TRUE(OutputClaim::try_take(folder, "other.mp3"));
    remove_abandoned_temporary_outputs(folder);
    EXPECT_TRUE(fs::exists(claim->path())) << "held: kept";

    // Copied first, because the claim can no longer be asked for its path after reset().
    const fs::path file = claim->path();
    claim.reset();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(OutputClaim::try_take(folder, "song.mp3"));
}

TEST_F(TemporaryOutputWindowsTest, AClaimFileNobodyHoldsBlocksNobodyAndIsCleanedUp) {
    fs::path left;
    {
        std::optional<OutputClaim> claim = OutputClaim::try_take(folder, "song.mp3");
        ASSERT_TRUE(claim);
        // The claim ends with this block and takes its file along, so only the path is kept to
        // write the file anew.
        left = claim->path();
    }
    // As a program that was killed leaves it: the file, without a lock.
    write(left, "");
    EXPECT_TRUE(OutputClaim::try_take(folder, "song.mp3"));
    // The claim taken just above was released at once and its file went with it, so the clean-up
    // needs a new one to find.
    write(left, "");
    remove_abandoned_temporary_outputs(folder);
    EXPECT_FALSE(fs::exists(left));
}

}  // namespace
}  // namespace trelvane
