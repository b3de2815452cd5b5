#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace bgm::cli {

// Prints the banner, takes the command from the first of `arguments` (UTF-8, the program's name
// not among them) or, after the usage text, as one word from `in`, and runs it. An argument that
// names no command but an existing folder makes that folder the working folder, and the command
// is asked for. Returns the exit code: the command's own, 0 for an empty or unknown command, and
// 1 when a file-system or memory error escaped the command (reported as one line on `out`).
int runMain(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out);

}  // namespace bgm::cli
