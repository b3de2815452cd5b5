#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace bgm::audio {
namespace {

std::vector<float> sine(double frequency, std::uint32_t rate, std::size_t count, double level = 0.5) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = float(level * std::sin(2 * M_PI * frequency * i / rate));
  return samples;
}

std::vector<float> convert(const std::vector<float>& in, std::uint32_t from, std::uint32_t to,
                           std::size_t block = 4096) {
  Resampler resampler(from, to);
  std::vector<float> out;
  for (std::size_t at = 0; at < in.size(); at += block) {
    resampler.push(in.data() + at, std::min(block, in.size() - at), out);
  }
  resampler.finish(out);
  return out;
}

// The level of `frequency` in `samples` (amplitude of its sine and cosine parts), and the
// level of everything else, over the middle of the signal, away from the edges.
struct Levels {
  double at = 0;
  double rest = 0;
};
Levels levels(const std::vector<float>& samples, double frequency, std::uint32_t rate) {
  const std::size_t from = samples.size() / 4;
  const std::size_t to = from + std::size_t(rate / 10 * 2);  // 0.2 s: whole cycles of the test tones
  double s = 0, c = 0, total = 0;
  for (std::size_t i = from; i < to; ++i) {
    s += samples[i] * std::sin(2 * M_PI * frequency * i / rate);
    c += samples[i] * std::cos(2 * M_PI * frequency * i / rate);
    total += double(samples[i]) * samples[i];
  }
  const double n = double(to - from);
  Levels l;
  l.at = 2 * std::sqrt(s * s + c * c) / n;
  l.rest = std::sqrt(std::max(0.0, total / n - l.at * l.at / 2));
  return l;
}

TEST(Resampler, OutputLength) {
  EXPECT_EQ(Resampler::outputLength(48000, 48000, 44100), 44100u);
  EXPECT_EQ(Resampler::outputLength(1, 48000, 44100), 1u);
  EXPECT_EQ(Resampler::outputLength(100, 44100, 48000), 109u);  // 108.84 rounded up
  EXPECT_EQ(Resampler::outputLength(7, 8000, 192000), 168u);
  const std::vector<float> out = convert(sine(1000, 44100, 12345), 44100, 48000);
  EXPECT_EQ(out.size(), Resampler::outputLength(12345, 44100, 48000));
}

// A tone in the pass band keeps its frequency and level, up and down, with exact and with
// interpolated phases.
TEST(Resampler, ToneKeepsItsFrequency) {
  struct Case {
    std::uint32_t from, to;
    double frequency;
  };
  const Case cases[] = {
      {48000, 44100, 1000},  {44100, 48000, 3000},
      {22050, 44100, 5000},  {44101, 44100, 7000},  // 44,100 phases: interpolated between table rows
      {96000, 32000, 12000}, {8000, 48000, 440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    const std::vector<float> out = convert(sine(c.frequency, c.from, c.from), c.from, c.to);
    const Levels l = levels(out, c.frequency, c.to);
    EXPECT_NEAR(l.at, 0.5, 0.5 * 0.002);  // within 0.02 dB
    EXPECT_LT(l.rest, 0.5 * 1e-4);        // everything else 80 dB down
  }
}

// A tone above the new Nyquist frequency does not come back as an alias, and going up leaves
// no image of the old spectrum.
TEST(Resampler, NothingAboveTheLowerNyquistFrequencyComesBack) {
  // 15 kHz into 22,050 Hz would alias to 7,050 Hz.
  const std::vector<float> down = convert(sine(15000, 48000, 48000), 48000, 22050);
  const Levels alias = levels(down, 22050 - 15000, 22050);
  EXPECT_LT(alias.at, 0.5 * 1e-5);  // 100 dB down
  EXPECT_LT(alias.rest, 0.5 * 1e-5);
  // 10 kHz at 22,050 Hz up to 96 kHz: its images at 12,050 and 32,050 Hz stay out.
  const std::vector<float> up = convert(sine(10000, 22050, 22050), 22050, 96000);
  EXPECT_NEAR(levels(up, 10000, 96000).at, 0.5, 0.5 * 0.002);
  EXPECT_LT(levels(up, 12050, 96000).at, 0.5 * 1e-5);
  EXPECT_LT(levels(up, 32050, 96000).at, 0.5 * 1e-5);
}

// The output does not depend on how the input is cut into blocks, and DC passes unchanged.
TEST(Resampler, StreamedInAnyBlocksAndDcPasses) {
  const std::vector<float> in = sine(2500, 48000, 20000);
  const std::vector<float> whole = convert(in, 48000, 44100, in.size());
  EXPECT_EQ(convert(in, 48000, 44100, 1), whole);
  EXPECT_EQ(convert(in, 48000, 44100, 333), whole);

  const std::vector<float> dc = convert(std::vector<float>(4000, 0.25f), 32000, 44100);
  for (std::size_t i = 200; i + 200 < dc.size(); ++i) ASSERT_NEAR(dc[i], 0.25f, 1e-6) << i;
}

}  // namespace
}  // namespace bgm::audio
