#include "io/console.h"

#include <filesystem>
#include <istream>

#include "io/paths.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#else
#include <unistd.h>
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

bool outputIsConsole() {
#ifdef _WIN32
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return output != nullptr && output != INVALID_HANDLE_VALUE && ::GetFileType(output) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(output, &mode);
#else
  return ::isatty(STDOUT_FILENO) == 1;
#endif
}

#ifdef _WIN32
// The C runtime's own splitting of the wide command line (msvcrt exports it): the same rules for
// quotes and backslashes as the narrow argv, without the code page.
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards,
                                      int* startInfo);
#endif

std::vector<std::string> commandLineArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
#ifdef _WIN32
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  int startInfo = 0;
  if (__wgetmainargs(&count, &wide, &environment, 0, &startInfo) == 0 && wide != nullptr) {
    for (int i = 1; i < count; ++i) arguments.push_back(utf8(std::filesystem::path(wide[i])));
    return arguments;
  }
#endif
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i] != nullptr ? argv[i] : "");
  return arguments;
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
