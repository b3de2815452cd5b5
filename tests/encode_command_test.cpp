// The encode command run as a process: WAV songs in the added-song folders become ADX files beside
// them in their track's format, checked by the library's own header reader and decoder and by
// ffmpeg and ffprobe; every refusal writes nothing; songs already encoded are left alone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <optional>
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
  makeDirs(dir / "additional/01/folder.wav");
  makeDirs(dir / "additional/theme");
  writeText(dir / "additional/theme/x.wav", "not a track's folder: not read");

  const RunResult run = runTool({"encode"}, dir.path());
  EXPECT_EQ(run.out,
            std::string(kBanner) +
                "additional/01/folder.wav/: not converted; folders inside a track's folder are not read\n"
                "additional/01/later.mp3: not converted; save it as WAV or Ogg Vorbis first\n"
                "additional/theme/: not converted; no track is named theme; did you mean THEME?\n"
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
  EXPECT_FALSE(fileExists(dir / "additional/theme/x.adx"));

  // build takes the ADX files and passes over the records beside them: none reaches out/.
  ASSERT_EQ(runTool({"build"}, dir.path(), "Y\n").exitCode, 0);
  EXPECT_EQ(runShell("ls -A additional/01 | grep -c bgmpatcher-record; find out -name '.*'", dir.path()).out,
            "2\n");
  EXPECT_EQ(readBytes(dir / "out/01A.ADX"), readBytes(dir / "additional/01/looped.adx"));
  EXPECT_EQ(readBytes(dir / "out/01B.ADX"), readBytes(dir / "additional/01/whole.adx"));
}

// Encodes `frames` frames of a tone at `rate` in `channels` into the Ogg Vorbis file `path` with
// oggenc, with the comments given ("NAME=value"); fails the test when oggenc fails.
void makeOgg(const std::string& path, std::uint32_t rate, unsigned channels, std::size_t frames,
             const std::vector<std::string>& comments = {}) {
  WavLayout layout;
  layout.channels = channels;
  layout.rate = rate;
  const std::string wav = path + ".source";
  writeBytes(wav, wavBytes(layout, tone(440, rate, frames, channels)));
  std::vector<std::string> command = {"oggenc", "-Q", "-q", "4", "-o", path};
  for (const std::string& comment : comments) command.insert(command.end(), {"-c", comment});
  command.push_back(wav);
  const RunResult run = runProgram(command, ".");
  ASSERT_EQ(run.exitCode, 0) << "oggenc: " << run.err;
  ASSERT_EQ(runShell("rm '" + wav + "'").exitCode, 0);
}

// The samples of the Ogg file `ogg` as oggdec (libvorbis's own decoder) decodes it into the
// 16-bit WAV file `wav` (its data chunk, found by its name).
std::vector<std::int16_t> oggdecSamples(const std::string& ogg, const std::string& wav) {
  const RunResult run = runProgram({"oggdec", "-Q", "-o", wav, ogg}, ".");
  EXPECT_EQ(run.exitCode, 0) << "oggdec: " << run.err;
  const std::vector<std::uint8_t> bytes = readBytes(wav);
  std::size_t at = 12;
  while (at + 8 <= bytes.size() &&
         std::string(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + 4)) != "data")
    at += 8 + le32At(bytes, at + 4);
  std::vector<std::int16_t> samples;
  for (std::size_t i = at + 8; i + 1 < bytes.size(); i += 2)
    samples.push_back(std::int16_t(bytes[i] | bytes[i + 1] << 8));
  return samples;
}

// Ogg Vorbis songs made by oggenc, 8 kHz to 96 kHz, mono and stereo, with and without loop
// tags, become ADX files as WAV songs do: in the track's format, their tagged loop scaled to the
// track's rate with the silence that puts its start on a frame, readable by ffmpeg, and as
// close to the decoded Ogg as a WAV's ADX file is to the WAV.
TEST(EncodeCommand, OggVorbisSongsAsWavSongs) {
  ASSERT_TRUE(haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/lib.sh installs them)";
  TempDir dir;
  putTracks(dir);  // 01.ADX: 44,100 Hz stereo, looping; THEME.ADX: 32,000 Hz mono, not looping
  makeDirs(dir / "additional/01");
  makeDirs(dir / "additional/THEME");
  const struct Case {
    const char* song;
    std::uint32_t rate;
    unsigned channels;
    std::size_t frames;
    std::vector<std::string> tags;
    // The loop expected, first and last looped sample at the song's own rate (a whole song's
    // too), nothing for none.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> loop;
  } cases[] = {
      {"01/a8k.ogg", 8000, 1, 4000, {}, std::make_pair(0, 3999)},
      {"01/b22k.ogg", 22050, 2, 11025, {"LOOPSTART=500", "LOOPEND=9999"}, std::make_pair(500, 9999)},
      {"01/c44k.ogg", 44100, 2, 22050, {"loopstart=1000", "LoopLength=20000"}, std::make_pair(1000, 20999)},
      {"01/d96k.ogg", 96000, 2, 48000, {"LOOPSTART=9600", "LOOPLENGTH=28800"}, std::make_pair(9600, 38399)},
      {"THEME/e48k.OGG", 48000, 2, 24000, {}, std::nullopt},
      {"THEME/f16k.ogg", 16000, 1, 8000, {"LOOPSTART=4000"}, std::make_pair(4000, 7999)},
  };
  for (const Case& c : cases)
    makeOgg(dir / ("additional/" + std::string(c.song)), c.rate, c.channels, c.frames, c.tags);

  const RunResult run = runTool({"encode"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(
      run.out.find("Encoding additional/01/b22k.ogg: Ogg Vorbis, 22050 Hz to 44100 Hz, stereo, 0:00.500, "
                   "loop 0:00.023 to 0:00.454...done\n"),
      std::string::npos)
      << run.out;
  EXPECT_NE(
      run.out.find("Encoding additional/THEME/e48k.OGG: Ogg Vorbis, 48000 Hz to 32000 Hz, stereo to mono, "
                   "0:00.500, no loop...done\n"),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Encoded 6 songs.\n"), std::string::npos) << run.out;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.song);
    const std::string stem = std::string(c.song).substr(0, std::string(c.song).size() - 4);
    const std::string adx = dir / ("additional/" + stem + (stem.rfind("THEME/e", 0) == 0 ? ".ADX" : ".adx"));
    const audio::AdxHeader header = headerOf(adx);
    const bool theme = stem.rfind("THEME", 0) == 0;
    EXPECT_EQ(header.sampleRate, theme ? 32000u : 44100u);
    EXPECT_EQ(header.channels, theme ? 1u : 2u);
    const double ratio = double(header.sampleRate) / c.rate;
    const std::uint64_t converted = std::uint64_t(std::llround(c.frames * ratio));
    ASSERT_EQ(header.loop.has_value(), c.loop.has_value());
    if (c.loop) {
      // The loop's points at the track's rate, rounded to the nearest sample (its end as the
      // sample after the last looped one), moved by the silence that puts the start on a frame.
      const std::uint64_t start = std::uint64_t(std::llround(double(c.loop->first) * ratio));
      const std::uint64_t end = std::uint64_t(std::llround(double(c.loop->second + 1) * ratio));
      const std::uint64_t silence = (32 - start % 32) % 32;
      EXPECT_EQ(header.insertedSilence, silence);
      EXPECT_EQ(header.loop->startSample, start + silence);
      EXPECT_EQ(header.loop->endSample, end + silence);
    }
    EXPECT_EQ(header.totalSamples, converted + header.insertedSilence);
    const OutsideView view = outsideView(adx);
    EXPECT_TRUE(view.decodedCleanly) << view.complaint;
    EXPECT_EQ(view.rate, header.sampleRate);
    EXPECT_EQ(view.channels, header.channels);
    EXPECT_GE(view.decodedSamples, header.totalSamples);
  }

  // The decoded Ogg is the reference: the song at the track's own rate and channels, after the
  // silence put before its loop.
  const std::vector<std::int16_t> reference =
      oggdecSamples(dir / "additional/01/c44k.ogg", dir / "reference.wav");
  std::vector<std::int16_t> decoded = decodeAll(dir / "additional/01/c44k.adx");
  const std::size_t silence = headerOf(dir / "additional/01/c44k.adx").insertedSilence;
  ASSERT_GE(decoded.size(), reference.size() + 2 * silence);
  decoded = std::vector<std::int16_t>(decoded.begin() + std::ptrdiff_t(2 * silence),
                                      decoded.begin() + std::ptrdiff_t(2 * silence + reference.size()));
  EXPECT_GT(snrDb(reference, decoded), 35.0);

  // The songs are now up to date, by their records.
  const RunResult again = runTool({"encode"}, dir.path());
  EXPECT_NE(again.out.find("additional/01/d96k.ogg: up to date (d96k.adx was encoded from it)\n"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("Encoded 0 songs.\n"), std::string::npos) << again.out;
  EXPECT_EQ(again.exitCode, 0) << again.out;
}

// A song whose own loop ends well before the song does is warned of once, when it is planned:
// what follows the loop's end is never heard. A remainder under a tenth of a second is not.
TEST(EncodeCommand, WarnsOfAudioAfterTheLoopEnd) {
  TempDir dir;
  putTracks(dir);
  makeDirs(dir / "additional/01");
  WavLayout early;
  early.loop = std::make_pair(1000u, 44099u);  // 2 s of the song's 3 follow the loop
  writeBytes(dir / "additional/01/early.wav", wavBytes(early, tone(440, 44100, 132300, 1)));
  WavLayout nearly;
  nearly.loop = std::make_pair(1000u, 40000u);  // 4,099 samples, 0.093 s, follow it
  writeBytes(dir / "additional/01/nearly.wav", wavBytes(nearly, tone(440, 44100, 44100, 1)));
  makeOgg(dir / "additional/01/tagged.ogg", 16000, 2, 16000, {"LOOPSTART=0", "LOOPLENGTH=7000"});
  makeOgg(dir / "additional/01/whole.ogg", 16000, 1, 16000, {"LOOPSTART=500"});

  const RunResult run = runTool({"encode"}, dir.path());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find(std::string(kBanner) +
                         "[warning] additional/01/early.wav: 2.0 s after the loop end will never play\n"
                         "[warning] additional/01/tagged.ogg: 0.6 s after the loop end will never play\n"
                         "Encoding additional/01/early.wav: "),
            std::string::npos)
      << run.out;
  std::size_t count = 0;
  for (std::size_t at = run.out.find("[warning]"); at != std::string::npos;
       at = run.out.find("[warning]", at + 1))
    ++count;
  EXPECT_EQ(count, 2u) << run.out;
}

// An Ogg song with a bad loop tag or damaged bytes is refused with one line naming the file and
// what is wrong, before anything is written.
TEST(EncodeCommand, RefusesOggSongsItCannotTake) {
  TempDir source;
  makeOgg(source / "tagless.ogg", 44100, 1, 4000);
  std::vector<std::uint8_t> cut = readBytes(source / "tagless.ogg");
  cut.resize(cut.size() - 100);
  const struct {
    const char* name;
    std::vector<std::string> tags;
    std::vector<std::uint8_t> bytes;  // instead of a song with the tags, when not empty
    std::string reason;
  } cases[] = {
      {"a tag that is no number", {"LOOPSTART=abc"}, {}, "the tag LOOPSTART=abc is not a number"},
      {"a loop past the song",
       {"LOOPSTART=100", "LOOPEND=5000"},
       {},
       "the loop from LOOPSTART=100 to LOOPEND=5000 lies outside the song of 4000 samples"},
      {"a length past the song",
       {"LOOPSTART=100", "LOOPLENGTH=3901"},
       {},
       "the loop from LOOPSTART=100 to sample 4000 (LOOPLENGTH=3901) lies outside the song of 4000 samples"},
      {"cut short", {}, cut, "the file is cut short inside the page at offset 0x"},
      {"not Ogg at all", {}, {'R', 'I', 'F', 'F', 0, 0, 0, 0}, "not an Ogg file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    putTracks(dir);
    makeDirs(dir / "additional/01");
    if (c.bytes.empty()) {
      makeOgg(dir / "additional/01/song.ogg", 44100, 1, 4000, c.tags);
    } else {
      writeBytes(dir / "additional/01/song.ogg", c.bytes);
    }
    const std::string before = treeState(dir.path());
    const RunResult run = runTool({"encode"}, dir.path());
    // One line after the banner (the offset of a cut page depends on the encoder's bytes).
    const std::string line = std::string(kBanner) + "Cannot encode \"additional/01/song.ogg\": " + c.reason;
    EXPECT_EQ(run.out.substr(0, line.size()), line);
    EXPECT_EQ(run.out.find('\n', line.size()), run.out.size() - 1) << run.out;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(treeState(dir.path()), before);
  }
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
    std::string refused = "additional/01/z.wav";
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
      {"two names that Windows takes as one", good, "cp additional/01/z.wav additional/01/A.WAV",
       "its ADX file a.adx and A.ADX, that of additional/01/A.WAV, would be one file on Windows, which "
       "ignores "
       "letter case; rename one of them",
       "additional/01/a.wav"},
      {"a name too long for the temporary file of its ADX file", good,
       "mv additional/01/z.wav additional/01/$(printf %0227d 0 | tr 0 n).wav",
       "the temporary file of its ADX file would have a name 256 bytes long; the system takes at most 255",
       "additional/01/" + std::string(227, 'n') + ".wav"},
      {"a FIFO named like a WAV",
       {},
       "rm additional/01/z.wav && mkfifo additional/01/z.wav",
       "it is a FIFO, not a file"},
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

// A song whose ADX file was encoded from it as it is now is left alone; one that changed is
// encoded again after the question, which names the files it replaces and which only Y or y
// answers.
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

  const std::string bUpToDate = "additional/01/b.wav: up to date (b.adx was encoded from it)\n";
  EXPECT_EQ(runTool({"encode"}, dir.path()).out,
            std::string(kBanner) + "additional/01/a.wav: up to date (a.adx was encoded from it)\n" +
                bUpToDate + "Encoded 0 songs.\n");

  // a.wav changes after its ADX file was written.
  writeBytes(dir / "additional/01/a.wav", wavBytes(WavLayout{}, tone(500, 44100, 8820, 1)));
  const std::string before = treeState(dir.path());
  const std::string question = "Will replace 1 older ADX file: additional/01/a.adx\n" + kQuestion;
  for (const char* answer : {"n\n", "", " y\n"}) {
    SCOPED_TRACE(answer);
    const RunResult declined = runTool({"encode"}, dir.path(), answer);
    EXPECT_EQ(declined.out, std::string(kBanner) + bUpToDate + question + "Aborting.\n");
    EXPECT_EQ(declined.exitCode, 0);
    EXPECT_EQ(treeState(dir.path()), before);
  }
  const RunResult again = runTool({"encode"}, dir.path(), "y\n");
  EXPECT_EQ(again.out,
            std::string(kBanner) + bUpToDate + question +
                "Encoding additional/01/a.wav: 16-bit PCM, 44100 Hz, mono to stereo, 0:00.200, loop "
                "0:00.000 to 0:00.200...done\nEncoded 1 song.\n");
  EXPECT_NE(readBytes(dir / "additional/01/a.adx"), firstA);
  EXPECT_EQ(runShell("ls -A additional/01", dir.path()).out,
            ".a.adx.bgmpatcher-record\n.b.adx.bgmpatcher-record\na.adx\na.wav\nb.adx\nb.wav\n");

  // Many files to replace: the first five are named.
  for (const char* song : {"c", "d", "e", "f", "g"}) {
    writeBytes(dir / "additional/01/" + song + ".wav", wavBytes(WavLayout{}, tone(600, 44100, 441, 1)));
  }
  ASSERT_EQ(runTool({"encode"}, dir.path()).exitCode, 0);
  for (const char* song : {"a", "b", "c", "d", "e", "f", "g"}) {
    writeBytes(dir / "additional/01/" + song + ".wav", wavBytes(WavLayout{}, tone(700, 44100, 882, 1)));
  }
  EXPECT_EQ(
      runTool({"encode"}, dir.path(), "n\n").out,
      std::string(kBanner) +
          "Will replace 7 older ADX files: additional/01/a.adx, additional/01/b.adx, additional/01/c.adx, "
          "additional/01/d.adx, additional/01/e.adx and 2 more\n" +
          kQuestion + "Aborting.\n");
}

// A song replaced by another whose date is older (as copies that keep dates and unzipping leave
// it) is encoded again: its content decides, not its date; one only touched is not. Songs whose
// ADX file has no record (encoded before records were kept, or by another tool) are judged by
// the dates, equal dates encoding again.
TEST(EncodeCommand, TheSongsContentDecidesNotItsDate) {
  TempDir dir;
  putTracks(dir);
  makeDirs(dir / "additional/01");
  writeBytes(dir / "additional/01/a.wav", wavBytes(WavLayout{}, tone(440, 44100, 4410, 1)));
  writeBytes(dir / "additional/01/b.wav", wavBytes(WavLayout{}, tone(330, 44100, 4410, 1)));
  ASSERT_EQ(runTool({"encode"}, dir.path()).exitCode, 0);
  writeBytes(dir / "other.wav", wavBytes(WavLayout{}, tone(550, 44100, 4410, 1)));
  ASSERT_EQ(runShell("touch -d 2001-09-09 other.wav && cp -p other.wav additional/01/a.wav && "
                     "touch -d '+1 hour' additional/01/b.wav",
                     dir.path())
                .exitCode,
            0);
  const std::string encodeA =
      "Encoding additional/01/a.wav: 16-bit PCM, 44100 Hz, mono to stereo, 0:00.100, loop "
      "0:00.000 to 0:00.100...done\n";
  const std::string replaceA = "Will replace 1 older ADX file: additional/01/a.adx\n" + kQuestion;
  const RunResult run = runTool({"encode"}, dir.path(), "y\n");
  EXPECT_EQ(run.out, std::string(kBanner) + "additional/01/b.wav: up to date (b.adx was encoded from it)\n" +
                         replaceA + encodeA + "Encoded 1 song.\n");
  std::vector<std::int16_t> stereo;  // the mono song on both channels
  for (const std::int16_t sample : as16(tone(550, 44100, 4410, 1))) stereo.insert(stereo.end(), 2, sample);
  EXPECT_GT(snrDb(stereo, decodeAll(dir / "additional/01/a.adx")), 30.0) << "a.adx holds the new song";

  ASSERT_EQ(runShell("rm additional/01/.*.bgmpatcher-record && touch -d 2020-01-01 additional/01/a.wav "
                     "additional/01/a.adx && touch -d 2019-01-01 additional/01/b.wav",
                     dir.path())
                .exitCode,
            0);
  EXPECT_EQ(runTool({"encode"}, dir.path(), "y\n").out,
            std::string(kBanner) + "additional/01/b.wav: up to date (b.adx is newer)\n" + replaceA + encodeA +
                "Encoded 1 song.\n");
}

// Songs are checked with their file closed again, and opened once more one at a time to be
// encoded: any number of songs takes a handful of open files.
TEST(EncodeCommand, OneSongFileIsOpenAtATime) {
  TempDir dir;
  putTracks(dir);
  makeDirs(dir / "additional/01");
  writeBytes(dir / "song.wav", wavBytes(WavLayout{}, tone(440, 44100, 64, 1)));
  ASSERT_EQ(
      runShell("for i in $(seq 100 299); do cp song.wav additional/01/$i.wav; done", dir.path()).exitCode, 0);
  const RunResult run = runShell("ulimit -n 40 && exec " + toolPath() + " encode", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);
  EXPECT_EQ(run.out.substr(run.out.rfind("\n", run.out.size() - 2) + 1), "Encoded 200 songs.\n");
}

// Temporary files that ended runs left are removed, those of a run still writing are not (here
// one held by another process, as a run in a second working folder that shares additional/ holds
// the file it writes).
TEST(EncodeCommand, RemovesTheTemporaryFilesOfEndedRunsOnly) {
  TempDir dir;
  putTracks(dir);
  makeDirs(dir / "additional/01");
  writeBytes(dir / "additional/01/a.wav", wavBytes(WavLayout{}, tone(440, 44100, 441, 1)));
  for (const char* stale :
       {".a.adx.deadbeef.bgmpatcher-tmp", ".a.adx.bgmpatcher-tmp", ".b.ADX.BGMPATCHER-TMP"}) {
    writeText(dir / "additional/01/" + stale, "partial");
  }
  const RunResult holder = runShell(
      "bash -c 'exec 9>>additional/01/.a.adx.11ve0000.bgmpatcher-tmp && flock 9 && exec sleep 60' >/dev/null "
      "2>&1 "
      "& echo $! && for i in $(seq 100); do flock -n additional/01/.a.adx.11ve0000.bgmpatcher-tmp true || "
      "exit 0; "
      "sleep 0.05; done; exit 1",
      dir.path());
  ASSERT_EQ(holder.exitCode, 0) << "the holder did not take its lock";
  const RunResult run = runTool({"encode"}, dir.path());
  runShell("kill " + holder.out.substr(0, holder.out.find('\n')));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(runShell("ls -A additional/01", dir.path()).out,
            ".a.adx.11ve0000.bgmpatcher-tmp\n.a.adx.bgmpatcher-record\na.adx\na.wav\n");
}

// Messages name the file they are about: a track file that may not be read is named as such,
// not as missing, and a song that changed after it was checked is named.
TEST(EncodeCommand, MessagesNameTheFileTheyAreAbout) {
  const std::vector<std::uint8_t> song = wavBytes(WavLayout{}, tone(440, 44100, 4410, 1));
  // Root reads anything: the runs go as user nobody.
  const std::vector<std::string> asNobody =
      ::geteuid() == 0
          ? std::vector<std::string>{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}
          : std::vector<std::string>{};
  for (const char* lockOut : {"chmod 000 original/01.ADX", "chmod 600 original"}) {
    SCOPED_TRACE(lockOut);
    TempDir dir;
    putTracks(dir);
    makeDirs(dir / "additional/01");
    writeBytes(dir / "additional/01/a.wav", song);
    ASSERT_EQ(runShell(std::string("chmod 755 . && ") + lockOut, dir.path()).exitCode, 0);
    std::vector<std::string> command = asNobody;
    command.insert(command.end(), {toolPath(), "encode"});
    const RunResult run = test::runProgram(command, dir.path());
    EXPECT_EQ(run.out,
              std::string(kBanner) +
                  "Cannot encode \"additional/01/a.wav\": its track's own file original/01.ADX cannot be "
                  "read: Permission denied\n");
    EXPECT_EQ(run.exitCode, 1);
    runShell("chmod 755 original", dir.path());
  }

  // The song is cut short while the question waits for its answer.
  TempDir dir;
  putTracks(dir);
  makeDirs(dir / "additional/01");
  writeBytes(dir / "additional/01/a.wav", wavBytes(WavLayout{}, tone(330, 44100, 4410, 1)));
  ASSERT_EQ(runTool({"encode"}, dir.path()).exitCode, 0);
  writeBytes(dir / "additional/01/a.wav", song);
  const std::vector<std::uint8_t> earlier = readBytes(dir / "additional/01/a.adx");
  const RunResult run =
      runShell("mkfifo answer || exit 1; { " + toolPath() +
                   " encode <answer >transcript; echo $? >rc; } & exec 3>answer; "
                   "for i in $(seq 200); do grep -q 'Y/N?' transcript && break; sleep 0.05; done; "
                   "truncate -s 100 additional/01/a.wav && echo y >&3 && exec 3>&- && wait",
               dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(
      readText(dir / "transcript"),
      std::string(kBanner) + "Will replace 1 older ADX file: additional/01/a.adx\n" + kQuestion +
          "Encoding additional/01/a.wav: 16-bit PCM, 44100 Hz, mono to stereo, 0:00.100, loop 0:00.000 to "
          "0:00.100...\nCould not encode \"additional/01/a.wav\": the data chunk claims 8820 bytes, the file "
          "holds 44 after its header\n");
  EXPECT_EQ(readText(dir / "rc"), "1\n");
  EXPECT_EQ(readBytes(dir / "additional/01/a.adx"), earlier);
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
  EXPECT_EQ(runShell("ls -A additional/01", dir.path()).out,
            ".a.adx.bgmpatcher-record\na.adx\na.wav\nb.wav\n");
  EXPECT_TRUE(headerOf(dir / "additional/01/a.adx").loop);
}

}  // namespace
}  // namespace bgm::test
