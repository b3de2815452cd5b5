#pragma once

// The modding cycle on sample data, run as a user runs it: scripts/sample-data's stand-ins,
// build, BGM.CVM rebuilt from out/ with xorriso and our packer, buildfiletable, cvmdata, patch.
// Failures are reported as test failures; callers check HasFatalFailure() afterwards.

#include <map>
#include <string>

namespace bgm::test {

// Fills `dir` with the sample source.asm, routine.asm, original/ and additional/.
void putSampleData(const std::string& dir);

// Makes `dir`/bgm.iso from `dir`/`from` with xorriso and wraps it into `dir`/BGM.CVM.
void rebuildArchive(const std::string& dir, const std::string& from = "out/");

// build (with `answers` for its confirmation and, when out/ exists, its overwrite question), the
// archive rebuilt from out/, then buildfiletable, cvmdata and patch, each expected to succeed.
// Sets `transcripts` to each command's standard output by command name.
void runCycle(const std::string& dir, const std::string& answers,
              std::map<std::string, std::string>& transcripts);

}  // namespace bgm::test
