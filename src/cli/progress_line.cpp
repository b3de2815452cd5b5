/*
 * Redraws a percentage in place by returning backspaces and text for the caller to write in order,
 * as shown_ counts on the previous string being on screen.
 */
#include "cli/progress_line.h"

#include <algorithm>

namespace bgm::cli {

std::string ProgressLine::update(std::uint64_t done, std::uint64_t total, double elapsed) {
  if (elapsed < kQuietSeconds || total == 0) return std::string();
  const int percent = int(std::min<std::uint64_t>(done, total) * 100 / total);
  if (percent == percent_) return std::string();
  const std::string text = std::to_string(percent) + "%";
  std::string bytes(shown_, '\b');
  bytes += text;
  // A shorter text leaves none of the longer one behind.
  if (text.size() < shown_) {
    bytes += std::string(shown_ - text.size(), ' ');
    // From "10%" to "9%", one backspace returns the cursor to just after the text.
    bytes += std::string(shown_ - text.size(), '\b');
  }
  shown_ = text.size();
  percent_ = percent;
  return bytes;
}

std::string ProgressLine::clear() {
  const std::string wiped = std::string(shown_, '\b') + std::string(shown_, ' ') + std::string(shown_, '\b');
  shown_ = 0;
  // No percentage equals -1, so the next update can draw the same figure again.
  percent_ = -1;
  return wiped;
}

}  // namespace bgm::cli
