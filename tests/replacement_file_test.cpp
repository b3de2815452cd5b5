// Replacing a file through a temporary name beside it: what must never happen is a half-written
// file under the real name, a write through something planted at the temporary name, or a
// temporary file left behind.

#include "io/replacement_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support.h"

namespace bgm {
namespace {

using test::readText;
using test::RunResult;
using test::runShell;
using test::TempDir;
using test::writeText;

std::string listing(const TempDir& dir) {
  return runShell("find . -mindepth 1 | LC_ALL=C sort", dir.path()).out;
}

// Each temporary name is drawn afresh, of one length for one destination, and has the pattern
// that the catalogue passes over; the pattern counts in any letter case, with or without the
// unique part (earlier versions wrote none).
TEST(ReplacementFile, TemporaryNamesAreUniqueAndOfOnePattern) {
  const std::regex drawn("patch/\\.filetable\\.asm\\.[0-9a-z]{8}\\.bgmpatcher-tmp");
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = temporaryPathFor("patch/filetable.asm");
    EXPECT_TRUE(std::regex_match(name, drawn)) << name;
    EXPECT_TRUE(isTemporaryName(name.substr(name.find('/') + 1))) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 1000u);
  EXPECT_EQ(temporaryPathFor("source_final.asm").size(), std::string(".source_final.asm.").size() + 8 + 15);
  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {".A.ADX.bgmpatcher-tmp", true},     {".A.ADX.BGMPATCHER-TMP", true},
      {".x.BgmPatcher-Tmp", true},         {".A.ADX.0a1b2c3d.bgmpatcher-tmp", true},
      {"A.ADX.bgmpatcher-tmp", false},                                  // no leading dot
      {"..bgmpatcher-tmp", false},         {".bgmpatcher-tmp", false},  // no name before the pattern
      {".A.ADX.bgmpatcher-tm", false},     {".A.ADX.bgmpatcher-tmpx", false},
      {".A.ADX.bgmpatcher-record", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isTemporaryName(c.name), c.temporary);
  }
}

// Two runs that write one destination (in a folder that two working folders share) each write
// and rename a temporary file of their own: the one that ends first puts its whole file in
// place, and the other's half-written bytes never reach the destination; a sweep for stale files
// meanwhile leaves the one still written.
TEST(ReplacementFile, TwoWritersOfOneDestinationKeepToTheirOwnFiles) {
  TempDir dir;
  ReplacementFile first(dir / "song.adx");
  ReplacementFile second(dir / "song.adx");
  ASSERT_TRUE(first.open()) << first.error();
  ASSERT_TRUE(first.write("1111", 4));
  ASSERT_TRUE(second.open()) << second.error();
  ASSERT_TRUE(second.write("22", 2));
  ASSERT_TRUE(first.write("1111", 4));
  ASSERT_TRUE(first.commit()) << first.error();
  EXPECT_EQ(readText(dir / "song.adx"), "11111111");
  std::string error;
  ASSERT_TRUE(removeStaleTemporaries(dir.path(), error)) << error;
  ASSERT_TRUE(second.write("22", 2));
  ASSERT_TRUE(second.commit()) << second.error();
  EXPECT_EQ(readText(dir / "song.adx"), "2222");
  EXPECT_EQ(listing(dir), "./song.adx\n");
}

// Something planted at the temporary name (a link to a file elsewhere) is removed, not written
// through; the file is created anew and only its commit replaces the destination.
TEST(ReplacementFile, CreatesTheTemporaryFileAnewAndNeverWritesThroughALink) {
  TempDir dir;
  writeText(dir / "precious", "keep");
  writeText(dir / "out.bin", "earlier");
  ASSERT_EQ(::symlink((dir / "precious").c_str(), (dir / ".out.bin.bgmpatcher-tmp").c_str()), 0);
  ReplacementFile file(dir / "out.bin");
  ASSERT_TRUE(file.open()) << file.error();
  ASSERT_TRUE(file.write("new bytes", 9));
  EXPECT_EQ(readText(dir / "out.bin"), "earlier") << "nothing replaces the destination before commit";
  ASSERT_TRUE(file.commit()) << file.error();
  EXPECT_EQ(readText(dir / "out.bin"), "new bytes");
  EXPECT_EQ(readText(dir / "precious"), "keep");
  EXPECT_EQ(listing(dir), "./out.bin\n./precious\n");
}

TEST(ReplacementFile, FailuresLeaveTheDestinationAndNoTemporaryFile) {
  TempDir dir;
  {
    // A file dropped before its commit takes its temporary file with it.
    writeText(dir / "out.bin", "earlier");
    ReplacementFile file(dir / "out.bin");
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.write("partial", 7));
  }
  EXPECT_EQ(readText(dir / "out.bin"), "earlier");
  EXPECT_EQ(listing(dir), "./out.bin\n");

  // The rename fails: a folder stands at the destination's name.
  test::makeDirs(dir / "folder/inside");
  ReplacementFile overFolder(dir / "folder");
  ASSERT_TRUE(overFolder.open());
  EXPECT_FALSE(overFolder.commit());
  EXPECT_EQ(overFolder.error(), "Could not replace \"" + (dir / "folder") + "\": Is a directory");
  EXPECT_EQ(listing(dir), "./folder\n./folder/inside\n./out.bin\n");

  // The folder of the destination does not exist.
  std::string error;
  EXPECT_FALSE(replaceFileContents(dir / "missing/table.asm", {1, 2, 3}, error));
  EXPECT_EQ(error, "Could not create \"" + (dir / "missing/table.asm") + "\": No such file or directory");
}

// Only files of the pattern are removed, in any letter case; everything else stays, and a folder
// that is not there is no error.
TEST(ReplacementFile, RemovesTheStaleTemporaryFilesOfAFolder) {
  TempDir dir;
  for (const char* name :
       {".a.bgmpatcher-tmp", ".B.ADX.BGMPATCHER-TMP", "keep.bgmpatcher-tmp", ".hidden", "song.adx"}) {
    writeText(dir / name, "x");
  }
  test::makeDirs(dir / ".sub.bgmpatcher-tmp.d");
  std::string error;
  ASSERT_TRUE(removeStaleTemporaries(dir.path(), error)) << error;
  EXPECT_EQ(listing(dir), "./.hidden\n./.sub.bgmpatcher-tmp.d\n./keep.bgmpatcher-tmp\n./song.adx\n");
  EXPECT_TRUE(removeStaleTemporaries(dir / "absent", error));

  writeText(dir / ".one.bgmpatcher-tmp", "x");
  ASSERT_TRUE(removeStaleTemporary(dir / "one", error)) << error;
  EXPECT_TRUE(removeStaleTemporary(dir / "one", error)) << "nothing left to remove is no error";
  EXPECT_EQ(listing(dir), "./.hidden\n./.sub.bgmpatcher-tmp.d\n./keep.bgmpatcher-tmp\n./song.adx\n");

  // One that another process holds, as a run holds the file it writes, stays until let go.
  const RunResult holder = runShell(
      "bash -c 'exec 9>>.held.x1y2z3w4.bgmpatcher-tmp && flock 9 && exec sleep 60' >/dev/null 2>&1 & echo $! "
      "&& "
      "for i in $(seq 100); do flock -n .held.x1y2z3w4.bgmpatcher-tmp true || exit 0; sleep 0.05; done; exit "
      "1",
      dir.path());
  ASSERT_EQ(holder.exitCode, 0) << "the holder did not take its lock";
  ASSERT_TRUE(removeStaleTemporaries(dir.path(), error)) << error;
  EXPECT_TRUE(test::fileExists(dir / ".held.x1y2z3w4.bgmpatcher-tmp"));
  const std::string pid = holder.out.substr(0, holder.out.find('\n'));
  ASSERT_EQ(
      runShell(
          "kill " + pid +
              "; for i in $(seq 100); do flock -n .held.x1y2z3w4.bgmpatcher-tmp true && exit 0; sleep 0.05; "
              "done; exit 1",
          dir.path())
          .exitCode,
      0);
  ASSERT_TRUE(removeStaleTemporaries(dir.path(), error)) << error;
  EXPECT_FALSE(test::fileExists(dir / ".held.x1y2z3w4.bgmpatcher-tmp"));
}

}  // namespace
}  // namespace bgm
