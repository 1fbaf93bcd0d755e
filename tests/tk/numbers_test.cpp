/*
 * Checks the functions that turn texts given by Tcl into numbers. Each row of one table goes
 * through both the whole-number and the floating-point reader, and its result or its error message
 * is compared as a single string, so a refusal is tested as exactly as a value.
 */
#include "tk/numbers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace trelvane::tk {
namespace {

// Folds a value and a NumberError into one string, so a table row can expect either.
// std::to_string gives a double six decimals, which is why 240 appears as "240.000000" in the
// second column. Another exception type would escape and fail the test.
template <typename Read>
std::string outcome(Read read) {
    try {
        return "read " + std::to_string(read());
    } catch (const NumberError& error) {
        return error.what();
    }
}

TEST(TkNumbers, ReadWholeTextsOnlyAndNameTheSourceOtherwise) {
    struct Case {
        std::string text;
        std::string as_int;
        std::string as_double;
    };
    const std::vector<Case> cases{
        {"240", "read 240", "read 240.000000"},
        {"-3", "read -3", "read -3.000000"},
        {"12.5", R"("winfo width .q" gave "12.5", not a whole number)", "read 12.500000"},
        {"", R"("winfo width .q" gave "", not a whole number)", R"("winfo width .q" gave "", not a number)"},
        {"12px", R"("winfo width .q" gave "12px", not a whole number)",
         R"("winfo width .q" gave "12px", not a number)"},
        {" 5", R"("winfo width .q" gave " 5", not a whole number)",
         R"("winfo width .q" gave " 5", not a number)"},
        {"99999999999", R"("winfo width .q" gave "99999999999", not a whole number)",
         "read 99999999999.000000"},
        {"nan", R"("winfo width .q" gave "nan", not a whole number)",
         R"("winfo width .q" gave "nan", not a number)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome([&] { return read_int(c.text, "winfo width .q"); }), c.as_int) << c.text;
        EXPECT_EQ(outcome([&] { return read_double(c.text, "winfo width .q"); }), c.as_double) << c.text;
    }
    // The same digits are refused by read_int above, being more than the 2147483647 of a 32-bit
    // int, but fit in 64 bits.
    EXPECT_EQ(outcome([] { return read_int64("99999999999", "a card's item"); }), "read 99999999999");
}

}  // namespace
}  // namespace trelvane::tk
