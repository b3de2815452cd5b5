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
// out: header to 0x3E, frame groups of 36 bytes at 0x3E, 0x62, 0x86 and 0xAA (the left
// channel's frame, then the right's), an end frame a channel at 0xCE. Every scale is 0x1111.
// The loop block stands at 0x20: start sample at 0x28, start byte 0x2C, end sample 0x30, end
// byte 0x34.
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

void put(std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t width, std::uint32_t value) {
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] = std::uint8_t(value >> (8 * (width - 1 - i)));
}

AdxCheck checkBytes(const std::vector<std::uint8_t>& bytes, const AdxRules& rules) {
  static TempDir dir;
  test::writeBytes(dir / "song.adx", bytes);
  return checkAdxFile(dir / "song.adx", rules);
}

TEST(AdxCheck, GoodSongsPass) {
  const AdxCheck check = checkBytes(goodSong(), kAddedSongRules);
  EXPECT_TRUE(check.ok) << check.reason;
  ASSERT_TRUE(check.header);
  EXPECT_EQ(check.header->channels, 2u);
  EXPECT_EQ(check.header->sampleRate, 48000u);
  EXPECT_TRUE(check.endFrame);
  EXPECT_TRUE(check.header->loop);

  // An end-of-stream mark in the last frame the samples need stops the song where it ends
  // (the game's own file may hold one there; an added song's scales stay at most 0x1FFF).
  std::vector<std::uint8_t> markedLast = goodSong();
  put(markedLast, 0xAA, 2, 0x8001);
  put(markedLast, 0xAA + 18, 2, 0x8001);
  const AdxCheck markedCheck = checkBytes(markedLast, kGameFileRules);
  EXPECT_TRUE(markedCheck.ok) << markedCheck.reason;

  // The game's own files may lack the end frame and be encrypted, their scales then reading as
  // any value; a song added to a track may do neither.
  std::vector<std::uint8_t> gameFile = goodSong();
  gameFile.resize(0xCE);
  gameFile[0x13] = 9;
  put(gameFile, 0x62, 2, 0x5A3C);
  const AdxCheck gameCheck = checkBytes(gameFile, kGameFileRules);
  EXPECT_TRUE(gameCheck.ok) << gameCheck.reason;
  EXPECT_FALSE(gameCheck.endFrame);
  EXPECT_EQ(checkBytes(gameFile, kAddedSongRules).reason,
            "its flags byte 0x09 marks it encrypted; only the game's own files may be");
  gameFile[0x13] = 0;
  EXPECT_EQ(checkBytes(gameFile, kAddedSongRules).reason, "a scale of 0x5A3C at 0x62, above 0x1FFF");
}

TEST(AdxCheck, EachBrokenSongNamesItsProblem) {
  struct Case {
    const char* name;
    std::size_t at;     // where to write `value`, big-endian, `width` bytes
    std::size_t width;  // 0: cut the file to `at` bytes instead
    std::uint32_t value;
    std::string reason;
    AdxRules rules = kAddedSongRules;
  };
  const Case cases[] = {
      {"signature", 0x00, 2, 0x1234, "not an ADX file (it does not start with 0x8000)"},
      {"copyright text", 0x38, 1, 'x', "no (c)CRI text at 0x38"},
      {"encoding", 0x04, 1, 2, "encoding type 2, not 3 (4-bit ADPCM)"},
      {"block size", 0x05, 1, 36, "block size 36, not 18"},
      {"bits", 0x06, 1, 8, "8 bits per sample, not 4"},
      {"channels", 0x07, 1, 3, "3 channels (the game's songs have 1 or 2)"},
      {"flags", 0x13, 1, 1, "flags byte 0x01, not 0, 8 or 9"},
      {"encrypted added song", 0x13, 1, 8,
       "its flags byte 0x08 marks it encrypted; only the game's own files may be"},
      {"no samples", 0x0C, 4, 0, "it has no samples"},
      {"frames missing", 0xCD, 0, 0, "it holds 0xCD bytes, its 100 samples need 0xCE"},
      {"more samples than frames", 0x0C, 4, 1000, "it holds 0xF2 bytes, its 1000 samples need 0x4BE"},
      {"header cut", 0x20, 0, 0, "its header is cut short (it claims 0x3E bytes, the file holds 0x20)"},
      {"loop end past the song", 0x30, 4, 101,
       "the loop from sample 32 to 101 lies outside the song of 100 samples"},
      {"loop start at its end", 0x28, 4, 100,
       "the loop from sample 100 to 100 lies outside the song of 100 samples"},
      {"loop start byte in the header", 0x2C, 4, 0x20,
       "the loop start byte 0x20 is not 0x62, where the frame of its start sample 32 begins"},
      {"loop start byte a frame late", 0x2C, 4, 0x86,
       "the loop start byte 0x86 is not 0x62, where the frame of its start sample 32 begins"},
      {"loop start byte inside its frame", 0x2C, 4, 0x63,
       "the loop start byte 0x63 is not 0x62, where the frame of its start sample 32 begins", kGameFileRules},
      {"loop end byte past the file", 0x34, 4, 0xF3,
       "the loop end byte 0xF3 lies past the end of the file (0xF2 bytes)"},
      {"loop end byte before its frame", 0x34, 4, 0xA9,
       "the loop end byte 0xA9 lies before 0xAA, where the frame of its end sample 100 begins",
       kGameFileRules},
      {"end mark in the first frame", 0x3E, 2, 0x8001,
       "an end-of-stream mark at 0x3E, before the last of the 4 frames its samples need", kGameFileRules},
      {"end mark in the right channel's third frame", 0x86 + 18, 2, 0x8000,
       "an end-of-stream mark at 0x98, before the last of the 4 frames its samples need"},
      {"scale above the encoder's", 0xAA + 18, 2, 0x2000, "a scale of 0x2000 at 0xBC, above 0x1FFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = goodSong();
    if (c.width == 0) {
      bytes.resize(c.at);
    } else {
      put(bytes, c.at, c.width, c.value);
    }
    const AdxCheck check = checkBytes(bytes, c.rules);
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.reason, c.reason);
  }
  TempDir dir;
  test::makeDirs(dir / "folder.adx");
  EXPECT_EQ(checkAdxFile(dir / "folder.adx").reason, "it is a folder");
  EXPECT_EQ(checkAdxFile(dir / "missing.adx").reason, "No such file or directory");
}

// What the encode command writes passes as an added song: loops whose end falls inside a frame,
// silence inserted to put the loop start on a frame, a whole-song loop, both header versions.
TEST(AdxCheck, EverySongTheToolEncodesPasses) {
  TempDir dir;
  test::makeDirs(dir / "original");
  test::writeBytes(dir / "original/01.ADX", test::trackFile(4, 32000, 1, true));
  test::writeBytes(dir / "original/19.ADX", test::trackFile(3, 44100, 2, true));
  test::makeDirs(dir / "additional/01");
  test::makeDirs(dir / "additional/19");
  struct Song {
    const char* path;
    unsigned channels;
    std::uint32_t rate;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
  };
  const Song songs[] = {
      {"additional/01/silence24.wav", 1, 32000, std::make_pair(1000u, 5000u)},
      {"additional/01/silence31.wav", 2, 32000, std::make_pair(33u, 8999u)},
      {"additional/01/whole.wav", 1, 32000, std::nullopt},
      {"additional/19/resampled.wav", 1, 48000, std::make_pair(777u, 7000u)},
      {"additional/19/whole.wav", 2, 44100, std::nullopt},
  };
  for (const Song& song : songs) {
    test::WavLayout layout;
    layout.channels = song.channels;
    layout.rate = song.rate;
    layout.loop = song.loop;
    test::writeBytes(dir / song.path,
                     test::wavBytes(layout, test::tone(300, song.rate, 9000, song.channels)));
  }
  const test::RunResult run = test::runTool({"encode"}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.out;
  bool midFrameEnd = false;
  bool silence = false;
  for (const Song& song : songs) {
    SCOPED_TRACE(song.path);
    std::string adx = song.path;
    adx.replace(adx.size() - 3, 3, "adx");
    const AdxCheck check = checkAdxFile(dir / adx, kAddedSongRules);
    EXPECT_TRUE(check.ok) << check.reason;
    EXPECT_TRUE(check.endFrame);
    ASSERT_TRUE(check.header && check.header->loop);
    midFrameEnd |= check.header->loop->endSample % kSamplesPerFrame != 0;
    silence |= check.header->insertedSilence != 0;
  }
  EXPECT_TRUE(midFrameEnd && silence) << "the songs cover loops ending inside a frame and inserted silence";
}

// A track's songs as verify sees them in out/: the own file by the game's rules, the added songs
// by the stricter ones, a gap passed over, and added songs in another format named.
TEST(AdxCheck, TrackSongsJudgeTheOwnFileAndTheAddedSongsByTheirRules) {
  TempDir dir;
  const std::string own = dir / "01.ADX", added = dir / "01A.ADX", gap = dir / "01B.ADX",
                    other = dir / "01C.ADX";

  std::vector<std::uint8_t> encrypted = goodSong();
  encrypted[0x13] = 9;
  test::writeBytes(own, encrypted);
  test::writeBytes(added, goodSong());
  // The same song in mono at 22050 Hz: frames of 18 bytes from 0x3E, the end frame at 0x86.
  const std::vector<std::uint8_t> stereo = goodSong();
  AdxHeader header = *parseAdxHeader(stereo.data(), stereo.size()).header;
  header.channels = 1;
  header.sampleRate = 22050;
  header.loop = AdxLoop{32, 0x3E + 18, 100, 0x86};
  std::vector<std::uint8_t> mono22050 = adxHeaderBytes(header);
  mono22050.resize(0x86, 0x11);
  const auto end = endFrameBytes();
  mono22050.insert(mono22050.end(), end.begin(), end.end());
  test::writeBytes(other, mono22050);

  TrackSongsCheck check = checkTrackSongs({own, added, gap, other});
  EXPECT_FALSE(check.failure) << check.failure->second;
  EXPECT_EQ(check.otherFormat, std::vector<std::size_t>{3});
  ASSERT_EQ(check.headers.size(), 4u);
  EXPECT_TRUE(check.headers[0] && check.headers[1] && check.headers[3]);
  EXPECT_FALSE(check.headers[2]);

  // The same encrypted bytes as an added song fail, and the first failure is the one named.
  test::writeBytes(added, encrypted);
  check = checkTrackSongs({own, added, gap, other});
  ASSERT_TRUE(check.failure);
  EXPECT_EQ(check.failure->first, 1u);
  EXPECT_EQ(check.failure->second,
            "its flags byte 0x09 marks it encrypted; only the game's own files may be");
}

}  // namespace
}  // namespace bgm::audio
