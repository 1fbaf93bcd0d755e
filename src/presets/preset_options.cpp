/*
 * Converts between loosely typed JSON and valid audio records. On reading, sanitize_audio_options
 * looks up each member by name and hands the result, a null pointer when the member is absent, to
 * a sanitiser for that kind of value, which answers a value it cannot use with a fallback instead
 * of an error. On writing, to_json sanitises the record first and then spells its values in the
 * forms the reader accepts. No state is kept between calls.
 */
#include "presets/preset_options.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "model/unicode_text.h"

namespace trelvane {

namespace {

// The pointer refers into `options` and is good only as long as that value lives. A member holding
// JSON null gives a non-null pointer, so the sanitisers must check the type as well as the
// pointer.
const Json* find_member(const Json& options, std::string_view name) {
    if (!options.is_object()) return nullptr;
    const auto it = options.find(std::string(name));
    return it == options.end() ? nullptr : &*it;
}

// "192k" for 192.
std::string bitrate_text(int kbps) { return std::to_string(kbps) + "k"; }

// Written for a record without a sample rate. Reading it gives the default's rate, so a round trip
// holds only while that default has no rate.
constexpr std::string_view KEEP_SOURCE_RATE_TEXT = "auto";

// The text must match the written spelling exactly: "192k" finds the choice 192, while "192K",
// "192" and the number 192 all give the default.
int sanitize_bitrate(const Json* given) {
    if (given && given->is_string()) {
        for (const auto& choice : BITRATE_OPTIONS) {
            if (given->get_ref<const std::string&>() == bitrate_text(choice.value)) return choice.value;
        }
    }
    return DEFAULT_AUDIO_OPTIONS.bitrate_kbps;
}

// A text must be exactly one of the offered values; a whole number counts by its decimal digits.
std::optional<int> sanitize_sample_rate(const Json* given) {
    // Numbers are turned into text so that one comparison serves both forms: 44100 and "44100"
    // find the same choice. A float such as 44100.0 leaves the text absent and gives the default.
    std::optional<std::string> text;
    if (given && given->is_string()) text = given->get<std::string>();
    if (given && given->is_number_unsigned()) text = std::to_string(given->get<std::uint64_t>());
    // is_number_integer() is true for unsigned values too; without the second test a large one
    // would be read again as signed and could turn negative.
    if (given && given->is_number_integer() && !given->is_number_unsigned())
        text = std::to_string(given->get<std::int64_t>());
    if (!text || *text == KEEP_SOURCE_RATE_TEXT) return DEFAULT_AUDIO_OPTIONS.sample_rate_hz;
    for (const auto& choice : SAMPLE_RATE_OPTIONS) {
        // A choice without a rate has no digits to compare and must not be dereferenced.
        if (choice.value && *text == std::to_string(*choice.value)) return choice.value;
    }
    return DEFAULT_AUDIO_OPTIONS.sample_rate_hz;
}

int volume_from_double(double volume) {
    // NaN would pass through the clamp and make the conversion undefined. Infinities also give the
    // default, not the nearest limit.
    if (!std::isfinite(volume)) return DEFAULT_AUDIO_OPTIONS.volume;
    // Clamped before the conversion, which would be undefined for values outside int's range.
    return static_cast<int>(std::clamp(std::trunc(volume), double{VOLUME_MIN}, double{VOLUME_MAX}));
}

// A whole decimal number with an optional sign directly before its digits, white space around.
int volume_from_text(std::string_view text) {
    std::string_view number = trim_white_space(text);
    bool negative = false;
    // One sign at most is taken off, so "--5" and "+ 5" still hold a character that is no digit
    // and give the default.
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        negative = number.front() == '-';
        number.remove_prefix(1);
    }
    const DigitsValue digits = read_digits(number);
    if (!digits.all_digits) return DEFAULT_AUDIO_OPTIONS.volume;
    // Each number with a minus, "-0" included, becomes the minimum whatever its digits, which is
    // right only while the range starts at 0.
    if (negative) return VOLUME_MIN;
    // Digits without a value count as too large for the range.
    if (!digits.value || *digits.value > static_cast<std::uint64_t>(VOLUME_MAX)) return VOLUME_MAX;
    return static_cast<int>(*digits.value);
}

// Unsigned is tested before integer because the integer test covers both. Whole numbers are
// limited in 64 bits before they are narrowed, so 3000000000 becomes VOLUME_MAX and does not wrap.
// Null, arrays and objects give the default.
int sanitize_volume(const Json* given) {
    if (!given) return DEFAULT_AUDIO_OPTIONS.volume;
    if (given->is_boolean()) return given->get<bool>() ? 1 : 0;
    if (given->is_number_unsigned())
        return static_cast<int>(std::min<std::uint64_t>(given->get<std::uint64_t>(), VOLUME_MAX));
    if (given->is_number_integer())
        return static_cast<int>(std::clamp<std::int64_t>(given->get<std::int64_t>(), VOLUME_MIN, VOLUME_MAX));
    if (given->is_number_float()) return volume_from_double(given->get<double>());
    if (given->is_string()) return volume_from_text(given->get_ref<const std::string&>());
    return DEFAULT_AUDIO_OPTIONS.volume;
}

// Content is not interpreted, only zero and emptiness count: "false" and "0" are non-empty texts
// and so true, while 0, "" and [] are false.
bool is_truthy(const Json* given) {
    if (!given) return false;
    switch (given->type()) {
        case Json::value_t::boolean:
            return given->get<bool>();
        case Json::value_t::number_integer:
            return given->get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return given->get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return given->get<double>() != 0.0;  // NaN is true
        case Json::value_t::string:
            return !given->get_ref<const std::string&>().empty();
        case Json::value_t::binary:
            return !given->get_binary().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !given->empty();
        case Json::value_t::null:
        case Json::value_t::discarded:
            return false;
    }
    return false;
}

// A duration that is refused takes the default; unlike a volume, it is not moved to the nearest
// limit.
int sanitize_fade_duration(const Json* given) {
    if (!given) return DEFAULT_FADE_DURATION;
    return parse_fade_duration(*given).value_or(DEFAULT_FADE_DURATION);
}

}  // namespace

AudioOptions sanitize_audio_options(const Json& options) {
    AudioOptions result;
    result.bitrate_kbps = sanitize_bitrate(find_member(options, "bitrate"));
    result.sample_rate_hz = sanitize_sample_rate(find_member(options, "sample_rate"));
    result.volume = sanitize_volume(find_member(options, "volume"));
    // An absent switch is false by is_truthy itself, not by DEFAULT_AUDIO_OPTIONS.
    result.fade_in_enabled = is_truthy(find_member(options, "fade_in_enabled"));
    result.fade_in_duration = sanitize_fade_duration(find_member(options, "fade_in_duration"));
    result.fade_out_enabled = is_truthy(find_member(options, "fade_out_enabled"));
    result.fade_out_duration = sanitize_fade_duration(find_member(options, "fade_out_duration"));
    result.reverse_audio = is_truthy(find_member(options, "reverse_audio"));
    return result;
}

Json to_json(const AudioOptions& given) {
    const AudioOptions options = sanitize_audio_options(given);
    // The ordered JSON type keeps insertion order, so the order of these assignments is the order
    // of members in the file.
    Json json = Json::object();
    json["bitrate"] = bitrate_text(options.bitrate_kbps);
    json["sample_rate"] =
        options.sample_rate_hz ? std::to_string(*options.sample_rate_hz) : std::string(KEEP_SOURCE_RATE_TEXT);
    json["volume"] = options.volume;
    json["fade_in_enabled"] = options.fade_in_enabled;
    json["fade_in_duration"] = options.fade_in_duration;
    json["fade_out_enabled"] = options.fade_out_enabled;
    json["fade_out_duration"] = options.fade_out_duration;
    json["reverse_audio"] = options.reverse_audio;
    return json;
}

std::optional<int> parse_fade_duration(const Json& value) {
    // The explicit string_view picks the text overload; a std::string converts to Json as well.
    if (value.is_string()) return parse_fade_duration(std::string_view(value.get_ref<const std::string&>()));
    if (value.is_number_unsigned()) {
        const std::uint64_t seconds = value.get<std::uint64_t>();
        // Compared as 64-bit unsigned before narrowing, since a huge value cast first could land
        // inside the range.
        return seconds > static_cast<std::uint64_t>(FADE_DURATION_MAX)
                   ? std::nullopt
                   : std::optional<int>(static_cast<int>(seconds));
    }
    if (value.is_number_integer()) return parse_fade_duration(value.get<std::int64_t>());
    return std::nullopt;
}

}  // namespace trelvane
