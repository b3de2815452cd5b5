#include "io/console.h"

#include <istream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#endif

namespace bgm {

void prepareConsole() {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

ConsoleUse queryConsoleUse() {
  ConsoleUse use;
#ifdef _WIN32
  // Two places are enough: only whether the console has one process or more matters.
  DWORD processes[2];
  use.consoleProcessCount = ::GetConsoleProcessList(processes, 2);
  // A console handle is a character device whose console mode can be read.
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  use.inputIsConsole = input != nullptr && input != INVALID_HANDLE_VALUE &&
                       ::GetFileType(input) == FILE_TYPE_CHAR && ::GetConsoleMode(input, &mode);
#endif
  return use;
}

bool waitsBeforeClosing(std::size_t consoleProcessCount, bool inputIsConsole) {
  return consoleProcessCount == 1 && inputIsConsole;
}

bool readLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) {
    line.clear();
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace bgm
