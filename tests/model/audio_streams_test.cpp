/*
 * Checks which of a video's audio streams is converted when FFmpeg's own choice may be one that
 * cannot be decoded. Each table row is turned into stream records and given to three functions
 * whose answers must fit together: FFmpeg's pick, the stream converted, and the stream to name
 * explicitly when those two differ.
 */
#include "model/audio_streams.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace trelvane {
namespace {

struct Stream {
    std::optional<int> channels;
    bool default_track;
    bool decodable;
};

// Keeps the order of the row, since the functions answer with a position in this list: the first
// audio stream has index 1 but is answered as 0.
std::vector<AudioStream> streams_of(const std::vector<Stream>& given) {
    std::vector<AudioStream> streams;
    for (const Stream& stream : given) {
        AudioStream audio;
        audio.index = static_cast<int>(streams.size()) + 1;  // the picture is stream 0
        audio.codec = stream.decodable ? "aac" : "none";
        audio.decodable = stream.decodable;
        audio.channels = stream.channels;
        audio.default_track = stream.default_track;
        streams.push_back(audio);
    }
    return streams;
}

TEST(AudioStreamChoice, FfmpegsOwnChoiceAndTheStreamAConversionNames) {
    struct Case {
        const char* label;
        std::vector<Stream> streams;
        // This pick ignores whether a stream decodes: a default track wins, then the most
        // channels, then the first.
        std::optional<std::size_t> ffmpeg_choice;
        // Empty also for a decodable stream that has neither a known channel count nor the default
        // mark.
        std::optional<std::size_t> converted;
        // Stays empty when nothing is decodable, as there is no stream to name.
        std::optional<std::size_t> map;
    };
    // In the third row FFmpeg picks 0, the default track, though others have more channels. It
    // does not decode, so the rule runs again over the rest and takes 2, the first of the two with
    // six channels.
    const Case cases[] = {
        {"one stereo stream", {{2, true, true}}, 0, 0, std::nullopt},
        {"a phone's undecodable spatial track has the most channels",
         {{1, true, true}, {4, true, false}},
         1,
         0,
         0},
        {"among the decodable ones FFmpeg's rule again: the most channels",
         {{4, true, false}, {2, false, true}, {6, false, true}, {6, false, true}},
         0,
         2,
         2},
        {"a default stream outweighs more channels", {{2, true, true}, {6, false, true}}, 0, 0, std::nullopt},
        {"a decodable default stream is FFmpeg's choice over more channels",
         {{6, false, false}, {2, true, true}},
         1,
         1,
         std::nullopt},
        {"equal ones: the first", {{2, true, true}, {2, true, true}}, 0, 0, std::nullopt},
        {"nothing decodable", {{2, true, false}, {2, false, false}}, 0, std::nullopt, std::nullopt},
        {"no streams", {}, std::nullopt, std::nullopt, std::nullopt},
        {"no channels known and none default",
         {{std::nullopt, false, true}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"none default: the most channels", {{1, false, true}, {2, false, false}}, 1, 0, 0},
        {"FFmpeg's choice decodable, another not", {{2, false, true}, {2, false, false}}, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::vector<AudioStream> streams = streams_of(c.streams);
        EXPECT_EQ(ffmpeg_default_audio_stream(streams), c.ffmpeg_choice) << c.label;
        EXPECT_EQ(converted_audio_stream(streams), c.converted) << c.label;
        EXPECT_EQ(audio_stream_map(streams), c.map) << c.label;
    }
}

TEST(AudioStreamChoice, CodecNamesNameEachCodecOnce) {
    std::vector<AudioStream> streams(3);
    streams[0].codec = "apac";
    streams[1].codec = "dts";
    streams[2].codec = "apac";
    // A repeated codec keeps the place where it first appears.
    EXPECT_EQ(codec_names(streams), "apac, dts");
    streams.resize(1);
    EXPECT_EQ(codec_names(streams), "apac");
}

}  // namespace
}  // namespace trelvane
