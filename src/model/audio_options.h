#pragma once

// The eight audio settings every queued video carries, their defaults and allowed values, the
// sanitising rule every record passes through where options enter the system, the comparison
// signature, and the fade-duration reader with its messages. Pure functions, any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

// Only the declaration: the whole JSON library is included where JSON values are built or read.
#include <nlohmann/json_fwd.hpp>

namespace trelvane {

using Json = nlohmann::ordered_json;

struct AudioOptions {
    std::string bitrate = "192k";
    std::string sample_rate = "auto";
    int volume = 100;
    bool fade_in_enabled = false;
    int fade_in_duration = 2;
    bool fade_out_enabled = false;
    int fade_out_duration = 2;
    bool reverse_audio = false;

    bool operator==(const AudioOptions&) const = default;
};

inline const AudioOptions DEFAULT_AUDIO_OPTIONS{};

// A choice offered to the user: the label shown and the value stored and passed to FFmpeg.
struct OptionChoice {
    std::string_view label;
    std::string_view value;
};

inline constexpr std::array<OptionChoice, 6> BITRATE_OPTIONS{{
    {"128 kbps", "128k"},
    {"160 kbps", "160k"},
    {"192 kbps", "192k"},
    {"224 kbps", "224k"},
    {"256 kbps", "256k"},
    {"320 kbps", "320k"},
}};

// Not ordered by rate: this is the order the panel offers them in.
inline constexpr std::array<OptionChoice, 7> SAMPLE_RATE_OPTIONS{{
    {"Auto", "auto"},
    {"32 kHz", "32000"},
    {"44.1 kHz", "44100"},
    {"48 kHz", "48000"},
    {"24 kHz", "24000"},
    {"22.05 kHz", "22050"},
    {"16 kHz", "16000"},
}};

inline constexpr int FADE_DURATION_MIN = 0;
inline constexpr int FADE_DURATION_MAX = 60;

inline constexpr std::string_view DEFAULT_PRESET_NAME = "Default";

// The eight sanitised member values in member order; records are equal when these are.
using AudioOptionsSignature = std::tuple<std::string, std::string, int, bool, int, bool, int, bool>;

// A complete, valid record from a loosely typed map (a preset file record, or what the panel
// assembled). Missing members take their defaults, unknown members are dropped, a value that is
// not an object counts as an empty map. Never fails.
AudioOptions sanitize_audio_options(const Json& options);
AudioOptions sanitize_audio_options(const AudioOptions& options);

// The record as a JSON object with the eight members in member order.
Json to_json(const AudioOptions& options);

AudioOptionsSignature audio_options_signature(const Json& options);
AudioOptionsSignature audio_options_signature(const AudioOptions& options);

// Whole seconds from 0 to 60, or absent. A text is read after trimming white space and must be
// digits only; a JSON integer is read by its decimal digits; anything else is absent.
std::optional<int> parse_fade_duration(const Json& value);

// The message to show for a fade of `label` ("Fade In" or "Fade Out"), or absent when the value is
// a valid duration no longer than the output.
std::optional<std::string> fade_duration_error(std::string_view label, const Json& value,
                                               std::optional<std::int64_t> output_duration_ms);

// The most kbps an MP3 can hold at a sample rate given as its value ("22050"): 160 at 16, 22.05
// and 24 kHz, 64 at 8, 11.025 and 12 kHz; absent where every offered bitrate fits.
std::optional<int> mp3_bitrate_cap_kbps(std::string_view sample_rate);

// The line the panel shows under the bitrate when the record's bitrate is above what its sample
// rate allows, such as "The MP3 will get 160 kbps: the most MP3 allows at 22.05 kHz."; absent
// otherwise. The record is sanitised first. The conversion still asks FFmpeg for the bitrate chosen.
std::optional<std::string> bitrate_cap_note(const AudioOptions& options);

}  // namespace trelvane
