// The scale search one candidate at a time, on any processor: the reference that the vector
// kernels match bit for bit.

#include "audio/scale_search.h"

namespace bgm::audio {

void searchScalar(const Predictor& predictor, const std::int16_t* x, ChannelHistory history,
                  const Candidates& c, SearchResult& result) {
  for (std::size_t i = 0; i < kScaleCandidates; ++i) {
    ChannelHistory h = history;
    float error = 0.0f;
    const std::uint16_t scale = std::uint16_t(c.step[i] - 1);
    for (std::size_t j = 0; j < kSamplesPerFrame; ++j) {
      const std::int32_t prediction = predictor.predict(h.h1, h.h2);
      const std::int32_t nibble = chooseNibble(x[j] - prediction, c.inverse[i]);
      const std::int16_t decoded = decodeStep(nibble, scale, prediction);
      const float e = float(x[j]) - float(decoded);
      error += e * e;
      h.h2 = h.h1;
      h.h1 = decoded;
      result.nibbles[j][i] = nibble;
    }
    result.errors[i] = error;
  }
}

}  // namespace bgm::audio
