// The encode command run as a process: WAV songs in the added-song folders become ADX files beside
// them in their track's format, checked by the library's own header reader and decoder and by
// ffmpeg and ffprobe; every refusal writes nothing; songs already encoded are left alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/adx_format.h"
#include "audio_fixture.h"
#include "support.h"

namespace bgm::test {
namespace {

const std::string kQuestion =
    "Warning - folder \"additional\" already exists. Files within may be overwritten. Ok, Y/N? ";

// Every name, kind, size and modification time below `folder`, links not followed.
std::string treeState(const std::string& folder) {
  return runShell("find . -printf '%p %y %s %T@\\n' | LC_ALL=C sort", folder).out;
}

audio::AdxHeader headerOf(const std::string& path) {
  const audio::AdxHeaderResult read = audio::readAdxHeaderFile(path);
  EXPECT_TRUE(read.header) << path << ": " << read.reason;
  return read.header.value_or(audio::AdxHeader{});
}

// Two tracks of different formats: 01.ADX version 4, 44,100 Hz stereo, looping; THEME.ADX
// version 3, 32,000 Hz mono, not looping.
void putTracks(const TempDir& dir) {
  makeDirs(dir / "original");
  writeBytes(dir / "original/01.ADX", trackFile(4, 44100, 2, true));
  writeBytes(dir / "original/THEME.ADX", trackFile(3, 32000, 1, false));
}

TEST(EncodeCommand, EachSongTakesItsTracksFormatAndItsOwnLoop) {
  TempDir dir;
  putTracks(dir);
  makeDirs(dir / "additional/01");
  makeDirs(dir / "additional/THEME");
  // 48 kHz mono with a loop whose start is off a frame boundary, into the stereo track; a stereo
  // float song without a loop into the mono track that does not loop; a stereo song without a
  // loop into the looping track, which then loops whole.
  WavLayout looped;
  looped.rate = 48000;
  looped.loop = std::make_pair(1000u, 23999u);
  writeBytes(dir / "additional/01/looped.wav", wavBytes(looped, tone(440, 48000, 24000, 1)));
  WavLayout floating;
  floating.format = 3;
  floating.bits = 32;
  floating.channels = 2;
  writeBytes(dir / "additional/THEME/float.WAV", wavBytes(floating, tone(300, 44100, 22050, 2)));
  WavLayout plain;
  plain.channels = 2;
  writeBytes(dir / "additional/01/whole.wav", wavBytes(plain, tone(220, 44100, 4410, 2)));
  writeText(dir / "additional/01/later.mp3", "not read");
  writeText(dir / "additional/01/notes.txt", "passed over");
  makeDirs(dir / "additional/NOTATRACK");
  writeText(dir / "additional/NOTATRACK/x.wav", "not a track's folder: not read");

  const RunResult run = runTool({"encode"}, dir.path());
  EXPECT_EQ(run.out,
            std::string(kBanner) +
                "additional/01/later.mp3: not converted; save it as WAV first\n"
                "Encoding additional/01/looped.wav: 16-bit PCM, 48000 Hz to 44100 Hz, mono to stereo, "
                "0:00.500, loop 0:00.021 to 0:00.500...done\n"
                "Encoding additional/01/whole.wav: 16-bit PCM, 44100 Hz, stereo, 0:00.100, "
                "loop 0:00.000 to 0:00.100...done\n"
                "Encoding additional/THEME/float.WAV: 32-bit float, 44100 Hz to 32000 Hz, stereo to mono, "
                "0:00.500, no loop...done\n"
                "Encoded 3 songs.\n");
  EXPECT_EQ(run.exitCode, 0);

  // The smpl loop, 1000 to 23999 inclusive at 48 kHz, is 919 (918.75 rounded) to 22049 at
  // 44.1 kHz; 9 samples of silence put its start on a frame (928 = 29 x 32).
  const audio::AdxHeader looping = headerOf(dir / "additional/01/looped.adx");
  EXPECT_EQ(looping.sampleRate, 44100u);
  EXPECT_EQ(looping.channels, 2u);
  EXPECT_EQ(looping.version, 4u);
  EXPECT_EQ(looping.insertedSilence, 9u);
  ASSERT_TRUE(looping.loop);
  EXPECT_EQ(looping.loop->startSample, 928u);
  EXPECT_EQ(looping.loop->endSample, 22050u + 9u);
  EXPECT_EQ(looping.totalSamples, 22050u + 9u);
  EXPECT_EQ(looping.loop->startByte, looping.dataStart() + 928 / 32 * 18 * 2);

  const audio::AdxHeader whole = headerOf(dir / "additional/01/whole.adx");
  ASSERT_TRUE(whole.loop);
  EXPECT_EQ(whole.loop->startSample, 0u);
  EXPECT_EQ(whole.loop->endSample, 4410u);

  const audio::AdxHeader mono = headerOf(dir / "additional/THEME/float.ADX");
  EXPECT_EQ(mono.sampleRate, 32000u);
  EXPECT_EQ(mono.channels, 1u);
  EXPECT_EQ(mono.version, 3u);
  EXPECT_FALSE(mono.loop);

  // The song is the tone: the game's arithmetic decodes it closely, and ffmpeg reads every file.
  const std::vector<std::int16_t> decoded = decodeAll(dir / "additional/01/whole.adx");
  EXPECT_GT(snrDb(as16(tone(220, 44100, 4410, 2)), decoded), 40.0);
  ASSERT_TRUE(haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/lib.sh installs them)";
  for (const char* song :
       {"additional/01/looped.adx", "additional/01/whole.adx", "additional/THEME/float.ADX"}) {
    SCOPED_TRACE(song);
    const OutsideView view = outsideView(dir / song);
    EXPECT_TRUE(view.decodedCleanly) << view.complaint;
    EXPECT_EQ(view.rate, headerOf(dir / song).sampleRate);
    EXPECT_EQ(view.channels, headerOf(dir / song).channels);
  }
  EXPECT_FALSE(fileExists(dir / "additional/NOTATRACK/x.adx"));
}

// A song that cannot be encoded stops the command before anything is written, the good songs
// before it included, with one line naming the WAV and the reason.
TEST(EncodeCommand, RefusesBeforeWritingAnything) {
  const std::vector<std::uint8_t> good = wavBytes(WavLayout{}, tone(440, 44100, 4410, 1));
  WavLayout three;
  three.channels = 3;
  WavLayout compressed;
  compressed.format = 0x55;
  WavLayout loopOutside;
  loopOutside.loop = std::make_pair(100u, 5000u);
  std::vector<std::uint8_t> claimsMore = good;
  claimsMore.resize(claimsMore.size() - 1000);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> wav;  // additional/01/z.wav
    const char* setUp;              // run after the files are in place
    std::string reason;
    const char* refused = "additional/01/z.wav";
  };
  const std::vector<Case> cases = {
      {"not a WAV", {'M', 'T', 'h', 'd', 0, 0, 0, 6}, "", "not a RIFF WAVE file"},
      {"compressed", wavBytes(compressed, tone(440, 44100, 100, 1)), "",
       "a format the tool does not read: compressed WAV (format 0x0055, MPEG Layer 3)"},
      {"three channels", wavBytes(three, tone(440, 44100, 100, 3)), "", "3 channels (the tool reads 1 or 2)"},
      {"no samples", wavBytes(WavLayout{}, {}), "", "no samples"},
      {"cut short", claimsMore, "", "the data chunk claims 8820 bytes, the file holds 7820 after its header"},
      {"loop outside the song", wavBytes(loopOutside, tone(440, 44100, 4410, 1)), "",
       "the loop from sample 100 to 5000 lies outside the song of 4410 samples"},
      {"a folder named like a WAV",
       {},
       "rm additional/01/z.wav && mkdir additional/01/z.wav",
       "it is a folder, not a file"},
      {"a folder where its ADX file goes", good, "mkdir additional/01/z.adx",
       "additional/01/z.adx is a folder, where its ADX file goes"},
      {"the track's own file missing", good, "rm original/01.ADX",
       "its track's own file original/01.ADX is missing (run extract first)", "additional/01/a.wav"},
      {"the track's own file not ADX", good, "echo not an ADX file > original/01.ADX",
       "its track's own file original/01.ADX is not an ADX file the tool can read: not an ADX file (it does "
       "not "
       "start with 0x8000) (run extract first)",
       "additional/01/a.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    putTracks(dir);
    makeDirs(dir / "additional/01");
    writeBytes(dir / "additional/01/a.wav", good);  // in order before z.wav: checked, not written
    writeBytes(dir / "additional/01/z.wav", c.wav);
    if (*c.setUp) {
      ASSERT_EQ(runShell(c.setUp, dir.path()).exitCode, 0);
    }
    const std::string before = treeState(dir.path());
    const RunResult run = runTool({"encode"}, dir.path(), "y\n");
    EXPECT_EQ(run.out, std::string(kBanner) + "Cannot encode \"" + c.refused + "\": " + c.reason + "\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(treeState(dir.path()), before);
  }
  TempDir dir;
  writeText(dir / "additional", "a file");
  const RunResult run = runTool({"encode"}, dir.path());
  EXPECT_EQ(run.out, std::string(kBanner) + "Missing additional path!\n");
  EXPECT_EQ(run.exitCode, 1);
}

// A song whose ADX file is newer than its WAV is left alone; one whose WAV is newer is encoded
// again after the question, which only Y or y answers.
TEST(EncodeCommand, LeavesSongsUpToDateAndAsksBeforeReplacing) {
  TempDir dir;
  putTracks(dir);
  makeDirs(dir / "additional/01");
  writeBytes(dir / "additional/01/a.wav", wavBytes(WavLayout{}, tone(440, 44100, 4410, 1)));
  writeBytes(dir / "additional/01/b.wav", wavBytes(WavLayout{}, tone(330, 44100, 4410, 1)));
  const std::string encodeA =
      "Encoding additional/01/a.wav: 16-bit PCM, 44100 Hz, mono to stereo, 0:00.100, loop "
      "0:00.000 to 0:00.100...done\n";
  const std::string encodeB =
      "Encoding additional/01/b.wav: 16-bit PCM, 44100 Hz, mono to stereo, 0:00.100, loop "
      "0:00.000 to 0:00.100...done\n";
  ASSERT_EQ(runTool({"encode"}, dir.path()).out,
            std::string(kBanner) + encodeA + encodeB + "Encoded 2 songs.\n");
  const std::vector<std::uint8_t> firstA = readBytes(dir / "additional/01/a.adx");

  EXPECT_EQ(runTool({"encode"}, dir.path()).out, std::string(kBanner) +
                                                     "additional/01/a.wav: up to date (a.adx is newer)\n"
                                                     "additional/01/b.wav: up to date (b.adx is newer)\n"
                                                     "Encoded 0 songs.\n");

  // a.wav changes after its ADX file was written.
  writeBytes(dir / "additional/01/a.wav", wavBytes(WavLayout{}, tone(500, 44100, 8820, 1)));
  ASSERT_EQ(runShell("touch -d '+1 second' additional/01/a.wav", dir.path()).exitCode, 0);
  const std::string before = treeState(dir.path());
  for (const char* answer : {"n\n", "", " y\n"}) {
    SCOPED_TRACE(answer);
    const RunResult declined = runTool({"encode"}, dir.path(), answer);
    EXPECT_EQ(declined.out, std::string(kBanner) + "additional/01/b.wav: up to date (b.adx is newer)\n" +
                                kQuestion + "Aborting.\n");
    EXPECT_EQ(declined.exitCode, 0);
    EXPECT_EQ(treeState(dir.path()), before);
  }
  const RunResult again = runTool({"encode"}, dir.path(), "y\n");
  EXPECT_EQ(again.out,
            std::string(kBanner) + "additional/01/b.wav: up to date (b.adx is newer)\n" + kQuestion +
                "Encoding additional/01/a.wav: 16-bit PCM, 44100 Hz, mono to stereo, 0:00.200, loop "
                "0:00.000 to 0:00.200...done\nEncoded 1 song.\n");
  EXPECT_NE(readBytes(dir / "additional/01/a.adx"), firstA);
  EXPECT_EQ(runShell("ls -A additional/01", dir.path()).out, "a.adx\na.wav\nb.adx\nb.wav\n");
}

// A full disk stops the command at the song that does not fit, with no partial file under its
// name and no temporary file; the song before it is complete.
TEST(EncodeCommand, FullDiskStopsWithoutAPartialFile) {
  TempDir dir;
  putTracks(dir);
  // Room for the two WAV files (89 KiB), a.adx and a third of b.adx.
  TmpfsMount disk(dir / "additional", 128 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  makeDirs(dir / "additional/01");
  writeBytes(dir / "additional/01/a.wav", wavBytes(WavLayout{}, tone(440, 44100, 441, 1)));
  writeBytes(dir / "additional/01/b.wav", wavBytes(WavLayout{}, tone(440, 44100, 44100, 1)));
  const RunResult run = runTool({"encode"}, dir.path());
  EXPECT_EQ(run.out, std::string(kBanner) +
                         "Encoding additional/01/a.wav: 16-bit PCM, 44100 Hz, mono to stereo, 0:00.010, loop "
                         "0:00.000 to 0:00.010...done\n"
                         "Encoding additional/01/b.wav: 16-bit PCM, 44100 Hz, mono to stereo, 0:01.000, loop "
                         "0:00.000 to 0:01.000...\n"
                         "Could not write \"additional/01/b.adx\": No space left on device\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(runShell("ls -A additional/01", dir.path()).out, "a.adx\na.wav\nb.wav\n");
  EXPECT_TRUE(headerOf(dir / "additional/01/a.adx").loop);
}

}  // namespace
}  // namespace bgm::test
