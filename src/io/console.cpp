#include "io/console.h"

#include <istream>
#include <ostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

namespace bgm {

void prepareConsole() {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool readLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) {
    line.clear();
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool confirmOverwrite(const std::string& folder, std::istream& in, std::ostream& out) {
  out << "Warning - folder \"" << folder << "\" already exists. Files within may be overwritten. Ok, Y/N? ";
  out.flush();
  std::string answer;
  readLine(in, answer);
  if (!answer.empty() && (answer[0] == 'Y' || answer[0] == 'y')) return true;
  out << "Aborting.\n";
  return false;
}

}  // namespace bgm
