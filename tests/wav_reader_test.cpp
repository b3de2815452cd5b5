#include "audio/wav_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "support.h"

namespace bgm::audio {
namespace {

using test::TempDir;
using test::wavBytes;
using test::WavLayout;
using test::writeBytes;

// Opens `bytes` as a WAV file; false with wav.reason() on failure.
bool openBytes(WavFile& wav, const std::vector<std::uint8_t>& bytes) {
  static TempDir dir;
  writeBytes(dir / "song.wav", bytes);
  return wav.open(dir / "song.wav");
}

std::vector<float> readAll(WavFile& wav, std::size_t block) {
  std::vector<float> all;
  std::vector<float> buffer(block * wav.info().channels);
  for (;;) {
    const std::size_t got = wav.read(buffer.data(), block);
    all.insert(all.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(got * wav.info().channels));
    if (got < block) break;
  }
  return all;
}

// Every format the reader takes, mono and stereo, with samples that each format holds exactly:
// multiples of 1/128 survive 8 bits and everything wider.
TEST(WavReader, ReadsEveryFormat) {
  struct Case {
    std::uint16_t format;
    unsigned bits;
    bool extensible;
    const char* name;
  };
  const Case cases[] = {
      {1, 8, false, "8-bit PCM"},
      {1, 16, false, "16-bit PCM"},
      {1, 24, false, "24-bit PCM"},
      {1, 32, false, "32-bit PCM"},
      {3, 32, false, "32-bit float"},
      {3, 64, false, "64-bit float"},
      {1, 16, true, "16-bit PCM (extensible)"},
      {1, 24, true, "24-bit PCM (extensible)"},
      {3, 32, true, "32-bit float (extensible)"},
  };
  std::vector<double> samples;
  for (int i = 0; i < 600; ++i) samples.push_back(double((i * 37) % 256 - 128) / 128.0);
  for (const Case& c : cases) {
    for (const unsigned channels : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.name) + (channels == 1 ? " mono" : " stereo"));
      WavLayout layout;
      layout.format = c.format;
      layout.bits = c.bits;
      layout.extensible = c.extensible;
      layout.channels = channels;
      layout.rate = 22050;
      WavFile wav;
      ASSERT_TRUE(openBytes(wav, wavBytes(layout, samples))) << wav.reason();
      EXPECT_EQ(wav.info().formatName, c.name);
      EXPECT_EQ(wav.info().channels, channels);
      EXPECT_EQ(wav.info().sampleRate, 22050u);
      EXPECT_EQ(wav.info().length, samples.size() / channels);
      EXPECT_FALSE(wav.info().loop);
      const std::vector<float> read = readAll(wav, 97);
      ASSERT_EQ(read.size(), samples.size());
      for (std::size_t i = 0; i < read.size(); ++i) ASSERT_EQ(read[i], float(samples[i])) << i;
    }
  }
}

TEST(WavReader, FloatBeyondFullScaleIsClippedNotWrapped) {
  WavLayout layout;
  layout.format = 3;
  layout.bits = 32;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> samples = {1.5, -2.0, 0.25, 1e30, -1e30, nan, 1.0, -1.0};
  for (const unsigned bits : {32u, 64u}) {
    layout.bits = bits;
    WavFile wav;
    ASSERT_TRUE(openBytes(wav, wavBytes(layout, samples))) << wav.reason();
    EXPECT_EQ(readAll(wav, 64), (std::vector<float>{1.0f, -1.0f, 0.25f, 1.0f, -1.0f, 0.0f, 1.0f, -1.0f}));
  }
}

// The loop of the first smpl record, whether the chunk stands before or after the data, and
// unknown chunks of odd size skipped with their pad byte.
TEST(WavReader, ChunksInAnyOrder) {
  const std::vector<double> samples = test::tone(440, 8000, 1000, 1);
  for (const bool before : {false, true}) {
    for (const bool odd : {false, true}) {
      SCOPED_TRACE(std::string(before ? "smpl before data" : "smpl after data") + (odd ? ", odd chunk" : ""));
      WavLayout layout;
      layout.rate = 8000;
      layout.loop = std::make_pair(100u, 999u);
      layout.smplBeforeData = before;
      layout.oddChunkFirst = odd;
      WavFile wav;
      ASSERT_TRUE(openBytes(wav, wavBytes(layout, samples))) << wav.reason();
      ASSERT_TRUE(wav.info().loop);
      EXPECT_EQ(wav.info().loop->start, 100u);
      EXPECT_EQ(wav.info().loop->end, 999u);
      EXPECT_EQ(wav.info().length, 1000u);
      EXPECT_EQ(readAll(wav, 4096).size(), 1000u);
    }
  }
}

TEST(WavReader, LenientWhereWritersDiffer) {
  const std::vector<double> samples = test::tone(440, 8000, 100, 2);
  WavLayout layout;
  layout.channels = 2;
  layout.rate = 8000;
  std::vector<std::uint8_t> bytes = wavBytes(layout, samples);

  // A RIFF size of 0, as a writer that streams leaves it.
  std::vector<std::uint8_t> zeroSize = bytes;
  zeroSize[4] = zeroSize[5] = zeroSize[6] = zeroSize[7] = 0;
  WavFile wav;
  ASSERT_TRUE(openBytes(wav, zeroSize)) << wav.reason();
  EXPECT_EQ(wav.info().length, 100u);

  // A data chunk that ends in half a frame: the partial frame is dropped. (The data chunk is
  // the file's last; its size field stands 400 + 8 bytes before the end.)
  std::vector<std::uint8_t> partial = bytes;
  partial.push_back(0x11);
  partial.push_back(0x22);
  const std::size_t sizeAt = partial.size() - 2 - 400 - 4;
  partial[sizeAt] = std::uint8_t(402 & 0xFF);
  partial[sizeAt + 1] = std::uint8_t(402 >> 8);
  ASSERT_TRUE(openBytes(wav, partial)) << wav.reason();
  EXPECT_EQ(wav.info().length, 100u);

  // A smpl chunk without loops, as editors write one for the root note: no loop.
  WavLayout looped = layout;
  looped.loop = std::make_pair(0u, 10u);
  std::vector<std::uint8_t> noLoops = wavBytes(looped, samples);
  const std::size_t smplAt = noLoops.size() - 60 - 8;
  ASSERT_EQ(
      std::string(noLoops.begin() + std::ptrdiff_t(smplAt), noLoops.begin() + std::ptrdiff_t(smplAt) + 4),
      "smpl");
  noLoops[smplAt + 8 + 28] = 0;
  ASSERT_TRUE(openBytes(wav, noLoops)) << wav.reason();
  EXPECT_FALSE(wav.info().loop);
}

TEST(WavReader, RefusalsNameWhatIsWrong) {
  const std::vector<double> samples = test::tone(440, 8000, 100, 1);
  WavLayout plain;
  plain.rate = 8000;
  const std::vector<std::uint8_t> good = wavBytes(plain, samples);
  const auto with = [&](WavLayout layout, const std::vector<double>& s) { return wavBytes(layout, s); };
  const auto edited = [&](std::size_t at, std::vector<std::uint8_t> value) {
    std::vector<std::uint8_t> bytes = good;
    std::copy(value.begin(), value.end(), bytes.begin() + std::ptrdiff_t(at));
    return bytes;
  };
  WavLayout mp3 = plain;
  mp3.format = 0x0055;
  WavLayout unknown = plain;
  unknown.format = 0x1234;
  WavLayout extensibleMp3 = mp3;
  extensibleMp3.extensible = true;
  WavLayout extensiblePcm = plain;
  extensiblePcm.extensible = true;
  std::vector<std::uint8_t> otherGuid = wavBytes(extensiblePcm, samples);
  otherGuid[20 + 24 + 6] ^= 0xFF;  // inside the sub-format GUID's fixed tail
  WavLayout bits12 = plain;
  bits12.bits = 12;
  WavLayout slow = plain;
  slow.rate = 4000;
  WavLayout loopOutside = plain;
  loopOutside.loop = std::make_pair(10u, 100u);
  WavLayout loopBackwards = plain;
  loopBackwards.loop = std::make_pair(50u, 40u);
  std::vector<std::uint8_t> threeChannels = good;
  threeChannels[22] = 3;
  threeChannels[32] = 6;
  std::vector<std::uint8_t> sixChannels = good;
  sixChannels[22] = 6;
  sixChannels[32] = 12;
  std::vector<std::uint8_t> noData = good;
  noData.resize(noData.size() - 200 - 8);
  std::vector<std::uint8_t> empty = good;
  empty.resize(empty.size() - 200);
  empty[empty.size() - 4] = 0;
  empty[empty.size() - 3] = 0;
  std::vector<std::uint8_t> cutShort = good;
  cutShort.resize(cutShort.size() - 50);
  const std::vector<std::uint8_t> wave64 = {'r',  'i',  'f',  'f',  0x2E, 0x91,
                                            0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB};

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a RIFF WAVE file"},
      {"empty file", {}, "not a RIFF WAVE file"},
      {"AVI", edited(8, {'A', 'V', 'I', ' '}), "not a RIFF WAVE file"},
      {"RF64", edited(0, {'R', 'F', '6', '4'}), "a format the tool does not read: RF64"},
      {"Wave64", wave64, "a format the tool does not read: Wave64"},
      {"RIFX", edited(0, {'R', 'I', 'F', 'X'}), "a format the tool does not read: big-endian RIFX"},
      {"MP3", with(mp3, samples),
       "a format the tool does not read: compressed WAV (format 0x0055, MPEG Layer 3)"},
      {"unknown", with(unknown, samples), "a format the tool does not read: compressed WAV (format 0x1234)"},
      {"extensible MP3", with(extensibleMp3, samples),
       "a format the tool does not read: compressed WAV (format 0x0055, MPEG Layer 3)"},
      {"extensible, other GUID", otherGuid,
       "a format the tool does not read: extensible WAV with an unknown sub-format"},
      {"12-bit", with(bits12, samples), "a format the tool does not read: 12-bit PCM"},
      {"three channels", threeChannels, "3 channels (the tool reads 1 or 2)"},
      {"six channels", sixChannels, "6 channels (the tool reads 1 or 2)"},
      {"rate", with(slow, samples), "sample rate 4000 Hz (the tool reads 8,000 to 192,000 Hz)"},
      {"no fmt", edited(12, {'f', 'm', 'x', ' '}), "no fmt chunk"},
      {"no data", noData, "no data chunk"},
      {"no samples", empty, "no samples"},
      {"data past the end", cutShort, "the data chunk claims 200 bytes, the file holds 150 after its header"},
      {"loop past the end", with(loopOutside, samples),
       "the loop from sample 10 to 100 lies outside the song of 100 samples"},
      {"loop backwards", with(loopBackwards, samples), "the loop starts at sample 50, after its end at 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavFile wav;
    EXPECT_FALSE(openBytes(wav, c.bytes));
    EXPECT_EQ(wav.reason(), c.reason);
  }
  WavFile wav;
  EXPECT_FALSE(wav.open("/nonexistent/song.wav"));
  EXPECT_EQ(wav.reason(), "No such file or directory");
}

// A valid file cut to every length: refused with a reason, or read whole as announced.
TEST(WavReader, Truncated) {
  WavLayout layout;
  layout.channels = 2;
  layout.bits = 24;
  layout.rate = 8000;
  layout.loop = std::make_pair(3u, 20u);
  const std::vector<std::uint8_t> bytes = wavBytes(layout, test::tone(300, 8000, 40, 2));
  for (std::size_t size = 0; size <= bytes.size(); ++size) {
    SCOPED_TRACE(size);
    WavFile wav;
    if (!openBytes(wav, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)))) {
      EXPECT_FALSE(wav.reason().empty());
      continue;
    }
    EXPECT_EQ(readAll(wav, 7).size(), wav.info().length * 2);
    EXPECT_FALSE(wav.failed());
  }
}

}  // namespace
}  // namespace bgm::audio
