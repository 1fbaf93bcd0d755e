#pragma once

// The FFmpeg command that turns one queued video, or one section of it, into an MP3 file, and the
// audio filter chain built from the video's audio options. Pure functions of their arguments (the
// item check looks at the disk). A conversion worker calls them: any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/audio_options.h"
#include "model/queue_item.h"

namespace trelvane {

// what() is the message to show.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Volume, fade in, fade out and reversal, in that order and joined with ",", for an output of
// `output_length_ms`; absent when no filter is needed. The options are sanitised first. Throws
// CommandError with the fade message when a fade does not fit (the fade-in is checked first).
std::optional<std::string> build_audio_filter(const AudioOptions& options, std::int64_t output_length_ms);

// "The video's sound is in a format this FFmpeg cannot decode (codec apac)." for the streams' codecs.
std::string undecodable_sound_message(const std::vector<AudioStream>& streams);

// The full argument list, `ffmpeg` first and `temporary_output` last. When FFmpeg's own choice of
// the item's audio streams cannot be decoded and another stream can, "-map 0:a:N" names FFmpeg's
// choice among those it can decode. Throws CommandError with the message of validate_item when the
// item cannot be converted now, with a fade message, or with undecodable_sound_message when the
// video has audio streams and FFmpeg can decode none of them.
std::vector<std::string> build_ffmpeg_command(const QueueItem& item, const std::filesystem::path& ffmpeg,
                                              const std::filesystem::path& temporary_output);

}  // namespace trelvane
