// The added-song folders as encode and verify read them: which file gives which ADX file, what is
// passed over and why, names that Windows takes as one, paths the system cannot take, and when
// an ADX file is up to date, by its record and, without one, by the dates.

#include "tracks/added_songs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"
#include "track_fixture.h"

namespace bgm::tracks {
namespace {

using test::RunResult;
using test::runShell;

// Every note and song as one line each, notes first: "additional/theme/: not converted; ...",
// "additional/01/a.wav -> additional/01/a.adx for original/01.ADX: to encode, has no a.adx
// beside it", or "... refused: REASON".
std::string described(const AddedSongs& found) {
  std::string text;
  for (const PassedOver& passed : found.passedOver) text += passed.path + ": " + passed.why + "\n";
  for (const AddedSong& song : found.songs) {
    text += song.sourcePath + " -> " + song.adxPath + " for " + song.trackPath + ": ";
    if (!song.problem.empty()) {
      text += "refused, " + song.problem + "\n";
      continue;
    }
    text += song.state == SongState::toEncode   ? "to encode, "
            : song.state == SongState::upToDate ? "up to date, "
                                                : "older, ";
    text += song.why + "\n";
  }
  return text;
}

// A working folder scanned as encode scans it (from inside, so that paths read as printed),
// with a track format and an encoder revision of the test's choosing.
class AddedSongsTest : public ::testing::Test {
 protected:
  AddedSongs find() {
    test::ScopedCurrentDir inside(dir.path());
    return findAddedSongs("original", "additional",
                          {revision, [this](const std::string& track) -> std::optional<std::string> {
                             if (!test::fileExists(dir / track)) return std::nullopt;
                             return format;
                           }});
  }
  // The song's line alone: the folder holds that one song.
  std::string songLine() {
    const AddedSongs found = find();
    EXPECT_EQ(found.failure, "");
    EXPECT_EQ(found.songs.size(), 1u);
    return found.songs.empty() ? std::string() : described({{found.songs[0]}, {}, ""});
  }
  void put(const std::string& relative, const std::string& content = std::string()) {
    test::putFile(dir.path(), relative, content);
  }
  void shell(const std::string& command) {
    const RunResult run = runShell(command, dir.path());
    ASSERT_EQ(run.exitCode, 0) << command << ": " << run.err;
  }
  // As encode leaves a song: its ADX file written, then its record.
  void encode(const std::string& wav, const std::string& adx) {
    put(wav, "a song");
    const AddedSongs found = find();
    ASSERT_EQ(found.songs.size(), 1u);
    std::string error;
    test::ScopedCurrentDir inside(dir.path());
    const std::optional<FileContent> content = currentContent(found.songs[0], error);
    ASSERT_TRUE(content) << error;
    test::writeText(adx, "the ADX bytes");
    ASSERT_TRUE(writeSongRecord(found.songs[0], *content, revision, format, error)) << error;
  }

  test::TempDir dir;
  std::string format = "44100 Hz, 2 channels";
  std::string revision = "1";
};

TEST(SourceNames, ExactlyTheTwoSpellingsOfAKind) {
  const struct {
    const char* name;
    const char* adx;  // "" for none
    const char* kind;
  } cases[] = {{"x.wav", "x.adx", "WAV"},
               {"X.WAV", "X.ADX", "WAV"},
               {"a.b.wav", "a.b.adx", "WAV"},
               {"x.ogg", "x.adx", "Ogg Vorbis"},
               {"X.OGG", "X.ADX", "Ogg Vorbis"},
               {"x.Wav", "", ""},
               {"x.Ogg", "", ""},
               {"x.wav.txt", "", ""},
               {"wav", "", ""},
               {"x.adx", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SourceName> name = sourceNameOf(c.name);
    EXPECT_EQ(name ? name->adxName : "", c.adx);
    EXPECT_STREQ(name ? sourceKindName(name->kind) : "", c.kind);
  }
}

// Every song of a track's folder is found, and everything that may have been meant as a song
// and is not read is named with the reason; dot-files and everything else pass in silence.
TEST_F(AddedSongsTest, FindsTheSongsAndNamesWhatItPassesOver) {
  for (const char* file : {"original/01.ADX",           "additional/theme/x.wav",
                           "additional/1/y.wav",        "additional/01.ADX/z.wav",
                           "additional/misc/notes.txt", "additional/.git/config",
                           "additional/loose.wav",      "additional/loose.mp3",
                           "additional/readme.txt",     "additional/26",
                           "additional/01/sub/a.wav",   "additional/01/z.wav/inside",
                           "additional/01/a.Wav",       "additional/01/b.flac",
                           "additional/01/notes.txt",   "additional/01/g.Ogg",
                           "additional/01/h.ogg",       "additional/01/c.adx",
                           "additional/01/.hidden.wav", "additional/01/.x.adx.bgmpatcher-tmp",
                           "additional/01/d.wav",       "additional/01/E.WAV",
                           "additional/100/f.wav"}) {
    put(file);
  }
  shell("mkfifo additional/01/fifo.wav");
  const AddedSongs found = find();
  EXPECT_EQ(found.failure, "");
  EXPECT_EQ(
      described(found),
      "additional/01/a.Wav: not converted; name it .wav or .WAV\n"
      "additional/01/b.flac: not converted; save it as WAV or Ogg Vorbis first\n"
      "additional/01/g.Ogg: not converted; name it .ogg or .OGG\n"
      "additional/01/sub/: not converted; folders inside a track's folder are not read\n"
      "additional/01/z.wav/: not converted; folders inside a track's folder are not read\n"
      "additional/01.ADX/: not converted; no track is named 01.ADX; did you mean 01?\n"
      "additional/1/: not converted; no track is named 1; did you mean 01?\n"
      "additional/26: not converted; it is a regular file, not a folder\n"
      "additional/loose.mp3: not converted; a song goes in the folder of its track (additional/01/ for "
      "01.ADX)\n"
      "additional/loose.wav: not converted; a song goes in the folder of its track (additional/01/ for "
      "01.ADX)\n"
      "additional/misc/: not converted; no track is named misc\n"
      "additional/theme/: not converted; no track is named theme; did you mean THEME?\n"
      "additional/01/E.WAV -> additional/01/E.ADX for original/01.ADX: to encode, has no E.ADX beside it\n"
      "additional/01/d.wav -> additional/01/d.adx for original/01.ADX: to encode, has no d.adx beside it\n"
      "additional/01/fifo.wav -> additional/01/fifo.adx for original/01.ADX: refused, it is a FIFO, not a "
      "file\n"
      "additional/01/h.ogg -> additional/01/h.adx for original/01.ADX: to encode, has no h.adx beside it\n"
      "additional/100/f.wav -> additional/100/f.adx for original/100.ADX: to encode, has no f.adx beside "
      "it\n");

  test::TempDir empty;
  test::ScopedCurrentDir inside(empty.path());
  EXPECT_EQ(findAddedSongs("original", "additional", {}).failure, "Missing additional path!");
}

// Two ADX names of one folder that differ only in letter case are one file on Windows: the
// second song that would write it is refused, on every system.
TEST(AddedSongs, RefusesNamesThatWindowsTakesAsOne) {
  const struct {
    std::vector<const char*> files;
    std::string problem;  // of the last song; "" for none
  } cases[] = {
      {{"a.WAV", "a.wav"},
       "its ADX file a.adx and a.ADX, that of additional/01/a.WAV, would be one file on Windows, which "
       "ignores "
       "letter case; rename one of them"},
      {{"A.wav", "a.wav"},
       "its ADX file a.adx and A.adx, that of additional/01/A.wav, would be one file on Windows, which "
       "ignores "
       "letter case; rename one of them"},
      {{"A.adx", "a.wav"},
       "its ADX file a.adx and the file A.adx beside it would be one file on Windows, which ignores letter "
       "case; "
       "rename one of them"},
      {{"ÉTÉ.wav", "été.wav"},
       "its ADX file été.adx and ÉTÉ.adx, that of additional/01/ÉTÉ.wav, would be one file on Windows, which "
       "ignores letter case; rename one of them"},
      {{"Ωmega.wav", "ωmega.wav"},
       "its ADX file ωmega.adx and Ωmega.adx, that of additional/01/Ωmega.wav, would be one file on Windows, "
       "which ignores letter case; rename one of them"},
      {{"a.ogg", "a.wav"},
       "its ADX file a.adx and a.adx, that of additional/01/a.ogg, would be one file; rename one of them"},
      {{"a.OGG", "a.wav"},
       "its ADX file a.adx and a.ADX, that of additional/01/a.OGG, would be one file on Windows, which "
       "ignores letter case; rename one of them"},
      {{"a.adx", "a.wav"}, ""},
      {{"a.wav", "b.WAV"}, ""},
      {{"SS.wav", "ß.wav"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.back());
    test::TempDir dir;
    test::putFile(dir.path(), "original/01.ADX");
    for (const char* file : c.files) test::putFile(dir.path(), std::string("additional/01/") + file);
    test::ScopedCurrentDir inside(dir.path());
    const AddedSongs found = findAddedSongs("original", "additional", {});
    ASSERT_FALSE(found.songs.empty());
    EXPECT_EQ(found.songs.back().problem, c.problem);
    if (found.songs.size() == 2) {
      EXPECT_EQ(found.songs.front().problem, "") << "the first of the two is kept";
    }
  }
}

// Without a record the dates decide: only an ADX file newer than its song is up to date.
TEST_F(AddedSongsTest, WithoutARecordTheDatesDecide) {
  put("original/01.ADX");
  put("additional/01/a.wav");
  put("additional/01/a.adx");
  const struct {
    const char* adxDate;
    const char* line;
  } cases[] = {
      {"@1000000001", "up to date, a.adx is newer"},
      {"@1000000000", "older, is as new as a.adx beside it"},
      {"@999999999", "older, is newer than a.adx beside it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.adxDate);
    shell(std::string("touch -d @1000000000 additional/01/a.wav && touch -d ") + c.adxDate +
          " additional/01/a.adx");
    EXPECT_EQ(songLine(), std::string("additional/01/a.wav -> additional/01/a.adx for original/01.ADX: ") +
                              c.line + "\n");
  }
}

// With a record, the song's content, the encoder and the track's format decide, whatever the
// dates say; a record that does not speak of the ADX file there leaves it to the dates.
TEST_F(AddedSongsTest, WithARecordTheContentDecides) {
  const struct {
    const char* name;
    const char* change;  // a shell command in the working folder
    const char* line;
  } cases[] = {
      {"nothing changed", "true", "up to date, a.adx was encoded from it"},
      {"the song replaced by another of its size, with an older date (cp -p, unzip)",
       "printf 'a SONG' > additional/01/a.wav && touch -d @1 additional/01/a.wav",
       "older, changed since a.adx was encoded from it"},
      {"the song replaced by a longer one", "printf 'a longer song' > additional/01/a.wav",
       "older, changed since a.adx was encoded from it"},
      {"the song touched, its content the same", "touch -d '+1 hour' additional/01/a.wav",
       "up to date, a.adx was encoded from it"},
      {"the ADX file copied back, its content the same",
       "cp additional/01/a.adx x && mv x additional/01/a.adx", "up to date, a.adx was encoded from it"},
      {"the ADX file made anew by another tool, older than the song",
       "printf 'other ADX' > additional/01/a.adx && touch -d @1 additional/01/a.adx",
       "older, is newer than a.adx beside it"},
      {"the ADX file made anew by another tool, newer than the song",
       "printf 'other ADX' > additional/01/a.adx && touch -d '+1 hour' additional/01/a.adx",
       "up to date, a.adx is newer"},
      {"the record damaged", "truncate -s 30 additional/01/.a.adx.bgmpatcher-record",
       "older, has a.adx beside it, whose record .a.adx.bgmpatcher-record is damaged"},
      {"a record of a later version", "sed -i 's/record 1/record 2/' additional/01/.a.adx.bgmpatcher-record",
       "older, has a.adx beside it, whose record .a.adx.bgmpatcher-record is damaged"},
      {"the track's own file missing: its format is not compared", "rm original/01.ADX",
       "up to date, a.adx was encoded from it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell("rm -rf original additional");
    put("original/01.ADX");
    encode("additional/01/a.wav", "additional/01/a.adx");
    shell(c.change);
    EXPECT_EQ(songLine(), std::string("additional/01/a.wav -> additional/01/a.adx for original/01.ADX: ") +
                              c.line + "\n");
  }
  // The encoder and the track's format are part of what the ADX file was made from.
  put("original/01.ADX");
  format = "22050 Hz, 1 channel";
  EXPECT_EQ(songLine(),
            "additional/01/a.wav -> additional/01/a.adx for original/01.ADX: older, has a.adx beside it, "
            "encoded for another format of original/01.ADX\n");
  format = "44100 Hz, 2 channels";
  revision = "2";
  EXPECT_EQ(songLine(),
            "additional/01/a.wav -> additional/01/a.adx for original/01.ADX: older, has a.adx beside it, "
            "made by another revision of the encoder\n");
  // So is the song's kind: the same bytes under another kind's name are another song.
  revision = "1";
  shell("mv additional/01/a.wav additional/01/a.ogg");
  EXPECT_EQ(songLine(),
            "additional/01/a.ogg -> additional/01/a.adx for original/01.ADX: older, has a.adx beside it, "
            "encoded from a WAV file\n");
}

// The record holds the two files' hashes as xxhsum gives them, with their sizes, and the
// song's content read to judge it is handed on, so that encode need not read it again.
TEST_F(AddedSongsTest, TheRecordHoldsWhatTheFilesWere) {
  put("original/01.ADX");
  encode("additional/01/a.wav", "additional/01/a.adx");
  const RunResult record = runShell(
      "sed -n 's/^source WAV \\([0-9]*\\) \\([0-9a-f]*\\) .*/\\1 \\2/p; s/^adx \\([0-9]*\\) \\([0-9a-f]*\\) "
      ".*/\\1 "
      "\\2/p' additional/01/.a.adx.bgmpatcher-record",
      dir.path());
  const RunResult outside = runShell(
      "for f in a.wav a.adx; do echo \"$(stat -c %s additional/01/$f) $(xxhsum -H64 < additional/01/$f | "
      "cut -c 1-16)\"; done",
      dir.path());
  EXPECT_EQ(record.out, outside.out);
  EXPECT_EQ(runShell("sed -n 3,4p additional/01/.a.adx.bgmpatcher-record", dir.path()).out,
            "encoder 1\ntrack 44100 Hz, 2 channels\n");

  shell("touch -d '+1 hour' additional/01/a.wav");
  const AddedSongs found = find();
  ASSERT_EQ(found.songs.size(), 1u);
  ASSERT_TRUE(found.songs[0].source);
  EXPECT_EQ(found.songs[0].source->digest + "\n",
            runShell("xxhsum -H64 < additional/01/a.wav | cut -c 1-16", dir.path()).out);
}

// Every file that encoding a song makes must fit the system's limits, its temporary files' and
// record's included: checked before anything is written. A record's temporary file is the
// longest: ".NAME.bgmpatcher-record" written as "..NAME.bgmpatcher-record.UNIQUE.bgmpatcher-tmp",
// 44 bytes more than the ADX name NAME.
TEST_F(AddedSongsTest, RefusesPathsLongerThanTheSystemTakes) {
  put("original/01.ADX");
  const struct {
    std::size_t stem;
    std::string problem;
  } cases[] = {
      {207, ""},
      {208,
       "the temporary file of that record would have a name 256 bytes long; the system takes at most 255"},
      {227,
       "the temporary file of its ADX file would have a name 256 bytes long; the system takes at most 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    shell("rm -rf additional");
    put("additional/01/" + std::string(c.stem, 'n') + ".wav");
    const AddedSongs found = find();
    ASSERT_EQ(found.songs.size(), 1u);
    EXPECT_EQ(found.songs[0].problem, c.problem);
  }
}

// Something other than a file where the ADX file or its record goes is refused.
TEST_F(AddedSongsTest, RefusesWhatStandsWhereItsFilesGo) {
  put("original/01.ADX");
  put("additional/01/a.wav");
  shell("mkdir additional/01/a.adx");
  EXPECT_EQ(songLine(),
            "additional/01/a.wav -> additional/01/a.adx for original/01.ADX: refused, "
            "additional/01/a.adx is a folder, where its ADX file goes\n");
  shell("rmdir additional/01/a.adx && mkdir additional/01/.a.adx.bgmpatcher-record");
  EXPECT_EQ(songLine(),
            "additional/01/a.wav -> additional/01/a.adx for original/01.ADX: refused, "
            "additional/01/.a.adx.bgmpatcher-record is a folder, where the record of its ADX file goes\n");
}

}  // namespace
}  // namespace bgm::tracks
