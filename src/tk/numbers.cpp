/*
 * Converts a complete piece of text to an int, a 64-bit integer or a double through
 * std::from_chars, which ignores the locale and skips no leading space, and turns each kind of
 * rejection into a NumberError worded by fail.
 */
#include "tk/numbers.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace trelvane::tk {
namespace {

[[noreturn]] void fail(std::string_view text, std::string_view source, std::string_view kind) {
    throw NumberError("\"" + std::string(source) + "\" gave \"" + std::string(text) + "\", not " +
                      std::string(kind));
}

template <typename Integer>
Integer read_integer(std::string_view text, std::string_view source) {
    Integer value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use: "12.5" reads as 12 and stops at the
    // dot, so stop differs from end. A value too large for Integer arrives in error.
    if (text.empty() || error != std::errc() || stop != end) fail(text, source, "a whole number");
    return value;
}

}  // namespace

int read_int(std::string_view text, std::string_view source) { return read_integer<int>(text, source); }

std::int64_t read_int64(std::string_view text, std::string_view source) {
    return read_integer<std::int64_t>(text, source);
}

double read_double(std::string_view text, std::string_view source) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars also accepts "inf" and "nan", hence the isfinite test.
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) {
        fail(text, source, "a number");
    }
    return value;
}

}  // namespace trelvane::tk
