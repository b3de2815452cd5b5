#pragma once

// A song's samples as an ADX file stores them: in the song's channel count and sample
// rate, 16-bit, one buffer a channel, streamed block by block.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/resampler.h"
#include "audio/sample_source.h"

namespace bgm::audio {

// Reads `source` from its first sample and converts it: a mono file into a stereo song is copied
// to both channels, a stereo file into a mono song is averaged, a different sample rate is
// converted by Resampler, and each sample is rounded to 16 bits (ties to even) and clamped to
// -32768..32767 (the filter's ripple can overshoot full scale by a little).
class PcmStream {
 public:
  PcmStream(SampleSource& source, unsigned channels, std::uint32_t sampleRate);

  // Samples a channel that the whole source becomes.
  std::uint64_t length() const { return length_; }

  // Writes up to `count` samples of each channel, channel c to out[c], and returns how many:
  // fewer than `count` only at the end; 0 at the end or when reading the source failed (then
  // failed() is true and reason() says why).
  std::size_t read(std::int16_t* const* out, std::size_t count);
  bool failed() const { return failed_; }
  const std::string& reason() const { return reason_; }

 private:
  bool refill();

  SampleSource& source_;
  unsigned channels_;
  std::uint64_t length_;
  std::uint64_t produced_ = 0;
  bool sourceEnded_ = false;
  bool failed_ = false;
  std::string reason_;
  std::vector<float> block_;     // interleaved, as read
  std::vector<float> mixed_[2];  // per converted channel, before resampling
  std::vector<std::unique_ptr<Resampler>> resamplers_;
  std::vector<float> ready_[2];  // per output channel, at the output rate
  std::size_t readyAt_ = 0;      // first sample of ready_ not handed out yet
};

// Rounds a sample in [-1, 1] scaled to 16 bits, ties to even, and clamps it to -32768..32767.
std::int16_t toSample16(float value);

}  // namespace bgm::audio
