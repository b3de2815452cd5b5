#include "cli/dialogue.h"

#include <istream>
#include <ostream>

#include "io/console.h"

namespace bgm::cli {

bool confirmOverwrite(const std::string& folder, std::istream& in, std::ostream& out) {
  out << "Warning - folder \"" << folder << "\" already exists. Files within may be overwritten. Ok, Y/N? ";
  out.flush();
  std::string answer;
  readLine(in, answer);
  if (!answer.empty() && (answer[0] == 'Y' || answer[0] == 'y')) return true;
  out << "Aborting.\n";
  return false;
}

}  // namespace bgm::cli
