#include "audio/adx_encoder.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include "audio/resampler.h"
#include "io/bytes.h"
#include "io/input_file.h"
#include "io/replacement_file.h"
#include "io/text.h"

namespace bgm::audio {

namespace {

// Frames a channel that one block holds while encoding: 32,768 samples.
constexpr std::size_t kBlockFrames = 1024;
constexpr std::size_t kBlockSamples = kBlockFrames * kSamplesPerFrame;

std::int64_t squared(std::int32_t value) { return std::int64_t(value) * value; }

std::uint64_t scalePosition(std::uint64_t position, std::uint32_t from, std::uint32_t to) {
  if (from == to) return position;
  return (position * to + from / 2) / from;
}

// Stores one frame at `frame`: its scale, then its 32 nibbles two to a byte, high nibble first.
// The history then moves on through the decoder itself: what the next frame predicts from is
// exactly what the game will have played.
void storeFrame(const Predictor& predictor, std::int32_t step, const std::int32_t* nibbles,
                ChannelHistory& history, std::uint8_t* frame) {
  writeBE16(frame, std::uint16_t(step - 1));
  for (std::size_t j = 0; j < kSamplesPerFrame; j += 2) {
    frame[kScaleBytes + j / 2] = std::uint8_t((nibbles[j] & 0xF) << 4 | (nibbles[j + 1] & 0xF));
  }
  std::int16_t decoded[kSamplesPerFrame];
  decodeFrame(predictor, frame, history.h1, history.h2, decoded, 1);
}

}  // namespace

std::uint16_t chooseScale(const Predictor& predictor, const std::int16_t* samples, ChannelHistory history,
                          ScaleSearch search) {
  const Candidates c = candidatesFor(predictor, samples, history);
  SearchResult result;
  search(predictor, samples, history, c, result);
  return std::uint16_t(c.step[bestCandidate(result.errors)] - 1);
}

void encodeFrame(const Predictor& predictor, ScaleSearch search, const std::int16_t* samples,
                 ChannelHistory& history, std::uint8_t* frame) {
  const Candidates c = candidatesFor(predictor, samples, history);
  SearchResult result;
  search(predictor, samples, history, c, result);
  const std::size_t best = bestCandidate(result.errors);
  std::int32_t nibbles[kSamplesPerFrame];
  for (std::size_t j = 0; j < kSamplesPerFrame; ++j) nibbles[j] = result.nibbles[j][best];
  storeFrame(predictor, c.step[best], nibbles, history, frame);
}

namespace {

// What sample j of the seam frame costs when decoded as d: its error where played, weighted for
// the last two played (a decoder may take its history from them); and, weighted, the distance of
// the frame's last two from the history aimed at.
std::int64_t seamCost(const SeamTarget& seam, ChannelHistory aim, std::size_t j, std::int32_t d) {
  std::int64_t cost = 0;
  if (j < seam.played) cost = (j + 2 >= seam.played ? kSeamHistoryWeight : 1) * squared(seam.target[j] - d);
  if (j == kSamplesPerFrame - 1) cost += kSeamHistoryWeight * squared(aim.h1 - d);
  if (j == kSamplesPerFrame - 2) cost += kSeamHistoryWeight * squared(aim.h2 - d);
  return cost;
}

// The seam frame's candidate steps: those the whole target needs, those the played samples need
// when followed by the loop start (the song's own continuation in a periodic loop), and steps
// spaced evenly between the least and the largest of those.
std::array<Candidates, 3> seamCandidates(const Predictor& predictor, const SeamTarget& seam,
                                         ChannelHistory history) {
  std::array<Candidates, 3> sets = {
      candidatesFor(predictor, seam.target, history), candidatesFor(predictor, seam.smooth, history), {}};
  const std::int32_t least = std::min(sets[0].step[0], sets[1].step[0]);
  const std::int32_t largest =
      std::max(sets[0].step[kScaleCandidates - 1], sets[1].step[kScaleCandidates - 1]);
  for (std::size_t i = 0; i < kScaleCandidates; ++i) {
    sets[2].step[i] =
        least + std::int32_t((largest - least) * std::int64_t(i) / std::int64_t(kScaleCandidates - 1));
    sets[2].inverse[i] = 1.0f / float(sets[2].step[i]);
  }
  return sets;
}

// One candidate step through the seam frame: the nibbles chosen sample by sample towards the
// target, then every pair for the last two; their cost.
struct SeamTrial {
  std::int64_t cost = 0;
  std::int32_t nibbles[kSamplesPerFrame];
};
SeamTrial trySeamStep(const Predictor& predictor, const SeamTarget& seam, ChannelHistory aim,
                      ChannelHistory h, std::int32_t step, float inverse) {
  constexpr std::size_t kLast = kSamplesPerFrame - 2;
  const std::uint16_t scale = std::uint16_t(step - 1);
  SeamTrial trial;
  for (std::size_t j = 0; j < kLast; ++j) {
    const std::int32_t prediction = predictor.predict(h.h1, h.h2);
    trial.nibbles[j] = chooseNibble(seam.target[j] - prediction, inverse);
    const std::int16_t decoded = decodeStep(trial.nibbles[j], scale, prediction);
    trial.cost += seamCost(seam, aim, j, decoded);
    h.h2 = h.h1;
    h.h1 = decoded;
  }
  std::int64_t pairCost = -1;
  for (std::int32_t first = -8; first <= 7; ++first) {
    const std::int16_t d30 = decodeStep(first, scale, predictor.predict(h.h1, h.h2));
    const std::int64_t firstCost = seamCost(seam, aim, kLast, d30);
    for (std::int32_t second = -8; second <= 7; ++second) {
      const std::int16_t d31 = decodeStep(second, scale, predictor.predict(d30, h.h1));
      const std::int64_t total = firstCost + seamCost(seam, aim, kLast + 1, d31);
      if (pairCost < 0 || total < pairCost) {
        pairCost = total;
        trial.nibbles[kLast] = first;
        trial.nibbles[kLast + 1] = second;
      }
    }
  }
  trial.cost += pairCost;
  return trial;
}

}  // namespace

void encodeSeamFrame(const Predictor& predictor, const SeamTarget& seam, ChannelHistory aim,
                     ChannelHistory& history, std::uint8_t* frame) {
  SeamTrial best;
  best.cost = -1;
  std::int32_t bestStep = 1;
  for (const Candidates& c : seamCandidates(predictor, seam, history)) {
    for (std::size_t i = 0; i < kScaleCandidates; ++i) {
      const SeamTrial trial = trySeamStep(predictor, seam, aim, history, c.step[i], c.inverse[i]);
      if (best.cost < 0 || trial.cost < best.cost) {
        best = trial;
        bestStep = c.step[i];
      }
    }
  }
  storeFrame(predictor, bestStep, best.nibbles, history, frame);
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
  plan.leadIn = std::uint32_t(silence);
  plan.tailPadding = std::uint32_t(header.framesPerChannel() * kSamplesPerFrame - total);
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

AdxEncoder::AdxEncoder(const EncodePlan& plan, ByteSink& sink, const EncodeOptions& options)
    : plan_(plan),
      sink_(sink),
      options_(options),
      predictor_(gamePredictor(plan.header.cutoff, plan.header.sampleRate, plan.header.version)),
      search_(bestSearch()) {
  for (unsigned c = 0; c < plan_.header.channels; ++c) block_[c].resize(kBlockSamples);
  bytes_.resize(kBlockFrames * kFrameBytes * plan_.header.channels);
  const std::optional<AdxLoop>& loop = plan_.header.loop;
  if (loop && loop->endSample % kSamplesPerFrame != 0) {
    seam_.active = true;
    seam_.startFrame = loop->startSample / kSamplesPerFrame;  // the plan puts the start on a frame
    seam_.endFrame = loop->endSample / kSamplesPerFrame;
    seam_.played = loop->endSample % kSamplesPerFrame;
  }
}

bool AdxEncoder::fail(std::string reason) {
  failed_ = true;
  reason_ = std::move(reason);
  return false;
}

// The header, then the lead-in: done once, before the first sample.
bool AdxEncoder::start() {
  if (started_) return !failed_;
  started_ = true;
  const std::vector<std::uint8_t> head = adxHeaderBytes(plan_.header);
  if (!sink_.write(head.data(), head.size())) return fail(sink_.error());
  return appendSilence(plan_.leadIn);
}

bool AdxEncoder::push(const std::int16_t* const* channels, std::size_t count) {
  return append(channels, 1, count);
}

bool AdxEncoder::pushInterleaved(const std::int16_t* samples, std::size_t count) {
  const std::int16_t* channels[2] = {samples, samples + 1};
  return append(channels, plan_.header.channels, count);
}

bool AdxEncoder::append(const std::int16_t* const* channels, std::size_t stride, std::size_t count) {
  if (!start()) return false;
  if (count > plan_.convertedSamples - pushed_) return fail("more samples than the plan holds");
  pushed_ += count;
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(count - done, kBlockSamples - blockFill_);
    for (unsigned c = 0; c < plan_.header.channels; ++c) {
      const std::int16_t* from = channels[c] + done * stride;
      std::int16_t* to = block_[c].data() + blockFill_;
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i * stride];
    }
    blockFill_ += n;
    done += n;
    if (blockFill_ == kBlockSamples && !encodeBlock()) return false;
  }
  return true;
}

bool AdxEncoder::appendSilence(std::uint64_t count) {
  while (count > 0) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(count, kBlockSamples - blockFill_));
    for (unsigned c = 0; c < plan_.header.channels; ++c)
      std::fill_n(block_[c].data() + blockFill_, n, std::int16_t(0));
    blockFill_ += n;
    count -= n;
    if (blockFill_ == kBlockSamples && !encodeBlock()) return false;
  }
  return true;
}

// Encodes the whole frames waiting in the block and writes them.
bool AdxEncoder::encodeBlock() {
  const unsigned channels = plan_.header.channels;
  const std::size_t count = blockFill_ / kSamplesPerFrame;
  // The channels' histories are independent: the second channel runs on a thread of its own.
  const std::size_t stride = kFrameBytes * channels;
  const auto run = [&](unsigned c) { encodeChannel(c, count, bytes_.data() + c * kFrameBytes, stride); };
  bool ranInThread = false;
  if (channels == 2 && options_.threads >= 2) {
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
  blockFill_ = 0;
  framesDone_ += count;
  if (!sink_.write(bytes_.data(), count * stride)) return fail(sink_.error());
  return true;
}

// Encodes `frames` frames of channel c from the block into `out`, one frame every `stride` bytes.
void AdxEncoder::encodeChannel(unsigned c, std::size_t frames, std::uint8_t* out, std::size_t stride) {
  for (std::size_t f = 0; f < frames; ++f) {
    const std::uint64_t frame = framesDone_ + f;
    const std::int16_t* samples = block_[c].data() + f * kSamplesPerFrame;
    if (seam_.active) {
      if (frame + 1 == seam_.startFrame) std::copy_n(samples, kSamplesPerFrame, leadInto_[c]);
      if (frame == seam_.startFrame) {
        loopHistory_[c] = history_[c];
        std::copy_n(samples, kSamplesPerFrame, loopStart_[c]);
      }
      if (frame == seam_.endFrame) {
        // The played samples, then those that lead into the loop start (or the loop start itself).
        SeamTarget target;
        target.played = seam_.played;
        std::copy_n(samples, seam_.played, target.target);
        std::copy_n(samples, seam_.played, target.smooth);
        std::copy(leadInto_[c] + seam_.played, leadInto_[c] + kSamplesPerFrame, target.target + seam_.played);
        std::copy_n(loopStart_[c], kSamplesPerFrame - seam_.played, target.smooth + seam_.played);
        encodeSeamFrame(predictor_, target, loopHistory_[c], history_[c], out + f * stride);
        continue;
      }
    }
    encodeFrame(predictor_, search_, samples, history_[c], out + f * stride);
  }
}

bool AdxEncoder::finish() {
  if (!start()) return false;
  if (pushed_ != plan_.convertedSamples) return fail("the song ended before its planned length");
  if (!appendSilence(plan_.tailPadding)) return false;
  if (blockFill_ > 0 && !encodeBlock()) return false;
  const auto end = endFrameBytes();
  for (unsigned c = 0; c < plan_.header.channels; ++c) {
    if (!sink_.write(end.data(), end.size())) return fail(sink_.error());
  }
  return true;
}

}  // namespace bgm::audio
