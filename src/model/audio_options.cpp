/*
 * Repairs, reads and words the audio settings of a conversion. Labels and values are translated
 * both ways by searching the option tables, and being found in a table is also what makes a value
 * count as offered. The signature and both bitrate notes pass the record through
 * sanitize_audio_options first, so they speak of the repaired settings. A fade duration, typed or
 * stored, is first reduced to a valid number or to nothing, and one shared function then picks the
 * message. No state is kept between calls.
 */
#include "model/audio_options.h"

#include <algorithm>

#include "model/unicode_text.h"

namespace trelvane {

namespace {

template <typename Value, std::size_t N>
std::optional<std::string_view> label_for(const std::array<OptionChoice<Value>, N>& choices,
                                          const Value& value) {
    const auto found = std::ranges::find(choices, value, &OptionChoice<Value>::value);
    if (found == choices.end()) return std::nullopt;
    return found->label;
}

template <typename Value, std::size_t N>
std::optional<Value> value_for(const std::array<OptionChoice<Value>, N>& choices, std::string_view label) {
    const auto found = std::ranges::find(choices, label, &OptionChoice<Value>::label);
    if (found == choices.end()) return std::nullopt;
    return found->value;
}

// An out-of-range duration is replaced, not limited: 61 becomes 2, not 60.
int sanitize_fade_duration(int seconds) {
    return parse_fade_duration(std::int64_t{seconds}).value_or(DEFAULT_FADE_DURATION);
}

std::optional<std::string> fade_error_for(FadeKind kind, const std::optional<int>& seconds,
                                          std::optional<std::int64_t> output_duration_ms) {
    if (!seconds) {
        return std::string(fade_label(kind)) + " duration must be a whole number from " +
               std::to_string(FADE_DURATION_MIN) + " to " + std::to_string(FADE_DURATION_MAX) + " seconds.";
    }
    // Widened before multiplying so that the product is computed in 64 bits. A fade exactly as
    // long as the output passes: 5 seconds fits 5000 ms but not 4999 ms. With an unknown output
    // duration only the range is checked.
    if (output_duration_ms && std::int64_t{*seconds} * 1000 > *output_duration_ms) {
        return std::string(fade_label(kind)) + " duration cannot be longer than the conversion duration.";
    }
    return std::nullopt;
}

}  // namespace

std::string_view fade_label(FadeKind kind) { return kind == FadeKind::out ? "Fade Out" : "Fade In"; }

bool is_offered_bitrate(int kbps) { return bitrate_label(kbps).has_value(); }

bool is_offered_sample_rate(const std::optional<int>& hz) { return sample_rate_label(hz).has_value(); }

std::optional<std::string_view> bitrate_label(int kbps) { return label_for(BITRATE_OPTIONS, kbps); }

std::optional<std::string_view> sample_rate_label(const std::optional<int>& hz) {
    return label_for(SAMPLE_RATE_OPTIONS, hz);
}

std::optional<int> bitrate_of_label(std::string_view label) { return value_for(BITRATE_OPTIONS, label); }

// Two levels of absence: an unknown label gives an empty outer optional, while "Auto" gives a
// filled outer one whose inner value is absent. Callers must test the outer level first.
std::optional<std::optional<int>> sample_rate_of_label(std::string_view label) {
    return value_for(SAMPLE_RATE_OPTIONS, label);
}

AudioOptions sanitize_audio_options(const AudioOptions& options) {
    AudioOptions result = options;
    if (!is_offered_bitrate(result.bitrate_kbps)) result.bitrate_kbps = DEFAULT_AUDIO_OPTIONS.bitrate_kbps;
    if (!is_offered_sample_rate(result.sample_rate_hz))
        result.sample_rate_hz = DEFAULT_AUDIO_OPTIONS.sample_rate_hz;
    // Volume is limited to the nearest bound, so 250 becomes 200, whereas a bitrate that is not
    // offered, such as 200, falls back to the default 192.
    result.volume = std::clamp(result.volume, VOLUME_MIN, VOLUME_MAX);
    result.fade_in_duration = sanitize_fade_duration(result.fade_in_duration);
    result.fade_out_duration = sanitize_fade_duration(result.fade_out_duration);
    return result;
}

// The signature is the repaired record itself, so records with volumes 250 and 200 and otherwise
// equal settings compare equal.
AudioOptionsSignature audio_options_signature(const AudioOptions& options) {
    return sanitize_audio_options(options);
}

std::optional<int> parse_fade_duration(std::string_view text) {
    const DigitsValue digits = read_digits(trim_white_space(text));
    if (!digits.all_digits || !digits.value) return std::nullopt;
    // Compared while still unsigned and wide, so a huge number is refused before the cast to int
    // could change it. The lower bound needs no test, as an unsigned value cannot fall below 0.
    if (*digits.value > static_cast<std::uint64_t>(FADE_DURATION_MAX)) return std::nullopt;
    return static_cast<int>(*digits.value);
}

std::optional<int> parse_fade_duration(std::int64_t seconds) {
    if (seconds < FADE_DURATION_MIN || seconds > FADE_DURATION_MAX) return std::nullopt;
    return static_cast<int>(seconds);
}

std::optional<std::string> fade_duration_error(FadeKind kind, std::string_view text,
                                               std::optional<std::int64_t> output_duration_ms) {
    return fade_error_for(kind, parse_fade_duration(text), output_duration_ms);
}

std::optional<std::string> fade_duration_error(FadeKind kind, std::int64_t seconds,
                                               std::optional<std::int64_t> output_duration_ms) {
    return fade_error_for(kind, parse_fade_duration(seconds), output_duration_ms);
}

std::optional<int> mp3_bitrate_cap_kbps(int sample_rate_hz) {
    // The MPEG-2 and MPEG-2.5 extensions of MP3 that carry these rates end their bitrate tables there.
    switch (sample_rate_hz) {
        case 16000:
        case 22050:
        case 24000:
            return 160;
        case 8000:
        case 11025:
        case 12000:
            return 64;
        default:
            return std::nullopt;
    }
}

std::optional<std::string> bitrate_cap_note(const AudioOptions& options) {
    const AudioOptions sanitized = sanitize_audio_options(options);
    // Absent means Auto, where the rate depends on the source; the overload that takes the
    // selected videos handles that case.
    if (!sanitized.sample_rate_hz) return std::nullopt;
    const std::optional<int> cap = mp3_bitrate_cap_kbps(*sanitized.sample_rate_hz);
    // A bitrate equal to the cap still fits: at 24 kHz, 160 kbps gives no note and 192 kbps gives
    // one naming 160.
    if (!cap || sanitized.bitrate_kbps <= *cap) return std::nullopt;
    const std::optional<std::string_view> rate = sample_rate_label(sanitized.sample_rate_hz);
    if (!rate) return std::nullopt;
    return "The MP3 will get " + std::to_string(*cap) + " kbps: the most MP3 allows at " +
           std::string(*rate) + ".";
}

std::string sample_rate_text(int hz) {
    std::string text = std::to_string(hz / 1000);
    int fraction = hz % 1000;
    if (fraction != 0) {
        // Adding 1000 and dropping the first digit keeps leading zeros: 11025 leaves 25, then
        // "1025", then "025", giving "11.025 kHz". For 22050 the trailing zero is then removed,
        // giving "22.05 kHz". The loop below stops because a nonzero fraction has a nonzero digit.
        std::string digits = std::to_string(1000 + fraction).substr(1);
        while (digits.back() == '0') digits.pop_back();
        text += "." + digits;
    }
    return text + " kHz";
}

std::optional<std::string> bitrate_cap_note(const AudioOptions& options,
                                            const std::vector<SoundRate>& selected) {
    const AudioOptions sanitized = sanitize_audio_options(options);
    // A chosen rate applies to each output, so the selected videos' own rates no longer matter.
    if (sanitized.sample_rate_hz) return bitrate_cap_note(sanitized);
    struct Capped {
        // Points into the caller's vector, so it is valid only during this call.
        const SoundRate* sound;
        int cap;
    };
    std::vector<Capped> capped;
    for (const SoundRate& sound : selected) {
        // A video whose rate is unknown is left out, and so is not counted in the note.
        if (!sound.sample_rate_hz) continue;
        const std::optional<int> cap = mp3_bitrate_cap_kbps(*sound.sample_rate_hz);
        if (cap && sanitized.bitrate_kbps > *cap) capped.push_back({&sound, *cap});
    }
    if (capped.empty()) return std::nullopt;
    const int rate = *capped.front().sound->sample_rate_hz;
    if (capped.size() == 1) {
        return "The MP3 of " + capped.front().sound->video + " will get " +
               std::to_string(capped.front().cap) + " kbps: the most MP3 allows at " +
               sample_rate_text(rate) + ", the sample rate of its sound.";
    }
    // Compares rates, not caps, because the sentence names one rate: 22050 and 24000 share the cap
    // of 160 but still get the general wording below.
    const bool alike =
        std::ranges::all_of(capped, [&](const Capped& c) { return *c.sound->sample_rate_hz == rate; });
    // Counts only the videos whose rate caps the bitrate, which can be fewer than the selection.
    const std::string videos = "The MP3s of " + std::to_string(capped.size()) + " selected videos";
    if (alike) {
        return videos + " will get " + std::to_string(capped.front().cap) + " kbps: the most MP3 allows at " +
               sample_rate_text(rate) + ", the sample rate of their sound.";
    }
    return videos + " will get less than " + std::to_string(sanitized.bitrate_kbps) +
           " kbps: the most MP3 allows at the sample rates of their sound.";
}

}  // namespace trelvane
