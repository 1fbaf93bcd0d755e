/*
 * Writes a byte count in the largest fitting unit, dividing by 1024 until the value is below 1024.
 */
#include "model/size_text.h"

#include <array>
#include <charconv>
#include <string_view>

namespace trelvane {

namespace {

constexpr double UNIT_FACTOR = 1024.0;
constexpr std::array<std::string_view, 4> UNITS_BELOW_PB{"KB", "MB", "GB", "TB"};

// std::to_chars rounds the exact binary value to nearest, ties to even, and ignores the C locale.
std::string fixed(double value, int decimals) {
    std::array<char, 64> buffer{};
    char* end =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals)
            .ptr;
    return std::string(buffer.data(), end);
}

}  // namespace

std::string format_bytes(std::uintmax_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    double quotient = static_cast<double>(bytes);
    for (const std::string_view unit : UNITS_BELOW_PB) {
        quotient /= UNIT_FACTOR;
        if (quotient < UNIT_FACTOR) {
            // Two decimals below 10 and one from there on: 1536 bytes give "1.50 KB" and 10240
            // give "10.0 KB".
            return fixed(quotient, quotient >= 10.0 ? 1 : 2) + " " + std::string(unit);
        }
    }
    // The quotient is in TB after the loop, so one more division is needed: 2048 TB become "2.00
    // PB". No larger unit follows.
    return fixed(quotient / UNIT_FACTOR, 2) + " PB";
}

}  // namespace trelvane
