/*
 * Checks two calculations behind the progress of a conversion: reading a percentage from a line of
 * FFmpeg's progress output, and working out how long the output will be.
 */
#include "engine/conversion_worker.h"

#include <gtest/gtest.h>

namespace trelvane {
namespace {

// FFmpeg's out_time_ms counts microseconds despite its name: 5000000 is 5 s, half of 10'000 ms,
// hence 50. Results are held between 0 and 100, even when the number has too many digits for 64
// bits. A length of 0 or less gives 0, and a line that is no readable report gives an empty
// optional.
TEST(ProgressPercentage, ReadsOutTimeReportsOnly) {
    struct Case {
        std::string line;
        std::int64_t expected_length_ms;
        std::optional<double> percentage;
    };
    const std::vector<Case> cases{
        {"out_time_ms=5000000", 10'000, 50.0},
        {"  out_time_ms=5000000\r", 10'000, 50.0},
        {"out_time_ms= +2500000 ", 10'000, 25.0},
        {"out_time_ms=-40", 10'000, 0.0},
        {"out_time_ms=99000000", 10'000, 100.0},
        {"out_time_ms=99999999999999999999999", 10'000, 100.0},
        {"out_time_ms=1000", 0, 0.0},
        {"out_time_ms=1000", -5, 0.0},
        {"out_time_ms=N/A", 10'000, std::nullopt},
        {"out_time_ms=12.5", 10'000, std::nullopt},
        {"out_time_ms=", 10'000, std::nullopt},
        {"out_time_us=5000000", 10'000, std::nullopt},
        {"out_time=00:00:05.000000", 10'000, std::nullopt},
        {"progress=continue", 10'000, std::nullopt},
        {"[mp3 @ 0x1] some error", 10'000, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progress_percentage(c.line, c.expected_length_ms), c.percentage) << c.line;
}

TEST(ExpectedOutputLength, IsTheSectionOrTheWholeVideo) {
    QueueItem item(1, "/videos/clip.mp4");
    EXPECT_EQ(expected_output_length_ms(item), 0) << "no duration yet";
    item.duration_ms = 10'000;
    EXPECT_EQ(expected_output_length_ms(item), 10'000);
    // A section is measured from its own start and end, 4'000 - 2'500 = 1'500, and the duration
    // set above no longer counts.
    item.conversion_type = ConversionType::section;
    item.start_ms = 2'500;
    EXPECT_EQ(expected_output_length_ms(item), 0) << "no end: nothing to measure against";
    item.end_ms = 4'000;
    EXPECT_EQ(expected_output_length_ms(item), 1'500);
    item.end_ms = 1'000;
    EXPECT_EQ(expected_output_length_ms(item), 0) << "an end before the start produces nothing";
}

}  // namespace
}  // namespace trelvane
