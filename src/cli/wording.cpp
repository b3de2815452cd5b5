/*
 * Builds the phrases that the commands print, each from its arguments alone, with no state kept
 * between calls.
 */
#include "cli/wording.h"

#include "audio/adx_encoder.h"
#include "io/text.h"

namespace bgm::cli {

const char* channelWord(unsigned channels) { return channels == 1 ? "mono" : "stereo"; }

std::string counted(std::uint64_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::string countedGrouped(std::uint64_t count, const char* singular, const char* plural) {
  return groupedDigits(count) + " " + (count == 1 ? singular : plural);
}

std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The first item is tested before the last, so a lone item gets no separator; of three, the
    // second gets ", " and the third " and ".
    text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  }
  return text;
}

std::string firstFew(const std::vector<std::string>& names) {
  constexpr std::size_t kNamed = 5;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kNamed; ++i) text += (i ? ", " : "") + names[i];
  // Eight names give five and then " and 3 more"; exactly five add nothing.
  if (names.size() > kNamed) text += " and " + std::to_string(names.size() - kNamed) + " more";
  return text;
}

std::string songTimesText(const audio::AdxHeader& header) {
  const std::uint32_t silence = header.insertedSilence;
  const std::uint32_t rate = header.sampleRate;
  // The subtraction is unsigned and would wrap, so a total below the silence counts as length 0.
  const std::uint32_t length = header.totalSamples >= silence ? header.totalSamples - silence : 0;
  std::string text = audio::durationText(length, rate) + ", ";
  // A loop point inside the silence would wrap in the subtractions below, so such a loop is worded
  // as none.
  if (!header.loop || header.loop->startSample < silence || header.loop->endSample < silence) {
    return text + "no loop";
  }
  return text + "loop " + audio::durationText(header.loop->startSample - silence, rate) + " to " +
         audio::durationText(header.loop->endSample - silence, rate);
}

}  // namespace bgm::cli
