#include "audio/adx_encoder.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// AVX2 where the processor has it, chosen at run time. Not on Windows: GCC cannot align 32-byte
// vectors on the stack there (its Win64 stack is 16-byte aligned), and SSE2 gives the same bytes.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define BGM_AUDIO_AVX2 1
#include <immintrin.h>
#else
#define BGM_AUDIO_AVX2 0
#endif

#include "audio/adx_decoder.h"
#include "audio/pcm_stream.h"
#include "audio/resampler.h"
#include "io/bytes.h"
#include "io/input_file.h"
#include "io/replacement_file.h"
#include "io/text.h"

namespace bgm::audio {

namespace {

// The candidate steps, as factors of the step that the frame's peak residual needs: 32 steps
// spaced evenly in ratio from 0.80 to 1.05. Smaller steps than the peak's often win: the peak
// is clipped a little while every other sample is finer. (On music, this range beat 0.5 to
// 1.25 by 0.3 dB, and 64 candidates gained no more than 0.07 dB over these 32, for 45 % more time.)
constexpr std::array<float, kScaleCandidates> kStepFactors = {
    0.8000f, 0.8070f, 0.8142f, 0.8213f, 0.8286f, 0.8359f, 0.8432f, 0.8507f, 0.8582f, 0.8657f, 0.8733f,
    0.8810f, 0.8888f, 0.8966f, 0.9045f, 0.9125f, 0.9205f, 0.9287f, 0.9368f, 0.9451f, 0.9534f, 0.9618f,
    0.9703f, 0.9788f, 0.9875f, 0.9962f, 1.0049f, 1.0138f, 1.0227f, 1.0317f, 1.0408f, 1.0500f};

constexpr std::int32_t kMaxStep = std::int32_t(kMaxScale) + 1;

// Frames a channel that one block holds while encoding: 32,768 samples.
constexpr std::size_t kBlockFrames = 1024;

struct Candidates {
  std::array<std::int32_t, kScaleCandidates> step;
  std::array<float, kScaleCandidates> inverse;  // 1.0f / step
};

Candidates candidatesFor(const Predictor& predictor, const std::int16_t* x, ChannelHistory history) {
  // The residuals as the frame would see them with the target itself as history.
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

// Nibbles of every candidate for one frame, and each candidate's squared error.
struct Search {
  alignas(32) std::int32_t nibbles[kSamplesPerFrame][kScaleCandidates];
  float errors[kScaleCandidates];
};

// One candidate through the whole frame with the game's decoding step: the nibbles it stores
// and its squared error (summed in single precision).
void runCandidate(const Predictor& predictor, const std::int16_t* x, ChannelHistory history,
                  const Candidates& c, std::size_t i, Search& search) {
  float error = 0.0f;
  const std::uint16_t scale = std::uint16_t(c.step[i] - 1);
  for (std::size_t j = 0; j < kSamplesPerFrame; ++j) {
    const std::int32_t prediction = predictor.predict(history.h1, history.h2);
    const std::int32_t nibble = chooseNibble(x[j] - prediction, c.inverse[i]);
    const std::int16_t decoded = decodeStep(nibble, scale, prediction);
    const float e = float(x[j]) - float(decoded);
    error += e * e;
    history.h2 = history.h1;
    history.h1 = decoded;
    search.nibbles[j][i] = nibble;
  }
  search.errors[i] = error;
}

void searchScalar(const Predictor& predictor, const std::int16_t* x, ChannelHistory history,
                  const Candidates& c, Search& search) {
  for (std::size_t i = 0; i < kScaleCandidates; ++i) runCandidate(predictor, x, history, c, i, search);
}

// The vector searches make runCandidate's operations, in the same order, for several
// candidates at once, so the nibbles and errors are the same bits:
// - the prediction: each lane keeps its history as two 16-bit halves (h1 low, h2 high), so
//   one multiply-add of 16-bit pairs gives c1 h1 + c2 h2 (c1 <= 8192 and c2 >= -4096 fit);
// - the nibble: single-precision product, clamp, conversion rounding to nearest, ties to even
//   (the processor's default mode, as the 1.5 * 2^23 trick of chooseNibble);
// - the decoded sample: nibble * step + prediction and the clamp in single precision, which is
//   exact, every value being an integer below 2^24.
#if defined(__SSE2__) || BGM_AUDIO_AVX2
// Two 16-bit values in one 32-bit lane: `low` in the low half.
std::int32_t halves(std::int32_t low, std::int32_t high) {
  return std::int32_t(std::uint32_t(std::uint16_t(low)) | std::uint32_t(std::uint16_t(high)) << 16);
}
#endif

#if defined(__SSE2__)
void searchSse2(const Predictor& predictor, const std::int16_t* x, ChannelHistory history,
                const Candidates& c, Search& search) {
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
      _mm_store_si128(reinterpret_cast<__m128i*>(&search.nibbles[j][kLanes * v]), nibble);
      __m128 decoded = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(nibble), step[v]), _mm_cvtepi32_ps(prediction));
      decoded = _mm_min_ps(_mm_max_ps(decoded, sampleLow), sampleHigh);
      const __m128 e = _mm_sub_ps(targetF, decoded);
      error[v] = _mm_add_ps(error[v], _mm_mul_ps(e, e));
      hist[v] = _mm_or_si128(_mm_slli_epi32(hist[v], 16), _mm_and_si128(_mm_cvttps_epi32(decoded), low16));
    }
  }
  for (std::size_t v = 0; v < kVectors; ++v) _mm_storeu_ps(search.errors + kLanes * v, error[v]);
}
#endif

#if BGM_AUDIO_AVX2
// searchSse2 with eight lanes a register, for processors that have AVX2.
__attribute__((target("avx2"))) void searchAvx2(const Predictor& predictor, const std::int16_t* x,
                                                ChannelHistory history, const Candidates& c, Search& search) {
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
      _mm256_store_si256(reinterpret_cast<__m256i*>(&search.nibbles[j][kLanes * v]), nibble);
      const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(nibble, step[v]), prediction);
      const __m256i decoded = _mm256_min_epi32(_mm256_max_epi32(sum, sampleLow), sampleHigh);
      const __m256 e = _mm256_cvtepi32_ps(_mm256_sub_epi32(target, decoded));
      error[v] = _mm256_add_ps(error[v], _mm256_mul_ps(e, e));
      // The new history: the decoded sample's low 16 bits under the old h1, moved up to h2.
      hist[v] = _mm256_blend_epi16(_mm256_slli_epi32(hist[v], 16), decoded, 0x55);
    }
  }
  for (std::size_t v = 0; v < kVectors; ++v) _mm256_storeu_ps(search.errors + kLanes * v, error[v]);
}

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

void runSearch(const Predictor& predictor, const std::int16_t* x, ChannelHistory history, const Candidates& c,
               SearchKind kind, Search& search) {
#if BGM_AUDIO_AVX2
  if ((kind == SearchKind::best || kind == SearchKind::avx2) && haveAvx2()) {
    searchAvx2(predictor, x, history, c, search);
    return;
  }
#endif
#if defined(__SSE2__)
  if (kind != SearchKind::scalar) {
    searchSse2(predictor, x, history, c, search);
    return;
  }
#endif
  searchScalar(predictor, x, history, c, search);
}

std::size_t bestOf(const float* errors) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < kScaleCandidates; ++i) {
    if (errors[i] < errors[best]) best = i;
  }
  return best;
}

// Encodes `frames` frames of one channel from `x` into `out`, one frame every `stride` bytes.
void encodeFrames(const Predictor& predictor, const std::int16_t* x, std::size_t frames,
                  ChannelHistory& history, std::uint8_t* out, std::size_t stride) {
  for (std::size_t f = 0; f < frames; ++f) {
    encodeFrame(predictor, x + f * kSamplesPerFrame, history, out + f * stride);
  }
}

std::uint64_t scalePosition(std::uint64_t position, std::uint32_t from, std::uint32_t to) {
  if (from == to) return position;
  return (position * to + from / 2) / from;
}

}  // namespace

std::uint16_t chooseScale(const Predictor& predictor, const std::int16_t* samples, ChannelHistory history,
                          SearchKind kind) {
  const Candidates c = candidatesFor(predictor, samples, history);
  Search search;
  runSearch(predictor, samples, history, c, kind, search);
  return std::uint16_t(c.step[bestOf(search.errors)] - 1);
}

void encodeFrame(const Predictor& predictor, const std::int16_t* samples, ChannelHistory& history,
                 std::uint8_t* frame) {
  const Candidates c = candidatesFor(predictor, samples, history);
  Search search;
  runSearch(predictor, samples, history, c, SearchKind::best, search);
  const std::size_t best = bestOf(search.errors);
  writeBE16(frame, std::uint16_t(c.step[best] - 1));
  for (std::size_t j = 0; j < kSamplesPerFrame; j += 2) {
    frame[kScaleBytes + j / 2] =
        std::uint8_t((search.nibbles[j][best] & 0xF) << 4 | (search.nibbles[j + 1][best] & 0xF));
  }
  // The history moves on through the decoder itself: what the next frame predicts from is
  // exactly what the game will have played.
  std::int16_t decoded[kSamplesPerFrame];
  decodeFrame(predictor, frame, history.h1, history.h2, decoded, 1);
}

PlanResult planEncoding(const SourceInfo& source, const AdxHeader& track) {
  PlanResult result;
  EncodePlan plan;
  plan.sourceFormat = source.formatName;
  plan.sourceChannels = source.channels;
  plan.sourceRate = source.sampleRate;
  plan.sourceLength = source.length;

  AdxHeader& header = plan.header;
  header.channels = track.channels;
  header.sampleRate = track.sampleRate;
  header.version = track.version;
  header.cutoff = track.cutoff;
  header.flags = kFlagsPlain;
  plan.convertedSamples = Resampler::outputLength(source.length, source.sampleRate, header.sampleRate);

  std::uint64_t loopStart = 0;
  std::uint64_t loopEnd = 0;  // exclusive
  if (source.loop) {
    plan.loopOrigin = LoopOrigin::smpl;
    loopStart = scalePosition(source.loop->start, source.sampleRate, header.sampleRate);
    loopEnd = scalePosition(std::uint64_t(source.loop->end) + 1, source.sampleRate, header.sampleRate);
    // Rounding to the new rate must neither leave the song nor empty the loop.
    loopEnd = std::clamp<std::uint64_t>(loopEnd, 1, plan.convertedSamples);
    loopStart = std::min(loopStart, loopEnd - 1);
  } else if (track.loop) {
    plan.loopOrigin = LoopOrigin::wholeSong;
    loopEnd = plan.convertedSamples;
  }
  const bool looped = plan.loopOrigin != LoopOrigin::none;
  const std::uint64_t silence =
      looped ? (kSamplesPerFrame - loopStart % kSamplesPerFrame) % kSamplesPerFrame : 0;
  const std::uint64_t total = plan.convertedSamples + silence;
  if (total > 0xFFFFFFFFu) {
    result.reason = formatText("the song is too long for an ADX file (%llu samples)",
                               static_cast<unsigned long long>(total));
    return result;
  }
  header.totalSamples = std::uint32_t(total);
  header.insertedSilence = std::uint16_t(silence);
  header.copyrightOffset = std::max(track.copyrightOffset, minCopyrightOffset(header.version, looped));
  if (plan.fileSize() > kMaxFileSize) {
    result.reason = formatText("the song is too long for an ADX file (it would take %llu bytes)",
                               static_cast<unsigned long long>(plan.fileSize()));
    return result;
  }
  if (looped) {
    const std::uint64_t frameGroup = std::uint64_t(kFrameBytes) * header.channels;
    AdxLoop loop;
    loop.startSample = std::uint32_t(loopStart + silence);
    loop.endSample = std::uint32_t(loopEnd + silence);
    loop.startByte = std::uint32_t(header.dataStart() + loop.startSample / kSamplesPerFrame * frameGroup);
    loop.endByte = std::uint32_t(header.dataStart() + (std::uint64_t(loop.endSample) + kSamplesPerFrame - 1) /
                                                          kSamplesPerFrame * frameGroup);
    header.loop = loop;
  }
  result.plan = plan;
  return result;
}

std::string durationText(std::uint64_t samples, std::uint32_t sampleRate) {
  const std::uint64_t ms = (samples * 1000 + sampleRate / 2) / sampleRate;
  return formatText("%llu:%02u.%03u", static_cast<unsigned long long>(ms / 60000), unsigned(ms / 1000 % 60),
                    unsigned(ms % 1000));
}

bool ReplacementFileSink::write(const std::uint8_t* data, std::size_t length) {
  return file_.write(data, length);
}

std::string ReplacementFileSink::error() const { return file_.error(); }

bool encodeAdx(const EncodePlan& plan, SampleSource& source, ByteSink& sink, std::string& reason,
               const EncodeOptions& options) {
  const AdxHeader& header = plan.header;
  const unsigned channels = header.channels;
  const std::vector<std::uint8_t> head = adxHeaderBytes(header);
  if (!sink.write(head.data(), head.size())) {
    reason = sink.error();
    return false;
  }

  PcmStream pcm(source, channels, header.sampleRate);
  const Predictor predictor = gamePredictor(header.cutoff, header.sampleRate, header.version);
  const std::uint64_t frames = header.framesPerChannel();
  const std::uint64_t silence = header.insertedSilence;
  const std::uint64_t total = header.totalSamples;

  std::vector<std::int16_t> samples[2];
  for (unsigned c = 0; c < channels; ++c) samples[c].resize(kBlockFrames * kSamplesPerFrame);
  std::vector<std::uint8_t> bytes(kBlockFrames * kFrameBytes * channels);
  ChannelHistory history[2];

  for (std::uint64_t done = 0; done < frames;) {
    const std::size_t count = std::size_t(std::min<std::uint64_t>(kBlockFrames, frames - done));
    const std::uint64_t first = done * kSamplesPerFrame;
    const std::size_t length = count * kSamplesPerFrame;
    // The block's samples: the inserted silence, the song, then silence to fill the last frame.
    std::size_t at = 0;
    while (at < length && first + at < silence) {
      for (unsigned c = 0; c < channels; ++c) samples[c][at] = 0;
      ++at;
    }
    if (at < length && first + at < total) {
      const std::size_t want = std::size_t(std::min<std::uint64_t>(length - at, total - (first + at)));
      std::int16_t* out[2] = {samples[0].data() + at, channels == 2 ? samples[1].data() + at : nullptr};
      const std::size_t got = pcm.read(out, want);
      if (got != want) {
        reason = pcm.failed() ? pcm.reason() : "the WAV file ended before its announced length";
        return false;
      }
      at += got;
    }
    for (unsigned c = 0; c < channels; ++c)
      std::fill(samples[c].begin() + std::ptrdiff_t(at), samples[c].begin() + std::ptrdiff_t(length), 0);

    // The channels' histories are independent: the second channel runs on a thread of its own.
    const std::size_t stride = kFrameBytes * channels;
    const auto run = [&](unsigned c) {
      encodeFrames(predictor, samples[c].data(), count, history[c], bytes.data() + c * kFrameBytes, stride);
    };
    bool ranInThread = false;
    if (channels == 2 && options.threads >= 2) {
      try {
        std::thread second(run, 1u);
        run(0);
        second.join();
        ranInThread = true;
      } catch (const std::system_error&) {
        // No thread to be had: the same work on this one gives the same bytes.
      }
    }
    if (!ranInThread) {
      for (unsigned c = 0; c < channels; ++c) run(c);
    }
    if (!sink.write(bytes.data(), count * stride)) {
      reason = sink.error();
      return false;
    }
    done += count;
    if (options.progress) options.progress(std::min<std::uint64_t>(done * kSamplesPerFrame, total), total);
  }

  const auto end = endFrameBytes();
  for (unsigned c = 0; c < channels; ++c) {
    if (!sink.write(end.data(), end.size())) {
      reason = sink.error();
      return false;
    }
  }
  return true;
}

}  // namespace bgm::audio
