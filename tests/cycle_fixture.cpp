/*
 * Runs the build-to-patch cycle in a caller's folder through shell and tool processes, where each
 * step reads files the one before it left there.
 */
#include "cycle_fixture.h"

#include <gtest/gtest.h>

#include "support.h"

namespace bgm::test {

void putSampleData(const std::string& dir) {
  const RunResult sample =
      runShell("BGM_BUILD_DIR=" + helperPath("") + " " + sourceDir() + "/scripts/sample-data .", dir);
  ASSERT_EQ(sample.exitCode, 0) << sample.out << sample.err;
}

void rebuildArchive(const std::string& dir, const std::string& from) {
  // The && chain stops at the first failing step and returns its exit code; rm -f succeeds even
  // when neither file exists yet.
  const RunResult iso = runShell("rm -f bgm.iso BGM.CVM && xorriso -as mkisofs -quiet -o bgm.iso " + from +
                                     " && " + helperPath("cvmpack") + " bgm.iso BGM.CVM",
                                 dir);
  ASSERT_EQ(iso.exitCode, 0) << iso.out << iso.err;
}

void runCycle(const std::string& dir, const std::string& answers,
              std::map<std::string, std::string>& transcripts) {
  transcripts.clear();
  const RunResult build = runTool({"build"}, dir, answers);
  ASSERT_EQ(build.exitCode, 0) << build.out;
  transcripts["build"] = build.out;
  rebuildArchive(dir);
  // A failed ASSERT inside rebuildArchive returns only from that function, so without this check
  // the loop would run without a fresh archive.
  if (::testing::Test::HasFatalFailure()) return;
  for (const char* command : {"buildfiletable", "cvmdata", "patch"}) {
    const RunResult run = runTool({command}, dir);
    // Stops before the entry is stored, so transcripts holds only commands that exited with 0.
    ASSERT_EQ(run.exitCode, 0) << command << ":\n" << run.out;
    EXPECT_EQ(run.err, "");
    transcripts[command] = run.out;
  }
  EXPECT_NE(transcripts["patch"].find("Done. source_final.asm is your new SLUS file.\n"), std::string::npos);
}

}  // namespace bgm::test
