/*
 * Walks UTF-8 text one character at a time and classifies each with ICU's character data. The
 * trimming and digit loops step by the length decode_code_point reports, which is at least one
 * byte, so they end on malformed input too. Case folding takes another way, through ICU's UTF-16
 * strings. Nothing is kept between calls.
 */
#include "model/unicode_text.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace trelvane {

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

}  // namespace

CodePoint decode_code_point(std::string_view text, std::size_t offset) {
    // No well-formed sequence is longer than four bytes, so the rest of the text never needs to be
    // seen; this also keeps the length within ICU's 32-bit offsets.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + offset);
    const auto available = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - offset, 4));
    std::int32_t index = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, index, available, c);
    // U8_NEXT makes c negative for an ill-formed sequence and may have moved index past several
    // bytes, so a length of 1 is returned instead and the next call looks at the following byte.
    if (c < 0) {
        return {REPLACEMENT_CHARACTER, 1};
    }
    return {static_cast<char32_t>(c), static_cast<std::size_t>(index)};
}

bool is_white_space(char32_t c) {
    const auto code = static_cast<UChar32>(c);
    return u_isspace(code) || u_isUWhiteSpace(code);
}

std::optional<int> digit_value(char32_t c) {
    const auto code = static_cast<UChar32>(c);
    if (!u_isdigit(code)) {
        return std::nullopt;
    }
    return u_charDigitValue(code);
}

std::string_view trim_white_space(std::string_view text) {
    // These start crossed, so a text of white space alone leaves begin >= end. For "  a b " they
    // end as 2 and 5, which keeps the inner space.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const CodePoint c = decode_code_point(text, offset);
        if (!is_white_space(c.value)) {
            begin = std::min(begin, offset);
            end = offset + c.length;
        }
        offset += c.length;
    }
    if (begin >= end) {
        return text.substr(0, 0);
    }
    return text.substr(begin, end - begin);
}

DigitsValue read_digits(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    std::optional<std::uint64_t> value = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const CodePoint c = decode_code_point(text, offset);
        const std::optional<int> digit = digit_value(c.value);
        if (!digit) {
            return {};
        }
        if (value) {
            std::uint64_t next = 0;
            if (__builtin_mul_overflow(*value, 10U, &next) ||
                __builtin_add_overflow(next, static_cast<unsigned>(*digit), &next)) {
                // The loop goes on without a value, because a later non-digit must still turn the
                // whole result into "not digits". 18446744073709551616 ends as all_digits with no
                // value.
                value.reset();
            } else {
                value = next;
            }
        }
        offset += c.length;
    }
    return {true, value};
}

}  // namespace trelvane

namespace trelvane {

std::string fold_case(std::string_view text) {
    std::string folded;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .foldCase(U_FOLD_CASE_DEFAULT)
        .toUTF8String(folded);
    return folded;
}

}  // namespace trelvane
