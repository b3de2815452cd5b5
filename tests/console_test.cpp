#include "io/console.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace bgm {
namespace {

TEST(Console, LinesLoseTheCarriageReturnOfAWindowsLineEnd) {
  struct Case {
    const char* input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"y\r\nn\r\n", {"y", "n"}},
      {"Y\n\r\n\n", {"Y", "", ""}},
      {"no end", {"no end"}},
      {"two\r\r\n", {"two\r"}},  // only the one before "\n"
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::vector<std::string> lines;
    std::string line = "stale";
    while (readLine(in, line)) lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(line, "");
  }
}

// Only a console of its own, with standard input coming from it, makes the tool wait: a console
// shared with a shell or a script (more processes), a pipe or a file as input, or no console at
// all (Linux: no processes) never does.
TEST(Console, WaitsBeforeClosingOnlyInAConsoleOfItsOwnThatItReadsFrom) {
  struct Case {
    std::size_t processes;
    bool inputIsConsole;
    bool waits;
  };
  const Case cases[] = {
      {1, true, true},   {1, false, false}, {2, true, false},
      {3, false, false}, {0, false, false}, {0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.processes) +
                 (c.inputIsConsole ? " process(es), console input" : ", other input"));
    EXPECT_EQ(waitsBeforeClosing(c.processes, c.inputIsConsole), c.waits);
  }
  // Linux has no console of that kind, so its transcripts never end with the prompt.
  const ConsoleUse use = queryConsoleUse();
  EXPECT_FALSE(waitsBeforeClosing(use.consoleProcessCount, use.inputIsConsole));
}

}  // namespace
}  // namespace bgm
