#pragma once

// The short size text of a file on a queue card: "1023 B", "1.12 KB", "11.8 MB", "2.00 PB".

#include <cstdint>
#include <string>

namespace trelvane {

std::string format_bytes(std::uintmax_t bytes);

}  // namespace trelvane
