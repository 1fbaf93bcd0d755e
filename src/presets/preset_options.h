#pragma once

// An audio record as the preset file holds it: a JSON object with the eight members in record
// order, the bitrate as "192k" and the sample rate as "auto" or its hertz in decimal ("44100").
// Reading forgives anything; writing is always complete and valid. Pure functions, any thread.

#include <cstdint>
#include <optional>

// Only the declaration: the whole JSON library is included where JSON values are built or read.
#include <nlohmann/json_fwd.hpp>

#include "model/audio_options.h"

namespace trelvane {

using Json = nlohmann::ordered_json;

// A complete, valid record from a loosely typed map. A member the map lacks takes its default, an
// unknown member is dropped, a value that is not an object counts as an empty map. Never fails.
AudioOptions sanitize_audio_options(const Json& options);

// The record as a JSON object with the eight members in member order.
Json to_json(const AudioOptions& options);

// A fade duration as the file may give it: a text as parse_fade_duration(text) reads it, a whole
// number by its value; anything else (a fraction, true, null) is absent.
std::optional<int> parse_fade_duration(const Json& value);

}  // namespace trelvane
