// The file list of a drop on any text: every path it gives is a non-empty part of the text.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/video_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string& path : trelvane::parse_drop_paths(text)) {
        if (path.empty() || text.find(path) == std::string_view::npos) std::abort();
    }
    return 0;
}
