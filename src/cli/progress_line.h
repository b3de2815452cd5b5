#pragma once

// The share of a long piece of work shown at the end of its line while it runs, at a console:
// "37%" written after the line's "...", replaced in place (by backspaces) as the work goes on,
// and wiped before the line goes on, so that the console ends as the transcript does.

#include <cstddef>
#include <cstdint>
#include <string>

namespace bgm::cli {

class ProgressLine {
 public:
  // A work that ends within this many seconds shows nothing.
  static constexpr double kQuietSeconds = 1.0;

  // What to write when `done` of `total` is done after `elapsed` seconds: nothing within the
  // first second or when the whole percent shown is unchanged; else backspaces over the one
  // shown and the new one ("38%").
  std::string update(std::uint64_t done, std::uint64_t total, double elapsed);
  // What wipes the percent shown (backspaces, blanks over it, backspaces): nothing when none is.
  std::string clear();

 private:
  std::size_t shown_ = 0;  // the length of the percent shown
  int percent_ = -1;       // the percent shown; -1 for none
};

}  // namespace bgm::cli
