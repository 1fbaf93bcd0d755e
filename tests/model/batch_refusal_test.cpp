/*
 * Checks the decision whether a batch conversion may start: a queue, an output folder and a
 * platform go in, and the problems to tell the user and the candidate videos come out. The fixture
 * builds queues from real files in a temporary folder, while fade errors and badly typed ranges
 * are supplied through callbacks. Problems with the queue or the folder are reported without those
 * of single videos. The last test covers the text that joins the problems into one message.
 */
#include "model/batch_refusal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "fixtures/temp_folder.h"
#include "model/queue_rules.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;
using fixtures::TempFolder;
using fixtures::write_file;
using ::testing::ElementsAreArray;

// A queued video that can be converted: a real file with a known duration.
struct Video {
    std::string name;  // relative to the folder of videos
    // Runs after the item has got its duration and range end, so it can override or clear them;
    // empty leaves the item as built.
    std::function<void(QueueItem&)> change = {};
    // A section whose range, as typed in its card, is not valid.
    bool typed_badly = false;
};

// For tests that are not about fades, so that no problem in their results can come from one.
const FadeError NO_FADE_ERROR = [](const QueueItem&) { return std::nullopt; };

// Gives each test its own temporary folder with an existing output folder in it, and turns short
// video descriptions into queue items.
class BatchRefusalTest : public ::testing::Test {
protected:
    TempFolder folder;
    // Built from the folder above, which must therefore stay declared before it.
    fs::path output = folder / "out";

    // The items of the videos typed badly.
    std::set<const QueueItem*> typed_badly;
    // Looks the item up when it is called, so items that queue_of adds later are found. It goes by
    // the item's address, not its name, which lets two videos called clip.mp4 be told apart.
    const RangeInvalid range_invalid = [this](const QueueItem& item) { return typed_badly.contains(&item); };

    // The check refuses an output folder that does not exist, so it has to be there before any
    // test about the videos themselves.
    void SetUp() override { fs::create_directory(output); }

    Queue queue_of(const std::vector<Video>& videos) {
        Queue queue;
        for (const Video& video : videos) {
            const fs::path path = folder / "videos" / video.name;
            // A name may contain a folder, as in "x/song.mp4", which is how two videos can share
            // one file name.
            fs::create_directories(path.parent_path());
            write_file(path, "video");
            auto item = std::make_shared<QueueItem>(static_cast<std::int64_t>(queue.size()) + 1, path);
            // Ten seconds, with the range ending where the video ends, makes a plain item
            // convertible.
            item->duration_ms = 10'000;
            item->end_ms = 10'000;
            if (video.change) video.change(*item);
            if (video.typed_badly) {
                item->conversion_type = ConversionType::section;
                typed_badly.insert(item.get());
            }
            queue.push_back(item);
        }
        return queue;
    }
};

// Leaves the selection alone: a completed video that is still selected is a problem, and one that
// is deselected is not.
const auto COMPLETE = [](QueueItem& item) { item.status = ItemStatus::complete; };
const auto UNSELECTED = [](QueueItem& item) { item.selected = false; };
// The duration is still being read, or FFprobe could not read it.
const auto NO_DURATION = [](QueueItem& item) { item.duration_ms.reset(); };
// The flag is what separates a failed reading from one still under way: both lack a duration, but
// a failed one is reported and left out of the batch, while the other is waited for.
const auto UNREADABLE = [](QueueItem& item) {
    item.duration_ms.reset();
    item.duration_unreadable = true;
};

TEST_F(BatchRefusalTest, TheQueueAndTheOutputFolderAreToldAlone) {
    struct Case {
        const char* label;
        std::vector<Video> videos;
        std::optional<fs::path> output_directory;
        std::vector<std::string> problems;
    };
    // A missing folder and an empty queue are told together, as neither hides the other. In the
    // third row the completed video would be a problem of its own, but it is not mentioned until a
    // folder is chosen.
    const std::vector<Case> cases{
        {"nothing", {}, std::nullopt, {"Add at least one video to the queue.", "Select an output folder."}},
        {"an empty queue", {}, output, {"Add at least one video to the queue."}},
        {"no folder, and a completed video that would be told otherwise",
         {{"a.mp4", COMPLETE}},
         std::nullopt,
         {"Select an output folder."}},
        {"a folder that is gone",
         {{"a.mp4"}},
         folder / "gone",
         {"The selected output folder no longer exists. Please select another output folder."}},
    };
    for (const Case& c : cases) {
        const BatchStartCheck check = check_batch_start(queue_of(c.videos), c.output_directory,
                                                        Platform::other, NO_FADE_ERROR, range_invalid);
        EXPECT_THAT(check.problems, ElementsAreArray(c.problems)) << c.label;
        // With a problem of this kind no video is offered as a candidate, not even a.mp4 in the
        // last row, which is ready.
        EXPECT_TRUE(check.candidates.empty()) << c.label;
    }
}

TEST_F(BatchRefusalTest, TheItemsProblemsAreToldOnceInOrder) {
    struct Case {
        const char* label;
        std::vector<Video> videos;
        Platform platform;
        std::vector<std::string> problems;
    };
    // A clash of names is judged by the MP3 each video would become, so song.mp4 and song.mkv
    // collide. Full paths are shown just for videos whose file names are equal; song.mov keeps its
    // short name. On Windows letter case does not count, and the message uses the first video's
    // spelling, Song.mp3. The two clip.mp4 with bad ranges give one line, since their messages are
    // the same, and no clash is reported for them.
    const std::vector<Case> cases{
        {"one completed video still selected",
         {{"a.mp4", COMPLETE}, {"b.mp4"}},
         Platform::other,
         {"Deselect the completed video \"a.mp4\" or select another conversion range or change the advanced "
          "audio settings to continue."}},
        {"two completed videos still selected",
         {{"a.mp4", COMPLETE}, {"b.mp4", COMPLETE}},
         Platform::other,
         {"Deselect the 2 completed videos before converting."}},
        {"nothing selected",
         {{"a.mp4", UNSELECTED}},
         Platform::other,
         {"Select at least one video in the queue."}},
        {"nothing ready: the duration could not be read",
         {{"a.mp4", UNREADABLE}},
         Platform::other,
         {"None of the selected videos are ready for conversion. Check their conversion status or conversion "
          "range.",
          "a.mp4: The video duration could not be read, so it cannot be converted. Deselect it or remove it "
          "from the queue."}},
        {"a video whose duration could not be read beside one that converts",
         {{"a.mp4"},
          {"b.mp4", UNREADABLE},
          {"c.mp4",
           [](QueueItem& item) {
               // Unreadable like b.mp4 but deselected, so it must not appear among the problems.
               UNREADABLE(item);
               item.selected = false;
           }}},
         Platform::other,
         {"b.mp4: The video duration could not be read, so it cannot be converted. Deselect it or remove it "
          "from the queue."}},
        {"two videos saved as one MP3",
         {{"song.mp4"}, {"song.mkv"}, {"other.mov"}},
         Platform::other,
         {"\"song.mp4\" and \"song.mkv\" would both be saved as \"song.mp3\". Deselect all but one of "
          "them."}},
        {"three, two of the same name told apart by their paths",
         {{"x/song.mp4"}, {"y/song.mp4"}, {"song.mov"}},
         Platform::other,
         {"\"" + (folder / "videos" / "x" / "song.mp4").string() + "\", \"" +
          (folder / "videos" / "y" / "song.mp4").string() +
          "\" and \"song.mov\" would all be saved as \"song.mp3\". Deselect all but one of them."}},
        {"letter case tells names apart here", {{"Song.mp4"}, {"song.mkv"}}, Platform::other, {}},
        {"but not on Windows",
         {{"Song.mp4"}, {"song.mkv"}},
         Platform::windows,
         {"\"Song.mp4\" and \"song.mkv\" would both be saved as \"Song.mp3\". Deselect all but one of "
          "them."}},
        {"an invalid range, told once for two videos of one name",
         {{"x/clip.mp4", {}, true}, {"y/clip.mp4", {}, true}, {"b.mp4"}},
         Platform::other,
         {"clip.mp4: The conversion range contains an invalid start or end time."}},
        {"nothing wrong", {{"a.mp4"}, {"b.mp4", UNSELECTED}}, Platform::other, {}},
    };
    for (const Case& c : cases) {
        const BatchStartCheck check =
            check_batch_start(queue_of(c.videos), output, c.platform, NO_FADE_ERROR, range_invalid);
        EXPECT_THAT(check.problems, ElementsAreArray(c.problems)) << c.label;
    }
}

TEST_F(BatchRefusalTest, FadeErrorsAreAskedForEachCandidateAndTheCandidatesKeepQueueOrder) {
    // Two selected videos stand before two that are not: the fade callback must be asked about the
    // first two and skip the others.
    const Queue queue =
        queue_of({{"long.mp4"},
                  {"short.mp4", [](QueueItem& item) { item.duration_ms = item.end_ms = 1'000; }},
                  {"skipped.mp4", UNSELECTED},
                  {"done.mp4", [](QueueItem& item) {
                       // Deselected as well, because a completed video that is still selected
                       // would add a problem of its own.
                       item.status = ItemStatus::complete;
                       item.selected = false;
                   }}});
    std::vector<std::string> asked;
    const BatchStartCheck check = check_batch_start(
        queue, output, Platform::other,
        [&](const QueueItem& item) -> std::optional<std::string> {
            asked.push_back(item.file_path.filename().string());
            // Reads the duration without a test, which relies on the check asking about fades just
            // for items whose duration is known. The 1,000 ms video gets the error and the 10,000
            // ms one does not.
            if (*item.duration_ms < 5'000) return "Fade Out duration is longer than the conversion.";
            return std::nullopt;
        },
        range_invalid);
    EXPECT_THAT(asked, ElementsAreArray({"long.mp4", "short.mp4"}));
    EXPECT_THAT(check.problems,
                ElementsAreArray({"short.mp4: Fade Out duration is longer than the conversion."}));
    // An assertion that stops the test, since the lines below index the list. The short video is a
    // candidate although it has a problem, so a filled list does not by itself mean that the batch
    // may start.
    ASSERT_EQ(check.candidates.size(), 2U);
    EXPECT_EQ(check.candidates[0], queue[0]);
    EXPECT_EQ(check.candidates[1], queue[1]);
}

// Convert pressed while durations are still being read, or after a video has gone: the batch takes
// those items too and deals with each when it gets to it.
TEST_F(BatchRefusalTest, VideosBeingReadAndVideosGoneAreCandidatesToo) {
    const Queue queue = queue_of({{"ready.mp4"},
                                  {"being-read.mp4", NO_DURATION},
                                  {"gone.mp4"},
                                  {"unselected.mp4", [](QueueItem& item) {
                                       item.selected = false;
                                       item.duration_ms.reset();
                                   }}});
    // Removed after the item was built, so the item keeps its known duration while its file is
    // missing. It is still a candidate and is still asked about its fades.
    fs::remove(queue[2]->file_path);
    std::vector<std::string> asked;
    const FadeError fade_error = [&](const QueueItem& item) -> std::optional<std::string> {
        asked.push_back(item.file_path.filename().string());
        return std::nullopt;
    };

    const BatchStartCheck check =
        check_batch_start(queue, output, Platform::other, fade_error, range_invalid);
    EXPECT_THAT(check.problems, ::testing::IsEmpty());
    EXPECT_THAT(check.candidates, ElementsAreArray({queue[0], queue[1], queue[2]}));
    // The fades are checked against a video's length once it is known.
    EXPECT_THAT(asked, ElementsAreArray({"ready.mp4", "gone.mp4"}));

    // A duration that could not be read leaves the video out: its card tells why.
    queue[1]->duration_unreadable = true;
    // The callback goes on adding to the same list of names, which is why that list is compared
    // before this second call.
    const BatchStartCheck after_failure =
        check_batch_start(queue, output, Platform::other, fade_error, range_invalid);
    EXPECT_THAT(after_failure.candidates, ElementsAreArray({queue[0], queue[2]}));

    // Only videos still being read: the batch starts and waits for them.
    queue[1]->duration_unreadable = false;
    // With the other two deselected, the one candidate left has no duration yet. That must not
    // count as having nothing ready, which would be a problem.
    queue[0]->selected = false;
    queue[2]->selected = false;
    const BatchStartCheck waiting =
        check_batch_start(queue, output, Platform::other, fade_error, range_invalid);
    EXPECT_THAT(waiting.problems, ::testing::IsEmpty());
    EXPECT_THAT(waiting.candidates, ElementsAreArray({queue[1]}));
}

// A blank line follows the introduction, bullets are parted by single line breaks, and nothing
// follows the last one.
TEST(RefusalText, IntroducesOneBulletPerProblem) {
    EXPECT_EQ(refusal_text({"Select an output folder."}),
              "Please fix the following before starting the conversion:\n\n• Select an output folder.");
    EXPECT_EQ(refusal_text({"One.", "Two."}),
              "Please fix the following before starting the conversion:\n\n• One.\n• Two.");
}

}  // namespace
}  // namespace trelvane
