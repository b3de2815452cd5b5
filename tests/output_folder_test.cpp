#include "tracks/output_folder.h"

#include <gtest/gtest.h>

#include <string>

#include "io/folders.h"
#include "io/paths.h"
#include "support.h"
#include "track_fixture.h"

namespace bgm::tracks {
namespace {

using test::putExampleCatalogue;
using test::putFile;
using test::readText;
using test::runShell;
using test::ScopedCurrentDir;
using test::TempDir;

// The names in `folder`, all entries at every depth, one per line, sorted.
std::string listFolder(const std::string& folder) {
  return runShell("find . -mindepth 1 | LC_ALL=C sort", folder).out;
}

// Plans and fills out/ the way build does, making the folder when it is missing. False at the
// first refusal or failure, with its line in `error`.
bool fill(const TrackLibrary& library, std::string& error) {
  const OutputPlanResult planned = planOutputFolder(library);
  if (!planned.plan) {
    error = planned.failure;
    return false;
  }
  return makeFolder(pathFromUtf8(library.outPath()), error) &&
         prepareOutputFolder(*planned.plan, "out", error) && runSteps(planned.plan->nonTrackSteps, error) &&
         runSteps(planned.plan->songSteps, error);
}

TEST(OutputFolder, CreatesTheFolderAndNamesTheSongs) {
  TempDir dir;
  putExampleCatalogue(dir.path());
  putFile(dir.path(), "original/X");
  putFile(dir.path(), "original/01.adx");   // not a track file: copied under its own name
  putFile(dir.path(), "original/01A.ADX");  // replaced by the first added song of 01.ADX
  ScopedCurrentDir cd(dir.path());
  const TrackLibrary library("original", "additional", "out");
  std::string error;
  ASSERT_TRUE(fill(library, error)) << error;
  EXPECT_EQ(listFolder("out"), "./01.ADX\n./01.adx\n./01A.ADX\n./01B.ADX\n./19.ADX\n./X\n");
  EXPECT_EQ(readText("out/X"), "original/X");
  EXPECT_EQ(readText("out/01.adx"), "original/01.adx");
  EXPECT_EQ(readText("out/01.ADX"), "original/01.ADX");
  EXPECT_EQ(readText("out/01A.ADX"), "additional/01/a.adx");
  EXPECT_EQ(readText("out/01B.ADX"), "additional/01/b.ADX");
  EXPECT_EQ(readText("out/19.ADX"), "original/19.ADX");
}

TEST(OutputFolder, CopiesSubFoldersWithEverythingInThem) {
  TempDir dir;
  putExampleCatalogue(dir.path());
  putFile(dir.path(), "original/sub/a.bin", "first");
  putFile(dir.path(), "original/sub/deeper/b.bin", "second");
  test::makeDirs(dir / "original/sub/empty");
  putFile(dir.path(), "out/sub/old.bin", "left alone");
  ScopedCurrentDir cd(dir.path());
  const TrackLibrary library("original", "additional", "out");
  std::string error;
  ASSERT_TRUE(fill(library, error)) << error;
  EXPECT_EQ(runShell("diff -r original/sub out/sub").out, "Only in out/sub: old.bin\n");
  EXPECT_EQ(readText("out/sub/deeper/b.bin"), "second");
}

// A copy that fails stops the builder with one line naming both paths and the reason, and
// nothing half-copied stays in the folder.
TEST(OutputFolder, FailuresAreReportedAndStopTheCopies) {
  struct Case {
    const char* name;
    const char* setUp;  // shell commands run in the fixture folder
    const char* message;
  };
  const Case cases[] = {
      {"out is a file", "touch out", "Could not create folder \"out\": File exists"},
      {"a destination name is taken by a folder", "mkdir -p out/19.ADX/inside",
       "Could not copy \"original/19.ADX\" to \"out/19.ADX\": Is a directory"},
      {"a sub-folder links back to its parent", "mkdir original/sub && ln -s .. original/sub/up",
       "Could not copy \"original/sub/up\": it links back to a folder that holds it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    putExampleCatalogue(dir.path());
    ASSERT_EQ(runShell(c.setUp, dir.path()).exitCode, 0);
    ScopedCurrentDir cd(dir.path());
    const TrackLibrary library("original", "additional", "out");
    std::string error;
    EXPECT_FALSE(fill(library, error));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(runShell("find . -name '*.bgmpatcher-tmp'").out, "");
  }
}

}  // namespace
}  // namespace bgm::tracks
