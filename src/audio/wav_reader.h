#pragma once

// RIFF/WAVE files as audio editors save them: the layout is read and checked up front, then
// the samples are streamed in blocks of a fixed size, so memory never grows with the song.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/native_file.h"

namespace bgm::audio {

constexpr unsigned kMaxWavChannels = 2;
constexpr std::uint32_t kMinWavRate = 8000;
constexpr std::uint32_t kMaxWavRate = 192000;

// A loop as the first record of a `smpl` chunk gives it: from `start` to `end`, both inclusive.
struct WavLoop {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

struct WavInfo {
  std::string formatName;  // "16-bit PCM", "32-bit float", "24-bit PCM (extensible)", ...
  bool isFloat = false;
  unsigned bitsPerSample = 0;  // of the container: 8, 16, 24, 32 or 64
  unsigned channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint64_t frames = 0;  // samples per channel
  std::uint64_t dataOffset = 0;
  unsigned blockAlign = 0;  // bytes a frame
  std::optional<WavLoop> loop;
};

// A RIFF/WAVE file: its layout checked when opened, then its samples read block by block.
// Chunks may come in any order; unknown ones are skipped. When the file cannot be read, open()
// returns false and reason() says what is wrong, e.g.
//   "not a RIFF WAVE file"   "a format the tool does not read: RF64"   "... Wave64"
//   "a format the tool does not read: compressed WAV (format 0x0055, MPEG Layer 3)"
//   "6 channels (the tool reads 1 or 2)"   "no samples"   "no fmt chunk"   "no data chunk"
//   "the data chunk claims 1000000 bytes, the file holds 4000 after its header"
//   "the loop from sample 10 to 5000 lies outside the song of 4000 samples"
// A read error of the system gives its message.
class WavFile {
 public:
  WavFile() = default;

  // Opens the file at `path` (UTF-8) and reads its layout. False on failure, with reason().
  bool open(const std::string& path);

  const WavInfo& info() const { return info_; }
  const std::string& reason() const { return reason_; }

  // Reads up to `frames` frames from the current position into `out` (frames * channels
  // floats, channels interleaved), each sample scaled to [-1, 1]: integers by their full scale
  // (a 16-bit sample by 32768), float samples beyond +-1 clipped to it and NaN taken as 0.
  // Returns the frames read: fewer than asked only at the end of the data; 0 there or on a read
  // error, which sets reason() and failed().
  std::size_t read(float* out, std::size_t frames);
  // Goes back to the first frame.
  void rewind() { position_ = 0; }
  bool failed() const { return failed_; }

 private:
  bool parse(std::uint64_t size);
  bool fail(std::string reason);

  NativeFile file_;
  WavInfo info_;
  std::string reason_;
  std::uint64_t position_ = 0;  // frames read so far
  std::vector<std::uint8_t> raw_;
  bool failed_ = false;
};

}  // namespace bgm::audio
