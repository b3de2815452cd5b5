#include "audio/loop_preview.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/adx_decoder.h"
#include "audio/wav_writer.h"
#include "io/text.h"

namespace bgm::audio {

namespace {

// Samples a channel decoded at a time.
constexpr std::size_t kBlockSamples = 4096;
// The usual step is measured over this fraction of a second on either side of the seam: 20 ms.
constexpr std::uint32_t kUsualStepWindowDivisor = 50;
// A jump of more than this many usual steps, and of more than kClickFloor (about -54 dBFS, below
// which a quiet passage's own noise lies), is heard as a click.
constexpr double kClickFactor = 3.0;
constexpr std::uint32_t kClickFloor = 64;

// Writes interleaved 16-bit samples into the sink, little-endian.
bool writeSamples(ByteSink& sink, const std::int16_t* samples, std::size_t count) {
  std::vector<std::uint8_t> bytes(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    bytes[2 * i] = std::uint8_t(std::uint16_t(samples[i]));
    bytes[2 * i + 1] = std::uint8_t(std::uint16_t(samples[i]) >> 8);
  }
  return sink.write(bytes.data(), bytes.size());
}

// The root mean square of the steps between neighbouring samples of `samples` (interleaved,
// `channels` of them), every channel counted.
struct StepSum {
  double squares = 0;
  std::uint64_t count = 0;
  void add(const std::vector<std::int16_t>& samples, unsigned channels) {
    for (std::size_t i = channels; i < samples.size(); ++i) {
      const double step = double(samples[i]) - double(samples[i - channels]);
      squares += step * step;
      ++count;
    }
  }
  double rms() const { return count == 0 ? 0.0 : std::sqrt(squares / double(count)); }
};

// The song as the decoder plays it, from its start to where the preview's seam lies, and what
// the preview and the seam's measure keep of it.
struct FirstPass {
  std::vector<std::int16_t> tail;  // the last seconds before the loop's end (or song's end)
  std::vector<std::int16_t>
      loopHead;  // the sample before the loop start (0 at the song's start), then the window after it
};

// The seam's measure: the step into the loop start against the song's own step there, and, since
// the decoder resumes with the history of the loop's end rather than of what preceded the loop
// start, how far the samples after the jump stray from how the loop start first sounded.
// `afterSeam` holds the first samples after the jump, the window and one more.
SeamMeasure measureSeam(const FirstPass& first, const std::vector<std::int16_t>& afterSeam, unsigned channels,
                        std::size_t window) {
  const std::vector<std::int16_t>& tail = first.tail;
  const std::vector<std::int16_t>& loopHead = first.loopHead;
  SeamMeasure seam;
  for (unsigned c = 0; c < channels; ++c) {
    const std::int32_t played = std::int32_t(afterSeam[c]) - std::int32_t(tail[tail.size() - channels + c]);
    const std::int32_t own = std::int32_t(loopHead[channels + c]) - std::int32_t(loopHead[c]);
    seam.jump = std::max(seam.jump, std::uint32_t(std::abs(played - own)));
  }
  for (std::size_t i = channels; i < loopHead.size() && i - channels < afterSeam.size(); ++i) {
    seam.jump = std::max(seam.jump, std::uint32_t(std::abs(int(afterSeam[i - channels]) - int(loopHead[i]))));
  }
  StepSum steps;
  const std::size_t before = std::min(tail.size(), (window + 1) * channels);
  steps.add(std::vector<std::int16_t>(tail.end() - std::ptrdiff_t(before), tail.end()), channels);
  steps.add(afterSeam, channels);
  seam.usualStep = steps.rms();
  // Around silence the usual step is nothing: a jump is then measured against one step of 1.
  seam.percent = std::uint32_t(std::lround(100.0 * seam.jump / std::max(seam.usualStep, 1.0)));
  seam.clicks = seam.jump > kClickFloor && double(seam.jump) > kClickFactor * seam.usualStep;
  return seam;
}

// The preview's decoding: the song read block by block, its failures kept as the result's reason.
class PreviewDecoding {
 public:
  PreviewDecoding(AdxDecoder& decoder, LoopPreviewResult& result) : decoder_(decoder), result_(result) {}

  bool readBlock(std::vector<std::int16_t>& block, std::size_t count) {
    block.resize(count * decoder_.header().channels);
    if (decoder_.read(block.data(), count) == count) return true;
    result_.reason = decoder_.failed() ? decoder_.reason() : "the song ends before its sample count";
    return false;
  }

  // Up to `playEnd`, keeping the samples from `tailStart` on, and the loop start as it first
  // sounds: the sample before `loopStart` and the `window` after it.
  bool firstPass(std::uint64_t loopStart, std::uint64_t playEnd, std::uint64_t tailStart, std::size_t window,
                 FirstPass& first) {
    const unsigned channels = decoder_.header().channels;
    first.tail.reserve(std::size_t(playEnd - tailStart) * channels);
    first.loopHead.assign(channels, 0);
    std::vector<std::int16_t> block;
    for (std::uint64_t position = 0; position < playEnd;) {
      const std::size_t count = std::size_t(std::min<std::uint64_t>(kBlockSamples, playEnd - position));
      if (!readBlock(block, count)) return false;
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t sample = position + i;
        for (unsigned c = 0; c < channels; ++c) {
          const std::int16_t value = block[i * channels + c];
          if (sample + 1 == loopStart) first.loopHead[c] = value;
          if (sample >= loopStart && sample < loopStart + window) first.loopHead.push_back(value);
          if (sample >= tailStart) first.tail.push_back(value);
        }
      }
      position += count;
    }
    return true;
  }

  // `span` samples from the loop start on, as the game plays them, jumping back again at the
  // loop's end, written into `sink`; the first window and one more kept in `afterSeam`.
  bool fromLoopStart(std::uint64_t loopStart, std::uint64_t playEnd, std::uint64_t span, std::size_t window,
                     ByteSink& sink, std::vector<std::int16_t>& afterSeam) {
    const unsigned channels = decoder_.header().channels;
    std::vector<std::int16_t> block;
    decoder_.jumpTo(loopStart);
    std::uint64_t position = loopStart;
    for (std::uint64_t produced = 0; produced < span;) {
      const std::size_t count =
          std::size_t(std::min<std::uint64_t>({kBlockSamples, span - produced, playEnd - position}));
      if (!readBlock(block, count)) return false;
      if (afterSeam.size() < (window + 1) * channels) {
        const std::size_t take = std::min(block.size(), (window + 1) * channels - afterSeam.size());
        afterSeam.insert(afterSeam.end(), block.begin(), block.begin() + std::ptrdiff_t(take));
      }
      if (!writeSamples(sink, block.data(), block.size())) {
        result_.reason = sink.error();
        return false;
      }
      produced += count;
      position += count;
      if (position == playEnd) {
        decoder_.jumpTo(loopStart);
        position = loopStart;
      }
    }
    return true;
  }

 private:
  AdxDecoder& decoder_;
  LoopPreviewResult& result_;
};

}  // namespace

LoopPreviewResult writeLoopPreview(const std::string& adxPath, ByteSink& sink) {
  LoopPreviewResult result;
  AdxDecoder decoder;
  if (!decoder.open(adxPath)) {
    result.reason = decoder.reason();
    return result;
  }
  LoopPreview preview;
  preview.header = decoder.header();
  const AdxHeader& header = preview.header;
  const unsigned channels = header.channels;
  const std::uint64_t span = std::uint64_t(kPreviewSeconds) * header.sampleRate;
  preview.looped = header.loop.has_value();
  if (preview.looped) {
    const AdxLoop& loop = *header.loop;
    if (loop.startSample >= loop.endSample || loop.endSample > header.totalSamples) {
      result.reason =
          formatText("the loop from sample %u to %u lies outside the song of %u samples",
                     unsigned(loop.startSample), unsigned(loop.endSample), unsigned(header.totalSamples));
      return result;
    }
  }
  const std::uint64_t loopStart = preview.looped ? header.loop->startSample : 0;
  const std::uint64_t playEnd = preview.looped ? header.loop->endSample : header.totalSamples;
  const std::uint64_t tailStart = playEnd > span ? playEnd - span : 0;
  const std::size_t window = std::max<std::size_t>(1, header.sampleRate / kUsualStepWindowDivisor);

  PreviewDecoding decoding(decoder, result);
  FirstPass first;
  if (!decoding.firstPass(loopStart, playEnd, tailStart, window, first)) return result;

  // The last seconds before the seam, after silence where the song is shorter.
  preview.samples = preview.looped ? 2 * span : span;
  const std::vector<std::uint8_t> head = wavHeader16(channels, header.sampleRate, preview.samples);
  const std::vector<std::int16_t> lead(std::size_t(span - (playEnd - tailStart)) * channels, 0);
  if (!sink.write(head.data(), head.size()) || !writeSamples(sink, lead.data(), lead.size()) ||
      !writeSamples(sink, first.tail.data(), first.tail.size())) {
    result.reason = sink.error();
    return result;
  }
  if (!preview.looped) {
    result.preview = preview;
    return result;
  }

  std::vector<std::int16_t> afterSeam;
  if (!decoding.fromLoopStart(loopStart, playEnd, span, window, sink, afterSeam)) return result;
  preview.seam = measureSeam(first, afterSeam, channels, window);
  result.preview = preview;
  return result;
}

}  // namespace bgm::audio
