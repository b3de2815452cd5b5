#include "audio/scale_search.h"

#include <algorithm>

namespace bgm::audio {

// The kernels, each in a file of its own. CMake compiles the vector ones where the target
// processor family has them: it defines BGM_SEARCH_SSE2 and BGM_SEARCH_AVX2 for this file and
// compiles scale_search_avx2.cpp alone with the AVX2 instruction set; whether the processor
// the tool runs on has AVX2 is asked here, once.
void searchScalar(const Predictor&, const std::int16_t*, ChannelHistory, const Candidates&, SearchResult&);
#if BGM_SEARCH_SSE2
void searchSse2(const Predictor&, const std::int16_t*, ChannelHistory, const Candidates&, SearchResult&);
#endif
#if BGM_SEARCH_AVX2
void searchAvx2(const Predictor&, const std::int16_t*, ChannelHistory, const Candidates&, SearchResult&);
#endif

namespace {

// The candidate steps, as factors of the step that the frame's peak residual needs: 32 steps
// spaced evenly in ratio from 0.80 to 1.05. Smaller steps than the peak's often win: the peak
// is clipped a little while every other sample is finer. (On music, this range beat 0.5 to
// 1.25 by 0.3 dB, and 64 candidates gained no more than 0.07 dB over these 32, for 45 % more time.)
constexpr float kStepFactors[kScaleCandidates] = {
    0.8000f, 0.8070f, 0.8142f, 0.8213f, 0.8286f, 0.8359f, 0.8432f, 0.8507f, 0.8582f, 0.8657f, 0.8733f,
    0.8810f, 0.8888f, 0.8966f, 0.9045f, 0.9125f, 0.9205f, 0.9287f, 0.9368f, 0.9451f, 0.9534f, 0.9618f,
    0.9703f, 0.9788f, 0.9875f, 0.9962f, 1.0049f, 1.0138f, 1.0227f, 1.0317f, 1.0408f, 1.0500f};

constexpr std::int32_t kMaxStep = std::int32_t(kMaxScale) + 1;

}  // namespace

Candidates candidatesFor(const Predictor& predictor, const std::int16_t* x, ChannelHistory history) {
  std::int32_t high = 0;
  std::int32_t low = 0;
  std::int32_t h1 = history.h1;
  std::int32_t h2 = history.h2;
  for (std::size_t j = 0; j < kSamplesPerFrame; ++j) {
    const std::int32_t r = x[j] - predictor.predict(h1, h2);
    high = std::max(high, r);
    low = std::min(low, r);
    h2 = h1;
    h1 = x[j];
  }
  const float need = std::max(float(high) / 7.0f, float(-low) / 8.0f);
  Candidates c;
  for (std::size_t i = 0; i < kScaleCandidates; ++i) {
    std::int32_t step = std::int32_t(need * kStepFactors[i] + 0.5f);
    step = std::clamp(step, std::int32_t(1), kMaxStep);
    c.step[i] = step;
    c.inverse[i] = 1.0f / float(step);
  }
  return c;
}

std::vector<SearchKernel> availableSearches() {
  std::vector<SearchKernel> kernels;
#if BGM_SEARCH_AVX2
  if (__builtin_cpu_supports("avx2")) kernels.push_back({"avx2", searchAvx2});
#endif
#if BGM_SEARCH_SSE2
  kernels.push_back({"sse2", searchSse2});
#endif
  kernels.push_back({"scalar", searchScalar});
  return kernels;
}

ScaleSearch bestSearch() {
  static const ScaleSearch best = availableSearches().front().run;
  return best;
}

std::size_t bestCandidate(const float* errors) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < kScaleCandidates; ++i) {
    if (errors[i] < errors[best]) best = i;
  }
  return best;
}

}  // namespace bgm::audio
