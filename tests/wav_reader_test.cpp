#include "audio/wav_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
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

// Writes each piece of `pieces` at its offset into a new file at `path` of `size` bytes; the
// gaps are holes.
void writeSparse(const std::string& path, std::uint64_t size,
                 const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& pieces) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [at, bytes] : pieces) {
      out.seekp(std::streamoff(at));
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ASSERT_TRUE(out.flush()) << path;
  }
  std::filesystem::resize_file(path, size);
}

// Read calls this process has made so far (Linux counts them in /proc/self/io).
std::uint64_t readCallsSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "syscr:") return value;
  }
  return 0;
}

void putLE32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
  return std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to));
}

// wavBytes lays out a mono file without loop as the RIFF header, fmt at 12 (to 36), LIST at 36
// (to 48) and data at 48; a loop adds a smpl chunk of 68 bytes after the data.
constexpr std::size_t kFmtChunkAt = 12;
constexpr std::size_t kListChunkAt = 36;
constexpr std::size_t kDataChunkAt = 48;
constexpr std::size_t kSmplChunkSize = 68;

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

  // A loop count far beyond the records the chunk holds: the first record is the loop.
  std::vector<std::uint8_t> manyLoops = wavBytes(looped, samples);
  putLE32(manyLoops, smplAt + 8 + 28, 0xFFFFFFFFu);
  ASSERT_TRUE(openBytes(wav, manyLoops)) << wav.reason();
  ASSERT_TRUE(wav.info().loop);
  EXPECT_EQ(wav.info().loop->end, 10u);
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
  // A stereo fmt chunk after the mono one: which one the data follows cannot be known.
  std::vector<std::uint8_t> twoFmt = good;
  std::vector<std::uint8_t> stereoFmt = slice(good, kFmtChunkAt, kListChunkAt);
  stereoFmt[8 + 2] = 2;
  twoFmt.insert(twoFmt.begin() + kListChunkAt, stereoFmt.begin(), stereoFmt.end());
  // The LIST chunk claims more than the file holds, so the walk ends before the data chunk.
  std::vector<std::uint8_t> listPastTheEnd = good;
  putLE32(listPastTheEnd, kListChunkAt + 4, 5000);
  // A smpl chunk that announces a loop and ends before its record.
  WavLayout looped = plain;
  looped.loop = std::make_pair(10u, 20u);
  std::vector<std::uint8_t> loopCut = wavBytes(looped, samples);
  loopCut.resize(loopCut.size() - 24);
  putLE32(loopCut, loopCut.size() - 36 - 4, 36);
  // A chunk before the smpl chunk claims more than the file holds: the loop cannot be reached.
  std::vector<std::uint8_t> loopBeyond = wavBytes(looped, samples);
  const std::vector<std::uint8_t> junk = {'j', 'u', 'n', 'k', 0xE8, 0x03, 0, 0, 1, 2, 3, 4};
  loopBeyond.insert(loopBeyond.end() - std::ptrdiff_t(kSmplChunkSize), junk.begin(), junk.end());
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
      {"two fmt chunks", twoFmt, "two fmt chunks, the second at 0x24"},
      {"chunks end before the data", listPastTheEnd,
       "no data chunk (the chunks end at 0x24, where one claims 5000 bytes and the file holds 212)"},
      {"smpl without its loop record", loopCut, "the smpl chunk announces 1 loop but holds none"},
      {"smpl past where the chunks end", loopBeyond,
       "a smpl chunk at 0x10C cannot be reached: the chunks end at 0x100, where one claims 1000 bytes and the "
       "file holds 72"},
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

// A writer that streams to a pipe cannot go back to fill in sizes: it leaves the data chunk
// last, with a size (and a RIFF size) of 0xFFFFFFFF or 0. Its samples run to the end of the
// file, a partial frame dropped; an empty data chunk that another chunk follows stays empty.
TEST(WavReader, StreamedDataRunsToTheEndOfTheFile) {
  WavLayout layout;
  layout.channels = 2;
  layout.rate = 8000;
  const std::vector<std::uint8_t> good = wavBytes(layout, test::tone(440, 8000, 100, 2));
  std::vector<std::uint8_t> empty = slice(good, 0, good.size() - 400);
  putLE32(empty, kDataChunkAt + 4, 0);
  const std::vector<std::uint8_t> list = slice(good, kListChunkAt, kDataChunkAt);
  std::vector<std::uint8_t> emptyThenList = empty;
  emptyThenList.insert(emptyThenList.end(), list.begin(), list.end());
  struct Case {
    const char* name;
    std::uint32_t size;  // of the data chunk and the RIFF chunk
    std::size_t extra;   // bytes after the 100 frames
  };
  for (const Case& c :
       {Case{"0xFFFFFFFF", 0xFFFFFFFFu, 0}, Case{"0", 0, 0}, Case{"0, a partial frame", 0, 3}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = good;
    bytes.insert(bytes.end(), c.extra, 0x55);
    putLE32(bytes, 4, c.size);
    putLE32(bytes, kDataChunkAt + 4, c.size);
    WavFile plain;
    ASSERT_TRUE(openBytes(plain, good));
    const std::vector<float> samples = readAll(plain, 64);
    WavFile wav;
    ASSERT_TRUE(openBytes(wav, bytes)) << wav.reason();
    EXPECT_EQ(wav.info().length, 100u);
    EXPECT_EQ(readAll(wav, 64), samples);
  }
  WavFile wav;
  EXPECT_FALSE(openBytes(wav, empty));
  EXPECT_EQ(wav.reason(), "no samples");
  EXPECT_FALSE(openBytes(wav, emptyThenList));
  EXPECT_EQ(wav.reason(), "no samples");
}

// ffmpeg writing to a pipe leaves both sizes at 0xFFFFFFFF: the reader takes every sample, as
// ffmpeg itself decodes them from the same file.
TEST(WavReader, ReadsWhatFfmpegWritesToAPipe) {
  ASSERT_TRUE(test::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/lib.sh installs them)";
  TempDir dir;
  const test::RunResult piped = test::runShell(
      "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.5 -ac 2 "
      "-f wav - | cat > piped.wav && ffmpeg -nostdin -v error -i piped.wav -f s16le -acodec pcm_s16le "
      "raw.pcm",
      dir.path());
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  const std::vector<std::uint8_t> bytes = test::readBytes(dir / "piped.wav");
  ASSERT_GT(bytes.size(), 12u);
  ASSERT_EQ(slice(bytes, 4, 8), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}))
      << "ffmpeg leaves the RIFF size open";
  const std::vector<std::uint8_t> raw = test::readBytes(dir / "raw.pcm");
  WavFile wav;
  ASSERT_TRUE(wav.open(dir / "piped.wav")) << wav.reason();
  EXPECT_EQ(wav.info().channels, 2u);
  EXPECT_EQ(wav.info().sampleRate, 22050u);
  EXPECT_EQ(wav.info().length, 11025u);
  const std::vector<float> read = readAll(wav, 1000);
  ASSERT_EQ(read.size() * 2, raw.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    ASSERT_EQ(read[i], float(std::int16_t(raw[2 * i] | raw[2 * i + 1] << 8)) / 32768.0f) << i;
  }
}

// Opening reads the chunk headers through a large window and keeps only the fields it reads:
// zero bytes after the song (empty chunks, 8 bytes each) and chunks that claim 4 GiB, which a
// sparse file holds, take a few hundred reads, and every chunk is found.
TEST(WavReader, OpeningTakesFewReadsWhateverTheChunks) {
  TempDir dir;
  WavLayout layout;
  layout.rate = 8000;
  layout.loop = std::make_pair(100u, 900u);
  const std::vector<std::uint8_t> looped = wavBytes(layout, test::tone(440, 8000, 1000, 1));
  const std::vector<std::uint8_t> song = slice(looped, 0, looped.size() - kSmplChunkSize);
  const std::vector<std::uint8_t> smpl = slice(looped, looped.size() - kSmplChunkSize, looped.size());
  const std::vector<std::uint8_t> riffAndFmt = slice(song, 0, kListChunkAt);
  const std::vector<std::uint8_t> data = slice(song, kDataChunkAt, song.size());
  std::vector<std::uint8_t> fmtClaims = riffAndFmt;
  putLE32(fmtClaims, kFmtChunkAt + 4, 0xFFFFFFF0u);
  std::vector<std::uint8_t> smplClaims = smpl;
  putLE32(smplClaims, 4, 0xFFFFFFF0u);
  constexpr std::uint64_t kZeros = 16u << 20;
  constexpr std::uint64_t kClaimEnd = kFmtChunkAt + 8 + 0xFFFFFFF0ull;
  struct Case {
    const char* name;
    std::uint64_t size;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pieces;
  };
  const Case cases[] = {
      {"16 MiB of zero bytes between the data and the smpl chunk",
       song.size() + kZeros + smpl.size(),
       {{0, song}, {song.size() + kZeros, smpl}}},
      {"a fmt chunk of 0xFFFFFFF0 bytes",
       kClaimEnd + smpl.size() + data.size(),
       {{0, fmtClaims}, {kClaimEnd, smpl}, {kClaimEnd + smpl.size(), data}}},
      {"a smpl chunk of 0xFFFFFFF0 bytes",
       song.size() + 8 + 0xFFFFFFF0ull,
       {{0, song}, {song.size(), smplClaims}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeSparse(dir / "song.wav", c.size, c.pieces);
    const std::uint64_t before = readCallsSoFar();
    ASSERT_NE(before, 0u) << "/proc/self/io is not readable here";
    WavFile wav;
    ASSERT_TRUE(wav.open(dir / "song.wav")) << wav.reason();
    // A read for each chunk header would be two million for the zero bytes.
    EXPECT_LT(readCallsSoFar() - before, 1000u);
    EXPECT_EQ(wav.info().length, 1000u);
    ASSERT_TRUE(wav.info().loop);
    EXPECT_EQ(wav.info().loop->start, 100u);
    EXPECT_EQ(wav.info().loop->end, 900u);
  }
}

// The user's loop is never passed over in silence: a chunk of odd size written without its pad
// byte shifts every later chunk by one, and they are found there.
TEST(WavReader, ChunksAfterAMissingPadByteAreFound) {
  // 999 samples of 8 bits: the data chunk is odd, then the smpl chunk.
  WavLayout oddData;
  oddData.bits = 8;
  oddData.rate = 8000;
  oddData.loop = std::make_pair(10u, 990u);
  std::vector<std::uint8_t> unpaddedData = wavBytes(oddData, test::tone(440, 8000, 999, 1));
  unpaddedData.erase(unpaddedData.end() - std::ptrdiff_t(kSmplChunkSize) - 1);
  // An unknown chunk of 3 bytes first, then fmt.
  WavLayout oddFirst;
  oddFirst.rate = 8000;
  oddFirst.oddChunkFirst = true;
  oddFirst.loop = std::make_pair(10u, 990u);
  std::vector<std::uint8_t> unpaddedFirst = wavBytes(oddFirst, test::tone(440, 8000, 999, 1));
  unpaddedFirst.erase(unpaddedFirst.begin() + 12 + 8 + 3);
  for (const auto* bytes : {&unpaddedData, &unpaddedFirst}) {
    SCOPED_TRACE(bytes == &unpaddedData ? "after the data" : "before fmt");
    WavFile wav;
    ASSERT_TRUE(openBytes(wav, *bytes)) << wav.reason();
    EXPECT_EQ(wav.info().length, 999u);
    ASSERT_TRUE(wav.info().loop);
    EXPECT_EQ(wav.info().loop->start, 10u);
    EXPECT_EQ(wav.info().loop->end, 990u);
  }
}

}  // namespace
}  // namespace bgm::audio
