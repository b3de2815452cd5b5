#pragma once

// What a song's reader yields, whatever the file it reads (WAV, Ogg Vorbis): the song's layout,
// known before a sample is read, then its samples in blocks of the caller's size. The encoder
// and the conversion take a SampleSource and never know the file behind it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace bgm::audio {

// The songs the tool reads: mono or stereo, at 8,000 to 192,000 samples a second.
constexpr unsigned kMaxSourceChannels = 2;
constexpr std::uint32_t kMinSampleRate = 8000;
constexpr std::uint32_t kMaxSampleRate = 192000;
// The range above as messages word it: "8,000 to 192,000".
std::string sampleRateRangeText();
// The range as the song readers' refusals word it: "the tool reads 8,000 to 192,000 Hz".
std::string sourceRateRangeText();

// The song's loop, in samples a channel from the first: from `start` to `end`, both played.
struct SourceLoop {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct SourceInfo {
  std::string formatName;  // what the file holds, as the encode line shows it: "16-bit PCM", ...
  unsigned channels = 0;   // 1 or 2
  std::uint32_t sampleRate = 0;
  std::uint64_t length = 0;  // samples a channel
  std::optional<SourceLoop> loop;
};

class SampleSource {
 public:
  virtual ~SampleSource() = default;

  virtual const SourceInfo& info() const = 0;

  // Reads up to `count` samples a channel from the current position into `out` (count *
  // channels floats, channels interleaved), each in [-1, 1]. Returns how many: fewer than
  // `count` only at the end of the song; 0 there or on a read error, which sets failed() and
  // reason() (a sentence that names no file: the caller knows which it opened).
  virtual std::size_t read(float* out, std::size_t count) = 0;
  // Goes back to the first sample.
  virtual bool rewind() = 0;
  virtual bool failed() const = 0;
  virtual const std::string& reason() const = 0;
};

}  // namespace bgm::audio
