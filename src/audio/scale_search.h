#pragma once

// The search for one frame's scale: a fixed set of candidate steps around the step that the
// frame's peak residual needs, each run through the whole frame with the game's decoding
// arithmetic and the channel's history. The same search exists as a scalar kernel and, where
// the build and the processor have them, as SSE2 and AVX2 kernels that run four or eight
// candidates at once; all make the same operations in the same order and give the same bits.
// The kernel is chosen once, when an encoder is made.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/adx_format.h"

namespace bgm::audio {

constexpr std::size_t kScaleCandidates = 32;

struct ChannelHistory {
  std::int16_t h1 = 0;  // the last decoded sample
  std::int16_t h2 = 0;  // the one before it
};

// The candidate steps of one frame (the scale is the step minus one), 1 to kMaxScale + 1, and
// their reciprocals. Plain arrays: the AVX2 kernel's file is compiled for that processor and
// shares no inline code with the rest of the tool.
struct Candidates {
  std::int32_t step[kScaleCandidates];
  float inverse[kScaleCandidates];  // 1.0f / step
};

// The candidates for the 32 target samples `x` after `history`: 32 steps spaced evenly in
// ratio from 0.80 to 1.05 times the step that the frame's peak residual needs (the residuals
// as the frame would see them with the target itself as history), limited to 1..kMaxScale + 1,
// so a residual that not even the largest step reaches is clipped in the open and counts as
// error in the search.
Candidates candidatesFor(const Predictor& predictor, const std::int16_t* x, ChannelHistory history);

// What a kernel gives for one frame: the nibble every candidate stores at every sample, and each
// candidate's squared error against the target, summed in single precision.
struct SearchResult {
  alignas(32) std::int32_t nibbles[kSamplesPerFrame][kScaleCandidates];
  float errors[kScaleCandidates];
};

// A kernel: every candidate through the frame of 32 samples `x`, from `history`.
using ScaleSearch = void (*)(const Predictor& predictor, const std::int16_t* x, ChannelHistory history,
                             const Candidates& candidates, SearchResult& result);

struct SearchKernel {
  const char* name;  // "scalar", "sse2", "avx2"
  ScaleSearch run;
};
// The kernels that this build holds and this processor runs, the widest first; the scalar one is
// always there, last.
std::vector<SearchKernel> availableSearches();
// The widest of them, which the encoder takes.
ScaleSearch bestSearch();

// The candidate with the least error; the first one wins a tie.
std::size_t bestCandidate(const float* errors);

}  // namespace bgm::audio
