// Feeds arbitrary bytes to the WAV reader as the contents of a file. A refused file must say
// why; an accepted one is streamed to its end in blocks of varying size and checked: the frames
// read are exactly the frames announced, which lie inside the file, every sample lies in
// [-1, 1], and the loop lies inside the song. It is then planned against a track of the other
// channel count, looping (so every loop rule runs), at the file's own rate or, for one input
// in eight, at 11,025 Hz through the resampler, and encoded into a sink
// that counts: the bytes written must be the plan's file size, and the header must read back.
// The bytes are written to an in-memory file (memfd) opened by its /proc path, so every run
// reads through the same file code as the tool does without touching the disk.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/adx_encoder.h"
#include "audio/adx_format.h"
#include "audio/song_encoding.h"
#include "audio/wav_reader.h"
#include "fuzz_support.h"

namespace {

using fuzz::require;
using namespace bgm::audio;

// Keeps the first bytes written (the header) and counts the rest.
class CountingSink : public ByteSink {
 public:
  bool write(const std::uint8_t* data, std::size_t length) override {
    if (head.size() < kMaxHeaderSize) head.insert(head.end(), data, data + length);
    written += length;
    return true;
  }
  std::string error() const override { return ""; }

  std::vector<std::uint8_t> head;
  std::uint64_t written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile file;
  file.assign(data, size);

  WavFile wav;
  if (!wav.open(file.path())) {
    require(!wav.reason().empty(), "a refusal says why");
    return 0;
  }
  const WavInfo& info = wav.info();
  require(info.channels == 1 || info.channels == 2, "one or two channels");
  require(info.sampleRate >= kMinSampleRate && info.sampleRate <= kMaxSampleRate, "the rate is in range");
  require(info.length > 0, "an accepted file has samples");
  require(info.blockAlign == info.channels * info.bitsPerSample / 8, "a frame is a sample a channel");
  require(info.dataOffset + info.length * info.blockAlign <= size, "the data lies inside the file");
  require(!info.formatName.empty(), "the format has a name");
  if (info.loop)
    require(info.loop->start <= info.loop->end && info.loop->end < info.length, "the loop lies inside");

  std::vector<float> buffer(1024 * info.channels);
  std::uint64_t total = 0;
  for (std::size_t block = 1 + size % 7;; block = block * 3 % 1024 + 1) {
    const std::size_t got = wav.read(buffer.data(), block);
    for (std::size_t i = 0; i < got * info.channels; ++i) {
      require(buffer[i] >= -1.0f && buffer[i] <= 1.0f, "samples lie in [-1, 1]");
    }
    total += got;
    if (got < block) break;
  }
  require(!wav.failed(), "reading an accepted file does not fail");
  require(total == info.length, "the frames read are the frames announced");

  AdxHeader track;
  track.version = size % 2 ? 3 : 4;
  track.channels = std::uint8_t(3 - info.channels);
  track.sampleRate = size % 8 == 0 ? 11025 : info.sampleRate;
  track.cutoff = 500;
  track.copyrightOffset = minCopyrightOffset(track.version, false);
  track.loop = AdxLoop{};
  const PlanResult planned = planEncoding(info, track);
  require(bool(planned.plan), "a song of a file this small can be planned");
  CountingSink sink;
  std::string reason;
  require(encodeSong(*planned.plan, wav, sink, reason),
          "encoding into a sink that takes everything succeeds");
  require(sink.written == planned.plan->fileSize(), "the bytes written are the planned size");
  const AdxHeaderResult header = parseAdxHeader(sink.head.data(), sink.head.size());
  require(bool(header.header), "the header written reads back");
  require(bool(header.header->loop), "a looping track gives a loop");
  const AdxLoop& loop = *header.header->loop;
  require(loop.startSample % kSamplesPerFrame == 0, "the loop starts on a frame");
  require(loop.startSample < loop.endSample && loop.endSample <= header.header->totalSamples,
          "the loop lies inside the song");
  return 0;
}
