#pragma once

// What, besides the song itself, decides the bytes that planEncoding and AdxEncoder write for a
// song: the encoder's revision and the fields of the track's own file that the plan takes. A
// record of an encoded song keeps both, so that a changed encoder or track format encodes again.

#include <optional>
#include <string>

#include "audio/adx_format.h"

namespace bgm::audio {

// Raise it whenever planEncoding or AdxEncoder write other bytes for the same song and track
// format: every song encoded before is then encoded again.
constexpr char kEncoderRevision[] = "2";

// The fields of a track's own file that planEncoding takes, as one line of text:
// "44100 Hz, 2 channels, version 4, cutoff 500 Hz, copyright offset 0x1FC, looping".
std::string trackFormatText(const AdxHeader& track);
// That of the track's own file at `path` (UTF-8); nothing when it cannot be read as ADX.
std::optional<std::string> trackFormatOf(const std::string& path);

}  // namespace bgm::audio
