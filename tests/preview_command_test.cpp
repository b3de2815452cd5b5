// The preview command run as a process: each added song's loop seam as a WAV file, checked
// against the song's own decode with the game's arithmetic and read by ffprobe; a bad loop is
// warned about, a clean one is not.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "support.h"

namespace bgm::test {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kSpan = 4 * kRate;  // each side of the seam

// The samples of a 16-bit WAV file that the tool wrote (its 44-byte header skipped: the layout
// is restated here on purpose).
std::vector<std::int16_t> wavSamples(const std::string& path) {
  const std::vector<std::uint8_t> bytes = readBytes(path);
  std::vector<std::int16_t> samples;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
    samples.push_back(std::int16_t(std::uint16_t(bytes[i] | bytes[i + 1] << 8)));
  }
  return samples;
}

class PreviewCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDirs(dir / "original");
    makeDirs(dir / "additional/01");
    writeBytes(dir / "original/01.ADX", trackFile(4, kRate, 1, true));
  }
  // A 441 Hz tone (100 samples a period) at 1/8 of full scale, looped from `start` to `end`.
  void addSong(const std::string& name, std::size_t length, std::uint32_t start, std::uint32_t end) {
    WavLayout layout;
    layout.loop = std::make_pair(start, end);
    writeBytes(dir / ("additional/01/" + name + ".wav"),
               wavBytes(layout, tone(441, kRate, length, 1, 0.125)));
  }
  RunResult run(const std::vector<std::string>& args) {
    const RunResult result = runTool(args, dir.path());
    EXPECT_EQ(result.err, "");
    return result;
  }

  TempDir dir;
};

TEST_F(PreviewCommand, TheSeamSitsBetweenTheLoopsEndAndItsStart) {
  // Periodic: the loop holds a whole number of periods (248 * 8) and starts off a frame
  // boundary, so encode puts silence before the song.
  addSong("clean", 5 * kRate, 22000, 22000 + 198400 - 1);
  // Periodic too, but ending with the song, 4 samples into a frame (1985 periods): the rest of
  // that frame leads into the loop start, so no click whichever way a decoder carries its history.
  addSong("clean_midframe", 5 * kRate, 22000, 22000 + 198500 - 1);
  // A quarter of a period off: the seam jumps from a zero crossing to a peak.
  addSong("clicking", 5 * kRate, 22025, 5 * kRate - 1);
  ASSERT_EQ(run({"encode"}).exitCode, 0);

  const RunResult previewed = run({"preview"});
  EXPECT_EQ(previewed.exitCode, 0) << previewed.out;
  const std::string out = previewed.out;
  EXPECT_NE(out.find("[warning] preview/01/clicking.wav: additional/01/clicking.adx, 0:05.000"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("the loop will click\n"), std::string::npos) << out;
  EXPECT_NE(
      out.find("\npreview/01/clean.wav: additional/01/clean.adx, 0:05.000, loop 0:00.499 to 0:04.998, seam "),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("[warning] preview/01/clean.wav"), std::string::npos) << out;
  EXPECT_NE(out.find("\npreview/01/clean_midframe.wav: additional/01/clean_midframe.adx, 0:05.000, loop "
                     "0:00.499 to 0:05.000, "
                     "seam "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("[warning] preview/01/clean_midframe.wav"), std::string::npos) << out;
  EXPECT_NE(out.find("Wrote 3 previews.\n"), std::string::npos) << out;

  // ffprobe reads the rate, the channels and the length.
  if (haveFfmpeg()) {
    const OutsideView view = outsideView(dir / "preview/01/clean.wav");
    EXPECT_TRUE(view.decodedCleanly) << view.complaint;
    EXPECT_EQ(view.rate, kRate);
    EXPECT_EQ(view.channels, 1u);
    EXPECT_EQ(view.decodedSamples, 2 * kSpan);
  }

  // The first half is the decode of the last 4 s before the loop's end; the second half resumes
  // the loop start, within the encoder's own error of how it first sounded.
  const std::vector<std::int16_t> song = decodeAll(dir / "additional/01/clean.adx");
  const std::vector<std::int16_t> preview = wavSamples(dir / "preview/01/clean.wav");
  ASSERT_EQ(preview.size(), 2 * kSpan);
  const std::size_t silence = 16;  // 22000 + 16 is a multiple of 32
  const std::size_t loopStart = 22000 + silence;
  const std::size_t loopEnd = 22000 + 198400 + silence;
  ASSERT_EQ(song.size(), 5 * kRate + silence);
  for (std::size_t i = 0; i < kSpan; ++i) {
    ASSERT_EQ(preview[i], song[loopEnd - kSpan + i]) << "sample " << i;
  }
  int worst = 0;
  for (std::size_t i = 0; i < 64; ++i) {
    worst = std::max(worst, std::abs(int(preview[kSpan + i]) - int(song[loopStart + i])));
  }
  EXPECT_LE(worst, 128);
}

TEST_F(PreviewCommand, ASongThatDoesNotLoopGivesItsLastSeconds) {
  writeBytes(dir / "original/01.ADX", trackFile(4, kRate, 1, false));
  WavLayout layout;
  writeBytes(dir / "additional/01/once.wav", wavBytes(layout, tone(441, kRate, kRate, 1, 0.125)));
  ASSERT_EQ(run({"encode"}).exitCode, 0);
  const RunResult previewed = run({"preview"});
  EXPECT_EQ(previewed.out,
            std::string(kBanner) +
                "preview/01/once.wav: additional/01/once.adx, 0:01.000, no loop; plays once, so "
                "this is its last 4 seconds\n"
                "Wrote 1 preview.\n");
  const std::vector<std::int16_t> song = decodeAll(dir / "additional/01/once.adx");
  const std::vector<std::int16_t> preview = wavSamples(dir / "preview/01/once.wav");
  ASSERT_EQ(preview.size(), kSpan);
  // Silence first, then the whole one-second song.
  EXPECT_EQ(std::vector<std::int16_t>(preview.begin(), preview.begin() + std::ptrdiff_t(kSpan - kRate)),
            std::vector<std::int16_t>(kSpan - kRate, 0));
  EXPECT_EQ(std::vector<std::int16_t>(preview.end() - std::ptrdiff_t(kRate), preview.end()), song);
}

TEST_F(PreviewCommand, RefusesBeforeWritingAnything) {
  writeBytes(dir / "additional/01/good.adx", trackFile(4, kRate, 1, true));
  std::vector<std::uint8_t> cut = trackFile(4, kRate, 1, true);
  cut.resize(cut.size() - 20);
  writeBytes(dir / "additional/01/zcut.adx", cut);
  const RunResult previewed = run({"preview"});
  EXPECT_EQ(previewed.exitCode, 1);
  EXPECT_NE(previewed.out.find("Cannot preview \"additional/01/zcut.adx\": "), std::string::npos)
      << previewed.out;
  EXPECT_FALSE(fileExists(dir / "preview"));
}

}  // namespace
}  // namespace bgm::test
