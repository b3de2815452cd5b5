#include "audio/wav_reader.h"
#include "audio/pcm_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio_fixture.h"
#include "support.h"

namespace bgm::audio {
namespace {

using test::TempDir;
using test::WavLayout;

// Reads the whole stream in blocks of `block` samples, one vector a channel.
std::vector<std::vector<std::int16_t>> readAll(PcmStream& pcm, unsigned channels, std::size_t block) {
  std::vector<std::vector<std::int16_t>> all(channels);
  std::vector<std::int16_t> buffers[2] = {std::vector<std::int16_t>(block), std::vector<std::int16_t>(block)};
  for (;;) {
    std::int16_t* out[2] = {buffers[0].data(), buffers[1].data()};
    const std::size_t got = pcm.read(out, block);
    for (unsigned c = 0; c < channels; ++c)
      all[c].insert(all[c].end(), buffers[c].begin(), buffers[c].begin() + std::ptrdiff_t(got));
    if (got < block) break;
  }
  return all;
}

TEST(PcmStream, ToSample16RoundsToEvenAndClamps) {
  EXPECT_EQ(toSample16(0.5f / 32768), 0);
  EXPECT_EQ(toSample16(1.5f / 32768), 2);
  EXPECT_EQ(toSample16(-2.5f / 32768), -2);
  EXPECT_EQ(toSample16(1000.0f / 32768), 1000);
  EXPECT_EQ(toSample16(1.0f), 32767);
  EXPECT_EQ(toSample16(1.01f), 32767);
  EXPECT_EQ(toSample16(-1.0f), -32768);
  EXPECT_EQ(toSample16(-1.01f), -32768);
}

// 16-bit samples pass unchanged at the same rate; mono is copied into both channels of a
// stereo song, and stereo is averaged into a mono one.
TEST(PcmStream, MatchesChannels) {
  TempDir dir;
  std::vector<double> stereo;
  for (int i = 0; i < 20000; ++i) {
    stereo.push_back(double(i % 2000) / 32768.0);
    stereo.push_back(double(-3 * (i % 1000)) / 32768.0);
  }
  WavLayout layout;
  layout.channels = 2;
  test::writeBytes(dir / "stereo.wav", test::wavBytes(layout, stereo));
  WavFile wav;
  ASSERT_TRUE(wav.open(dir / "stereo.wav")) << wav.reason();

  PcmStream same(wav, 2, 44100);
  EXPECT_EQ(same.length(), 20000u);
  const auto both = readAll(same, 2, 3001);
  ASSERT_EQ(both[0].size(), 20000u);
  PcmStream mono(wav, 1, 44100);
  const auto mixed = readAll(mono, 1, 8192);
  ASSERT_EQ(mixed[0].size(), 20000u);
  for (std::size_t i = 0; i < 20000; ++i) {
    ASSERT_EQ(both[0][i], i % 2000);
    ASSERT_EQ(both[1][i], -3 * int(i % 1000));
    ASSERT_EQ(mixed[0][i], (int(i % 2000) - 3 * int(i % 1000)) / 2) << i;
  }

  layout.channels = 1;
  std::vector<double> one(stereo.begin(), stereo.begin() + 5000);
  test::writeBytes(dir / "mono.wav", test::wavBytes(layout, one));
  ASSERT_TRUE(wav.open(dir / "mono.wav")) << wav.reason();
  PcmStream copied(wav, 2, 44100);
  const auto copies = readAll(copied, 2, 1000);
  EXPECT_EQ(copies[0], copies[1]);
  EXPECT_EQ(copies[0], test::as16(one));
}

// A rate change gives exactly the length the resampler announces, for both channels, and a
// failed read is reported.
TEST(PcmStream, ConvertsTheRate) {
  TempDir dir;
  WavLayout layout;
  layout.rate = 48000;
  test::writeBytes(dir / "song.wav", test::wavBytes(layout, test::tone(440, 48000, 30000, 1)));
  WavFile wav;
  ASSERT_TRUE(wav.open(dir / "song.wav")) << wav.reason();
  PcmStream pcm(wav, 2, 44100);
  EXPECT_EQ(pcm.length(), Resampler::outputLength(30000, 48000, 44100));
  const auto out = readAll(pcm, 2, 4096);
  EXPECT_EQ(out[0].size(), pcm.length());
  EXPECT_EQ(out[0], out[1]);
  EXPECT_FALSE(pcm.failed());
}

}  // namespace
}  // namespace bgm::audio
