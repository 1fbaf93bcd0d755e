/*
 * Tests the helpers that treat text as Unicode characters stored in UTF-8: decoding, white space,
 * digits of different scripts, trimming and case folding. Bytes are mostly spelled as hex escapes
 * so that malformed input can stand in the tables beside valid text. The tables agree on one rule
 * for it: an ill-formed byte decodes to U+FFFD, which is neither white space nor a digit, so
 * trimming leaves such a byte alone and read_digits rejects the text.
 */
#include "model/unicode_text.h"

#include <string>

#include <gtest/gtest.h>

namespace trelvane {
namespace {

// Both offset and length count bytes, not characters.
struct DecodeCase {
    std::string_view text;
    std::size_t offset;
    char32_t value;
    std::size_t length;
};

// An ill-formed sequence costs one byte however many seem to belong to it: E2 82 yields length 1,
// so a caller that steps by the length looks at 82 next and skips nothing valid. A zero byte is an
// ordinary character, which is why that view is built with an explicit length.
TEST(DecodeCodePoint, ReadsWellFormedSequencesAndReplacesEachIllFormedByte) {
    const DecodeCase cases[] = {
        {"a", 0, U'a', 1},
        {"x\xc3\xa9", 1, U'\u00e9', 2},
        {"\xef\xbc\x91", 0, U'\uff11', 3},
        {"\xf0\x9d\x9f\x98", 0, U'\U0001d7d8', 4},
        {"\xff", 0, 0xFFFD, 1},
        {"1\x80", 1, 0xFFFD, 1},
        {"\xe2\x82", 0, 0xFFFD, 1},          // truncated sequence
        {"\xc0\x80", 0, 0xFFFD, 1},          // overlong encoding of U+0000
        {"\xed\xa0\x80", 0, 0xFFFD, 1},      // encoded surrogate
        {"\xf4\x90\x80\x80", 0, 0xFFFD, 1},  // beyond U+10FFFF
        {std::string_view("\0", 1), 0, U'\0', 1},
    };
    for (const DecodeCase& c : cases) {
        const CodePoint decoded = decode_code_point(c.text, c.offset);
        EXPECT_EQ(decoded.value, c.value) << testing::PrintToString(c.text);
        EXPECT_EQ(decoded.length, c.length) << testing::PrintToString(c.text);
    }
}

TEST(IsWhiteSpace, CoversUnicodeAndCLocaleSpaceButNotOtherControls) {
    const char32_t spaces[] = {U' ',    U'\t',     U'\n',     U'\v',     U'\f',     U'\r',    U'\x1c',
                               U'\x1f', U'\u0085', U'\u00a0', U'\u2003', U'\u2028', U'\u3000'};
    for (const char32_t c : spaces) {
        EXPECT_TRUE(is_white_space(c)) << static_cast<std::uint32_t>(c);
    }
    // U+200B has "space" in its name but no white space property, and U+0001 shows that being a
    // control character is not enough.
    const char32_t others[] = {U'\0', U'\x01', U'\x7f', U'a', U'0', U'\u200b', 0xFFFD};
    for (const char32_t c : others) {
        EXPECT_FALSE(is_white_space(c)) << static_cast<std::uint32_t>(c);
    }
}

TEST(DigitValue, ReadsDecimalDigitsOfAnyScriptOnly) {
    const struct {
        char32_t c;
        // Empty means no digit; zero is a real answer and cannot serve as the marker.
        std::optional<int> value;
    } cases[] = {
        {U'0', 0},
        {U'9', 9},
        {U'\uff11', 1},
        {U'\u0661', 1},
        {U'\u096f', 9},
        {U'\U0001d7d8', 0},
        {U'a', std::nullopt},
        {U'\u00b2', std::nullopt},  // superscript two is not a decimal digit
        {U'\u2161', std::nullopt},  // Roman numeral two
        {U'\u00bd', std::nullopt},
        {0xFFFD, std::nullopt},
        {0x110000, std::nullopt},
    };
    // 0x110000 lies one past the last Unicode code point, so the lookup must cope with values
    // outside the range.
    for (const auto& c : cases) {
        EXPECT_EQ(digit_value(c.c), c.value) << static_cast<std::uint32_t>(c.c);
    }
}

// Characters are removed whole: U+3000 takes three bytes at the front and U+0085 two at the back.
// C2 also begins the encoding of U+0085, yet alone it stays.
TEST(TrimWhiteSpace, RemovesWhiteSpaceCharactersAtBothEndsOnly) {
    const struct {
        std::string_view text;
        std::string_view trimmed;
    } cases[] = {
        {"", ""},
        {" \t\n ", ""},
        {"  a b  ", "a b"},
        {"\xe3\x80\x80x\xc2\x85", "x"},
        {"\x1c"
         "1\x1f",
         "1"},
        {"\xff ", "\xff"},
        {" \xc2", "\xc2"},  // a lone lead byte is not white space
        {"\x01 a", "\x01 a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << testing::PrintToString(c.text);
    }
}

// The two fields tell three cases apart: no run of digits (empty text included), digits with a
// value, and digits whose value exceeds 18446744073709551615, where all_digits is true but value
// is empty.
TEST(ReadDigits, AcceptsOnlyDigitRunsAndReportsValuesBeyond64Bits) {
    const std::string many_digits(10'000, '9');
    // 101 digits with the value 5, so overflow has to be judged by value and not by the number of
    // digits.
    const std::string padded_five = std::string(100, '0') + "5";
    const struct {
        std::string_view text;
        bool all_digits;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"", false, std::nullopt},
        {"0", true, 0},
        {"007", true, 7},
        {"\xef\xbc\x91\xef\xbc\x92", true, 12},
        {"\xd9\xa0\xd9\xa5", true, 5},
        {"18446744073709551615", true, 18446744073709551615ULL},
        {"18446744073709551616", true, std::nullopt},
        {many_digits, true, std::nullopt},
        {padded_five, true, 5},
        {"1\x80", false, std::nullopt},
        {"\xff", false, std::nullopt},
        {"1 2", false, std::nullopt},
        {" 1", false, std::nullopt},
        {"-1", false, std::nullopt},
        {"1.0", false, std::nullopt},
        {"\xc2\xb2", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const DigitsValue result = read_digits(c.text);
        EXPECT_EQ(result.all_digits, c.all_digits) << testing::PrintToString(c.text.substr(0, 40));
        EXPECT_EQ(result.value, c.value) << testing::PrintToString(c.text.substr(0, 40));
    }
}

}  // namespace
}  // namespace trelvane

namespace trelvane {
namespace {

// Folding can change the length, since ß matches SS, and the final sigma ς matches Σ. It does not
// trim: a trailing space keeps two names apart.
TEST(FoldCase, IgnoresLetterCaseAcrossScripts) {
    struct Case {
        std::string a;
        std::string b;
        bool same;
    };
    const std::vector<Case> cases{
        {"Default", "DEFAULT", true}, {"default", "dEfAuLt", true},   {"Straße", "STRASSE", true},
        {"ΣΊΣΥΦΟΣ", "σίσυφος", true}, {"Default", "Default ", false}, {"Default", "Defau1t", false},
    };
    // Compares two folded texts with each other, which leaves the exact folded form open.
    for (const Case& c : cases) EXPECT_EQ(fold_case(c.a) == fold_case(c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace trelvane
