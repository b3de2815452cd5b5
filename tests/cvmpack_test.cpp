// The test packer refuses what it cannot wrap, naming the file and the reason.

#include <gtest/gtest.h>

#include "support.h"

namespace bgm::test {
namespace {

TEST(CvmPack, RefusesBadInputWithTheFileAndReason) {
  TempDir dir;
  // 40000 bytes reach past the end of sector 16 (17 * 2048 = 34816), so this file gets beyond the
  // length check and is refused for its missing descriptor.
  writeText(dir / "text.iso", std::string(40000, 'x'));
  writeText(dir / "short.iso", "abc");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "usage: cvmpack IMAGE.iso OUT.CVM\n"},
      {{"missing.iso", "out.cvm"}, "cvmpack: missing.iso: no such file\n"},
      {{".", "out.cvm"}, "cvmpack: .: not a regular file\n"},
      {{"short.iso", "out.cvm"}, "cvmpack: short.iso: too short for an ISO 9660 image (3 bytes)\n"},
      {{"text.iso", "out.cvm"},
       "cvmpack: text.iso: not an ISO 9660 image (no primary volume descriptor in sector 16)\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.error);
    std::vector<std::string> argv{helperPath("cvmpack")};
    argv.insert(argv.end(), test.args.begin(), test.args.end());
    // Running inside the temporary directory lets the relative names appear in the messages just
    // as they were passed.
    const RunResult run = runProgram(argv, dir.path());
    // Only the start is compared, so further lines may follow, for example after the usage line.
    EXPECT_EQ(run.err.substr(0, test.error.size()), test.error);
    EXPECT_EQ(run.exitCode, 1);
    // A refusal must not leave an output file behind, not even a partial one.
    EXPECT_FALSE(fileExists(dir / "out.cvm"));
  }
}

}  // namespace
}  // namespace bgm::test
