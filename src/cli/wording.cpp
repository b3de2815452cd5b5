#include "cli/wording.h"

#include "audio/adx_encoder.h"

namespace bgm::cli {

std::string counted(std::uint64_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::string songTimesText(const audio::AdxHeader& header) {
  const std::uint32_t silence = header.insertedSilence;
  const std::uint32_t rate = header.sampleRate;
  const std::uint32_t length = header.totalSamples >= silence ? header.totalSamples - silence : 0;
  std::string text = audio::durationText(length, rate) + ", ";
  if (!header.loop || header.loop->startSample < silence || header.loop->endSample < silence) {
    return text + "no loop";
  }
  return text + "loop " + audio::durationText(header.loop->startSample - silence, rate) + " to " +
         audio::durationText(header.loop->endSample - silence, rate);
}

}  // namespace bgm::cli
