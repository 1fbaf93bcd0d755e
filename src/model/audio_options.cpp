#include "model/audio_options.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "model/unicode_text.h"

namespace trelvane {

namespace {

constexpr int VOLUME_MIN = 0;
constexpr int VOLUME_MAX = 200;
constexpr int DEFAULT_FADE_DURATION = 2;

const Json* find_member(const Json& options, std::string_view name) {
    if (!options.is_object()) {
        return nullptr;
    }
    const auto it = options.find(std::string(name));
    return it == options.end() ? nullptr : &*it;
}

// The decimal digits of a JSON whole number, or absent for every other value.
std::optional<std::string> integer_text(const Json& value) {
    if (value.is_number_unsigned()) {
        return std::to_string(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return std::to_string(value.get<std::int64_t>());
    }
    return std::nullopt;
}

std::optional<std::string> text_value(const Json* given) {
    if (given && given->is_string()) {
        return given->get<std::string>();
    }
    return std::nullopt;
}

template <std::size_t N>
std::string choose_value(const std::optional<std::string>& text, const std::array<OptionChoice, N>& choices,
                         const std::string& fallback) {
    if (text && std::ranges::any_of(choices, [&](const OptionChoice& c) { return c.value == *text; })) {
        return *text;
    }
    return fallback;
}

std::string sanitize_bitrate(const Json* given) {
    return choose_value(text_value(given), BITRATE_OPTIONS, DEFAULT_AUDIO_OPTIONS.bitrate);
}

std::string sanitize_sample_rate(const Json* given) {
    std::optional<std::string> text = text_value(given);
    if (!text && given) {
        text = integer_text(*given);
    }
    return choose_value(text, SAMPLE_RATE_OPTIONS, DEFAULT_AUDIO_OPTIONS.sample_rate);
}

int clamp_volume(std::int64_t volume) {
    return static_cast<int>(std::clamp<std::int64_t>(volume, VOLUME_MIN, VOLUME_MAX));
}

int volume_from_double(double volume) {
    if (!std::isfinite(volume)) {
        return DEFAULT_AUDIO_OPTIONS.volume;
    }
    // Clamped before the conversion, which would be undefined for values outside int's range.
    return static_cast<int>(std::clamp(std::trunc(volume), double{VOLUME_MIN}, double{VOLUME_MAX}));
}

// A whole decimal number with an optional sign directly before its digits, white space around.
int volume_from_text(std::string_view text) {
    std::string_view number = trim_white_space(text);
    bool negative = false;
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        negative = number.front() == '-';
        number.remove_prefix(1);
    }
    const DigitsValue digits = read_digits(number);
    if (!digits.all_digits) {
        return DEFAULT_AUDIO_OPTIONS.volume;
    }
    if (negative) {
        return VOLUME_MIN;
    }
    if (!digits.value || *digits.value > static_cast<std::uint64_t>(VOLUME_MAX)) {
        return VOLUME_MAX;
    }
    return static_cast<int>(*digits.value);
}

int sanitize_volume(const Json* given) {
    if (!given) {
        return DEFAULT_AUDIO_OPTIONS.volume;
    }
    if (given->is_boolean()) {
        return given->get<bool>() ? 1 : 0;
    }
    if (given->is_number_unsigned()) {
        return static_cast<int>(std::min<std::uint64_t>(given->get<std::uint64_t>(), VOLUME_MAX));
    }
    if (given->is_number_integer()) {
        return clamp_volume(given->get<std::int64_t>());
    }
    if (given->is_number_float()) {
        return volume_from_double(given->get<double>());
    }
    if (given->is_string()) {
        return volume_from_text(given->get_ref<const std::string&>());
    }
    return DEFAULT_AUDIO_OPTIONS.volume;
}

bool is_truthy(const Json* given) {
    if (!given) {
        return false;
    }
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

int sanitize_fade_duration(const Json* given) {
    if (!given) {
        return DEFAULT_FADE_DURATION;
    }
    return parse_fade_duration(*given).value_or(DEFAULT_FADE_DURATION);
}

}  // namespace

AudioOptions sanitize_audio_options(const Json& options) {
    AudioOptions result;
    result.bitrate = sanitize_bitrate(find_member(options, "bitrate"));
    result.sample_rate = sanitize_sample_rate(find_member(options, "sample_rate"));
    result.volume = sanitize_volume(find_member(options, "volume"));
    result.fade_in_enabled = is_truthy(find_member(options, "fade_in_enabled"));
    result.fade_in_duration = sanitize_fade_duration(find_member(options, "fade_in_duration"));
    result.fade_out_enabled = is_truthy(find_member(options, "fade_out_enabled"));
    result.fade_out_duration = sanitize_fade_duration(find_member(options, "fade_out_duration"));
    result.reverse_audio = is_truthy(find_member(options, "reverse_audio"));
    return result;
}

AudioOptions sanitize_audio_options(const AudioOptions& options) {
    return sanitize_audio_options(to_json(options));
}

Json to_json(const AudioOptions& options) {
    Json json = Json::object();
    json["bitrate"] = options.bitrate;
    json["sample_rate"] = options.sample_rate;
    json["volume"] = options.volume;
    json["fade_in_enabled"] = options.fade_in_enabled;
    json["fade_in_duration"] = options.fade_in_duration;
    json["fade_out_enabled"] = options.fade_out_enabled;
    json["fade_out_duration"] = options.fade_out_duration;
    json["reverse_audio"] = options.reverse_audio;
    return json;
}

AudioOptionsSignature audio_options_signature(const Json& options) {
    const AudioOptions o = sanitize_audio_options(options);
    return {o.bitrate,          o.sample_rate,       o.volume,       o.fade_in_enabled, o.fade_in_duration,
            o.fade_out_enabled, o.fade_out_duration, o.reverse_audio};
}

AudioOptionsSignature audio_options_signature(const AudioOptions& options) {
    return audio_options_signature(to_json(options));
}

std::optional<int> parse_fade_duration(const Json& value) {
    const std::optional<std::string> text =
        value.is_string() ? value.get<std::string>() : integer_text(value);
    if (!text) {
        return std::nullopt;
    }
    const DigitsValue digits = read_digits(trim_white_space(*text));
    if (!digits.all_digits || !digits.value ||
        *digits.value > static_cast<std::uint64_t>(FADE_DURATION_MAX)) {
        return std::nullopt;
    }
    return static_cast<int>(*digits.value);
}

std::optional<std::string> fade_duration_error(std::string_view label, const Json& value,
                                               std::optional<std::int64_t> output_duration_ms) {
    const std::optional<int> seconds = parse_fade_duration(value);
    if (!seconds) {
        return std::string(label) + " duration must be a whole number from " +
               std::to_string(FADE_DURATION_MIN) + " to " + std::to_string(FADE_DURATION_MAX) + " seconds.";
    }
    if (output_duration_ms && std::int64_t{*seconds} * 1000 > *output_duration_ms) {
        return label == "Fade Out"
                   ? std::string("Fade Out duration cannot be longer than the conversion duration.")
                   : std::string("Fade In duration cannot be longer than the conversion duration.");
    }
    return std::nullopt;
}

std::optional<int> mp3_bitrate_cap_kbps(std::string_view sample_rate) {
    // The MPEG-2 and MPEG-2.5 extensions of MP3 that carry these rates end their bitrate tables there.
    for (const std::string_view rate : {"16000", "22050", "24000"}) {
        if (sample_rate == rate) return 160;
    }
    for (const std::string_view rate : {"8000", "11025", "12000"}) {
        if (sample_rate == rate) return 64;
    }
    return std::nullopt;
}

std::optional<std::string> bitrate_cap_note(const AudioOptions& options) {
    const AudioOptions sanitized = sanitize_audio_options(options);
    const std::optional<int> cap = mp3_bitrate_cap_kbps(sanitized.sample_rate);
    if (!cap) return std::nullopt;
    // Every bitrate value is its kbps followed by "k".
    const DigitsValue kbps =
        read_digits(std::string_view(sanitized.bitrate).substr(0, sanitized.bitrate.size() - 1));
    if (!kbps.value || *kbps.value <= static_cast<std::uint64_t>(*cap)) return std::nullopt;
    const auto rate = std::ranges::find(SAMPLE_RATE_OPTIONS, sanitized.sample_rate, &OptionChoice::value);
    if (rate == SAMPLE_RATE_OPTIONS.end()) return std::nullopt;
    return "The MP3 will get " + std::to_string(*cap) + " kbps: the most MP3 allows at " +
           std::string(rate->label) + ".";
}

}  // namespace trelvane
