// The scale search eight candidates at once in AVX2 registers, for processors that have them
// (scale_search.cpp asks). This file alone is compiled with the AVX2 instruction set, so it
// uses no inline code that other files share: only the intrinsics and plain arrays.
// The operations are those of the SSE2 kernel (see there), lane for lane.

#include <immintrin.h>

#include "audio/scale_search.h"

namespace bgm::audio {

namespace {

// Two 16-bit values in one 32-bit lane: `low` in the low half.
std::int32_t halves(std::int32_t low, std::int32_t high) {
  return std::int32_t(std::uint32_t(std::uint16_t(low)) | std::uint32_t(std::uint16_t(high)) << 16);
}

}  // namespace

void searchAvx2(const Predictor& predictor, const std::int16_t* x, ChannelHistory history,
                const Candidates& c, SearchResult& result) {
  constexpr std::size_t kLanes = 8;
  constexpr std::size_t kVectors = kScaleCandidates / kLanes;
  static_assert(kScaleCandidates % kLanes == 0);
  const __m256i both = _mm256_set1_epi32(halves(predictor.c1, predictor.c2));
  const __m256i first = _mm256_set1_epi32(halves(predictor.c1, 0));
  const __m256i second = _mm256_set1_epi32(halves(0, predictor.c2));
  const bool separate = predictor.version == 3;
  const __m256i nibbleLow = _mm256_set1_epi32(-8);
  const __m256i nibbleHigh = _mm256_set1_epi32(7);
  const __m256i sampleLow = _mm256_set1_epi32(-32768);
  const __m256i sampleHigh = _mm256_set1_epi32(32767);

  __m256i hist[kVectors];
  __m256i step[kVectors];
  __m256 inverse[kVectors];
  __m256 error[kVectors];
  for (std::size_t v = 0; v < kVectors; ++v) {
    hist[v] = _mm256_set1_epi32(halves(history.h1, history.h2));
    step[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&c.step[kLanes * v]));
    inverse[v] = _mm256_loadu_ps(&c.inverse[kLanes * v]);
    error[v] = _mm256_setzero_ps();
  }
  for (std::size_t j = 0; j < kSamplesPerFrame; ++j) {
    const __m256i target = _mm256_set1_epi32(x[j]);
    for (std::size_t v = 0; v < kVectors; ++v) {
      __m256i prediction;
      if (separate) {
        prediction = _mm256_add_epi32(_mm256_srai_epi32(_mm256_madd_epi16(hist[v], first), 12),
                                      _mm256_srai_epi32(_mm256_madd_epi16(hist[v], second), 12));
      } else {
        prediction = _mm256_srai_epi32(_mm256_madd_epi16(hist[v], both), 12);
      }
      const __m256 q = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(target, prediction)), inverse[v]);
      // Clamping after the rounding gives the same nibbles (the bounds are integers, and |q|
      // stays far below 2^31), and the decoded sample comes out of integer operations here:
      // both on fewer and shorter steps than the float ones, with the same results.
      const __m256i nibble = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvtps_epi32(q), nibbleLow), nibbleHigh);
      _mm256_store_si256(reinterpret_cast<__m256i*>(&result.nibbles[j][kLanes * v]), nibble);
      const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(nibble, step[v]), prediction);
      const __m256i decoded = _mm256_min_epi32(_mm256_max_epi32(sum, sampleLow), sampleHigh);
      const __m256 e = _mm256_cvtepi32_ps(_mm256_sub_epi32(target, decoded));
      error[v] = _mm256_add_ps(error[v], _mm256_mul_ps(e, e));
      // The new history: the decoded sample's low 16 bits under the old h1, moved up to h2.
      hist[v] = _mm256_blend_epi16(_mm256_slli_epi32(hist[v], 16), decoded, 0x55);
    }
  }
  for (std::size_t v = 0; v < kVectors; ++v) _mm256_storeu_ps(result.errors + kLanes * v, error[v]);
}

}  // namespace bgm::audio
