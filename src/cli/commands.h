#pragma once

#include <iosfwd>

namespace bgm::cli {

// The archive and the folders that the commands work on, relative to the current folder.
constexpr char kArchivePath[] = "BGM.CVM";
constexpr char kOriginalFolder[] = "original";
constexpr char kAdditionalFolder[] = "additional";
constexpr char kOutFolder[] = "out";

// The command operations. Each reads answers from `in`, prints to `out`, and returns the
// process exit code: 0 when the command reaches its end, 1 for the failures it reports.
int runBuild(std::istream& in, std::ostream& out);
int runPatch(std::istream& in, std::ostream& out);
int runCvmData(std::istream& in, std::ostream& out);
int runBuildFileTable(std::istream& in, std::ostream& out);
int runExtract(std::istream& in, std::ostream& out);
// Reads only: checks that the patch data, BGM.CVM and source_final.asm agree, one line per
// check. 0 when at least one check ran and every check that ran holds.
int runVerify(std::istream& in, std::ostream& out);

}  // namespace bgm::cli
