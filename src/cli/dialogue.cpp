/*
 * Builds yes/no questions on the caller's streams; confirmOverwrite only words the warning and
 * leaves the asking to confirm.
 */
#include "cli/dialogue.h"

#include <istream>
#include <ostream>

#include "io/console.h"

namespace bgm::cli {

bool confirm(const std::string& warning, std::istream& in, std::ostream& out) {
  out << "Warning - " << warning << " Ok, Y/N? ";
  out.flush();
  std::string answer;
  readLine(in, answer);
  // Later characters are ignored, so "yes" passes just as "y" does.
  if (!answer.empty() && (answer[0] == 'Y' || answer[0] == 'y')) return true;
  out << "Aborting.\n";
  return false;
}

bool confirmOverwrite(const std::string& folder, std::istream& in, std::ostream& out) {
  return confirm("folder \"" + folder + "\" already exists. Files within may be overwritten.", in, out);
}

}  // namespace bgm::cli
