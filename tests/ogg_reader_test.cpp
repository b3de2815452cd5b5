#include "audio/ogg_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "io/text.h"
#include "support.h"

namespace bgm::audio {
namespace {

using test::readBytes;
using test::runProgram;
using test::TempDir;
using test::writeBytes;

enum class Encoder { kOggenc, kFfmpeg };

// Encodes `frames` frames of a tone at `rate` in `channels` into the Ogg Vorbis file `path`, by
// oggenc (with the comments given, "NAME=value", and the stream serial number) or by ffmpeg's
// libvorbis. False, after failing the test, when the encoder fails.
bool makeOgg(const std::string& path, Encoder encoder, std::uint32_t rate, unsigned channels,
             std::size_t frames, const std::vector<std::string>& comments = {}, int serial = 1) {
  test::WavLayout layout;
  layout.channels = channels;
  layout.rate = rate;
  const std::string wav = path + ".wav";
  writeBytes(wav, test::wavBytes(layout, test::tone(440.0, rate, frames, channels)));
  std::vector<std::string> command;
  if (encoder == Encoder::kOggenc) {
    command = {"oggenc", "-Q", "-q", "2", "-s", std::to_string(serial), "-o", path};
    for (const std::string& comment : comments) command.insert(command.end(), {"-c", comment});
  } else {
    command = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav, "-c:a", "libvorbis", path};
  }
  if (encoder == Encoder::kOggenc) command.push_back(wav);
  const test::RunResult run = runProgram(command, ".");
  EXPECT_EQ(run.exitCode, 0) << command[0] << ": " << run.err;
  return run.exitCode == 0;
}

std::vector<float> readAll(OggFile& ogg, std::size_t block) {
  std::vector<float> all;
  std::vector<float> buffer(block * ogg.info().channels);
  for (;;) {
    const std::size_t got = ogg.read(buffer.data(), block);
    all.insert(all.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(got * ogg.info().channels));
    if (got < block) break;
  }
  return all;
}

// The pages of an Ogg file, found from their headers, and their CRC, written out here on purpose
// apart from the reader: 27 bytes of header whose last byte counts the lacing values, the
// lacing values, the body; the CRC at 22 over the page with that field zero.
std::vector<std::size_t> pageStarts(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + 27 <= bytes.size();) {
    starts.push_back(at);
    std::size_t size = 27 + bytes[at + 26];
    for (std::size_t i = 0; i < bytes[at + 26]; ++i) size += bytes[at + 27 + i];
    at += size;
  }
  return starts;
}

void fixCrc(std::vector<std::uint8_t>& bytes, std::size_t page) {
  std::size_t size = 27 + bytes[page + 26];
  for (std::size_t i = 0; i < bytes[page + 26]; ++i) size += bytes[page + 27 + i];
  for (int i = 0; i < 4; ++i) bytes[page + 22 + i] = 0;
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= std::uint32_t(bytes[page + i]) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  for (int i = 0; i < 4; ++i) bytes[page + 22 + i] = std::uint8_t(crc >> (8 * i));
}

// Songs of both encoders, mono and stereo, 8 kHz to 96 kHz, decode to their length and to the
// samples that libvorbis's own decoder (oggdec) gives, within a step of 16 bits; reading again
// after rewind() gives the same samples.
TEST(OggReader, DecodesWhatEncodersWrite) {
  struct Case {
    Encoder encoder;
    std::uint32_t rate;
    unsigned channels;
    std::size_t frames;
  };
  const Case cases[] = {
      {Encoder::kOggenc, 8000, 1, 3001},   {Encoder::kOggenc, 22050, 2, 22050},
      {Encoder::kOggenc, 44100, 1, 70001}, {Encoder::kOggenc, 96000, 2, 50000},
      {Encoder::kFfmpeg, 11025, 1, 5000},  {Encoder::kFfmpeg, 48000, 2, 48123},
      {Encoder::kOggenc, 32000, 2, 1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string name = std::string(c.encoder == Encoder::kOggenc ? "oggenc" : "ffmpeg") + " " +
                             std::to_string(c.rate) + (c.channels == 1 ? " mono" : " stereo");
    SCOPED_TRACE(name);
    // A name outside ASCII, as the songs' folders may hold.
    const std::string path = dir / (name + " sång 日本.ogg");
    if (!makeOgg(path, c.encoder, c.rate, c.channels, c.frames)) continue;
    OggFile ogg;
    ASSERT_TRUE(ogg.open(path)) << ogg.reason();
    EXPECT_EQ(ogg.info().formatName, "Ogg Vorbis");
    EXPECT_EQ(ogg.info().channels, c.channels);
    EXPECT_EQ(ogg.info().sampleRate, c.rate);
    EXPECT_EQ(ogg.info().length, c.frames);
    EXPECT_FALSE(ogg.info().loop);
    const std::vector<float> read = readAll(ogg, 997);
    ASSERT_FALSE(ogg.failed()) << ogg.reason();
    ASSERT_EQ(read.size(), c.frames * c.channels);

    const test::RunResult oggdec =
        runProgram({"oggdec", "-Q", "-R", "-b", "16", "-o", path + ".raw", path}, ".");
    ASSERT_EQ(oggdec.exitCode, 0) << oggdec.err;
    const std::vector<std::uint8_t> raw = readBytes(path + ".raw");
    ASSERT_EQ(raw.size(), read.size() * 2);
    float worst = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
      ASSERT_TRUE(read[i] >= -1.0f && read[i] <= 1.0f) << i;
      const float theirs = float(std::int16_t(raw[2 * i] | raw[2 * i + 1] << 8)) / 32768.0f;
      worst = std::max(worst, std::fabs(read[i] - theirs));
    }
    EXPECT_LE(worst, 2.0f / 32768.0f);

    ASSERT_TRUE(ogg.rewind());
    EXPECT_EQ(readAll(ogg, 4096), read);
  }
}

// The loop tags: names in any letter case, decimal values, LOOPLENGTH or LOOPEND, and every
// refusal naming the tag. The song holds 22050 samples.
TEST(OggReader, LoopTags) {
  using Range = std::pair<std::uint64_t, std::uint64_t>;
  struct Case {
    std::vector<std::string> tags;
    std::optional<Range> loop;  // the loop expected, first and last sample, when `refusal` is empty
    std::string refusal;
  };
  const Case cases[] = {
      {{"TITLE=no loop"}, std::nullopt, ""},
      {{"LOOPSTART=1000", "LOOPLENGTH=2000"}, Range{1000, 2999}, ""},
      {{"loopstart=1000", "LoopEnd=2999"}, Range{1000, 2999}, ""},
      {{"LOOPSTART= 1000\t", "LOOPLENGTH=2000", "LOOPEND=2999"}, Range{1000, 2999}, ""},
      {{"LOOPSTART=1000", "LOOPSTART=1000", "LOOPEND=22049"}, Range{1000, 22049}, ""},
      {{"LOOPSTART=1000"}, Range{1000, 22049}, ""},
      {{"LOOPSTART=22049"}, Range{22049, 22049}, ""},
      {{"LOOPLENGTH=500"}, Range{0, 499}, ""},
      {{"LOOPEND=0"}, Range{0, 0}, ""},
      {{"LOOPSTART=abc", "LOOPLENGTH=10"}, {}, "the tag LOOPSTART=abc is not a number"},
      {{"LOOPSTART=-5"}, {}, "the tag LOOPSTART=-5 is not a number"},
      {{"LOOPSTART=0x10"}, {}, "the tag LOOPSTART=0x10 is not a number"},
      {{"LoopLength=1e3"}, {}, "the tag LoopLength=1e3 is not a number"},
      {{"LOOPEND="}, {}, "the tag LOOPEND= is not a number"},
      {{"LOOPSTART=" + std::string(70, '1')},
       {},
       "the tag LOOPSTART=" + std::string(30, '1') + "... is not a number"},
      {{"LOOPSTART=100", "LOOPSTART=200"},
       {},
       "the tag LOOPSTART is given twice, as LOOPSTART=100 and LOOPSTART=200"},
      {{"LOOPSTART=1000", "LOOPLENGTH=2000", "LOOPEND=3000"},
       {},
       "the tags LOOPLENGTH=2000 and LOOPEND=3000 disagree: from LOOPSTART=1000 the loop's length ends it at "
       "sample 2999"},
      {{"LOOPSTART=1000", "LOOPEND=999"},
       {},
       "the loop from LOOPSTART=1000 to LOOPEND=999 ends before it starts"},
      {{"LOOPLENGTH=0"}, {}, "the tag LOOPLENGTH=0 gives a loop of no samples"},
      {{"LOOPSTART=1", "LOOPLENGTH=22050"},
       {},
       "the loop from LOOPSTART=1 to sample 22050 (LOOPLENGTH=22050) lies outside the song of 22050 samples"},
      {{"LOOPEND=22050"},
       {},
       "the loop from the song's start to LOOPEND=22050 lies outside the song of 22050 samples"},
      {{"LOOPSTART=22050"}, {}, "the loop from LOOPSTART=22050 lies outside the song of 22050 samples"},
      {{"LOOPSTART=99999999999999999999999", "LOOPLENGTH=5"},
       {},
       "the loop from LOOPSTART=99999999999999999999999 to sample 18446744073709551615 (LOOPLENGTH=5) lies "
       "outside "
       "the song of 22050 samples"},
  };
  TempDir dir;
  const std::string plain = dir / "plain.ogg";
  ASSERT_TRUE(makeOgg(plain, Encoder::kOggenc, 22050, 1, 22050));
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& tag : c.tags) label += tag + " ";
    SCOPED_TRACE(label);
    // vorbiscomment writes the comments, as a tag editor would.
    std::vector<std::string> command = {"vorbiscomment", "-w", "-R"};
    for (const std::string& tag : c.tags) command.insert(command.end(), {"-t", tag});
    command.insert(command.end(), {plain, dir / "tagged.ogg"});
    const test::RunResult tagged = runProgram(command, ".");
    ASSERT_EQ(tagged.exitCode, 0) << tagged.err;
    OggFile ogg;
    const bool opened = ogg.open(dir / "tagged.ogg");
    if (!c.refusal.empty()) {
      EXPECT_FALSE(opened);
      EXPECT_EQ(ogg.reason(), c.refusal);
    } else {
      ASSERT_TRUE(opened) << ogg.reason();
      ASSERT_EQ(bool(ogg.info().loop), bool(c.loop));
      if (c.loop) {
        EXPECT_EQ(Range(ogg.info().loop->start, ogg.info().loop->end), *c.loop);
      }
    }
  }
}

// Files that are no song the tool takes, or are damaged, are refused with what is wrong.
TEST(OggReader, RefusesWhatItCannotTake) {
  TempDir dir;
  const std::string song = dir / "song.ogg";
  ASSERT_TRUE(makeOgg(song, Encoder::kOggenc, 22050, 2, 150000));
  const std::vector<std::uint8_t> good = readBytes(song);
  const std::vector<std::size_t> pages = pageStarts(good);
  ASSERT_GE(pages.size(), 5u);
  ASSERT_TRUE(makeOgg(dir / "other.ogg", Encoder::kOggenc, 22050, 2, 3000, {}, 2));
  const std::string wav = song + ".wav";
  test::WavLayout six;
  six.channels = 6;
  writeBytes(dir / "six.wav", test::wavBytes(six, test::tone(440.0, 44100, 4000, 6)));
  six.channels = 1;
  six.rate = 4000;
  writeBytes(dir / "slow.wav", test::wavBytes(six, test::tone(440.0, 4000, 4000, 1)));

  // The last page's length made longer than what its packets hold.
  std::vector<std::uint8_t> longer = good;
  longer[pages.back() + 6 + 2] = std::uint8_t(longer[pages.back() + 6 + 2] + 1);  // + 65536 samples
  fixCrc(longer, pages.back());
  writeBytes(dir / "longer.ogg", longer);
  // A codebook's sync pattern ("BCV", after the type, "vorbis" and the count of codebooks) broken
  // in the setup header, and the Vorbis version (after the type and "vorbis") made 1 in the
  // identification header; each page's CRC made good.
  std::vector<std::uint8_t> badSetup = good;
  const std::string setupStart = std::string("\x05") + "vorbis";
  const auto setup = std::search(badSetup.begin(), badSetup.end(), setupStart.begin(), setupStart.end());
  ASSERT_NE(setup, badSetup.end());
  setup[8] = 'X';
  std::size_t setupPage = 0;
  for (const std::size_t page : pages)
    if (page < std::size_t(setup - badSetup.begin())) setupPage = page;
  fixCrc(badSetup, setupPage);
  writeBytes(dir / "bad-setup.ogg", badSetup);
  std::vector<std::uint8_t> version1 = good;
  version1[pages[0] + 28 + 7] = 1;  // after the page header and its one lacing value
  fixCrc(version1, pages[0]);
  writeBytes(dir / "version-1.ogg", version1);
  // One bit changed in the third page.
  std::vector<std::uint8_t> flipped = good;
  flipped[pages[2] + 40] ^= 0x01;
  writeBytes(dir / "flipped.ogg", flipped);
  // A page taken out of the middle.
  std::vector<std::uint8_t> gap(good.begin(), good.begin() + std::ptrdiff_t(pages[3]));
  gap.insert(gap.end(), good.begin() + std::ptrdiff_t(pages[4]), good.end());
  writeBytes(dir / "gap.ogg", gap);

  struct Case {
    const char* name;
    std::string make;  // a shell command run in the folder, which writes input.ogg
    std::string refusal;
  };
  const Case cases[] = {
      {"empty", ": > input.ogg", "not an Ogg file"},
      {"a WAV file", "cp song.ogg.wav input.ogg", "not an Ogg file"},
      {"Opus", "ffmpeg -nostdin -v error -y -i song.ogg.wav -c:a libopus -f ogg input.ogg",
       "an Ogg Opus stream (the tool reads Ogg Vorbis)"},
      {"FLAC", "ffmpeg -nostdin -v error -y -i song.ogg.wav -c:a flac -f ogg input.ogg",
       "an Ogg FLAC stream (the tool reads Ogg Vorbis)"},
      {"six channels", "oggenc -Q -o input.ogg six.wav", "6 channels (the tool reads 1 or 2)"},
      {"4 kHz", "oggenc -Q -o input.ogg slow.wav",
       "sample rate 4000 Hz (the tool reads 8,000 to 192,000 Hz)"},
      {"chained", "cat song.ogg other.ogg > input.ogg",
       "it holds more than one stream (the tool reads Ogg files of one Vorbis stream)"},
      {"the same stream twice", "cat song.ogg song.ogg > input.ogg",
       "it holds more than one stream (the tool reads Ogg files of one Vorbis stream)"},
      {"cut at a page", "head -c " + std::to_string(pages.back()) + " song.ogg > input.ogg",
       "the file ends before the stream's last page: it is cut short"},
      {"cut inside a page", "head -c " + std::to_string(pages[2] + 100) + " song.ogg > input.ogg",
       "the file is cut short inside the page at offset " + hexPrefixed(pages[2])},
      {"a page missing", "cp gap.ogg input.ogg",
       "pages are missing before offset " + hexPrefixed(pages[3]) + " (page 4 follows page 2)"},
      {"a tag appended", "cp song.ogg input.ogg && printf 'TAG%0125d' 0 >> input.ogg",
       "bytes that are no Ogg page follow the stream's last page, at offset " + hexPrefixed(good.size())},
      {"a bit flipped", "cp flipped.ogg input.ogg",
       "the page at offset " + hexPrefixed(pages[2]) + " is damaged (its checksum does not match)"},
      {"a codebook broken", "cp bad-setup.ogg input.ogg",
       "its setup header is invalid: codebook 0 has no sync pattern"},
      {"Vorbis version 1", "cp version-1.ogg input.ogg",
       "the Vorbis decoder refuses it: its first page does not hold a Vorbis identification header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::RunResult made = test::runShell(c.make, dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    OggFile ogg;
    EXPECT_FALSE(ogg.open(dir / "input.ogg"));
    EXPECT_EQ(ogg.reason(), c.refusal);
  }

  // A length past the samples the packets hold is found while reading, and the read fails.
  OggFile ogg;
  ASSERT_TRUE(ogg.open(dir / "longer.ogg")) << ogg.reason();
  EXPECT_EQ(ogg.info().length, 150000u + 65536u);
  readAll(ogg, 4096);
  EXPECT_TRUE(ogg.failed());
  EXPECT_EQ(ogg.reason().rfind("the stream ends at sample ", 0), 0u) << ogg.reason();
  EXPECT_NE(ogg.reason().find(", before the 215536 samples its last page gives"), std::string::npos)
      << ogg.reason();
}

// A short song cut at every length, and with every byte damaged, is refused when opened.
TEST(OggReader, EveryCutAndEveryDamagedByteIsRefused) {
  TempDir dir;
  const std::string song = dir / "short.ogg";
  ASSERT_TRUE(makeOgg(song, Encoder::kOggenc, 8000, 1, 800, {"LOOPSTART=10"}));
  const std::vector<std::uint8_t> good = readBytes(song);
  OggFile ogg;
  ASSERT_TRUE(ogg.open(song)) << ogg.reason();
  for (std::size_t size = 0; size < good.size(); ++size) {
    writeBytes(dir / "cut.ogg", std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(size)));
    ASSERT_FALSE(ogg.open(dir / "cut.ogg")) << "cut to " << size << " bytes";
    ASSERT_FALSE(ogg.reason().empty());
  }
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::vector<std::uint8_t> damaged = good;
    damaged[at] ^= 0x10;
    writeBytes(dir / "damaged.ogg", damaged);
    ASSERT_FALSE(ogg.open(dir / "damaged.ogg")) << "byte " << at << " damaged";
    ASSERT_FALSE(ogg.reason().empty());
  }
}

}  // namespace
}  // namespace bgm::audio
