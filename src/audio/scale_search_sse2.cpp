// The scale search four candidates at once in SSE2 registers (every x86-64 processor has them).
//
// The vector kernels make the scalar kernel's operations, in the same order, for several
// candidates at once, so the nibbles and errors are the same bits:
// - the prediction: each lane keeps its history as two 16-bit halves (h1 low, h2 high), so
//   one multiply-add of 16-bit pairs gives c1 h1 + c2 h2 (c1 <= 8192 and c2 >= -4096 fit);
// - the nibble: single-precision product, clamp, conversion rounding to nearest, ties to even
//   (the processor's default mode, as the 1.5 * 2^23 trick of chooseNibble);
// - the decoded sample: nibble * step + prediction and the clamp in single precision, which is
//   exact, every value being an integer below 2^24.

#include <emmintrin.h>

#include "audio/scale_search.h"

namespace bgm::audio {

namespace {

// Two 16-bit values in one 32-bit lane: `low` in the low half.
std::int32_t halves(std::int32_t low, std::int32_t high) {
  return std::int32_t(std::uint32_t(std::uint16_t(low)) | std::uint32_t(std::uint16_t(high)) << 16);
}

}  // namespace

void searchSse2(const Predictor& predictor, const std::int16_t* x, ChannelHistory history,
                const Candidates& c, SearchResult& result) {
  constexpr std::size_t kLanes = 4;
  constexpr std::size_t kVectors = kScaleCandidates / kLanes;
  static_assert(kScaleCandidates % kLanes == 0);
  const __m128i both = _mm_set1_epi32(halves(predictor.c1, predictor.c2));
  const __m128i first = _mm_set1_epi32(halves(predictor.c1, 0));
  const __m128i second = _mm_set1_epi32(halves(0, predictor.c2));
  const bool separate = predictor.version == 3;
  const __m128 nibbleLow = _mm_set1_ps(-8.0f);
  const __m128 nibbleHigh = _mm_set1_ps(7.0f);
  const __m128 sampleLow = _mm_set1_ps(-32768.0f);
  const __m128 sampleHigh = _mm_set1_ps(32767.0f);
  const __m128i low16 = _mm_set1_epi32(0xFFFF);

  __m128i hist[kVectors];
  __m128 step[kVectors];
  __m128 inverse[kVectors];
  __m128 error[kVectors];
  for (std::size_t v = 0; v < kVectors; ++v) {
    hist[v] = _mm_set1_epi32(halves(history.h1, history.h2));
    step[v] = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&c.step[kLanes * v])));
    inverse[v] = _mm_loadu_ps(&c.inverse[kLanes * v]);
    error[v] = _mm_setzero_ps();
  }
  for (std::size_t j = 0; j < kSamplesPerFrame; ++j) {
    const __m128i target = _mm_set1_epi32(x[j]);
    const __m128 targetF = _mm_set1_ps(float(x[j]));
    for (std::size_t v = 0; v < kVectors; ++v) {
      __m128i prediction;
      if (separate) {
        prediction = _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(hist[v], first), 12),
                                   _mm_srai_epi32(_mm_madd_epi16(hist[v], second), 12));
      } else {
        prediction = _mm_srai_epi32(_mm_madd_epi16(hist[v], both), 12);
      }
      __m128 q = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(target, prediction)), inverse[v]);
      q = _mm_min_ps(_mm_max_ps(q, nibbleLow), nibbleHigh);
      const __m128i nibble = _mm_cvtps_epi32(q);
      _mm_store_si128(reinterpret_cast<__m128i*>(&result.nibbles[j][kLanes * v]), nibble);
      __m128 decoded = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(nibble), step[v]), _mm_cvtepi32_ps(prediction));
      decoded = _mm_min_ps(_mm_max_ps(decoded, sampleLow), sampleHigh);
      const __m128 e = _mm_sub_ps(targetF, decoded);
      error[v] = _mm_add_ps(error[v], _mm_mul_ps(e, e));
      hist[v] = _mm_or_si128(_mm_slli_epi32(hist[v], 16), _mm_and_si128(_mm_cvttps_epi32(decoded), low16));
    }
  }
  for (std::size_t v = 0; v < kVectors; ++v) _mm_storeu_ps(result.errors + kLanes * v, error[v]);
}

}  // namespace bgm::audio
