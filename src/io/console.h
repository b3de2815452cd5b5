#pragma once

#include <iosfwd>
#include <string>

namespace bgm {

// Puts standard input and standard output in binary mode where the system has a text mode
// (Windows), so that every transcript is the same bytes on every system and no "\n" becomes
// "\r\n". Call once, before the first byte is read or written.
void prepareConsole();

// Reads the next line of `in` (up to "\n", which is dropped) into `line`, dropping the "\r"
// that ends a line typed at a Windows console. False, with `line` empty, at the end of input.
bool readLine(std::istream& in, std::string& line);

// Asks whether files in the existing `folder` may be overwritten:
//   Warning - folder "FOLDER" already exists. Files within may be overwritten. Ok, Y/N?
// and reads the next line of `in` as the answer. True only for a first character Y or y; for
// anything else, an empty line or the end of input prints "Aborting." and returns false.
bool confirmOverwrite(const std::string& folder, std::istream& in, std::ostream& out);

}  // namespace bgm
