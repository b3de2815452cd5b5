#include "audio/adx_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio_fixture.h"
#include "support.h"

namespace bgm::audio {
namespace {

using test::TempDir;

// One frame decoded by hand: nibbles high first, two's complement, step = scale + 1, and the
// prediction from the two samples before.
TEST(AdxDecoder, DecodesAFrame) {
  std::vector<std::uint8_t> frame(18, 0);
  frame[0] = 0x00;
  frame[1] = 0x02;  // scale 2: step 3
  frame[2] = 0x7F;  // 7, -1
  frame[3] = 0x81;  // -8, 1
  const Predictor none{0, 0, 4};
  std::int16_t h1 = 0, h2 = 0;
  std::int16_t out[32];
  decodeFrame(none, frame.data(), h1, h2, out, 1);
  EXPECT_EQ(out[0], 21);
  EXPECT_EQ(out[1], -3);
  EXPECT_EQ(out[2], -24);
  EXPECT_EQ(out[3], 3);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(h1, 0);
  EXPECT_EQ(h2, 0);

  // With the 44.1 kHz coefficients and a history of 1000, 1000: the prediction is
  // (7334 - 3283) * 1000 >> 12 = 989, plus 3 * 3 gives 998; then (7334 * 998 - 3283 * 1000) >> 12
  // = 985, plus 0.
  const Predictor game = gamePredictor(500, 44100, 4);
  h1 = 1000;
  h2 = 1000;
  std::int16_t strided[64] = {};
  frame[2] = 0x30;  // 3, 0
  decodeFrame(game, frame.data(), h1, h2, strided, 2);
  EXPECT_EQ(strided[0], 998);
  EXPECT_EQ(strided[2], 985);
  EXPECT_EQ(strided[1], 0);  // the other channel's places are left alone
}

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
