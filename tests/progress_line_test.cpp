// The percent shown at the end of a console line while a song is encoded: nothing within the
// first second, then each new whole percent written over the last, and wiped at the end.

#include "cli/progress_line.h"

#include <gtest/gtest.h>

#include <string>

namespace bgm::cli {
namespace {

// What a console shows of `bytes` written after `line`: a backspace moves back one place, any
// other byte is written at the place and moves on.
std::string shown(std::string line, const std::string& bytes) {
  std::size_t at = line.size();
  for (const char c : bytes) {
    if (c == '\b') {
      if (at > 0) --at;
      continue;
    }
    if (at < line.size()) {
      line[at] = c;
    } else {
      line += c;
    }
    ++at;
  }
  // Blanks at the end show as nothing.
  return line.substr(0, line.find_last_not_of(' ') + 1);
}

TEST(ProgressLine, ShowsEachNewPercentInPlaceAfterTheFirstSecond) {
  ProgressLine progress;
  std::string line = "Encoding a.wav: ...";
  std::string written;
  const struct {
    std::uint64_t done;
    double elapsed;
    const char* bytes;  // what update writes
    const char* shows;  // the line as the console then shows it
  } steps[] = {
      {300, 0.5, "", "Encoding a.wav: ..."},  // within the first second: nothing
      {370, 1.2, "37%", "Encoding a.wav: ...37%"},
      {371, 1.3, "", "Encoding a.wav: ...37%"},  // the same percent: nothing
      {379, 1.4, "", "Encoding a.wav: ...37%"},
      {380, 1.5, "\b\b\b38%", "Encoding a.wav: ...38%"},
      {1000, 2.0, "\b\b\b100%", "Encoding a.wav: ...100%"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.done);
    const std::string bytes = progress.update(step.done, 1000, step.elapsed);
    EXPECT_EQ(bytes, step.bytes);
    written += bytes;
    EXPECT_EQ(shown(line, written), step.shows);
  }
  // Wiped: the line goes on as if nothing had been shown.
  written += progress.clear();
  EXPECT_EQ(shown(line, written + "done"), "Encoding a.wav: ...done");
  EXPECT_EQ(progress.clear(), "");
}

TEST(ProgressLine, AShorterPercentLeavesNothingOfTheLongerOne) {
  ProgressLine progress;
  std::string written = progress.update(100, 100, 1.5);
  written += progress.update(5, 100, 1.6);
  EXPECT_EQ(shown("...", written), "...5%");
  EXPECT_EQ(shown("...", written + progress.clear()), "...");
}

TEST(ProgressLine, WorkOfNoLengthShowsNothing) {
  ProgressLine progress;
  EXPECT_EQ(progress.update(0, 0, 5.0), "");
  EXPECT_EQ(progress.clear(), "");
}

}  // namespace
}  // namespace bgm::cli
