#include "audio/resampler.h"

#include <cmath>
#include <numeric>

#include "audio/sound_math.h"

namespace bgm::audio {

namespace {

constexpr double kPassEdge = 0.90;  // of the lower Nyquist frequency
constexpr double kStopEdge = 1.00;  // of the lower Nyquist frequency
constexpr double kAttenuationDb = 100.0;
// Taps on each side come in fours, so that the dot product runs in blocks of eight.
constexpr std::size_t kTapGroup = 4;

}  // namespace

Resampler::Resampler(std::uint32_t inRate, std::uint32_t outRate) {
  const std::uint32_t common = std::gcd(inRate, outRate);
  up_ = outRate / common;
  down_ = inRate / common;
  phases_ = up_ <= kMaxExactPhases ? up_ : kMaxExactPhases;

  // Frequencies in cycles per input sample.
  const double nyquist = 0.5 * (inRate < outRate ? inRate : outRate) / inRate;
  const double cutoff = 0.5 * (kPassEdge + kStopEdge) * nyquist;
  const double transition = 2.0 * kPi * (kStopEdge - kPassEdge) * nyquist;
  const double beta = 0.1102 * (kAttenuationDb - 8.7);
  const double length = (kAttenuationDb - 8.0) / (2.285 * transition) + 1.0;
  half_ = std::size_t(length * 0.5) + 1;
  half_ = (half_ + kTapGroup - 1) / kTapGroup * kTapGroup;
  taps_ = 2 * half_;

  // Row p holds the taps for an output at fraction p / phases_ past an input sample: tap j
  // weighs the input sample j - half_ + 1 places from that sample.
  const double windowNorm = besselI0(beta);
  const double reach = double(half_);
  table_.assign((std::size_t(phases_) + 1) * taps_, 0.0f);
  std::vector<double> row(taps_);
  for (std::uint32_t p = 0; p <= phases_; ++p) {
    const double fraction = double(p) / double(phases_);
    double sum = 0.0;
    for (std::size_t j = 0; j < taps_; ++j) {
      const double t = double(j) - double(half_) + 1.0 - fraction;  // input minus output position
      const double ratio = t / reach;
      double value = 0.0;
      if (ratio > -1.0 && ratio < 1.0) {
        value = 2.0 * cutoff * fixedSinc(2.0 * cutoff * t) * besselI0(beta * std::sqrt(1.0 - ratio * ratio)) /
                windowNorm;
      }
      row[j] = value;
      sum += value;
    }
    for (std::size_t j = 0; j < taps_; ++j) table_[p * taps_ + j] = float(row[j] / sum);
  }

  // The outputs before the first input sample need the half_ - 1 samples before it: silence.
  buffer_.assign(half_ - 1, 0.0f);
  bufferStart_ = -std::int64_t(half_ - 1);
}

std::uint64_t Resampler::outputLength(std::uint64_t inputSamples, std::uint32_t inRate,
                                      std::uint32_t outRate) {
  const std::uint32_t common = std::gcd(inRate, outRate);
  const std::uint64_t up = outRate / common;
  const std::uint64_t down = inRate / common;
  return (inputSamples * up + down - 1) / down;
}

float Resampler::apply(const float* x, const float* row) const {
  // Eight partial sums in a fixed order: fast, and the same result on every system.
  float acc[8] = {};
  for (std::size_t j = 0; j < taps_; j += 8) {
    for (std::size_t k = 0; k < 8; ++k) acc[k] += x[j + k] * row[j + k];
  }
  return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

void Resampler::produce(std::vector<float>& out, std::uint64_t limit) {
  // An output needs the inputs base_ - half_ + 1 to base_ + half_.
  const std::int64_t available = bufferStart_ + std::int64_t(buffer_.size());
  while (outputCount_ < limit && std::int64_t(base_ + half_) < available) {
    const float* x = buffer_.data() + (std::int64_t(base_) - std::int64_t(half_) + 1 - bufferStart_);
    float value;
    if (phases_ == up_) {
      value = apply(x, table_.data() + remainder_ * taps_);
    } else {
      const std::uint64_t scaled = remainder_ * phases_;
      const std::uint64_t row = scaled / up_;
      const float weight = float(double(scaled % up_) / double(up_));
      const float a = apply(x, table_.data() + row * taps_);
      const float b = apply(x, table_.data() + (row + 1) * taps_);
      value = a + weight * (b - a);
    }
    out.push_back(value);
    ++outputCount_;
    remainder_ += down_;
    base_ += remainder_ / up_;
    remainder_ %= up_;
  }
  // Drop what no later output needs.
  const std::int64_t keepFrom = std::int64_t(base_) - std::int64_t(half_) + 1;
  if (keepFrom > bufferStart_) {
    const std::size_t drop = std::size_t(keepFrom - bufferStart_) < buffer_.size()
                                 ? std::size_t(keepFrom - bufferStart_)
                                 : buffer_.size();
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(drop));
    bufferStart_ += std::int64_t(drop);
  }
}

void Resampler::push(const float* in, std::size_t count, std::vector<float>& out) {
  buffer_.insert(buffer_.end(), in, in + count);
  inputCount_ += count;
  produce(out, ~std::uint64_t(0));
}

void Resampler::finish(std::vector<float>& out) {
  const std::uint64_t total = outputLength(inputCount_, down_, up_);
  // Silence after the end lets the last outputs see their whole window.
  buffer_.insert(buffer_.end(), half_ + 1, 0.0f);
  produce(out, total);
}

}  // namespace bgm::audio
