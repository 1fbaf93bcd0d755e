// FFprobe's answers on any text: a duration of 0 or more, or a ProbeError; nothing else. Also
// FFprobe's JSON answer with its audio streams, and FFmpeg's list of codecs.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/duration_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        if (trelvane::parse_probe_duration_ms(text) < 0) std::abort();
    } catch (const trelvane::ProbeError&) {
    }
    try {
        const trelvane::VideoProbe probe =
            trelvane::parse_video_probe(text, [] { return std::int64_t{1'000}; });
        if (probe.duration_ms < 0) std::abort();
        for (const trelvane::AudioStream& stream : probe.audio_streams) {
            if (stream.codec.empty() || stream.channels.value_or(1) <= 0) std::abort();
        }
    } catch (const trelvane::ProbeError&) {
    }
    for (const std::string& codec : trelvane::parse_audio_decoders(text)) {
        if (codec.empty()) std::abort();
    }
    return 0;
}
