#include <iostream>

#include "cli/commands.h"

namespace bgm::cli {

int runPatch(std::istream&, std::ostream&) { return 0; }

}  // namespace bgm::cli
