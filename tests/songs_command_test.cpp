// The songs command run as a process: what each track will play and the names its added songs
// get, marked where an earlier build gave them other names; nothing written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_fixture.h"
#include "support.h"

namespace bgm::test {
namespace {

// Every name, kind, size and modification time below `folder`, links not followed.
std::string treeState(const std::string& folder) {
  // Sorting in the C locale makes the text independent of the order in which find meets the
  // entries, so two calls on an unchanged folder give equal strings. Access times are left out, so
  // merely reading a file does not count as a change.
  return runShell("find . -printf '%p %y %s %T@\\n' | LC_ALL=C sort", folder).out;
}

// The game's names that the song name table holds, in order.
std::vector<std::string> songNameTableNames(const std::string& path) {
  std::vector<std::string> names;
  std::string name;
  for (const std::uint8_t byte : readBytes(path)) {
    // A zero byte ends a name, and further zeros after it add nothing because name is already
    // empty. The bytes 41 00 00 42 00 give "A" and "B".
    if (byte != 0) {
      name += char(byte);
    } else if (!name.empty()) {
      names.push_back(name);
      name.clear();
    }
  }
  return names;
}

// Three tracks: 01.ADX, 19.ADX and THEME.ADX; added songs are one-frame ADX files whose rate
// tells them apart (and makes their bytes differ).
class SongsCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDirs(dir / "original");
    makeDirs(dir / "additional");
    writeBytes(dir / "original/01.ADX", trackFile(4, 44100, 2, true));
    writeBytes(dir / "original/19.ADX", trackFile(4, 44100, 2, true));
    writeBytes(dir / "original/THEME.ADX", trackFile(3, 32000, 1, false));
  }
  // The part of path before its last slash becomes the folder, so path must contain one.
  void addSong(const std::string& path, std::uint32_t rate, bool looped) {
    makeDirs(dir / path.substr(0, path.rfind('/')));
    writeBytes(dir / path, trackFile(4, rate, 1, looped));
  }
  // Takes the folder's state before and after the run, so each call also proves that songs wrote
  // nothing. The checks are EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  RunResult songs() {
    const std::string before = treeState(dir.path());
    const RunResult run = runTool({"songs"}, dir.path());
    EXPECT_EQ(treeState(dir.path()), before) << "songs changed a file or folder";
    EXPECT_EQ(run.err, "");
    return run;
  }
  // The first Y answers the prompt to continue, the second the question asked when out/ already
  // exists.
  void build() {
    const RunResult run = runTool({"build"}, dir.path(), "Y\nY\n");
    ASSERT_EQ(run.exitCode, 0) << run.out;
  }

  // GoogleTest makes a new fixture object for each test, so each one starts with its own folder
  // and no out/ in it.
  TempDir dir;
};

TEST_F(SongsCommand, NamesEachSongAndMarksRenamesAgainstTheEarlierBuild) {
  addSong("additional/01/b calm.adx", 32000, false);
  addSong("additional/01/c battle.adx", 48000, true);
  addSong("additional/THEME/orchestral.adx", 16000, false);

  // The steps build on each other: each one starts from the files and the out/ folder that the
  // steps before it left, so their order matters.
  struct Step {
    const char* what;
    const char* change;  // shell, run in the folder before songs
    bool buildFirst;     // build before the change, so that out/ holds the earlier names
    std::string expected;
  };
  // Following c battle.adx shows the marks: the first build names it 01B. With a new.adx sorted in
  // front it becomes 01C, marked "was 01B". The next build stores it as 01C, and removing b
  // calm.adx moves it back to 01B, marked "was 01C". The last step does not build, so that mark
  // and the leftover out/01C.ADX stay in its expected text.
  const Step steps[] = {
      {"no out/ yet: no marks", "", false,
       "01.ADX plays its own song and 2 added songs:\n"
       "  01A.ADX  from additional/01/b calm.adx, 0:00.001, no loop\n"
       "  01B.ADX  from additional/01/c battle.adx, 0:00.001, loop 0:00.000 to 0:00.001\n"
       "THEME.ADX plays its own song and 1 added song:\n"
       "  THEMEA.ADX  from additional/THEME/orchestral.adx, 0:00.002, no loop\n"
       "1 track plays only its own song.\n"},
      {"a new song sorted first renames the ones after it", "cp original/01.ADX 'additional/01/a new.adx'",
       true,
       "01.ADX plays its own song and 3 added songs:\n"
       "  01A.ADX  from additional/01/a new.adx, 0:00.001, loop 0:00.000 to 0:00.001 (not in out/ yet)\n"
       "  01B.ADX  from additional/01/b calm.adx, 0:00.001, no loop (was 01A.ADX)\n"
       "  01C.ADX  from additional/01/c battle.adx, 0:00.001, loop 0:00.000 to 0:00.001 (was 01B.ADX)\n"
       "THEME.ADX plays its own song and 1 added song:\n"
       "  THEMEA.ADX  from additional/THEME/orchestral.adx, 0:00.002, no loop\n"
       "1 track plays only its own song.\n"},
      {"a removed song moves the later one up and leaves its old name behind",
       "rm 'additional/01/b calm.adx'", true,
       "01.ADX plays its own song and 2 added songs:\n"
       "  01A.ADX  from additional/01/a new.adx, 0:00.001, loop 0:00.000 to 0:00.001\n"
       "  01B.ADX  from additional/01/c battle.adx, 0:00.001, loop 0:00.000 to 0:00.001 (was 01C.ADX)\n"
       "  out/01C.ADX is left from an earlier build; no song takes that name now\n"
       "THEME.ADX plays its own song and 1 added song:\n"
       "  THEMEA.ADX  from additional/THEME/orchestral.adx, 0:00.002, no loop\n"
       "1 track plays only its own song.\n"},
      {"a file that is not an ADX song is named as such",
       "mkdir additional/19 && echo text > additional/19/notes.adx", false,
       "01.ADX plays its own song and 2 added songs:\n"
       "  01A.ADX  from additional/01/a new.adx, 0:00.001, loop 0:00.000 to 0:00.001\n"
       "  01B.ADX  from additional/01/c battle.adx, 0:00.001, loop 0:00.000 to 0:00.001 (was 01C.ADX)\n"
       "  out/01C.ADX is left from an earlier build; no song takes that name now\n"
       "19.ADX plays its own song and 1 added song:\n"
       "  19A.ADX  from additional/19/notes.adx, not an ADX file the tool can read: not an ADX file "
       "(it does not start with 0x8000) (not in out/ yet)\n"
       "THEME.ADX plays its own song and 1 added song:\n"
       "  THEMEA.ADX  from additional/THEME/orchestral.adx, 0:00.002, no loop\n"
       "0 tracks play only their own song.\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.buildFirst) build();
    // An empty change means there is nothing to run. A failed change ends the test, since the
    // later steps depend on its result.
    if (*step.change) {
      ASSERT_EQ(runShell(step.change, dir.path()).exitCode, 0);
    }
    const RunResult run = songs();
    EXPECT_EQ(run.out, std::string(kBanner) + step.expected);
    // The exit code stays 0 even in the step with the unreadable notes.adx: songs reports such a
    // file and carries on.
    EXPECT_EQ(run.exitCode, 0);
  }

  // Build takes the names that songs printed.
  build();
  // Track 01 now has two added songs, a new.adx and c battle.adx, so the table must hold 01A and
  // 01B but no longer 01C. The text file notes.adx keeps its name 19A.
  const std::vector<std::string> names = songNameTableNames(dir / "patch/songnametable.asm");
  for (const char* name : {"01A.ADX", "01B.ADX", "19A.ADX", "THEMEA.ADX"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  EXPECT_EQ(std::find(names.begin(), names.end(), "01C.ADX"), names.end());
  EXPECT_EQ(songs().out.find("(was"), std::string::npos) << "after the build every name is current";
}

TEST_F(SongsCommand, RefusesWhatBuildWouldRefuse) {
  // SetUp made both folders, so only additional/ is absent here. The message is expected on
  // standard output, as songs() also requires an empty standard error.
  ASSERT_EQ(runShell("rm -r additional", dir.path()).exitCode, 0);
  const RunResult run = songs();
  EXPECT_EQ(run.out, std::string(kBanner) + "Missing additional path!\n");
  EXPECT_EQ(run.exitCode, 1);
}

}  // namespace
}  // namespace bgm::test
