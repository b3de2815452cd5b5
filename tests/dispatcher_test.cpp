#include "cli/dispatcher.h"

#include <gtest/gtest.h>

#include "support.h"

namespace bgm::test {
namespace {

TEST(Dispatcher, ArgumentSelectsCommandWithoutUsage) {
  TempDir dir;
  const RunResult run = runTool({"nonsense", "extra", "args"}, dir.path(), "patch\n");
  EXPECT_EQ(run.out, kBanner);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
}

TEST(Dispatcher, UnrecognisedWordsEndQuietly) {
  TempDir dir;
  // Letter case, a trailing blank and a prefix are all unknown; typed or given as argument.
  for (const std::string word : {"Build", "BUILD", "patch ", "buil", "", "cvmdata2", "Verify", "verif"}) {
    SCOPED_TRACE("argument '" + word + "'");
    const RunResult run = runTool({word}, dir.path());
    EXPECT_EQ(run.out, kBanner);
    EXPECT_EQ(run.exitCode, 0);
  }
  for (const std::string input : {"Build\n", "BUILD", "buil\n", "", "   \n\t \n", "Patch patch\n"}) {
    SCOPED_TRACE("typed '" + input + "'");
    const RunResult run = runTool({}, dir.path(), input);
    EXPECT_EQ(run.out, std::string(kBanner) + kUsage);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
  }
}

TEST(Dispatcher, TypedWordSkipsBlanksAndLeavesTheRestOfTheLine) {
  TempDir dir;
  // "patch" after blank lines selects the patch command, which reports its missing input.
  const RunResult run = runTool({}, dir.path(), "   \n\t  patch  further words\n");
  EXPECT_EQ(run.out, std::string(kBanner) + kUsage + "Missing source.asm to patch!\n");
  EXPECT_EQ(run.exitCode, 1);
}

}  // namespace
}  // namespace bgm::test

namespace bgm::test {
namespace {

TEST(Dispatcher, FileSystemErrorsEndTheCommandWithOneLine) {
  TempDir dir;
  // A link that points at itself makes the status query fail with something other than
  // "not found".
  ASSERT_EQ(runShell("ln -s source.asm source.asm", dir.path()).exitCode, 0);
  const RunResult run = runTool({"patch"}, dir.path());
  EXPECT_EQ(run.out,
            std::string(kBanner) + "File system error: Too many levels of symbolic links: \"source.asm\"\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace bgm::test
