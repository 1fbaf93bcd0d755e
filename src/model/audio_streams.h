#pragma once

// The audio streams of a video, as its probe found them, and which of them a conversion takes.
// FFmpeg, told nothing, takes one audio stream by its own rule, whether it can decode it or not;
// when it cannot and another stream can, the conversion names FFmpeg's choice among the streams it
// can decode. Pure functions, any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trelvane {

struct AudioStream {
    int index = 0;          // the stream's number among all streams of the file ("0:1")
    std::string codec;      // FFmpeg's name of the codec, or its tag in the file where FFmpeg knows none
    bool decodable = true;  // this FFmpeg has a decoder for the codec
    std::optional<int> sample_rate_hz;
    std::optional<int> channels;
    bool default_track = false;  // marked to be played by default (a MOV/MP4 track that is enabled)
    // Where the file's header puts the stream, in milliseconds from the start of the video's timeline
    // (the card's 00:00:00.000); absent where the header does not tell.
    std::optional<std::int64_t> start_ms;
    std::optional<std::int64_t> duration_ms;

    bool operator==(const AudioStream&) const = default;
};

// The position in `streams` of the stream FFmpeg 5.1 takes for an MP3 when no stream is named: a
// stream marked default before any other, then the most channels, then the first. Absent when
// FFmpeg takes none: no stream, or none marked default with a known number of channels.
std::optional<std::size_t> ffmpeg_default_audio_stream(const std::vector<AudioStream>& streams);

// The position in `streams` of the stream a conversion takes: FFmpeg's own choice when it can
// decode it, else FFmpeg's choice among the streams it can decode. Absent when none is decodable.
std::optional<std::size_t> converted_audio_stream(const std::vector<AudioStream>& streams);

// N of the "-map 0:a:N" a conversion needs (N counts the audio streams of the file, from 0), or
// absent when FFmpeg's own choice serves: it can decode it, or no other stream can be decoded.
std::optional<std::size_t> audio_stream_map(const std::vector<AudioStream>& streams);

// The codecs of the streams, each once, in the order of the streams, as "apac" or "apac, dts".
std::string codec_names(const std::vector<AudioStream>& streams);

}  // namespace trelvane
