#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace bgm {

// Puts standard input and standard output in binary mode where the system has a text mode
// (Windows), so that every transcript is the same bytes on every system and no "\n" becomes
// "\r\n". Call once, before the first byte is read or written.
void prepareConsole();

// The command-line arguments after the program's name, as UTF-8 text. On Windows they are taken
// from the system in UTF-16 (the narrow `argv` went through the ANSI code page, which loses every
// character outside it, as in a folder's name); elsewhere they are `argv` as it is.
std::vector<std::string> commandLineArguments(int argc, const char* const* argv);

// How the process stands towards its console, as far as waitsBeforeClosing needs to know.
struct ConsoleUse {
  std::size_t consoleProcessCount = 0;  // processes attached to this process's console; 0 for none
  bool inputIsConsole = false;          // standard input is that console, not a file or a pipe
};

// Asks the system. Linux has no such console: {0, false}.
ConsoleUse queryConsoleUse();

// Whether standard output is a console that shows what is written as it comes, so that a line
// may be rewritten in place: a terminal (isatty), or a Windows console (a character device whose
// console mode can be read). False for a file or a pipe.
bool outputIsConsole();

// Whether the tool asks for Enter before it ends, so that the window it runs in stays open to be
// read: only when the console is its own (the one Windows opened for it when it was started from
// Explorer; a console shared with the shell or the script that started it has more processes)
// and standard input comes from that console, so that someone can press Enter.
bool waitsBeforeClosing(std::size_t consoleProcessCount, bool inputIsConsole);

// Reads the next line of `in` (up to "\n", which is dropped) into `line`, dropping the "\r"
// that ends a line typed at a Windows console. False, with `line` empty, at the end of input.
bool readLine(std::istream& in, std::string& line);

}  // namespace bgm
