// The reader of typed times on any text. A time it accepts is written canonically and read back
// as the same value; a refusal carries one of the four messages.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/time_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace trelvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TimeParseResult result = parse_time_components(text);
    if (!result.ok()) {
        if (result.error != TIME_ERROR_INVALID && result.error != TIME_ERROR_MILLISECONDS &&
            result.error != TIME_ERROR_MINUTES && result.error != TIME_ERROR_SECONDS) {
            std::abort();
        }
        return 0;
    }
    if (*result.milliseconds < 0) std::abort();
    const TimeParseResult again = parse_time_components(format_time_ms(*result.milliseconds));
    if (again.milliseconds != result.milliseconds) std::abort();
    return 0;
}
