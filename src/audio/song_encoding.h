#pragma once

// A song from its reader into an ADX file: the reader's samples converted (channels mixed or
// copied, the rate converted, 16 bits) and pushed into the encoder, block by block.

#include <cstdint>
#include <functional>
#include <string>

#include "audio/adx_encoder.h"
#include "audio/sample_source.h"

namespace bgm::audio {

// Told how far the encoding is: samples a channel of the converted song done, of `total`
// (plan.convertedSamples). Called once a block, the last time with done == total.
using EncodeProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Encodes `source` (planned by planEncoding) into `sink` as plan.fileSize() bytes. On failure
// returns false with `reason`: the source's read error, "it ended before its
// announced length" (the song's file), or the sink's error.
bool encodeSong(const EncodePlan& plan, SampleSource& source, ByteSink& sink, std::string& reason,
                const EncodeOptions& options = EncodeOptions(), const EncodeProgress& progress = nullptr);

}  // namespace bgm::audio
