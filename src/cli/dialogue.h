#pragma once

#include <iosfwd>
#include <string>

namespace bgm::cli {

// Asks whether to go on: prints "Warning - WARNING Ok, Y/N? " and reads the next line of `in` as
// the answer. True only for a first character Y or y; for anything else, an empty line or the end
// of input prints "Aborting." and returns false.
bool confirm(const std::string& warning, std::istream& in, std::ostream& out);

// confirm for an existing `folder` whose files may be overwritten:
//   Warning - folder "FOLDER" already exists. Files within may be overwritten. Ok, Y/N?
bool confirmOverwrite(const std::string& folder, std::istream& in, std::ostream& out);

}  // namespace bgm::cli
