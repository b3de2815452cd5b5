/*
 * Builds the messages' wording from the two rate constants, so the text follows the limits.
 */
#include "audio/sample_source.h"

#include "io/text.h"

namespace bgm::audio {

std::string sampleRateRangeText() {
  return groupedDigits(kMinSampleRate) + " to " + groupedDigits(kMaxSampleRate);
}

std::string sourceRateRangeText() { return "the tool reads " + sampleRateRangeText() + " Hz"; }

}  // namespace bgm::audio
