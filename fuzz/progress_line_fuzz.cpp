// FFmpeg's progress lines on any text and any expected length: a percentage is always within
// 0 to 100. The first eight bytes give the expected length.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/conversion_worker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int64_t expected_length_ms = 0;
    if (size >= sizeof expected_length_ms) {
        std::memcpy(&expected_length_ms, data, sizeof expected_length_ms);
        data += sizeof expected_length_ms;
        size -= sizeof expected_length_ms;
    }
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (const auto percentage = trelvane::progress_percentage(line, expected_length_ms)) {
        if (!(*percentage >= 0.0 && *percentage <= 100.0)) std::abort();
    }
    return 0;
}
