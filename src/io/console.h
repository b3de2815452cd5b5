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

}  // namespace bgm
