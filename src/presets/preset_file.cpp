#include "presets/preset_file.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "model/unicode_text.h"
#include "os/path_failure.h"
#include "os/temporary_file.h"
#include "os/whole_file.h"
#include "presets/preset_options.h"

namespace trelvane {
namespace {

namespace fs = std::filesystem;

// A preset file is two levels deep. The limit is far above that, and keeps hostile input from
// reaching code that walks nested values recursively.
constexpr std::size_t MAX_NESTING_DEPTH = 512;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view REPLACEMENT_CHARACTER_UTF8 = "\xEF\xBF\xBD";

// Kept copies of damaged files get "-2", "-3", ... when the plain name is taken.
constexpr int MAX_NAME_ATTEMPTS = 1000;

// Creates a new file under the first name of `name_for(0)`, `name_for(1)`, ... that no file has,
// writes `bytes` to it, forces them to the storage device and closes it; returns its path. On
// failure nothing of it is left, and std::system_error is thrown.
fs::path write_unique_file(const std::function<fs::path(int attempt)>& name_for, std::string_view bytes) {
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        try {
            const fs::path name = name_for(attempt);
            TemporaryFile file = TemporaryFile::create(name);
            file.write(bytes);
            file.sync();
            file.keep();
            return name;
        } catch (const std::system_error& error) {
            if (error.code() != std::errc::file_exists) throw;
        }
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists));
}

// "Cannot write into /home/ann/.config/Quenzaby/Trelvane: No space left on device."
PresetSaveError save_failure(std::string_view operation, const fs::path& path, const std::error_code& code) {
    return PresetSaveError(
        code, std::string(operation) + " " + path_text(path) + ": " + system_message(code) + ".");
}

std::string local_time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Builds the file's values from the parser's events. The top-level object is not built: each of
// its members is sanitised as it ends and kept in a list with an index of names, because
// ordered_json looks a member up by walking all the members before it, which makes a file of many
// presets (or a record of many members) take time in the square of its size. Objects inside are
// built the same way, with an index of their own.
class PresetFileReader {
public:
    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(Json(value)); }
    bool string(std::string& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool key(std::string& name) {
        containers_.back().key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    explicit PresetFileReader(std::size_t text_size) : text_size_(text_size) {}

    bool parse_error(std::size_t position, const std::string&, const Json::exception& error) {
        const std::string_view what = error.what();
        if (what.find("ill-formed UTF-8") != std::string_view::npos) {
            problem_ = "it is not UTF-8 text";
        } else if (position >= text_size_ || what.find("end of input") != std::string_view::npos) {
            problem_ = "it breaks off before its end";
        } else {
            problem_ = "it is not valid JSON";
        }
        return false;
    }

    // Why the parse stopped, once it has failed.
    const std::string& problem() const { return problem_; }

    // The presets, once the parse has succeeded. A record without a name would be a blank row
    // of the selector that nobody can pick on purpose.
    PresetMap presets() const {
        PresetMap presets;
        for (const auto& [name, record] : members_) {
            if (record && !name.empty()) presets.insert_or_assign(name, *record);
        }
        return presets;
    }

private:
    struct Container {
        Json value;
        std::string key;  // of the member being read, in an object
        std::unordered_map<std::string, std::size_t> positions;
    };

    bool open(Json value) {
        if (containers_.size() == MAX_NESTING_DEPTH)
            return refuse("it is nested deeper than a preset file can be");
        if (containers_.empty() && !value.is_object()) return refuse("it holds no JSON object");
        containers_.push_back({std::move(value), {}, {}});
        return true;
    }

    bool close() {
        Json value = std::move(containers_.back().value);
        containers_.pop_back();
        return containers_.empty() || add(std::move(value));
    }

    bool refuse(std::string problem) {
        problem_ = std::move(problem);
        return false;
    }

    bool add(Json value) {
        if (containers_.empty()) return refuse("it holds no JSON object");  // a single value at the top
        Container& parent = containers_.back();
        if (containers_.size() == 1) {
            std::optional<AudioOptions> record;
            if (value.is_object()) record = sanitize_audio_options(value);
            // Members that are not records still hold their name's place: a later record of the
            // same name takes that place.
            const auto [position, added] = member_positions_.try_emplace(parent.key, members_.size());
            if (added) {
                members_.emplace_back(std::move(parent.key), std::move(record));
            } else {
                members_[position->second].second = std::move(record);
            }
            return true;
        }
        if (parent.value.is_array()) {
            parent.value.push_back(std::move(value));
            return true;
        }
        // The object's own lookup is the linear walk this index avoids; ordered_map is a vector of
        // members underneath, so it is appended to directly.
        auto& members = parent.value.get_ref<Json::object_t&>();
        const auto [position, added] = parent.positions.try_emplace(parent.key, members.size());
        if (added) {
            members.emplace_back(std::move(parent.key), std::move(value));
        } else {
            std::next(members.begin(), static_cast<std::ptrdiff_t>(position->second))->second =
                std::move(value);
        }
        return true;
    }

    std::vector<Container> containers_;  // the open arrays and objects, outermost first
    std::vector<std::pair<std::string, std::optional<AudioOptions>>> members_;
    std::unordered_map<std::string, std::size_t> member_positions_;
    std::string problem_;
    std::size_t text_size_ = 0;
};

// Where a JSON number starts: a minus sign or a digit outside a string.
bool starts_number(char c) { return c == '-' || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the number text (JSON grammar assumed; anything else answers false) is too large in
// magnitude for a double. Only the position of its first significant digit and its exponent
// count, so that no conversion that depends on the locale is needed.
bool overflows_double(std::string_view number) {
    std::size_t at = number.starts_with('-') ? 1 : 0;
    const std::size_t integer_begin = at;
    while (at < number.size() && is_digit(number[at])) ++at;
    const std::string_view integer = number.substr(integer_begin, at - integer_begin);
    std::string_view fraction;
    if (at < number.size() && number[at] == '.') {
        const std::size_t fraction_begin = ++at;
        while (at < number.size() && is_digit(number[at])) ++at;
        fraction = number.substr(fraction_begin, at - fraction_begin);
    }
    // The power of ten of the first significant digit, before the exponent.
    long long magnitude = 0;
    if (const std::size_t first = integer.find_first_not_of('0'); first != std::string_view::npos) {
        magnitude = static_cast<long long>(integer.size() - first) - 1;
    } else if (const std::size_t first_fraction = fraction.find_first_not_of('0');
               first_fraction != std::string_view::npos) {
        magnitude = -static_cast<long long>(first_fraction) - 1;
    } else {
        return false;  // zero, whatever its exponent
    }
    long long exponent = 0;
    if (at < number.size() && (number[at] == 'e' || number[at] == 'E')) {
        ++at;
        bool negative = false;
        if (at < number.size() && (number[at] == '+' || number[at] == '-')) negative = number[at++] == '-';
        constexpr long long SATURATED = 1'000'000'000;
        for (; at < number.size() && is_digit(number[at]); ++at) {
            exponent = std::min(SATURATED, exponent * 10 + (number[at] - '0'));
        }
        if (negative) exponent = -exponent;
    }
    // 1.7976931348623157e308 is the largest double; from 1e309 on every number is beyond it,
    // and of the numbers of magnitude 308 only those above the largest double.
    const long long power = magnitude + exponent;
    if (power != 308) return power > 308;
    std::string digits = std::string(integer) + std::string(fraction);
    digits.erase(0, digits.find_first_not_of('0'));
    digits.erase(digits.find_last_not_of('0') + 1);
    return digits > "17976931348623157";
}

// The JSON text with every number beyond the range of a double replaced by the largest double of
// its sign. The JSON reader rejects such numbers, although they are valid JSON; the sanitising of
// the records then treats them as the large values they are.
std::string with_huge_numbers_capped(std::string_view text) {
    static constexpr std::string_view LARGEST = "1.7976931348623157e308";
    std::string result;
    result.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            // A string, with its escapes, copied as it is.
            std::size_t end = at + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, text.size());
            result.append(text.substr(at, end - at));
            at = end;
            continue;
        }
        if (!starts_number(c)) {
            result += c;
            ++at;
            continue;
        }
        std::size_t end = at + 1;
        while (end < text.size() && (is_digit(text[end]) || text[end] == '.' || text[end] == 'e' ||
                                     text[end] == 'E' || text[end] == '+' || text[end] == '-')) {
            ++end;
        }
        const std::string_view number = text.substr(at, end - at);
        if (overflows_double(number)) {
            if (number.starts_with('-')) result += '-';
            result.append(LARGEST);
        } else {
            result.append(number);
        }
        at = end;
    }
    return result;
}

struct PresetFileContent {
    PresetFileReading reading;
    std::error_code read_error;  // when the bytes could not be read
    std::string bytes;
};

// Any failure to read the file or to parse it as a preset file leaves it unreadable.
PresetFileContent read_content(const fs::path& preset_file) {
    PresetFileContent content;
    PresetFileReading& reading = content.reading;
    std::error_code error;
    const fs::file_status status = fs::status(preset_file, error);
    if (status.type() == fs::file_type::not_found) return content;
    reading.state = PresetFileState::unreadable;
    if (error) {
        content.read_error = error;
        reading.problem = system_message(error);
        return content;
    }
    if (status.type() != fs::file_type::regular) {
        reading.state = PresetFileState::folder;
        return content;
    }
    content.read_error = read_whole_file(preset_file, content.bytes);
    if (content.read_error) {
        reading.problem = system_message(content.read_error);
        return content;
    }
    if (content.bytes.empty()) {
        reading.problem = "it is empty";
        return content;
    }
    // The JSON reader would skip a byte-order mark; a preset file has none. It rejects every byte
    // that is not well-formed UTF-8 itself, inside strings and out.
    if (content.bytes.starts_with(BYTE_ORDER_MARK)) {
        reading.problem = "it starts with a byte-order mark";
        return content;
    }
    const std::string text = with_huge_numbers_capped(content.bytes);
    PresetFileReader reader(text.size());
    if (!Json::sax_parse(text, &reader)) {
        reading.problem = reader.problem().empty() ? "it is not valid JSON" : reader.problem();
        return content;
    }
    reading.presets = reader.presets();
    reading.state = PresetFileState::read;
    return content;
}

std::string quoted(const std::string& text) {
    // Ill-formed UTF-8 is written as U+FFFD rather than failing the save; names reach the map
    // through sanitize_preset_name or from a file that was checked, so this is only a safety net.
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string preset_file_text(const PresetMap& presets, Platform platform) {
    if (presets.empty()) return "{}";
    const std::string_view line_end = platform == Platform::windows ? "\r\n" : "\n";
    std::string text = "{";
    std::string_view preset_separator;
    for (const auto& [name, options] : presets) {
        text.append(preset_separator).append(line_end).append("  ").append(quoted(name)).append(": {");
        const Json record = to_json(options);
        std::string_view member_separator;
        for (const auto& [member, value] : record.items()) {
            text.append(member_separator).append(line_end).append("    ").append(quoted(member));
            text.append(": ").append(value.dump(-1, ' ', false, Json::error_handler_t::replace));
            member_separator = ",";
        }
        text.append(line_end).append("  }");
        preset_separator = ",";
    }
    text.append(line_end).append("}");
    return text;
}

// Copies a file that is there but is no preset file beside itself, so that replacing it loses
// nothing; returns the copy's path. A copy rather than a rename: the file stays in place until the
// new one replaces it.
std::optional<fs::path> keep_if_damaged(const fs::path& preset_file) {
    const PresetFileContent content = read_content(preset_file);
    if (content.reading.state != PresetFileState::unreadable) return std::nullopt;
    if (content.read_error) throw save_failure("Cannot read", preset_file, content.read_error);
    const std::string stamp = local_time_stamp();
    try {
        return write_unique_file(
            [&](int attempt) {
                fs::path name = preset_file.stem();
                name += ".damaged-";
                name += stamp;
                if (attempt > 0) {
                    name += "-";
                    name += std::to_string(attempt + 1);
                }
                name += preset_file.extension();
                return preset_file.parent_path() / name;
            },
            content.bytes);
    } catch (const std::system_error& error) {
        throw save_failure("Cannot write into", preset_file.parent_path(), error.code());
    }
}

}  // namespace

const AudioOptions* PresetMap::find(const std::string& name) const {
    const auto found = positions_.find(name);
    return found == positions_.end() ? nullptr : &entries_[found->second].second;
}

void PresetMap::insert_or_assign(const std::string& name, const AudioOptions& options) {
    const auto [position, added] = positions_.try_emplace(name, entries_.size());
    if (!added) {
        entries_[position->second].second = options;
        return;
    }
    try {
        entries_.emplace_back(name, options);
    } catch (...) {
        positions_.erase(position);
        throw;
    }
}

bool PresetMap::erase(const std::string& name) {
    const auto found = positions_.find(name);
    if (found == positions_.end()) return false;
    const std::size_t removed = found->second;
    positions_.erase(found);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(removed));
    for (std::size_t position = removed; position < entries_.size(); ++position) {
        positions_[entries_[position].first] = position;
    }
    return true;
}

PresetSaveError::PresetSaveError(std::error_code code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

PresetFileReading read_preset_file(const fs::path& preset_file) {
    try {
        return read_content(preset_file).reading;
    } catch (const std::bad_alloc&) {
        // Out of memory for an enormous file.
        return {
            PresetFileState::unreadable, {}, std::make_error_code(std::errc::not_enough_memory).message()};
    } catch (...) {
        return {PresetFileState::unreadable, {}, "it is not valid JSON"};
    }
}

PresetMap load_presets(const fs::path& preset_file) {
    try {
        return read_content(preset_file).reading.presets;
    } catch (...) {
        // Out of memory for an enormous file: the reader gives no presets rather than fail.
        return {};
    }
}

PresetSaveResult save_presets(const fs::path& preset_file, const PresetMap& presets, Platform platform) {
    const std::string text = preset_file_text(presets, platform);
    const fs::path folder = preset_file.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) throw save_failure("Cannot create the folder", folder, error);
    }
    const fs::path shown_folder = folder.empty() ? fs::path(".") : folder;
    PresetSaveResult result;
    // Removed on every way out, unless renamed over the preset file.
    std::optional<TemporaryFile> temporary;
    try {
        temporary.emplace(TemporaryFile::create_in(folder, ".presets_", ".json"));
        temporary->write(text);
        temporary->sync();
    } catch (const std::system_error& error) {
        throw save_failure("Cannot write into", shown_folder, error.code());
    }
    result.damaged_copy = keep_if_damaged(preset_file);
    try {
        temporary->move_onto(preset_file);
    } catch (const std::system_error& error) {
        throw save_failure("Cannot replace", preset_file, error.code());
    }
    return result;
}

std::string sanitize_preset_name(std::string_view name) {
    const std::string_view trimmed = trim_white_space(name);
    std::string result;
    std::size_t length = 0;
    for (std::size_t offset = 0; offset < trimmed.size() && length < PRESET_NAME_MAX_LENGTH;) {
        const CodePoint c = decode_code_point(trimmed, offset);
        const std::string_view bytes = trimmed.substr(offset, c.length);
        offset += c.length;
        if (c.value <= 0x1F || c.value == 0x7F) continue;
        // decode_code_point reports an ill-formed byte as U+FFFD one byte long.
        const bool ill_formed = c.value == 0xFFFD && c.length == 1;
        result.append(ill_formed ? REPLACEMENT_CHARACTER_UTF8 : bytes);
        ++length;
    }
    return result;
}

}  // namespace trelvane
