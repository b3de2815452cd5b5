#pragma once

#include <iosfwd>

namespace bgm::cli {

// Prints the banner, takes the command from argv[1] or (after the usage text) as one word from
// `in`, and runs it. Returns the exit code: the command's own, 0 for an empty or unknown command,
// and 1 when a file-system or memory error escaped the command (reported as one line on `out`).
int runMain(int argc, const char* const* argv, std::istream& in, std::ostream& out);

}  // namespace bgm::cli
