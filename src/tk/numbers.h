#pragma once

// Numbers in Tk's answers (winfo, cget, canvasy, a binding's percent fields), read whole. Anything
// else fails with a message that names where the text came from, as in
// `"winfo width .queue_canvas" gave "", not a whole number`, rather than the bare "stoi".

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace trelvane::tk {

class NumberError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `source` says where `text` came from: a command's words or a binding's field.
int read_int(std::string_view text, std::string_view source);
std::int64_t read_int64(std::string_view text, std::string_view source);
double read_double(std::string_view text, std::string_view source);

}  // namespace trelvane::tk
