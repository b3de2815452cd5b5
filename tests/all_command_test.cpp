// The all command run as a process on the demo's sample data: the whole cycle in one run against
// the same commands run one by one, the stop at each failing step, the one question, and the
// inputs the user brings checked before the first step.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cycle_fixture.h"
#include "support.h"

namespace bgm::test {
namespace {

namespace fs = std::filesystem;

const char kSteps[][16] = {"encode", "build", "pack", "buildfiletable", "patch", "verify"};

const char kQuestionHead[] = "all runs encode, build, pack, buildfiletable, patch and verify, replacing:\n";
const char kQuestionTail[] =
    "  out/\n"
    "  patch/\n"
    "  BGM.CVM (the game's own kept as BGM.original.CVM)\n"
    "  source_final.asm\n"
    "Warning - these may be overwritten. Ok, Y/N? ";
const char kVerifyHolds[] =
    "[ok]      9. BGM.CVM holds out/ byte for byte\n"
    "Checks: 9 hold, 0 failed, 0 skipped.\n";

// Every file under `dir` by its relative path, with its bytes; folders with "/" and no bytes.
// The records beside encoded songs hold modification times, and are left out when `records` is
// false.
std::map<std::string, std::string> snapshot(const std::string& dir, bool records = true) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    const std::string path = fs::relative(entry.path(), dir).generic_string();
    if (entry.is_directory()) {
      files[path + "/"] = "";
    } else if (records || path.find(".bgmpatcher-record") == std::string::npos) {
      files[path] = readText(entry.path().string());
    }
  }
  return files;
}

// What is at `path`: its bytes, or a note that it is missing.
std::string contentOf(const std::string& path) {
  return fs::is_regular_file(path) ? readText(path) : fs::exists(path) ? "(not a file)" : "(missing)";
}

// The transcript with the answers that all feeds its steps taken out, as the same questions read
// when the commands run on their own with those answers piped in (and so not echoed).
std::string withoutEchoedAnswers(std::string text) {
  for (const std::string question : {"Enter Y to continue ", "Ok, Y/N? "}) {
    for (std::size_t at = 0; (at = text.find(question + "Y\n", at)) != std::string::npos;) {
      text.erase(at + question.size(), 2);
      at += question.size();
    }
  }
  return text;
}

class AllCommand : public ::testing::Test {
 protected:
  // The demo's inputs: the game's executable, routine.asm, original/ (as extract makes it),
  // additional/ with WAV songs, and the game's own BGM.CVM packed from original/.
  void SetUp() override {
    const RunResult sample = runShell(
        "BGM_BUILD_DIR=" + helperPath("") + " " + sourceDir() + "/scripts/sample-data --wav .", dir.path());
    ASSERT_EQ(sample.exitCode, 0) << sample.out << sample.err;
    rebuildArchive(dir.path(), "original/");
    ASSERT_FALSE(HasFatalFailure());
    fs::remove(dir / "bgm.iso");
    gameArchive = readText(dir / "BGM.CVM");
  }

  RunResult all(const std::string& answers, const std::string& folder = "") {
    const RunResult run = runTool({"all"}, folder.empty() ? dir.path() : folder, answers);
    EXPECT_EQ(run.err, "");
    return run;
  }

  TempDir dir;
  std::string gameArchive;
};

TEST_F(AllCommand, RunsTheCycleAsTheCommandsDoOneByOne) {
  TempDir twin;
  ASSERT_EQ(runShell("cp -a " + dir.path() + "/. " + twin.path()).exitCode, 0);
  const RunResult run = all("y\n");
  ASSERT_EQ(run.exitCode, 0) << run.out;

  // Each step's transcript is what its command prints on its own (build answered Y).
  std::string expected = std::string(kBanner) + kQuestionHead + kQuestionTail;
  for (const char* step : kSteps) {
    const RunResult alone = runTool({step}, twin.path(), std::string(step) == "build" ? "Y\n" : "");
    ASSERT_EQ(alone.exitCode, 0) << step << ":\n" << alone.out;
    expected += std::string("== ") + step + "\n" + alone.out.substr(std::string(kBanner).size());
  }
  EXPECT_EQ(withoutEchoedAnswers(run.out), expected);
  EXPECT_NE(run.out.find("Enter Y to continue Y\n\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nEncoded 6 songs.\n== build\n"), std::string::npos) << run.out;
  // The last lines are verify's table, all holding.
  ASSERT_GE(run.out.size(), sizeof kVerifyHolds - 1);
  EXPECT_EQ(run.out.substr(run.out.size() - (sizeof kVerifyHolds - 1)), kVerifyHolds);
  // The same files, the game's own archive kept.
  EXPECT_EQ(snapshot(dir.path(), false), snapshot(twin.path(), false));
  EXPECT_EQ(readText(dir / "BGM.original.CVM"), gameArchive);

  // Again, with a song changed since: encode's question and build's on out/ are answered Y.
  const std::string before = readText(dir / "additional/01/battle_remix.adx");
  ASSERT_EQ(runShell("cp additional/01/calm_theme.wav additional/01/battle_remix.wav", dir.path()).exitCode,
            0);
  const RunResult again = all("Y\n");
  ASSERT_EQ(again.exitCode, 0) << again.out;
  EXPECT_NE(again.out.find("  1 older ADX file in additional/: additional/01/battle_remix.adx\n"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("Will replace 1 older ADX file: additional/01/battle_remix.adx\nWarning - folder "
                           "\"additional\" already exists. Files within may be overwritten. Ok, Y/N? Y\n"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("Warning - folder \"out\" already exists. Files within may be overwritten. Ok, "
                           "Y/N? Y\n   Copying non-track files...done\n"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("Base archive: BGM.original.CVM (the game's own; kept since an earlier pack)\n"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(again.out.substr(again.out.size() - (sizeof kVerifyHolds - 1)), kVerifyHolds);
  EXPECT_NE(readText(dir / "additional/01/battle_remix.adx"), before);
  EXPECT_EQ(readText(dir / "out/01A.ADX"), readText(dir / "additional/01/calm_theme.adx"));
}

// One case: what breaks the step, and the line the step prints for it.
struct Failure {
  std::size_t step;  // its place in kSteps
  const char* line;
  void (*breakStep)(const std::string& dir);
};

// What each step writes, by its place in kSteps. Those of build, buildfiletable and patch hold
// the text below when all starts, so that a step that ran shows; encode's and pack's show by
// files that are not there before (pack keeps the game's own archive as BGM.original.CVM).
const std::vector<std::vector<std::string>> kOutputs = {
    {"additional/01/battle_remix.adx", "additional/THEME/orchestral.adx"},
    {"patch/songnametable.asm", "patch/tracklookuptable.asm", "out/01.ADX"},
    {"BGM.CVM", "BGM.original.CVM"},
    {"patch/filetable.asm"},
    {"source_appending.asm", "source_final.asm"},
    {},
};
const char kEarlier[] = "left by an earlier run\n";

TEST_F(AllCommand, StopsAtTheFirstStepThatFails) {
  const Failure failures[] = {
      {0, "Cannot encode \"additional/01/broken.wav\": ",
       [](const std::string& at) { writeText(at + "/additional/01/broken.wav", "not a WAV file"); }},
      {1, "Could not catalogue \"additional/01/zz.adx\": it is a folder, not a file\n",
       [](const std::string& at) { makeDirs(at + "/additional/01/zz.adx"); }},
      {2, "Cannot pack: BGM.CVM's header field at 0x1C holds ",
       [](const std::string& at) {
         std::vector<std::uint8_t> archive = readBytes(at + "/BGM.CVM");
         archive.at(0x1C + 7) ^= 1;  // the archive's length, 64-bit big-endian
         writeBytes(at + "/BGM.CVM", archive);
       }},
      {3, "Writing BGM.CVM file table to patch/filetable.asm...\n",
       [](const std::string& at) {
         fs::remove(at + "/patch/filetable.asm");
         makeDirs(at + "/patch/filetable.asm");
       }},
      {4, "routine.asm is 0x1AB481 bytes long",
       [](const std::string& at) { writeText(at + "/routine.asm", std::string(0x1AB481, '\0')); }},
      {5, "[FAILED]  7. the songs are ADX files the game can play: ",
       [](const std::string& at) { writeText(at + "/additional/01/junk.adx", "not an ADX file"); }},
  };
  const std::string lastLines[] = {
      "The cycle stopped at encode, which failed; build, pack, buildfiletable, patch and verify did not "
      "run.\n",
      "The cycle stopped at build, which failed; pack, buildfiletable, patch and verify did not run.\n",
      "The cycle stopped at pack, which failed; buildfiletable, patch and verify did not run.\n",
      "The cycle stopped at buildfiletable, which failed; patch and verify did not run.\n",
      "The cycle stopped at patch, which failed; verify did not run.\n",
      "The cycle stopped at verify, which failed; every step before it ran.\n",
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(kSteps[failure.step]);
    TempDir at;
    ASSERT_EQ(runShell("cp -a " + dir.path() + "/. " + at.path()).exitCode, 0);
    makeDirs(at / "patch");
    makeDirs(at / "out");
    for (const std::size_t step : {1, 3, 4}) {
      for (const std::string& output : kOutputs[step]) writeText(at / output, kEarlier);
    }
    failure.breakStep(at.path());
    std::map<std::string, std::string> before;
    for (const std::vector<std::string>& outputs : kOutputs) {
      for (const std::string& output : outputs) before[output] = contentOf(at / output);
    }

    const RunResult run = all("y\n", at.path());
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find(failure.line), std::string::npos) << run.out;
    const std::string& last = lastLines[failure.step];
    ASSERT_GE(run.out.size(), last.size());
    EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last) << run.out;
    for (std::size_t step = 0; step < std::size(kSteps); ++step) {
      const bool ran = step <= failure.step;
      EXPECT_EQ(run.out.find(std::string("== ") + kSteps[step] + "\n") != std::string::npos, ran)
          << kSteps[step] << "\n"
          << run.out;
      if (step == failure.step) continue;
      // The steps before wrote each of their outputs; the steps after none.
      for (const std::string& output : kOutputs[step]) {
        const std::string now = contentOf(at / output);
        if (ran) {
          EXPECT_TRUE(now != before[output]) << output << " was not written by " << kSteps[step];
        } else {
          EXPECT_TRUE(now == before[output])
              << output << " was changed, though " << kSteps[step] << " did not run";
        }
      }
    }
  }
}

TEST_F(AllCommand, AsksOnceNamingWhatItReplaces) {
  // Six ADX files older than their songs (no records: the dates decide).
  const char* songs[] = {"01/battle_remix", "01/calm_theme", "100/first",
                         "100/second",      "100/third",     "THEME/orchestral"};
  for (const char* song : songs) {
    const std::string adx = dir / ("additional/" + std::string(song) + ".adx");
    writeText(adx, "made before the song changed");
    fs::last_write_time(
        adx, fs::last_write_time(dir / ("additional/" + std::string(song) + ".wav")) - std::chrono::hours(1));
  }
  const std::map<std::string, std::string> before = snapshot(dir.path());
  for (const std::string answer : {"n\n", "N\r\n", "\n", "", "x y\n"}) {
    SCOPED_TRACE(answer);
    const RunResult run = all(answer);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out,
              std::string(kBanner) + kQuestionHead +
                  "  6 older ADX files in additional/: additional/01/battle_remix.adx, "
                  "additional/01/calm_theme.adx, additional/100/first.adx, additional/100/second.adx, "
                  "additional/100/third.adx and 1 more\n" +
                  kQuestionTail + "Aborting.\n");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST_F(AllCommand, NamesEveryMissingInputBeforeTheFirstStep) {
  const std::string lines[] = {
      "Missing original/: encode and build read the game's own songs there (extract makes it from BGM.CVM)\n",
      "Missing additional/: encode and build read your added songs there, one folder per track\n",
      "Missing BGM.CVM: pack builds on the game's own archive (copy it here from the game)\n",
      "Missing source.asm: patch reads the game's executable from it\n",
      "Missing routine.asm: patch adds the routine that it holds\n",
  };
  const char kNothingRun[] = "Nothing was run: put the files named above into this folder first.\n";
  // Each input missing alone, then as the wrong kind.
  const char* inputs[] = {"original", "additional", "BGM.CVM", "source.asm", "routine.asm"};
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    SCOPED_TRACE(inputs[i]);
    TempDir at;
    ASSERT_EQ(runShell("cp -a " + dir.path() + "/. . && rm -r " + inputs[i], at.path()).exitCode, 0);
    const std::map<std::string, std::string> before = snapshot(at.path());
    const RunResult missing = all("y\n", at.path());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, kBanner + lines[i] + kNothingRun);
    EXPECT_EQ(snapshot(at.path()), before);
  }
  TempDir wrong;
  makeDirs(wrong / "source.asm");
  writeText(wrong / "original", "");
  writeText(wrong / "additional", "");
  ASSERT_EQ(runShell("mkfifo BGM.CVM && ln -s nowhere routine.asm", wrong.path()).exitCode, 0);
  const RunResult kinds = all("y\n", wrong.path());
  EXPECT_EQ(kinds.exitCode, 1);
  EXPECT_EQ(kinds.out,
            std::string(kBanner) +
                "original/ is a regular file, not a folder: encode and build read the game's own "
                "songs there (extract makes it from BGM.CVM)\n"
                "additional/ is a regular file, not a folder: encode and build read your added songs "
                "there, one folder per track\n"
                "BGM.CVM is a FIFO, not a file: pack builds on the game's own archive (copy it here "
                "from the game)\n"
                "source.asm is a folder, not a file: patch reads the game's executable from it\n"
                "routine.asm is a link that leads nowhere, not a file: patch adds the routine that "
                "it holds\n" +
                kNothingRun);

  // Once pack has kept the game's own archive, BGM.CVM itself may be missing: all goes on to ask.
  ASSERT_EQ(runShell("mv BGM.CVM BGM.original.CVM", dir.path()).exitCode, 0);
  const RunResult kept = all("n\n");
  EXPECT_EQ(kept.exitCode, 0);
  EXPECT_EQ(kept.out, std::string(kBanner) + kQuestionHead + kQuestionTail + "Aborting.\n");
}

}  // namespace
}  // namespace bgm::test
