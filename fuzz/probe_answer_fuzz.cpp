// FFprobe's answer on any text: a duration of 0 or more, or a ProbeError; nothing else.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/duration_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        if (trelvane::parse_probe_duration_ms(text) < 0) std::abort();
    } catch (const trelvane::ProbeError&) {
    }
    return 0;
}
