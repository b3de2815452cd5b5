#include <iostream>

#include "cli/commands.h"

namespace bgm::cli {

int runCvmData(std::istream&, std::ostream&) { return 0; }
int runBuildFileTable(std::istream&, std::ostream&) { return 0; }

}  // namespace bgm::cli
