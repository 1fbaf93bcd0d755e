#pragma once

// The eight audio settings every queued video carries, their defaults and allowed values, the rule
// that repairs a record, the comparison signature, and the fade-duration reader with its messages.
// Values are typed here; their texts live at the edges (the panel's labels, FFmpeg's arguments,
// the preset file). Pure functions, any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvane {

enum class FadeKind { in, out };
// "Fade In" or "Fade Out", as the panel and the messages name the fade.
std::string_view fade_label(FadeKind kind);

struct AudioOptions {
    // One of the kbps of BITRATE_OPTIONS.
    int bitrate_kbps = 192;
    // One of the rates of SAMPLE_RATE_OPTIONS, in Hz; absent: the source's rate is kept.
    std::optional<int> sample_rate_hz;
    // Percent of the input level, 0 to 200.
    int volume = 100;
    bool fade_in_enabled = false;
    // Whole seconds, 0 to 60; kept while the fade is off.
    int fade_in_duration = 2;
    bool fade_out_enabled = false;
    int fade_out_duration = 2;
    bool reverse_audio = false;

    bool operator==(const AudioOptions&) const = default;
};

inline const AudioOptions DEFAULT_AUDIO_OPTIONS{};

// A choice offered to the user: the label shown and the value it stands for.
template <typename Value>
struct OptionChoice {
    std::string_view label;
    Value value;
};

inline constexpr std::array<OptionChoice<int>, 6> BITRATE_OPTIONS{{
    {"128 kbps", 128},
    {"160 kbps", 160},
    {"192 kbps", 192},
    {"224 kbps", 224},
    {"256 kbps", 256},
    {"320 kbps", 320},
}};

// Not ordered by rate: this is the order the panel offers them in.
inline constexpr std::array<OptionChoice<std::optional<int>>, 7> SAMPLE_RATE_OPTIONS{{
    {"Auto", std::nullopt},
    {"32 kHz", 32000},
    {"44.1 kHz", 44100},
    {"48 kHz", 48000},
    {"24 kHz", 24000},
    {"22.05 kHz", 22050},
    {"16 kHz", 16000},
}};

inline constexpr int VOLUME_MIN = 0;
inline constexpr int VOLUME_MAX = 200;
inline constexpr int FADE_DURATION_MIN = 0;
inline constexpr int FADE_DURATION_MAX = 60;
inline constexpr int DEFAULT_FADE_DURATION = 2;

inline constexpr std::string_view DEFAULT_PRESET_NAME = "Default";

bool is_offered_bitrate(int kbps);
bool is_offered_sample_rate(const std::optional<int>& hz);

// The label of an offered value, or absent.
std::optional<std::string_view> bitrate_label(int kbps);
std::optional<std::string_view> sample_rate_label(const std::optional<int>& hz);
// The value of a label as the panel shows it, or absent for any other text.
std::optional<int> bitrate_of_label(std::string_view label);
std::optional<std::optional<int>> sample_rate_of_label(std::string_view label);

// A valid record: a bitrate or sample rate that is not offered takes its default, the volume is
// limited to 0–200, a fade duration outside 0–60 becomes 2.
AudioOptions sanitize_audio_options(const AudioOptions& options);

// Records are equal exactly when their sanitised forms are.
using AudioOptionsSignature = AudioOptions;
AudioOptionsSignature audio_options_signature(const AudioOptions& options);

// Whole seconds from 0 to 60, or absent. Text is read after trimming white space and must be
// decimal digits only (of any script).
std::optional<int> parse_fade_duration(std::string_view text);
std::optional<int> parse_fade_duration(std::int64_t seconds);

// The message to show for a fade of that kind, typed (`text`) or stored (`seconds`), or absent when
// it is a valid duration no longer than the output.
std::optional<std::string> fade_duration_error(FadeKind kind, std::string_view text,
                                               std::optional<std::int64_t> output_duration_ms);
std::optional<std::string> fade_duration_error(FadeKind kind, std::int64_t seconds,
                                               std::optional<std::int64_t> output_duration_ms);

// The most kbps an MP3 can hold at a sample rate: 160 at 16, 22.05 and 24 kHz, 64 at 8, 11.025
// and 12 kHz; absent where every offered bitrate fits.
std::optional<int> mp3_bitrate_cap_kbps(int sample_rate_hz);

// The line the panel shows under the bitrate when the record's bitrate is above what its sample
// rate allows, such as "The MP3 will get 160 kbps: the most MP3 allows at 22.05 kHz."; absent
// otherwise. The record is sanitised first. The conversion still asks FFmpeg for the bitrate chosen.
std::optional<std::string> bitrate_cap_note(const AudioOptions& options);

// A selected video's sound, as the bitrate note weighs it: the video's file name and the sample
// rate of the audio stream its conversion takes, when known.
struct SoundRate {
    std::string video;
    std::optional<int> sample_rate_hz;
};

// As above when the record chooses a sample rate. On Auto each MP3 keeps its video's rate, so the
// note names what the selected videos whose rate caps the chosen bitrate will get: "The MP3 of
// voice.mp4 will get 64 kbps: the most MP3 allows at 8 kHz, the sample rate of its sound.", or the
// same of several.
std::optional<std::string> bitrate_cap_note(const AudioOptions& options,
                                            const std::vector<SoundRate>& selected);

// A sample rate in kHz as the panel writes rates: "8 kHz", "11.025 kHz", "22.05 kHz".
std::string sample_rate_text(int hz);

}  // namespace trelvane
