/*
 * Pins the text that format_bytes gives for byte counts from 0 to the largest std::uintmax_t, with
 * units 1024 apart.
 */
#include "model/size_text.h"

#include <limits>

#include <gtest/gtest.h>

namespace trelvane {
namespace {

constexpr std::uintmax_t KIB = 1024;
constexpr std::uintmax_t PIB = KIB * KIB * KIB * KIB * KIB;

TEST(FormatBytes, ChoosesUnitAndDecimalsFromTheExactQuotient) {
    // From KB to TB, quotients below 10 get two decimals and larger ones one; PB keeps two. The
    // choice precedes rounding: 10,239 / 1024 is just under 10, hence "10.00 KB", and 1,048,575
    // stays at "1024.0 KB" instead of moving up to MB.
    const struct {
        std::uintmax_t bytes;
        std::string_view text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1126, "1.10 KB"},
        {1152, "1.12 KB"},  // 1.125 rounds to even
        {1408, "1.38 KB"},  // 1.375 rounds to even
        {1536, "1.50 KB"},
        {10'239, "10.00 KB"},
        {10'240, "10.0 KB"},
        {10'496, "10.2 KB"},  // 10.25 rounds to even
        {11'008, "10.8 KB"},  // 10.75 rounds to even
        {1'048'575, "1024.0 KB"},
        {1'048'576, "1.00 MB"},
        {12'345'678, "11.8 MB"},
        {KIB * KIB * KIB, "1.00 GB"},
        {KIB * KIB * KIB * KIB, "1.00 TB"},
        {PIB - 1, "1024.0 TB"},
        {PIB, "1.00 PB"},
        {2 * PIB, "2.00 PB"},
        {20 * PIB, "20.00 PB"},
        {std::numeric_limits<std::uintmax_t>::max(), "16384.00 PB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_bytes(c.bytes), c.text) << c.bytes;
    }
}

}  // namespace
}  // namespace trelvane
