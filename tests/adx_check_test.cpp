#include "audio/adx_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_fixture.h"
#include "io/bytes.h"
#include "support.h"

namespace bgm::audio {
namespace {

using test::TempDir;

// A looped stereo song of 100 samples (4 frames a channel) in version 4, as the encoder lays it
// out: header to 0x3E, frames to 0x3E + 4 * 36 = 0xCE, then an end frame a channel.
std::vector<std::uint8_t> goodSong() {
  AdxHeader header;
  header.version = 4;
  header.channels = 2;
  header.sampleRate = 48000;
  header.cutoff = 500;
  header.totalSamples = 100;
  header.copyrightOffset = minCopyrightOffset(4, true);
  header.loop = AdxLoop{32, 0x3E + 36, 100, 0xCE};
  std::vector<std::uint8_t> bytes = adxHeaderBytes(header);
  bytes.resize(0xCE, 0x11);
  for (int c = 0; c < 2; ++c) {
    const auto end = endFrameBytes();
    bytes.insert(bytes.end(), end.begin(), end.end());
  }
  return bytes;
}

TEST(AdxCheck, GoodSongsPass) {
  TempDir dir;
  test::writeBytes(dir / "song.adx", goodSong());
  const AdxCheck check = checkAdxFile(dir / "song.adx");
  EXPECT_TRUE(check.ok) << check.reason;
  ASSERT_TRUE(check.header);
  EXPECT_EQ(check.header->channels, 2u);
  EXPECT_EQ(check.header->sampleRate, 48000u);
  EXPECT_TRUE(check.endFrame);
  EXPECT_TRUE(check.header->loop);

  // The game's own files may lack the end frame or be encrypted: both pass.
  std::vector<std::uint8_t> cut = goodSong();
  cut.resize(0xCE);
  cut[0x13] = 9;
  test::writeBytes(dir / "cut.adx", cut);
  const AdxCheck cutCheck = checkAdxFile(dir / "cut.adx");
  EXPECT_TRUE(cutCheck.ok) << cutCheck.reason;
  EXPECT_FALSE(cutCheck.endFrame);
}

TEST(AdxCheck, EachBrokenSongNamesItsProblem) {
  struct Case {
    const char* name;
    std::size_t at;     // where to write `value`, big-endian, `width` bytes
    std::size_t width;  // 0: cut the file to `at` bytes instead
    std::uint32_t value;
    std::string reason;
  };
  const Case cases[] = {
      {"signature", 0x00, 2, 0x1234, "not an ADX file (it does not start with 0x8000)"},
      {"copyright text", 0x38, 1, 'x', "no (c)CRI text at 0x38"},
      {"encoding", 0x04, 1, 2, "encoding type 2, not 3 (4-bit ADPCM)"},
      {"block size", 0x05, 1, 36, "block size 36, not 18"},
      {"bits", 0x06, 1, 8, "8 bits per sample, not 4"},
      {"channels", 0x07, 1, 3, "3 channels (the game's songs have 1 or 2)"},
      {"flags", 0x13, 1, 1, "flags byte 0x01, not 0, 8 or 9"},
      {"no samples", 0x0C, 4, 0, "it has no samples"},
      {"frames missing", 0xCD, 0, 0, "it holds 0xCD bytes, its 100 samples need 0xCE"},
      {"more samples than frames", 0x0C, 4, 1000, "it holds 0xF2 bytes, its 1000 samples need 0x4BE"},
      {"header cut", 0x20, 0, 0, "its header is cut short (it claims 0x3E bytes, the file holds 0x20)"},
      {"loop end past the song", 0x30, 4, 101,
       "the loop from sample 32 to 101 lies outside the song of 100 samples"},
      {"loop start at its end", 0x28, 4, 100,
       "the loop from sample 100 to 100 lies outside the song of 100 samples"},
      {"loop start byte in the header", 0x2C, 4, 0x20,
       "the loop start byte 0x20 lies outside the audio (0x3E to 0xCE)"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = goodSong();
    if (c.width == 0) {
      bytes.resize(c.at);
    } else {
      for (std::size_t i = 0; i < c.width; ++i)
        bytes[c.at + i] = std::uint8_t(c.value >> (8 * (c.width - 1 - i)));
    }
    test::writeBytes(dir / "song.adx", bytes);
    const AdxCheck check = checkAdxFile(dir / "song.adx");
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.reason, c.reason);
  }
  test::makeDirs(dir / "folder.adx");
  EXPECT_EQ(checkAdxFile(dir / "folder.adx").reason, "it is a folder");
  EXPECT_EQ(checkAdxFile(dir / "missing.adx").reason, "No such file or directory");
}

}  // namespace
}  // namespace bgm::audio
