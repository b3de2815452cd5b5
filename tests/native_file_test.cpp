// The system's side of the platform layer, as Linux runs it. The Windows side runs under Wine
// in scripts/test-windows, through the whole tool.

#include "io/native_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace bgm {
namespace {

using test::readBytes;
using test::RunResult;
using test::runShell;
using test::TempDir;
using test::TmpfsMount;
using test::writeBytes;

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i * 7 + i / 251);
  return bytes;
}

// Inputs that are not regular files are refused with their kind, and a FIFO without a writer
// does not hold the open (the test would hang there).
TEST(NativeFile, OpensRegularFilesAndRefusesTheRestAtOnce) {
  TempDir dir;
  writeBytes(dir / "file", pattern(5000));
  ASSERT_EQ(runShell("mkdir folder && mkfifo fifo && ln -s fifo link-to-fifo", dir.path()).exitCode, 0);
  struct Case {
    std::string path;
    std::string reason;  // empty: opens
    FileKind kind;       // as set, for a refused kind
  };
  const Case cases[] = {
      {dir / "file", "", FileKind::regular},
      {dir / "folder", "Is a directory", FileKind::folder},
      {dir / "fifo", wrongKind().message(), FileKind::fifo},
      {dir / "link-to-fifo", wrongKind().message(), FileKind::fifo},
      {"/dev/null", wrongKind().message(), FileKind::device},
      {dir / "missing", "No such file or directory", FileKind::other},
      {dir / "file/below", "Not a directory", FileKind::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    NativeFile file;
    std::uint64_t size = 0;
    FileKind kind = FileKind::other;
    const std::error_code error = file.openForReading(c.path, size, kind);
    EXPECT_EQ(error ? error.message() : "", c.reason);
    EXPECT_EQ(file.isOpen(), c.reason.empty());
    EXPECT_EQ(kind, c.kind);
    if (c.reason.empty()) {
      EXPECT_EQ(size, 5000u);
    }
  }
}

// New files are made with exactly the bits asked for, and never through anything that stands
// under their name, a link that leads nowhere included.
TEST(NativeFile, NewFilesTakeTheirBitsAndNeverAnExistingName) {
  TempDir dir;
  ASSERT_EQ(runShell("touch taken && ln -s nowhere dangling", dir.path()).exitCode, 0);
  NativeFile file;
  ASSERT_FALSE(file.createNew(dir / "fresh", 0640));
  EXPECT_EQ(runShell("stat -c %a fresh", dir.path()).out, "640\n");
  for (const char* name : {"taken", "dangling"}) {
    NativeFile again;
    EXPECT_EQ(again.createNew(dir / name, 0600).message(), "File exists") << name;
  }
  EXPECT_FALSE(test::fileExists(dir / "nowhere"));
}

// Ranges of one file appended to another: inside the kernel on one file system, through the
// buffer between two (copy_file_range declines that pair); the copy stops at the source's end.
TEST(NativeFile, CopiesRangesUpToTheSourcesEnd) {
  TempDir dir;
  const std::vector<std::uint8_t> source = pattern(3 << 20);
  for (const bool acrossFileSystems : {false, true}) {
    SCOPED_TRACE(acrossFileSystems ? "across file systems" : "one file system");
    std::unique_ptr<TmpfsMount> mount;
    if (acrossFileSystems) {
      test::makeDirs(dir / "tmpfs");
      mount = std::make_unique<TmpfsMount>(dir / "tmpfs", 8 << 20);
      if (!mount->mounted()) GTEST_SKIP() << mount->why();
    }
    const std::string sourcePath = acrossFileSystems ? dir / "tmpfs/source" : dir / "source";
    writeBytes(sourcePath, source);
    NativeFile input, output;
    std::uint64_t size = 0;
    FileKind kind = FileKind::other;
    const std::string outputPath = dir / (acrossFileSystems ? "copy-across" : "copy");
    ASSERT_FALSE(input.openForReading(sourcePath, size, kind));
    ASSERT_FALSE(output.createNew(outputPath, 0600));
    ASSERT_FALSE(output.write("head", 4));
    std::uint64_t copied = 0;
    ASSERT_FALSE(output.copyFrom(input, 1000, 2 << 20, copied));
    EXPECT_EQ(copied, 2u << 20);
    ASSERT_FALSE(output.copyFrom(input, size - 10, 100, copied));
    EXPECT_EQ(copied, 10u);
    ASSERT_FALSE(output.copyFrom(input, size + 5, 100, copied));
    EXPECT_EQ(copied, 0u);
    ASSERT_FALSE(output.close());

    std::vector<std::uint8_t> expected{'h', 'e', 'a', 'd'};
    expected.insert(expected.end(), source.begin() + 1000, source.begin() + 1000 + (2 << 20));
    expected.insert(expected.end(), source.end() - 10, source.end());
    EXPECT_TRUE(readBytes(outputPath) == expected);
  }
}

TEST(NativeFile, WholeFileCopiesKeepBytesAndPermissionBitsAndMakeANewFile) {
  TempDir dir;
  writeBytes(dir / "song.adx", pattern(300000));
  // 0751 keeps its bits under the usual umask of 022.
  ASSERT_EQ(runShell("chmod 0751 song.adx && echo old > taken", dir.path()).exitCode, 0);
  NativeFile copy;
  ASSERT_FALSE(copyToNewFile(dir / "song.adx", dir / "copy", copy));
  ASSERT_FALSE(copy.close());
  EXPECT_EQ(runShell("cmp song.adx copy && stat -c %a copy", dir.path()).out, "751\n");
  EXPECT_EQ(copyToNewFile(dir / "song.adx", dir / "taken", copy).message(), "File exists");
  EXPECT_EQ(test::readText(dir / "taken"), "old\n");
  EXPECT_EQ(copyToNewFile(dir / ".", dir / "other", copy).message(), "Is a directory");
}

// A new file, made by createNew or copyToNewFile, is held until it is let go, through its
// rename too: a sweep for stale files leaves it. flock locks belong to open files, so the sweep
// of this very process asks as another process would.
TEST(NativeFile, NewFilesAreHeldUntilLetGo) {
  TempDir dir;
  bool held = false;
  NativeFile file;
  ASSERT_FALSE(file.createNew(dir / "new", 0600));
  ASSERT_FALSE(file.write("x", 1));
  ASSERT_FALSE(file.close());
  ASSERT_FALSE(removeUnlessHeld(dir / "new", held));
  EXPECT_TRUE(held);
  ASSERT_FALSE(replaceByRename(dir / "new", dir / "renamed"));
  ASSERT_FALSE(removeUnlessHeld(dir / "renamed", held));
  EXPECT_TRUE(held) << "held through the rename";
  file.releaseHold();
  ASSERT_FALSE(removeUnlessHeld(dir / "renamed", held));
  EXPECT_FALSE(held);
  EXPECT_FALSE(test::fileExists(dir / "renamed"));

  writeBytes(dir / "song", pattern(1000));
  NativeFile copy;
  ASSERT_FALSE(copyToNewFile(dir / "song", dir / "copy", copy));
  ASSERT_FALSE(removeUnlessHeld(dir / "copy", held));
  EXPECT_TRUE(held);
  copy = NativeFile();
  ASSERT_FALSE(removeUnlessHeld(dir / "copy", held));
  EXPECT_FALSE(held);

  // Nothing there is no error; a link is removed, never what it leads to.
  ASSERT_FALSE(removeUnlessHeld(dir / "absent", held));
  ASSERT_EQ(runShell("ln -s song link", dir.path()).exitCode, 0);
  ASSERT_FALSE(removeUnlessHeld(dir / "link", held));
  EXPECT_EQ(runShell("ls", dir.path()).out, "song\n");
}

TEST(NativeFile, RenameReplacesAFileButNotAFolder) {
  TempDir dir;
  ASSERT_EQ(runShell("echo new > new && echo old > old && mkdir folder", dir.path()).exitCode, 0);
  ASSERT_FALSE(replaceByRename(dir / "new", dir / "old"));
  EXPECT_EQ(test::readText(dir / "old"), "new\n");
  ASSERT_EQ(runShell("echo newer > new", dir.path()).exitCode, 0);
  EXPECT_EQ(replaceByRename(dir / "new", dir / "folder").message(), "Is a directory");
  EXPECT_TRUE(test::fileExists(dir / "new"));
}

// The archive reader seeks past 4 GiB (a sparse file of 5 GiB made by truncate and dd).
TEST(NativeFile, BufferedReadsReachPast4GiB) {
  TempDir dir;
  const RunResult made =
      runShell("truncate -s 5G big && printf abcd | dd of=big bs=1 seek=4294967304 conv=notrunc status=none",
               dir.path());
  ASSERT_EQ(made.exitCode, 0) << made.err;
  NativeFile big;
  std::uint64_t size = 0;
  FileKind kind = FileKind::other;
  ASSERT_FALSE(big.openForReading(dir / "big", size, kind));
  EXPECT_EQ(size, 5ull << 30);
  std::FILE* file = big.releaseToBuffered();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(big.isOpen());
  EXPECT_EQ(lengthOfBuffered(file), std::optional<std::uint64_t>(5ull << 30));
  ASSERT_TRUE(seekBuffered(file, 4294967304ull));
  char bytes[4] = {};
  EXPECT_EQ(std::fread(bytes, 1, 4, file), 4u);
  EXPECT_EQ(std::string(bytes, 4), "abcd");
  EXPECT_FALSE(seekBuffered(file, ~0ull));
  std::fclose(file);
}

// The limits are those of Linux as the tool passes paths: relative, in bytes, names first.
TEST(NativeFile, PathLengthsAreMeasuredAgainstTheSystemsLimits) {
  const std::string name255(255, 'n');
  const std::string deep = [] {
    std::string path;
    while (path.size() < 4095) path += "d/";
    return path.substr(0, 4095);
  }();
  struct Case {
    std::string path;
    std::optional<PathLengthExcess> excess;
  };
  const Case cases[] = {
      {"original/" + name255, std::nullopt},
      {"original/" + name255 + "x", PathLengthExcess{true, 256, 255, "bytes"}},
      {name255 + "x/short", PathLengthExcess{true, 256, 255, "bytes"}},
      {deep, std::nullopt},
      {deep + "x", PathLengthExcess{false, 4096, 4095, "bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40) + "... (" + std::to_string(c.path.size()) + " bytes)");
    const std::optional<PathLengthExcess> excess = pathLengthExcess(c.path);
    ASSERT_EQ(excess.has_value(), c.excess.has_value());
    if (!excess) continue;
    EXPECT_EQ(excess->ofName, c.excess->ofName);
    EXPECT_EQ(excess->length, c.excess->length);
    EXPECT_EQ(excess->limit, c.excess->limit);
    EXPECT_STREQ(excess->unit, c.excess->unit);
  }
  // The limits are the system's own: a path at each limit can be made, one past it cannot.
  TempDir dir;
  EXPECT_EQ(runShell("touch " + name255 + " && ! touch " + name255 + "x 2>/dev/null", dir.path()).exitCode,
            0);
}

// A second holder, also in this process, is turned away until the first lets go.
TEST(NativeFile, TheWorkingFolderLockHasOneHolder) {
  TempDir dir;
  test::ScopedCurrentDir inside(dir.path());
  auto first = std::make_unique<WorkingFolderLock>();
  ASSERT_TRUE(first->acquire());
  WorkingFolderLock second;
  EXPECT_FALSE(second.acquire());
  first.reset();
  EXPECT_TRUE(second.acquire());
  // It leaves nothing in the folder.
  EXPECT_EQ(runShell("test -z \"$(ls -A)\"", dir.path()).exitCode, 0);
}

}  // namespace
}  // namespace bgm
