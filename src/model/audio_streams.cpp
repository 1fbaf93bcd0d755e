/*
 * Picks the audio stream a conversion takes and says whether FFmpeg must be told about it. One
 * scoring search serves both FFmpeg's own choice and the choice limited to decodable streams;
 * audio_stream_map compares the two results. Results are positions in the given vector, not the
 * streams' index fields.
 */
#include "model/audio_streams.h"

#include <algorithm>

namespace trelvane {
namespace {

// FFmpeg's score: a default stream outweighs any number of channels. Only a score above 0 is taken.
std::int64_t ffmpeg_score(const AudioStream& stream) {
    constexpr std::int64_t DEFAULT_WEIGHT = 5'000'000;
    // A default stereo stream scores 5,000,002 and an unmarked one with 8 channels scores 8; an
    // unknown channel count adds 0.
    return std::max(0, stream.channels.value_or(0)) + (stream.default_track ? DEFAULT_WEIGHT : 0);
}

// FFmpeg's choice among the streams that `eligible` lets through: the highest score, the first of
// equal ones.
template <typename Eligible>
std::optional<std::size_t> best_stream(const std::vector<AudioStream>& streams, Eligible eligible) {
    std::optional<std::size_t> best;
    std::int64_t best_score = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (!eligible(streams[i])) continue;
        const std::int64_t score = ffmpeg_score(streams[i]);
        // Strictly greater does two jobs: the first of equal scores stays, and a score of 0 never
        // wins.
        if (score > best_score) {
            best_score = score;
            best = i;
        }
    }
    return best;
}

}  // namespace

std::optional<std::size_t> ffmpeg_default_audio_stream(const std::vector<AudioStream>& streams) {
    return best_stream(streams, [](const AudioStream&) { return true; });
}

std::optional<std::size_t> converted_audio_stream(const std::vector<AudioStream>& streams) {
    const std::optional<std::size_t> own = ffmpeg_default_audio_stream(streams);
    if (own && streams[*own].decodable) return own;
    return best_stream(streams, [](const AudioStream& stream) { return stream.decodable; });
}

std::optional<std::size_t> audio_stream_map(const std::vector<AudioStream>& streams) {
    const std::optional<std::size_t> own = ffmpeg_default_audio_stream(streams);
    const std::optional<std::size_t> converted = converted_audio_stream(streams);
    // If stream 0 is FFmpeg's choice but cannot be decoded and stream 1 is stereo and decodable,
    // the result is 1.
    if (!converted || converted == own) return std::nullopt;
    return converted;
}

std::string codec_names(const std::vector<AudioStream>& streams) {
    std::vector<std::string> names;
    for (const AudioStream& stream : streams) {
        if (std::ranges::find(names, stream.codec) == names.end()) names.push_back(stream.codec);
    }
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace trelvane
