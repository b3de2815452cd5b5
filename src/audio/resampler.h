#pragma once

// Sample-rate conversion of one channel by a band-limited filter: a Kaiser-windowed sinc,
// designed once for the pair of rates and applied in polyphase form, streamed block by block.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bgm::audio {

// The filter, with N the lower of the two Nyquist frequencies:
//   pass band  0 to 0.90 N, ripple below 0.001 dB
//   stop band  from N on, attenuated by at least 100 dB (below the 16-bit noise floor)
// so nothing above N (a tone above the new Nyquist frequency when the rate goes down, or the
// images of the old spectrum when it goes up) comes back into the result. Kaiser window,
// beta = 0.1102 (100 - 8.7), length from Kaiser's formula for a transition of 0.10 N. The
// output sample n lies at the input position n * inRate / outRate (the first samples line up;
// no delay), and every phase of the filter sums to exactly 1 (DC passes unchanged).
//
// For rate pairs whose reduced ratio out/in has a numerator up to kMaxExactPhases, every phase
// is its own row of the table; beyond that (44,101 Hz to 44,100 Hz, say), the table has
// kMaxExactPhases rows and each output interpolates linearly between the two nearest.
// The taps come from our own sin and Bessel function, so every system computes the same
// table, and the dot products add in one fixed order.
class Resampler {
 public:
  static constexpr std::uint32_t kMaxExactPhases = 1024;

  Resampler(std::uint32_t inRate, std::uint32_t outRate);

  // How many output samples `inputSamples` become: those whose position lies before the end of
  // the input, ceil(inputSamples * outRate / inRate).
  static std::uint64_t outputLength(std::uint64_t inputSamples, std::uint32_t inRate, std::uint32_t outRate);

  // Appends to `out` every output sample that the input so far determines.
  void push(const float* in, std::size_t count, std::vector<float>& out);
  // Ends the input: appends the remaining output samples, so that the whole output is
  // outputLength(all input) long.
  void finish(std::vector<float>& out);

  // Taps per output sample, for the record.
  std::size_t taps() const { return taps_; }

 private:
  void produce(std::vector<float>& out, std::uint64_t limit);
  float apply(const float* x, const float* row) const;

  std::uint32_t up_ = 1;    // L: outRate / gcd
  std::uint32_t down_ = 1;  // M: inRate / gcd
  std::uint32_t phases_ = 1;
  std::size_t half_ = 0;  // taps on each side of the output position
  std::size_t taps_ = 0;
  std::vector<float> table_;  // (phases_ + 1) rows of taps_ taps

  std::vector<float> buffer_;  // input samples from index bufferStart_ on
  std::int64_t bufferStart_ = 0;
  std::uint64_t inputCount_ = 0;   // samples pushed
  std::uint64_t outputCount_ = 0;  // samples produced
  std::uint64_t base_ = 0;         // integer part of the next output's position
  std::uint64_t remainder_ = 0;    // fractional part, in units of 1/up_
};

}  // namespace bgm::audio
