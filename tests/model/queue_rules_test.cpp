/*
 * Checks the rules that count, validate, select, finish and summarise the items of a conversion
 * queue, mostly with tables of cases run through one loop. Items come from make_item, which
 * applies a per-case change to a fresh QueueItem; where status, selection and the overwrite flag
 * are enough, make_queue builds a whole queue from ItemState values. Tests that need real files
 * use the QueueFilesTest fixture, which fills a new temporary folder before each test and deletes
 * it afterwards. Queues hold shared pointers, so a test can alter an item in place and compare
 * results before and after.
 */
#include "model/queue_rules.h"

#include <fstream>
#include <functional>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace trelvane {
namespace {

// The two ends of the 64-bit range feed the cases where end minus start would overflow.
constexpr std::int64_t INT64_LARGEST = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t INT64_SMALLEST = std::numeric_limits<std::int64_t>::min();

using ItemChange = std::function<void(QueueItem&)>;

QueueItemPtr make_item(std::int64_t id, const ItemChange& change = {},
                       const std::filesystem::path& path = "/videos/clip.mp4") {
    auto item = std::make_shared<QueueItem>(id, path);
    // Calling an empty std::function throws, so the default change and a {} in a case table have
    // to be skipped here; the item then keeps the values it was constructed with.
    if (change) {
        change(*item);
    }
    return item;
}

// An item described by its status, selection and overwrite flag, enough for every count.
struct ItemState {
    ItemStatus status;
    bool selected = true;
    bool overwrote = false;
};

Queue make_queue(const std::vector<ItemState>& states) {
    Queue queue;
    for (const ItemState& state : states) {
        // Ids count from 1 in queue order, since the size is read before the push. Capturing by
        // reference works because make_item runs the lambda before it returns, while state is
        // still alive.
        queue.push_back(make_item(static_cast<std::int64_t>(queue.size()) + 1, [&](QueueItem& item) {
            item.status = state.status;
            item.selected = state.selected;
            item.overwrote_existing_output = state.overwrote;
        }));
    }
    return queue;
}

std::vector<std::int64_t> ids(const Queue& queue) {
    std::vector<std::int64_t> result;
    for (const QueueItemPtr& item : queue) {
        result.push_back(item->item_id);
    }
    return result;
}

const ItemState READY{ItemStatus::ready};
const ItemState CONVERTING{ItemStatus::converting};
const ItemState COMPLETE{ItemStatus::complete};
// Not a status of its own: a complete item whose flag says it replaced an existing file, which the
// counts report apart from plain completed ones.
const ItemState OVERWRITTEN{ItemStatus::complete, true, true};
const ItemState CANCELLED{ItemStatus::cancelled};
const ItemState FAILED{ItemStatus::failed};
const ItemState READY_UNSELECTED{ItemStatus::ready, false};
const ItemState CONVERTING_UNSELECTED{ItemStatus::converting, false};
const ItemState COMPLETE_UNSELECTED{ItemStatus::complete, false};
const ItemState CANCELLED_UNSELECTED{ItemStatus::cancelled, false};
const ItemState FAILED_UNSELECTED{ItemStatus::failed, false};

TEST(StatusCounts, PutsEveryItemInTheFirstMatchingCategory) {
    // Finished items are counted by their outcome whether or not they are selected; selection
    // matters for ready and converting ones. The two ready are READY and CONVERTING, the two not
    // selected are READY_UNSELECTED and CONVERTING_UNSELECTED. Each item lands in one category, so
    // 2 + 1 + 1 + 2 + 2 + 2 gives the total of 10.
    const Queue queue =
        make_queue({COMPLETE, COMPLETE_UNSELECTED, OVERWRITTEN, CANCELLED_UNSELECTED, FAILED,
                    FAILED_UNSELECTED, READY, CONVERTING, READY_UNSELECTED, CONVERTING_UNSELECTED});
    EXPECT_EQ(get_status_counts(queue), (StatusCounts{.total = 10,
                                                      .completed = 2,
                                                      .overwritten = 1,
                                                      .cancelled = 1,
                                                      .failed = 2,
                                                      .ready = 2,
                                                      .not_selected = 2}));
}

TEST(SummaryText, NamesEveryNonZeroCountInFixedOrder) {
    // Zero counts are left out, and the word stays "videos" even for one. The last row shuffles
    // its input to show that the order of the text does not come from the queue; its counts 1 + 1
    // + 2 + 1 + 1 + 1 make 7.
    const struct {
        std::vector<ItemState> queue;
        std::string_view text;
    } cases[] = {
        {{}, "Total 0 videos."},
        {{READY}, "Total 1 videos: 1 ready."},
        {{COMPLETE, OVERWRITTEN, CANCELLED_UNSELECTED, READY_UNSELECTED},
         "Total 4 videos: 1 completed, 1 overwritten, 1 cancelled, 1 not selected."},
        {{CONVERTING, READY}, "Total 2 videos: 2 ready."},
        {{FAILED_UNSELECTED}, "Total 1 videos: 1 failed."},
        {{READY_UNSELECTED, FAILED, CANCELLED, CANCELLED, OVERWRITTEN, COMPLETE_UNSELECTED, READY},
         "Total 7 videos: 1 completed, 1 overwritten, 2 cancelled, 1 failed, 1 ready, 1 not "
         "selected."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(summary_text(make_queue(c.queue)), c.text);
    }
}

TEST(ShorterResultsSentence, CountsTheShorterMp3sWithTheirNumber) {
    // Zero gives an empty text and the other results begin with a space, so the sentence can be
    // appended to another one without a check.
    EXPECT_EQ(shorter_results_sentence(0), "");
    EXPECT_EQ(shorter_results_sentence(1), " 1 of them is shorter than asked: see its card.");
    EXPECT_EQ(shorter_results_sentence(2), " 2 of them are shorter than asked: see their cards.");
    EXPECT_EQ(shorter_results_sentence(12), " 12 of them are shorter than asked: see their cards.");
}

TEST(RemainingCategoriesForWarning, ListsWhatIsLeftWithASerialComma) {
    // The rules differ from the summary: a selected converting item is not listed, and unselected
    // finished items drop out instead of being counted as unselected. Two parts are joined by
    // "and" alone; from three on, commas separate them, with one before "and" as well.
    const struct {
        std::vector<ItemState> queue;
        std::string_view phrase;
    } cases[] = {
        {{}, ""},
        {{COMPLETE, OVERWRITTEN, CONVERTING}, ""},
        {{CANCELLED_UNSELECTED, FAILED_UNSELECTED, COMPLETE_UNSELECTED}, ""},
        {{CANCELLED}, "1 cancelled video"},
        {{READY, READY, READY_UNSELECTED}, "2 ready videos and 1 unselected video"},
        {{FAILED, CONVERTING_UNSELECTED, FAILED}, "2 failed videos and 1 unselected video"},
        {{READY, FAILED, CANCELLED}, "1 cancelled video, 1 failed video, and 1 ready video"},
        {{READY_UNSELECTED, CANCELLED, FAILED, READY, FAILED, READY_UNSELECTED, READY_UNSELECTED},
         "1 cancelled video, 2 failed videos, 1 ready video, and 3 unselected videos"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remaining_categories_for_warning(make_queue(c.queue)), c.phrase);
    }
}

TEST(HasAllowedVideoExtension, ComparesTheLastExtensionInLowerCase) {
    // The results agree with how std::filesystem splits a path: ".mp4" is a stem without an
    // extension, "a.mp4." has the extension ".", and a dot in a folder name does not count. A
    // trailing space is not trimmed, and look-alike fullwidth letters are not folded to ASCII.
    const struct {
        std::string_view path;
        bool allowed;
    } cases[] = {
        {"/v/a.mp4", true},
        {"/v/A.MOV", true},
        {"x.Avi", true},
        {"/v/a.txt.mkv", true},
        {"/v/a.mp4.txt", false},
        {"/v/.mp4", false},
        {"/v/a.mp4.", false},
        {"/v/a.mp3", false},
        {"/v/a", false},
        {"/v/clip.mp4/file", false},
        {"/v/a.mp4 ", false},
        {"/v/mp4", false},
        {"/v/a.\xef\xbc\xad\xef\xbc\xb0\xef\xbc\x94", false},  // fullwidth MP4
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_allowed_video_extension(c.path), c.allowed) << c.path;
    }
}

TEST(ItemTexts, StatusesAndConversionTypesHaveTheirExactTexts) {
    const std::pair<ItemStatus, std::string_view> statuses[] = {
        {ItemStatus::ready, "Ready"},       {ItemStatus::converting, "Converting"},
        {ItemStatus::complete, "Complete"}, {ItemStatus::cancelled, "Cancelled"},
        {ItemStatus::failed, "Failed"},
    };
    for (const auto& [status, text] : statuses) EXPECT_EQ(status_text(status), text);

    // Both pairs are checked in both directions, so the text produced for a type must read back as
    // the same type.
    for (const auto& [type, text] : {std::pair{ConversionType::full, std::string_view("full")},
                                     std::pair{ConversionType::section, std::string_view("section")}}) {
        EXPECT_EQ(conversion_type_text(type), text);
        EXPECT_EQ(conversion_type_from_text(text), type);
    }
    // Matching is exact: an empty text, another case, a trailing space or an unknown word gives
    // nullopt, not a default type.
    for (const std::string_view other : {"", "Full", "section ", "whole"}) {
        EXPECT_EQ(conversion_type_from_text(other), std::nullopt) << other;
    }
}

// A temporary folder with a few files, removed after each test.
class QueueFilesTest : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // Two random numbers in the name keep runs that share the temporary directory from
        // clashing, which matters because TearDown deletes the whole folder.
        folder_ = std::filesystem::temp_directory_path() /
                  ("trelvane-model-test-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(folder_);
        for (const char* name : {"clip.mp4", "CLIP.MKV", "notes.txt", ".mp4"}) {
            // The stream is a temporary, so it closes at the end of the statement and the data is
            // written before a test looks at the file.
            std::ofstream(folder_ / name) << "data";
        }
        // A directory with a video extension tells a check for mere existence apart from a check
        // for a regular file.
        std::filesystem::create_directory(folder_ / "folder.mp4");
    }

    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path file(std::string_view name) const { return folder_ / name; }

    std::filesystem::path folder_;
};

// One row for validate_item. The file name is resolved inside the fixture folder, and an absent
// expected value means that the item is valid.
struct ValidateCase {
    std::string name;
    std::string_view file;
    ItemChange change;
    std::optional<std::string_view> expected;
};

TEST_F(QueueFilesTest, ValidateItemReportsTheFirstFailingCheck) {
    // This helper and the next return a change that runs after their own parameters are gone, so
    // the inner lambdas must capture by value.
    const auto full = [](std::int64_t duration) {
        return [duration](QueueItem& item) { item.duration_ms = duration; };
    };
    // Rows that omit the third argument describe a 10-second video, which the beyond-duration
    // cases are measured against.
    const auto section = [](std::int64_t start, std::optional<std::int64_t> end,
                            std::optional<std::int64_t> duration = 10'000) {
        return [=](QueueItem& item) {
            item.conversion_type = ConversionType::section;
            item.start_ms = start;
            item.end_ms = end;
            item.duration_ms = duration;
        };
    };
    // Rows that break several checks at once fix their order: file and extension come before the
    // duration, and start after end comes before start beyond duration, which comes before end
    // beyond duration. Negative values count as 0, so -500 to 0 is empty. A missing end becomes
    // the duration, so a start of 12,000 in a 10,000 ms video lies after its end. A start equal to
    // the duration is not yet beyond it, so 10,000 to 12,000 blames the end.
    const ValidateCase cases[] = {
        {"missing file without duration", "gone.mp4", {}, ITEM_ERROR_FILE_MISSING},
        {"missing file with bad range", "gone.mp4", section(9, 1), ITEM_ERROR_FILE_MISSING},
        {"folder with a video name", "folder.mp4", full(10'000), ITEM_ERROR_FILE_MISSING},
        {"other extension without duration", "notes.txt", {}, ITEM_ERROR_UNSUPPORTED},
        {"name that is only an extension", ".mp4", full(10'000), ITEM_ERROR_UNSUPPORTED},
        {"no duration yet", "clip.mp4", {}, ITEM_ERROR_NO_DURATION},
        {"full video", "clip.mp4", full(10'000), std::nullopt},
        {"upper-case extension", "CLIP.MKV", full(10'000), std::nullopt},
        {"full video ignores its range", "clip.mp4",
         [](QueueItem& item) {
             // Taken as a section, 50,000 to 1,000 would be rejected; a full conversion must not
             // look at it.
             item.duration_ms = 10'000;
             item.start_ms = 50'000;
             item.end_ms = 1'000;
         },
         std::nullopt},
        {"section in range", "clip.mp4", section(1'000, 5'000), std::nullopt},
        {"section over the whole video", "clip.mp4", section(0, 10'000), std::nullopt},
        {"section without end", "clip.mp4", section(2'000, std::nullopt), std::nullopt},
        {"start after end", "clip.mp4", section(6'000, 5'000), ITEM_ERROR_START_AFTER_END},
        {"start after the end taken from the duration", "clip.mp4", section(12'000, std::nullopt),
         ITEM_ERROR_START_AFTER_END},
        {"empty section", "clip.mp4", section(5'000, 5'000), ITEM_ERROR_EMPTY_RANGE},
        {"start at the end taken from the duration", "clip.mp4", section(10'000, std::nullopt),
         ITEM_ERROR_EMPTY_RANGE},
        {"start beyond duration", "clip.mp4", section(12'000, 15'000), ITEM_ERROR_START_BEYOND_DURATION},
        {"end beyond duration", "clip.mp4", section(1'000, 15'000), ITEM_ERROR_END_BEYOND_DURATION},
        {"start at duration, end beyond", "clip.mp4", section(10'000, 12'000),
         ITEM_ERROR_END_BEYOND_DURATION},
        {"negative start counts as zero", "clip.mp4", section(-500, 1'000), std::nullopt},
        {"negative start against zero end", "clip.mp4", section(-500, 0), ITEM_ERROR_EMPTY_RANGE},
        {"negative end counts as zero", "clip.mp4", section(0, -1), ITEM_ERROR_EMPTY_RANGE},
        {"extreme range", "clip.mp4", section(INT64_SMALLEST, INT64_LARGEST, INT64_LARGEST), std::nullopt},
    };
    for (const ValidateCase& c : cases) {
        const QueueItemPtr item = make_item(1, c.change, file(c.file));
        const std::optional<std::string> error = validate_item(*item);
        EXPECT_EQ(error, c.expected ? std::optional<std::string>(*c.expected) : std::nullopt) << c.name;
    }
}

TEST_F(QueueFilesTest, ValidateItemNoticesAFileDeletedAfterIntake) {
    // The same item is validated twice with nothing but the disk changed, so validate_item has to
    // look at the file on each call and may not rely on an earlier answer.
    const QueueItemPtr item = make_item(
        1, [](QueueItem& i) { i.duration_ms = 1'000; }, file("clip.mp4"));
    EXPECT_EQ(validate_item(*item), std::nullopt);
    std::filesystem::remove(file("clip.mp4"));
    EXPECT_EQ(validate_item(*item), std::string(ITEM_ERROR_FILE_MISSING));
}

TEST_F(QueueFilesTest, SelectionsKeepQueueOrderAndItemIdentity) {
    // Each item gets a duration, so 6 and 9 can be rejected only because of their files: one is
    // missing, the other has an unsupported extension.
    const auto item = [&](std::int64_t id, ItemStatus status, bool selected,
                          std::string_view name = "clip.mp4") {
        return make_item(
            id,
            [=](QueueItem& i) {
                i.status = status;
                i.selected = selected;
                i.duration_ms = 10'000;
            },
            file(name));
    };
    const Queue queue{
        item(1, ItemStatus::failed, true),
        item(2, ItemStatus::complete, true),
        item(3, ItemStatus::ready, false),
        item(4, ItemStatus::ready, true),
        item(5, ItemStatus::converting, true),
        item(6, ItemStatus::ready, true, "gone.mp4"),
        item(7, ItemStatus::cancelled, true),
        item(8, ItemStatus::complete, false),
        item(9, ItemStatus::ready, true, "notes.txt"),
    };
    // Selection alone decides here, so the converting item 5 and the invalid items 6 and 9 stay
    // in.
    EXPECT_EQ(ids(get_selected_items(queue)), (std::vector<std::int64_t>{1, 2, 4, 5, 6, 7, 9}));
    EXPECT_EQ(ids(get_selected_complete_items(queue)), (std::vector<std::int64_t>{2}));
    // Failed and cancelled items may be converted again, as 1 and 7 show. Of the other selected
    // ones, 2 is complete, 5 is already converting, and 6 and 9 would not pass validate_item.
    EXPECT_EQ(ids(get_convertible_selected_items(queue)), (std::vector<std::int64_t>{1, 4, 7}));
    // Comparing shared pointers checks for the same object. If the selection held copies, changes
    // made through it would miss the queue.
    EXPECT_EQ(get_selected_complete_items(queue).front(), queue[1]);
}

TEST(GetItemOutputDurationMs, IsTheDurationOrTheNonNegativeSectionLength) {
    const auto item = [](ConversionType type, std::int64_t start, std::optional<std::int64_t> end,
                         std::optional<std::int64_t> duration) {
        return make_item(1, [=](QueueItem& i) {
            i.conversion_type = type;
            i.start_ms = start;
            i.end_ms = end;
            i.duration_ms = duration;
        });
    };
    // A full item ignores its range and reports its duration. A section needs an end and a known
    // duration, although its length is just end minus start: 3,500 - 2,000 gives 1,500. The length
    // is not capped at the duration, as the rows with a duration of 1 show. Negative lengths
    // become 0, and lengths past 64 bits stop at the largest value: -1 to INT64_LARGEST is one
    // more than fits.
    const struct {
        std::string name;
        QueueItemPtr item;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"full", item(ConversionType::full, 2'000, 3'000, 60'000), 60'000},
        {"full without duration", item(ConversionType::full, 0, 3'000, std::nullopt), std::nullopt},
        {"section", item(ConversionType::section, 2'000, 3'500, 60'000), 1'500},
        {"section without duration", item(ConversionType::section, 0, 3'000, std::nullopt), std::nullopt},
        {"section without end", item(ConversionType::section, 0, std::nullopt, 60'000), std::nullopt},
        {"section start after end", item(ConversionType::section, 5'000, 3'000, 60'000), 0},
        {"section beyond 64 bits", item(ConversionType::section, INT64_SMALLEST, INT64_LARGEST, 1),
         INT64_LARGEST},
        {"section far below start", item(ConversionType::section, INT64_LARGEST, INT64_SMALLEST, 1), 0},
        {"section from negative start", item(ConversionType::section, -1, INT64_LARGEST, 1), INT64_LARGEST},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_item_output_duration_ms(*c.item), c.expected) << c.name;
    }
}

TEST(RangeFitsVideo, NeedsAKnownEndWithinTheVideoAfterTheStart) {
    struct Case {
        std::int64_t start;
        std::optional<std::int64_t> end;
        std::optional<std::int64_t> duration;
        bool fits;
    };
    // The end may equal the duration but not the start, so 9,999 to 10,000, a single millisecond,
    // still fits. This is stricter than validate_item, which counts a negative start as 0 and
    // takes a missing end from the duration; here either one gives false.
    const std::vector<Case> cases{
        {0, 10'000, 10'000, true},
        {9'999, 10'000, 10'000, true},
        {1'000, 2'000, 10'000, true},
        {2'000, 2'000, 10'000, false},
        {3'000, 2'000, 10'000, false},
        {0, 10'001, 10'000, false},
        {-1, 2'000, 10'000, false},
        {0, std::nullopt, 10'000, false},
        {0, 2'000, std::nullopt, false},
        {INT64_SMALLEST, INT64_LARGEST, INT64_LARGEST, false},
        {0, INT64_LARGEST, INT64_LARGEST, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(range_fits_video(c.start, c.end, c.duration), c.fits)
            << c.start << " to " << c.end.value_or(-1) << " of " << c.duration.value_or(-1);
    }
}

TEST(AllItemsComplete, HoldsForAQueueOfCompleteItemsOnly) {
    struct Case {
        std::vector<ItemState> states;
        bool all_complete;
    };
    // An empty queue gives false although it holds no incomplete item, so a plain all-of test
    // would be wrong for it. Selection plays no part: an unselected complete item is accepted, and
    // an unselected ready one still spoils the result.
    const std::vector<Case> cases{
        {{}, false},
        {{COMPLETE}, true},
        {{COMPLETE, OVERWRITTEN, COMPLETE_UNSELECTED}, true},
        {{COMPLETE, FAILED}, false},
        {{CANCELLED, COMPLETE}, false},
        {{COMPLETE, READY_UNSELECTED}, false},
        {{CONVERTING}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(all_items_complete(make_queue(cases[i].states)), cases[i].all_complete) << "case " << i;
    }
}

TEST(FinishItem, SetsTheStatusDetailAndWhatFollowsFromThem) {
    struct Case {
        ItemStatus status;
        bool output_saved;
        bool overwrote_kept;  // whether a replaced file is still recorded
        bool cancel_requested;
    };
    const Case cases[] = {
        {ItemStatus::complete, true, true, false},
        {ItemStatus::cancelled, false, false, true},
        {ItemStatus::failed, false, false, false},
    };
    for (const Case& c : cases) {
        const QueueItemPtr item = make_item(1, [](QueueItem& i) {
            i.status = ItemStatus::converting;
            // The starting values are opposite to some expected ones, so a field left untouched
            // shows up: the overwrite flag must be cleared for cancelled and failed, output_saved
            // raised for complete, and cancel_requested raised for cancelled.
            i.overwrote_existing_output = true;
            i.output_saved = false;
            i.cancel_requested = false;
            i.output_path = "/out/clip.mp3";
            i.last_signature = ItemSignature{};  // from an earlier conversion
        });
        finish_item(*item, c.status, "the detail");
        // The settings an MP3 was made with are kept only while it stands for them.
        EXPECT_EQ(item->last_signature,
                  c.output_saved ? std::optional(item_signature(*item)) : std::optional<ItemSignature>())
            << status_text(c.status);
        EXPECT_EQ(item->status, c.status);
        EXPECT_EQ(item->status_detail, "the detail") << status_text(c.status);
        EXPECT_EQ(item->output_saved, c.output_saved) << status_text(c.status);
        EXPECT_EQ(item->overwrote_existing_output, c.overwrote_kept) << status_text(c.status);
        EXPECT_EQ(item->cancel_requested, c.cancel_requested) << status_text(c.status);
        // The path stays for all three outcomes, so a path that is set does not prove that an
        // output was saved.
        EXPECT_EQ(item->output_path, std::filesystem::path("/out/clip.mp3")) << status_text(c.status);
    }
    // A cancelled item that had been asked to stop is finished as not asked any more once it failed.
    const QueueItemPtr item = make_item(2, [](QueueItem& i) { i.cancel_requested = true; });
    finish_item(*item, ItemStatus::failed, "");
    EXPECT_FALSE(item->cancel_requested);
}

TEST(OutputFile, DropsOnlyTheLastExtension) {
    // Dots, spaces and capitals in the rest of the name survive, so a.b.mov becomes a.b.mp3 and
    // not a.mp3.
    EXPECT_EQ(output_file_for("/out", "/videos/a.b.mov"), std::filesystem::path("/out/a.b.mp3"));
    EXPECT_EQ(output_file_for("/out", "/videos/Clip.MP4"), std::filesystem::path("/out/Clip.mp3"));
    EXPECT_EQ(output_file_for("/out dir", "/videos/my song.mkv"),
              std::filesystem::path("/out dir/my song.mp3"));
}

TEST(ItemSignature, HoldsTypeRangeAndSanitisedAudioOptions) {
    const QueueItemPtr item = make_item(1, [](QueueItem& i) {
        i.conversion_type = ConversionType::section;
        i.start_ms = 1'500;
        i.audio_options.volume = 250;
        i.audio_options.bitrate_kbps = 320;
    });
    AudioOptions expected_options = DEFAULT_AUDIO_OPTIONS;
    // The item's volume of 250 is brought down to 200 before it enters the signature, while the
    // bitrate of 320 passes unchanged.
    expected_options.volume = 200;
    expected_options.bitrate_kbps = 320;
    // The item has no end yet, and the signature stores that as 0.
    EXPECT_EQ(item_signature(*item),
              (ItemSignature{ConversionType::section, 1'500, 0, audio_options_signature(expected_options)}));

    item->end_ms = 9'000;
    EXPECT_EQ(item_signature(*item).end_ms, 9'000);
}

TEST(QueueStateSignature, HoldsOneEntryPerItemInQueueOrder) {
    const QueueItemPtr first = make_item(
        7,
        [](QueueItem& i) {
            i.status = ItemStatus::complete;
            i.selected = false;
            i.start_ms = 250;
            i.audio_options.volume = 300;
            i.output_saved = true;
            i.overwrote_existing_output = true;
            i.duration_ms = 42'000;
        },
        "/videos/My clip ü.mkv");
    const QueueItemPtr second = make_item(8);
    second->end_ms = 5'000;

    AudioOptions loudest = DEFAULT_AUDIO_OPTIONS;
    loudest.volume = 200;
    // The rows are positional, so a field added to or moved within the signature has to be matched
    // here. The volume of 300 appears as 200 and an absent end as 0, while an absent duration
    // stays nullopt.
    const QueueStateSignature expected{
        {7, "/videos/My clip ü.mkv", false, ItemStatus::complete, ConversionType::full, 250, 0,
         audio_options_signature(loudest), true, true, 42'000},
        {8, "/videos/clip.mp4", true, ItemStatus::ready, ConversionType::full, 0, 5'000,
         audio_options_signature(DEFAULT_AUDIO_OPTIONS), false, false, std::nullopt},
    };
    EXPECT_EQ(_queue_state_signature(Queue{first, second}), expected);
    EXPECT_EQ(_queue_state_signature(Queue{}), QueueStateSignature{});
}

TEST(QueueStateSignature, ChangesExactlyWithWhatACardShows) {
    const auto base_item = [] {
        // The row with the volume that sanitises alike depends on this 200: 250 is reduced to the
        // same value, so the signature must not move. From another starting volume it would.
        return make_item(3, [](QueueItem& i) {
            i.duration_ms = 10'000;
            i.audio_options.volume = 200;
        });
    };
    // Rows marked false name changes that a comparison of signatures will not notice. An end of 0
    // equals an absent end, so setting it makes no difference, while an end of 1 does.
    const struct {
        std::string name;
        ItemChange change;
        bool differs;
    } cases[] = {
        {"status detail", [](QueueItem& i) { i.status_detail = "Existing MP3 overwritten."; }, false},
        {"duration unreadable", [](QueueItem& i) { i.duration_unreadable = true; }, false},
        {"output path", [](QueueItem& i) { i.output_path = "/out/clip.mp3"; }, false},
        {"cancel request", [](QueueItem& i) { i.cancel_requested = true; }, false},
        {"last signature", [](QueueItem& i) { i.last_signature = item_signature(i); }, false},
        {"volume that sanitises alike", [](QueueItem& i) { i.audio_options.volume = 250; }, false},
        {"end set to zero", [](QueueItem& i) { i.end_ms = 0; }, false},
        {"selection", [](QueueItem& i) { i.selected = false; }, true},
        {"status", [](QueueItem& i) { i.status = ItemStatus::failed; }, true},
        {"conversion type", [](QueueItem& i) { i.conversion_type = ConversionType::section; }, true},
        {"start", [](QueueItem& i) { i.start_ms = 1; }, true},
        {"end", [](QueueItem& i) { i.end_ms = 1; }, true},
        {"audio options", [](QueueItem& i) { i.audio_options.reverse_audio = true; }, true},
        {"output saved", [](QueueItem& i) { i.output_saved = true; }, true},
        {"overwrote output", [](QueueItem& i) { i.overwrote_existing_output = true; }, true},
        {"duration", [](QueueItem& i) { i.duration_ms = 10'001; }, true},
        {"duration lost", [](QueueItem& i) { i.duration_ms.reset(); }, true},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so one change cannot leak into the next. The queue is const
        // but its items can still be altered through the shared pointers; the signature taken
        // before the change must therefore hold its own values, not refer to the items.
        const Queue queue{make_item(1), base_item()};
        const QueueStateSignature before = _queue_state_signature(queue);
        c.change(*queue[1]);
        EXPECT_EQ(_queue_state_signature(queue) != before, c.differs) << c.name;
    }

    const Queue queue{make_item(1), base_item()};
    // These comparisons cover what the changes above leave out: the number of items, their order,
    // the id and the path.
    EXPECT_NE(_queue_state_signature(queue), _queue_state_signature(Queue{queue[0]}));
    EXPECT_NE(_queue_state_signature(queue), _queue_state_signature(Queue{queue[1], queue[0]}));
    EXPECT_NE(_queue_state_signature(Queue{make_item(1)}), _queue_state_signature(Queue{make_item(2)}));
    EXPECT_NE(_queue_state_signature(Queue{make_item(1)}),
              _queue_state_signature(Queue{make_item(1, {}, "/videos/other.mp4")}));
}

TEST(InvalidateCompletedItem, ReturnsTheItemToReadyAndKeepsItsSettingsAndOutputPath) {
    // Despite the name of the function, cancelled and failed items are reset in the same way as
    // complete ones.
    for (const ItemStatus status : {ItemStatus::cancelled, ItemStatus::complete, ItemStatus::failed}) {
        const QueueItemPtr item = make_item(4, [&](QueueItem& i) {
            i.status = status;
            i.conversion_type = ConversionType::section;
            i.start_ms = 1'000;
            i.end_ms = 2'000;
            i.duration_ms = 3'000;
            i.selected = false;
            i.audio_options.bitrate_kbps = 320;
            i.output_path = "/out/clip.mp3";
            i.output_saved = true;
            i.overwrote_existing_output = true;
            i.status_detail = "Existing MP3 overwritten.";
            // Taken after the settings above, so it matches them; it must be dropped even though
            // it still describes the item exactly.
            i.last_signature = item_signature(i);
            i.cancel_requested = true;
        });
        // Captured before the call, because a signature taken only afterwards could not reveal a
        // changed type, range or option.
        const ItemSignature settings = item_signature(*item);

        invalidate_completed_item(*item);

        EXPECT_EQ(item->status, ItemStatus::ready) << status_text(status);
        EXPECT_EQ(item->status_detail, "Conversion settings changed. Ready to convert.")
            << status_text(status);
        EXPECT_FALSE(item->output_saved) << status_text(status);
        EXPECT_FALSE(item->overwrote_existing_output) << status_text(status);
        EXPECT_EQ(item->last_signature, std::nullopt) << status_text(status);
        EXPECT_EQ(item->output_path, std::filesystem::path("/out/clip.mp3")) << status_text(status);
        // The cancel request survives this reset, whereas finish_item clears it for a failed item.
        EXPECT_TRUE(item->cancel_requested) << status_text(status);
        EXPECT_EQ(item_signature(*item), settings) << status_text(status);
        EXPECT_EQ(item->duration_ms, 3'000) << status_text(status);
        EXPECT_FALSE(item->selected) << status_text(status);
    }
}

// A video whose duration could not be read cannot be converted whatever its settings: a change of
// type, range or options leaves it failed, with the reason on its card.
TEST(InvalidateCompletedItem, LeavesAnItemWhoseDurationCouldNotBeReadFailed) {
    const QueueItemPtr item = make_item(5, [](QueueItem& i) {
        i.duration_ms.reset();
        i.duration_unreadable = true;
        i.status = ItemStatus::failed;
        i.status_detail = "Could not read the video duration. The video duration could not be read.";
    });
    invalidate_completed_item(*item);
    // Both calls have to leave this item alone: a reset to ready or an emptied detail would hide
    // why it cannot be converted. The unreadable duration is what sets it apart from the failed
    // item that the test above sees reset.
    clear_status_detail(*item);
    EXPECT_EQ(item->status, ItemStatus::failed);
    EXPECT_EQ(item->status_detail,
              "Could not read the video duration. The video duration could not be read.");

    const QueueItemPtr ready =
        make_item(6, [](QueueItem& i) { i.status_detail = "Conversion settings changed."; });
    clear_status_detail(*ready);
    EXPECT_EQ(ready->status_detail, "");
}

}  // namespace
}  // namespace trelvane
