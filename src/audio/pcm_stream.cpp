#include "audio/pcm_stream.h"

#include <algorithm>

namespace bgm::audio {

namespace {

// Samples a channel read from the source at a time.
constexpr std::size_t kBlockSamples = 8192;

}  // namespace

std::int16_t toSample16(float value) {
  float scaled = value * 32768.0f;
  // Clamped: a resampled peak may pass full scale by a little, and 16 bits hold no more.
  scaled = scaled < -32768.0f ? -32768.0f : scaled > 32767.0f ? 32767.0f : scaled;
  // Adding and taking away 1.5 * 2^23 rounds to an integer, ties to even, on every system.
  constexpr float kRound = 12582912.0f;
  return std::int16_t((scaled + kRound) - kRound);
}

PcmStream::PcmStream(SampleSource& source, unsigned channels, std::uint32_t sampleRate)
    : source_(source), channels_(channels) {
  source_.rewind();
  const std::uint32_t from = source.info().sampleRate;
  length_ = Resampler::outputLength(source.info().length, from, sampleRate);
  // Channels are matched before the rate is converted, and a mono source is converted once.
  const unsigned working = std::min(source.info().channels, channels_);
  if (from != sampleRate) {
    for (unsigned c = 0; c < working; ++c)
      resamplers_.push_back(std::make_unique<Resampler>(from, sampleRate));
  }
}

bool PcmStream::refill() {
  const unsigned inChannels = source_.info().channels;
  const unsigned working = std::min(inChannels, channels_);
  block_.resize(kBlockSamples * inChannels);
  const std::size_t got = source_.read(block_.data(), kBlockSamples);
  if (source_.failed()) {
    failed_ = true;
    reason_ = source_.reason();
    return false;
  }
  for (unsigned c = 0; c < working; ++c) mixed_[c].resize(got);
  for (std::size_t i = 0; i < got; ++i) {
    if (inChannels == 2 && channels_ == 1) {
      mixed_[0][i] = (block_[2 * i] + block_[2 * i + 1]) * 0.5f;
    } else {
      for (unsigned c = 0; c < working; ++c) mixed_[c][i] = block_[i * inChannels + c];
    }
  }

  // Keep what was not handed out yet, then add the new block.
  for (unsigned c = 0; c < working; ++c) {
    ready_[c].erase(ready_[c].begin(), ready_[c].begin() + std::ptrdiff_t(readyAt_));
    if (resamplers_.empty()) {
      ready_[c].insert(ready_[c].end(), mixed_[c].begin(), mixed_[c].end());
    } else {
      resamplers_[c]->push(mixed_[c].data(), got, ready_[c]);
      if (got < kBlockSamples) resamplers_[c]->finish(ready_[c]);
    }
  }
  readyAt_ = 0;
  if (got < kBlockSamples) sourceEnded_ = true;
  return true;
}

std::size_t PcmStream::read(std::int16_t* const* out, std::size_t count) {
  if (failed_) return 0;
  const unsigned working = std::min(source_.info().channels, channels_);
  std::size_t done = 0;
  while (done < count && produced_ < length_) {
    if (readyAt_ == ready_[0].size()) {
      if (sourceEnded_) break;
      if (!refill()) return 0;
      continue;
    }
    std::size_t n = std::min(count - done, ready_[0].size() - readyAt_);
    n = std::size_t(std::min<std::uint64_t>(n, length_ - produced_));
    for (unsigned c = 0; c < channels_; ++c) {
      const std::vector<float>& from = ready_[c < working ? c : 0];
      for (std::size_t i = 0; i < n; ++i) out[c][done + i] = toSample16(from[readyAt_ + i]);
    }
    readyAt_ += n;
    done += n;
    produced_ += n;
  }
  return done;
}

}  // namespace bgm::audio
