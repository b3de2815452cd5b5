// Replacing a file through a temporary name beside it: what must never happen is a half-written
// file under the real name, a write through something planted at the temporary name, or a
// temporary file left behind.

#include "io/replacement_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support.h"

namespace bgm {
namespace {

using test::readText;
using test::runShell;
using test::TempDir;
using test::writeText;

std::string listing(const TempDir& dir) {
  return runShell("find . -mindepth 1 | LC_ALL=C sort", dir.path()).out;
}

TEST(ReplacementFile, TemporaryNamesInAnyLetterCase) {
  EXPECT_EQ(temporaryPathFor("patch/filetable.asm"), "patch/.filetable.asm.bgmpatcher-tmp");
  EXPECT_EQ(temporaryPathFor("source_final.asm"), ".source_final.asm.bgmpatcher-tmp");
  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {".A.ADX.bgmpatcher-tmp", true}, {".A.ADX.BGMPATCHER-TMP", true},
      {".x.BgmPatcher-Tmp", true},     {"A.ADX.bgmpatcher-tmp", false},  // no leading dot
      {"..bgmpatcher-tmp", false},     {".bgmpatcher-tmp", false},       // no name before the pattern
      {".A.ADX.bgmpatcher-tm", false}, {".A.ADX.bgmpatcher-tmpx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isTemporaryName(c.name), c.temporary);
  }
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
}

}  // namespace
}  // namespace bgm
