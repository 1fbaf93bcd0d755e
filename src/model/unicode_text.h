#pragma once

// Character classes shared by every reader of typed or stored text. A digit is any decimal digit
// (general category Nd, in any script, read by its numeric value); white space is any character
// that Unicode or the C locale call white space, which includes U+001C to U+001F and U+0085.
// Texts are UTF-8. A byte that does not start a well-formed sequence counts as one character
// that is neither a digit nor white space, so malformed input is never a number.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trelvane {

// The character that starts at `offset` (which must be inside the text) and its length in bytes.
// An ill-formed byte is reported as U+FFFD, one byte long.
struct CodePoint {
    char32_t value;
    std::size_t length;
};
CodePoint decode_code_point(std::string_view text, std::size_t offset);

bool is_white_space(char32_t c);

// The numeric value 0 to 9 of a decimal digit of any script, or absent.
std::optional<int> digit_value(char32_t c);

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

// Reads a text that should be one or more digits and nothing else.
struct DigitsValue {
    bool all_digits = false;             // one or more digits and nothing else
    std::optional<std::uint64_t> value;  // the number, absent when it does not fit in 64 bits
};
DigitsValue read_digits(std::string_view text);

// The text under full Unicode case folding, for comparisons that ignore letter case ("Straße" and
// "STRASSE" fold alike).
std::string fold_case(std::string_view text);

}  // namespace trelvane
