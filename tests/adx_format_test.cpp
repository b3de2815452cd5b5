/*
 * Checks the ADX arithmetic and header layout against numbers worked out independently of the code
 * under test. The arithmetic tests build on one another: filter coefficients, the prediction made
 * from them, one nibble's step, then a whole 18-byte frame decoded into samples. The header tests
 * write a header, compare its bytes and parse it back, then change single bytes or cut it short
 * and look for a refusal with a reason. The tests share no state, so they can run in any order.
 */
#include "audio/adx_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "support.h"

namespace bgm::audio {
namespace {

using test::TempDir;
using test::writeBytes;

// Coefficients are fixed point with 12 fractional bits, so 4096 stands for 1: at cutoff 0, where c
// = 1, c1 is 2 * 4096 and c2 is -4096. An error of one unit matters, because each decoded sample
// feeds the predictions after it.
TEST(AdxFormat, CoefficientsAreTruncatedSinglePrecision) {
  struct Case {
    std::uint16_t cutoff;
    std::uint32_t rate;
    std::int32_t c1, c2;
  };
  // The first two are the library's published values; ffmpeg rounds 48 kHz's c2 to -3343.
  const Case cases[] = {
      {500, 44100, 7334, -3283}, {500, 48000, 7400, -3342}, {0, 44100, 8192, -4096},  // z = 1: c = 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const Predictor p = gamePredictor(c.cutoff, c.rate, 4);
    EXPECT_EQ(p.c1, c.c1);
    EXPECT_EQ(p.c2, c.c2);
  }
}

// The prediction against floor division written out independently: version 4 shifts the sum,
// version 3 each product; the two never differ by more than one and do differ at times.
TEST(AdxFormat, PredictionOfBothVersions) {
  const Predictor v4{7400, -3342, 4};
  const Predictor v3{7400, -3342, 3};
  int differ = 0;
  // The odd strides vary the low bits of both histories, where the rounding differs, while still
  // covering nearly the whole 16-bit range in about 43,000 pairs.
  for (std::int32_t h1 = -32768; h1 <= 32767; h1 += 251) {
    for (std::int32_t h2 = -32768; h2 <= 32767; h2 += 397) {
      // Floor, not integer division, is the right model: a negative sum must round down, as an
      // arithmetic shift does, and not towards zero. The products fit a double exactly, and
      // dividing by 4096 loses nothing.
      const double sum = std::floor((7400.0 * h1 - 3342.0 * h2) / 4096.0);
      const double each = std::floor(7400.0 * h1 / 4096.0) + std::floor(-3342.0 * h2 / 4096.0);
      ASSERT_EQ(v4.predict(h1, h2), std::int32_t(sum)) << h1 << " " << h2;
      ASSERT_EQ(v3.predict(h1, h2), std::int32_t(each)) << h1 << " " << h2;
      // Two floors added equal the floor of the sum or fall one short of it, so version 3 predicts
      // the same as version 4 or one less.
      ASSERT_LE(std::abs(v4.predict(h1, h2) - v3.predict(h1, h2)), 1);
      differ += v4.predict(h1, h2) != v3.predict(h1, h2);
    }
  }
  // Without a pair that differs, the loop would also pass if both versions used the same formula.
  EXPECT_GT(differ, 0);
}

// A decoded sample is prediction + nibble * (scale + 1), limited to 16 bits. Row two gives 100 - 3
// * 10 = 70; row four gives 30000 + 7 * 8192 = 87344, which becomes 32767.
TEST(AdxFormat, DecodeStepTakesScalePlusOneAndClamps) {
  struct Case {
    std::int32_t nibble;
    std::uint16_t scale;
    std::int32_t prediction;
    std::int16_t expected;
  };
  const Case cases[] = {
      {7, 0, 0, 7},  // step 1, not 0
      {-3, 9, 100, 70},
      {-8, kMaxScale, 0, -32768},    // -65536 clamped
      {7, kMaxScale, 30000, 32767},  // clamped
      {0, 5, -40000, -32768},        // an overshooting prediction is clamped too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeStep(c.nibble, c.scale, c.prediction), c.expected) << c.nibble << " " << c.scale;
  }
}

TEST(AdxFormat, ChooseNibbleRoundsToEvenWithinRange) {
  struct Case {
    std::int32_t residual;
    std::int32_t step;
    std::int32_t expected;
  };
  const Case cases[] = {
      {0, 1, 0},      {5, 2, 2},   {7, 2, 4},     {-5, 2, -2},  {-7, 2, -4},  // ties go to even
      {15, 2, 7},     {100, 3, 7}, {-100, 3, -8}, {-16, 2, -8},               // limited to -8..7
      {1000, 300, 3},
  };
  for (const Case& c : cases) {
    // The function takes the step's reciprocal, so the caller divides once per step and not per
    // sample. 15 * 0.5 = 7.5 would round to 8, which four signed bits cannot hold, so it becomes
    // 7.
    EXPECT_EQ(chooseNibble(c.residual, 1.0f / float(c.step)), c.expected) << c.residual << "/" << c.step;
  }
}

// One frame decoded by hand: nibbles high first, two's complement, step = scale + 1, and the
// prediction from the two samples before.
TEST(AdxFormat, DecodesAFrame) {
  std::vector<std::uint8_t> frame(18, 0);
  frame[0] = 0x00;
  frame[1] = 0x02;  // scale 2: step 3
  frame[2] = 0x7F;  // 7, -1
  frame[3] = 0x81;  // -8, 1
  // Zero coefficients keep the prediction at 0, so each sample is just nibble * 3 and shows the
  // nibble order and sign by itself.
  const Predictor none{0, 0, 4};
  std::int16_t h1 = 0, h2 = 0;
  std::int16_t out[32];
  decodeFrame(none, frame.data(), h1, h2, out, 1);
  EXPECT_EQ(out[0], 21);
  EXPECT_EQ(out[1], -3);
  EXPECT_EQ(out[2], -24);
  EXPECT_EQ(out[3], 3);
  EXPECT_EQ(out[4], 0);
  // The histories are passed by reference and leave holding the frame's last two samples, ready
  // for the channel's next frame. Both are 0 here because the nibbles after the fourth are 0.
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
  // A stride of 2 writes every other place, as one channel of interleaved stereo, so 32 samples
  // need the 64-entry buffer.
  decodeFrame(game, frame.data(), h1, h2, strided, 2);
  EXPECT_EQ(strided[0], 998);
  EXPECT_EQ(strided[2], 985);
  EXPECT_EQ(strided[1], 0);  // the other channel's places are left alone
}

// The header as written, checked against the layout restated here on purpose.
TEST(AdxFormat, HeaderBytesAndRoundTrip) {
  for (const std::uint8_t version : {std::uint8_t(3), std::uint8_t(4)}) {
    SCOPED_TRACE(int(version));
    AdxHeader header;
    header.version = version;
    header.channels = 2;
    header.sampleRate = 48000;
    header.totalSamples = 1000;
    header.cutoff = 500;
    header.copyrightOffset = 0x1FC;
    header.insertedSilence = 7;
    // Audio starts at 0x1FC + 4 = 0x200, and 32 samples of two channels take 2 * 18 = 36 bytes.
    // The start, sample 32, is one such group in; the exclusive end, sample 1000, rounds up to 32
    // groups, giving 0x680.
    header.loop = AdxLoop{32, 0x200 + 36, 1000, 0x200 + 32 * 36};
    const std::vector<std::uint8_t> bytes = adxHeaderBytes(header);
    ASSERT_EQ(bytes.size(), 0x200u);
    const test::Bytes expectedStart = test::Bytes()
                                          .be32(0x800001FC)
                                          .be32(0x03120402)
                                          .be32(48000)
                                          .be32(1000)
                                          .be32(0x01F40000 | version << 8);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 20), expectedStart.data());
    // Version 4 puts 12 more bytes between the fixed fields and the loop block, so the same
    // 24-byte block sits at a different place in each version.
    const std::size_t loopAt = version == 3 ? 0x14 : 0x20;
    const std::vector<std::uint8_t> block(bytes.begin() + loopAt, bytes.begin() + loopAt + 24);
    EXPECT_EQ(block,
              test::Bytes().be32(0x00070001).be32(1).be32(32).be32(0x224).be32(1000).be32(0x680).data());
    if (version == 4) {
      EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 0x14, bytes.begin() + 0x20),
                std::vector<std::uint8_t>(12, 0));
    }
    EXPECT_EQ(std::string(bytes.begin() + 0x1FA, bytes.end()), "(c)CRI");

    const AdxHeaderResult parsed = parseAdxHeader(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed.header) << parsed.reason;
    EXPECT_EQ(parsed.header->sampleRate, 48000u);
    EXPECT_EQ(parsed.header->insertedSilence, 7);
    ASSERT_TRUE(parsed.header->loop);
    EXPECT_TRUE(*parsed.header->loop == *header.loop);
    EXPECT_EQ(parsed.header->dataEnd(), 0x200u + 32 * 36);
  }
}

// The smallest offset is the end of the fields plus 2, and a loop block adds 24 bytes: 0x16
// becomes 0x2E, 0x22 becomes 0x3A. A loop block is recognised by this room alone, so one byte less
// means no loop.
TEST(AdxFormat, LoopBlockNeedsRoomBeforeTheCopyrightText) {
  EXPECT_EQ(minCopyrightOffset(3, false), 0x16);
  EXPECT_EQ(minCopyrightOffset(3, true), 0x2E);
  EXPECT_EQ(minCopyrightOffset(4, false), 0x22);
  EXPECT_EQ(minCopyrightOffset(4, true), 0x3A);
  EXPECT_TRUE(hasLoopBlock(4, 0x3A));
  EXPECT_FALSE(hasLoopBlock(4, 0x39));
  // ffmpeg's header (version 3, copyright offset 0x20) has no room for a loop block: no loop.
  std::vector<std::uint8_t> bytes = test::trackFile(3, 44100, 2, false, 0x20);
  const AdxHeaderResult parsed = parseAdxHeader(bytes.data(), bytes.size());
  ASSERT_TRUE(parsed.header) << parsed.reason;
  EXPECT_FALSE(parsed.header->loop);
}

// Each row changes one byte of a valid looped header, so the reason can only come from that byte.
// Clearing 0x0A turns the rate 0x0000AC44 (44100) into 0x44, or 68 Hz. Flags 8 and 9 pass here; it
// is AdxDecoder that refuses to open such a file.
TEST(AdxFormat, HeaderRefusals) {
  const std::vector<std::uint8_t> good = test::trackFile(4, 44100, 2, true);
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
    const char* reason;  // empty: accepted
  };
  const Case cases[] = {
      {"signature", 0x00, 0x00, "not an ADX file (it does not start with 0x8000)"},
      {"copyright text", 0x38, 'C', "no (c)CRI text at 0x38"},
      {"encoding", 0x04, 4, "encoding type 4, not 3 (4-bit ADPCM)"},
      {"block size", 0x05, 16, "block size 16, not 18"},
      {"bits", 0x06, 5, "5 bits per sample, not 4"},
      {"no channels", 0x07, 0, "0 channels (the game's songs have 1 or 2)"},
      {"six channels", 0x07, 6, "6 channels (the game's songs have 1 or 2)"},
      {"rate", 0x0A, 0, "sample rate 68 Hz, outside 8,000 to 192,000"},
      {"version", 0x12, 5, "version 5, not 3 or 4"},
      {"flags", 0x13, 2, "flags byte 0x02, not 0, 8 or 9"},
      {"encrypted 8", 0x13, 8, ""},
      {"encrypted 9", 0x13, 9, ""},
      {"copyright offset inside the fields", 0x03, 0x10,
       "its copyright offset 0x10 lies inside the header's fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = good;
    bytes[c.at] = c.value;
    const AdxHeaderResult parsed = parseAdxHeader(bytes.data(), bytes.size());
    EXPECT_EQ(parsed.reason, c.reason);
    EXPECT_EQ(bool(parsed.header), std::string(c.reason).empty());
    // An encrypted file's format fields and loop read as any other's.
    if (parsed.header) {
      EXPECT_TRUE(parsed.header->loop);
    }
  }
}

// Every prefix of a header shorter than its audio start is refused with a reason.
TEST(AdxFormat, TruncatedHeadersAreRefused) {
  const std::vector<std::uint8_t> good = test::trackFile(3, 32000, 1, true);
  const std::size_t dataStart = 0x2E + 4;
  for (std::size_t size = 0; size < dataStart; ++size) {
    const AdxHeaderResult parsed = parseAdxHeader(good.data(), size);
    EXPECT_FALSE(parsed.header) << size;
    EXPECT_FALSE(parsed.reason.empty()) << size;
  }
  // The header alone is enough: parsing needs no audio bytes after it.
  EXPECT_TRUE(parseAdxHeader(good.data(), dataStart).header);
}

TEST(AdxFormat, ReadsHeaderFilesThroughTheInputChecks) {
  TempDir dir;
  writeBytes(dir / "01.ADX", test::trackFile(4, 44100, 2, true));
  writeBytes(dir / "text.ADX", std::vector<std::uint8_t>{'h', 'i'});
  test::makeDirs(dir / "folder.ADX");
  EXPECT_TRUE(readAdxHeaderFile(dir / "01.ADX").header);
  EXPECT_EQ(readAdxHeaderFile(dir / "missing.ADX").reason, "No such file or directory");
  EXPECT_EQ(readAdxHeaderFile(dir / "folder.ADX").reason, "it is a folder");
  // Two bytes are too short for a header as well, but the signature is judged first, so the user
  // hears that it is not an ADX file.
  EXPECT_EQ(readAdxHeaderFile(dir / "text.ADX").reason, "not an ADX file (it does not start with 0x8000)");
}

// The fourth byte, 0x0E, equals the 14 zero bytes that follow it in the 18-byte frame. The
// encoder's tests expect these same bytes at the end of a finished file.
TEST(AdxFormat, EndFrame) {
  const auto frame = endFrameBytes();
  std::vector<std::uint8_t> expected(18, 0);
  expected[0] = 0x80;
  expected[1] = 0x01;
  expected[3] = 0x0E;
  EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.end()), expected);
}

}  // namespace
}  // namespace bgm::audio
