/*
 * The plan's sample count, not the source's end, drives the loop from PcmStream to AdxEncoder; a
 * failed read or push returns at once, without finish().
 */
#include "audio/song_encoding.h"

#include <algorithm>
#include <vector>

#include "audio/pcm_stream.h"

namespace bgm::audio {

namespace {

// Samples a channel converted and pushed at a time.
constexpr std::size_t kBlockSamples = 32768;

}  // namespace

bool encodeSong(const EncodePlan& plan, SampleSource& source, ByteSink& sink, std::string& reason,
                const EncodeOptions& options, const EncodeProgress& progress) {
  const unsigned channels = plan.header.channels;
  AdxEncoder encoder(plan, sink, options);
  PcmStream pcm(source, channels, plan.header.sampleRate);
  std::vector<std::int16_t> block[2];
  for (unsigned c = 0; c < channels; ++c) block[c].resize(kBlockSamples);
  // In mono both pointers name block[0], as block[1] stays empty; in stereo each has its own.
  std::int16_t* out[2] = {block[0].data(), block[channels - 1].data()};
  const std::uint64_t total = plan.convertedSamples;
  for (std::uint64_t done = 0; done < total;) {
    // The last block may be shorter: 70,000 samples go as 32,768, 32,768 and 4,464.
    const std::size_t want = std::size_t(std::min<std::uint64_t>(kBlockSamples, total - done));
    if (pcm.read(out, want) != want) {
      reason = pcm.failed() ? pcm.reason() : "it ended before its announced length";
      return false;
    }
    if (!encoder.push(out, want)) {
      reason = encoder.reason();
      return false;
    }
    done += want;
    if (progress) progress(done, total);
  }
  // Reached only once all planned samples are pushed, or directly when the total is 0.
  if (!encoder.finish()) {
    reason = encoder.reason();
    return false;
  }
  return true;
}

}  // namespace bgm::audio
