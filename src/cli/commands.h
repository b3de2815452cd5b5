#pragma once

#include <iosfwd>

namespace bgm::cli {

// The command operations. Each reads answers from `in`, prints to `out`, and returns the
// process exit code: 0 when the command reaches its end, 1 for the failures it reports.
int runBuild(std::istream& in, std::ostream& out);
int runPatch(std::istream& in, std::ostream& out);
int runCvmData(std::istream& in, std::ostream& out);
int runBuildFileTable(std::istream& in, std::ostream& out);
int runExtract(std::istream& in, std::ostream& out);

}  // namespace bgm::cli
