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

TEST(Dispatcher, HelpAndVersionArgumentsReadNothing) {
  TempDir dir;
  // The usage text, and no word is read: "patch" waiting on standard input is never run.
  for (const std::string word : {"--help", "-h", "help", "/?"}) {
    SCOPED_TRACE(word);
    const RunResult run = runTool({word}, dir.path(), "patch\n");
    EXPECT_EQ(run.out, std::string(kBanner) + kUsage);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
  }
  const RunResult version = runTool({"--version"}, dir.path(), "patch\n");
  EXPECT_EQ(version.out, "bgmpatcher " BGM_VERSION "\n");
  EXPECT_EQ(version.exitCode, 0);
  // Only as the argument: typed at the prompt they are unknown words, as are near misses.
  EXPECT_EQ(runTool({}, dir.path(), "--help\n").out, std::string(kBanner) + kUsage);
  for (const std::string word : {"--HELP", "-help", "--version ", "version"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(runTool({word}, dir.path()).out, kBanner);
  }
}

// A folder as the argument (what Windows passes for a folder dropped onto the executable) becomes
// the working folder, and the command is asked for; a command word is a command first.
TEST(Dispatcher, AFolderArgumentBecomesTheWorkingFolder) {
  TempDir dir;
  makeDirs(dir / "my mod");
  makeDirs(dir / "cvmdata");
  writeText(dir / "my mod/BGM.CVM", "");
  const RunResult run = runTool({dir / "my mod"}, dir.path(), "cvmdata\n");
  // The empty archive in that folder is read: its walk ends at once, with no descriptor.
  EXPECT_EQ(run.out.substr(0, std::string(kBanner).size() + std::string(kUsage).size()),
            std::string(kBanner) + kUsage);
  EXPECT_NE(run.out.find("Input file: BGM.CVM\n"), std::string::npos) << run.out;
  // A relative folder too; a folder named like a command is the command.
  EXPECT_EQ(runTool({"my mod"}, dir.path(), "").out, std::string(kBanner) + kUsage);
  EXPECT_EQ(runTool({"cvmdata"}, dir.path(), "").out,
            std::string(kBanner) + "Error opening 'BGM.CVM' for reading\n");
  // A missing folder is an unknown word, as before.
  EXPECT_EQ(runTool({dir / "nowhere"}, dir.path(), "cvmdata\n").out, kBanner);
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

// Two runs in one folder: while one command that writes is at work (here build, waiting for its
// confirmation on a FIFO), another is turned away at once; commands that only read are not.
TEST(Dispatcher, OneRunThatWritesAtATimeInAFolder) {
  TempDir dir;
  const std::string tool = toolPath();
  const std::string script = "mkfifo answers || exit 1; (\"" + tool +
                             "\" build < answers > first.out 2>&1; echo $? > first.rc) & "
                             "exec 3> answers; "
                             "for i in $(seq 200); do grep -q 'Enter Y to continue' first.out 2>/dev/null && "
                             "break; sleep 0.05; done; "
                             "for command in patch build extract buildfiletable; do \"" +
                             tool +
                             "\" $command > $command.out; "
                             "echo $? > $command.rc; done; \"" +
                             tool +
                             "\" cvmdata > cvmdata.out; echo $? > cvmdata.rc; "
                             "echo Y >&3; exec 3>&-; wait";
  ASSERT_EQ(runShell(script, dir.path()).exitCode, 0);
  const std::string refused =
      std::string(kBanner) +
      "Another run of bgmpatcher is working in this folder; run this command again once "
      "it has ended.\n";
  for (const char* command : {"patch", "build", "extract", "buildfiletable"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(readText(dir / (std::string(command) + ".out")), refused);
    EXPECT_EQ(readText(dir / (std::string(command) + ".rc")), "1\n");
  }
  // cvmdata only reads: it runs, and finds no archive.
  EXPECT_EQ(readText(dir / "cvmdata.out"), std::string(kBanner) + "Error opening 'BGM.CVM' for reading\n");
  // The first run went on once answered (and stopped at the missing original/).
  EXPECT_NE(readText(dir / "first.out").find("Missing original path!"), std::string::npos);
  // Once it has ended, the lock is gone with it.
  EXPECT_EQ(runTool({"patch"}, dir.path()).out, std::string(kBanner) + "Missing source.asm to patch!\n");
}

}  // namespace
}  // namespace bgm::test
