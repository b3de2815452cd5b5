#include "audio/adx_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio_fixture.h"
#include "support.h"

namespace bgm::audio {
namespace {

using test::TempDir;

// A stereo file built by hand: frames of the two channels in turn, the header's sample count
// and not the padding, and a file cut short is reported.
TEST(AdxDecoder, StreamsInterleavedChannels) {
  TempDir dir;
  AdxHeader header;
  header.version = 4;
  header.channels = 2;
  header.sampleRate = 44100;
  header.cutoff = 500;
  header.totalSamples = 40;  // two frames a channel, the second padded
  header.copyrightOffset = minCopyrightOffset(4, false);
  std::vector<std::uint8_t> bytes = adxHeaderBytes(header);
  for (int f = 0; f < 4; ++f) {
    std::vector<std::uint8_t> frame(18, f % 2 == 0 ? 0x11 : 0xFF);  // left: +1s, right: -1s
    frame[0] = 0;
    frame[1] = 0;
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  test::writeBytes(dir / "song.adx", bytes);
  const std::vector<std::int16_t> samples = test::decodeAll(dir / "song.adx");
  ASSERT_EQ(samples.size(), 80u);
  // Left rises with each +1 over its prediction, right falls.
  EXPECT_GT(samples[78], samples[0]);
  EXPECT_LT(samples[79], samples[1]);
  EXPECT_EQ(samples[0], 1);
  EXPECT_EQ(samples[1], -1);

  bytes.resize(bytes.size() - 10);
  test::writeBytes(dir / "cut.adx", bytes);
  AdxDecoder decoder;
  ASSERT_TRUE(decoder.open(dir / "cut.adx")) << decoder.reason();
  std::vector<std::int16_t> out(80);
  EXPECT_EQ(decoder.read(out.data(), 40), 0u);
  EXPECT_TRUE(decoder.failed());
  EXPECT_EQ(decoder.reason(), "the file ends inside frame 1 of channel 2");
}

TEST(AdxDecoder, RefusesWhatItCannotDecode) {
  TempDir dir;
  std::vector<std::uint8_t> encrypted = test::trackFile(4, 44100, 1, false);
  encrypted[0x13] = 8;
  test::writeBytes(dir / "encrypted.adx", encrypted);
  AdxDecoder decoder;
  EXPECT_FALSE(decoder.open(dir / "encrypted.adx"));
  EXPECT_EQ(decoder.reason(), "it is encrypted (flags 8 or 9), which the tool does not decode");
  EXPECT_FALSE(decoder.open(dir / "missing.adx"));
  EXPECT_EQ(decoder.reason(), "No such file or directory");
}

}  // namespace
}  // namespace bgm::audio
