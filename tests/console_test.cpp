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

}  // namespace
}  // namespace bgm
