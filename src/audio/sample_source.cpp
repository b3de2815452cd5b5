#include "audio/sample_source.h"

#include "io/text.h"

namespace bgm::audio {

namespace {

// 192000 as "192,000".
std::string grouped(std::uint32_t value) {
  return value >= 1000 ? formatText("%u,%03u", unsigned(value / 1000), unsigned(value % 1000))
                       : formatText("%u", unsigned(value));
}

}  // namespace

std::string sampleRateRangeText() { return grouped(kMinSampleRate) + " to " + grouped(kMaxSampleRate); }

std::string sourceRateRangeText() { return "the tool reads " + sampleRateRangeText() + " Hz"; }

}  // namespace bgm::audio
