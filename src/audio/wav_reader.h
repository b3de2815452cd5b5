#pragma once

// RIFF/WAVE files as audio editors save them: the layout is read and checked up front, then
// the samples are streamed in blocks of a fixed size, so memory never grows with the song.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/sample_source.h"
#include "io/native_file.h"

namespace bgm::audio {

// The song as SourceInfo describes it (formatName "16-bit PCM", "32-bit float", "24-bit PCM
// (extensible)", ...; the loop from the first record of a `smpl` chunk), and where its samples lie.
struct WavInfo : SourceInfo {
  bool isFloat = false;
  unsigned bitsPerSample = 0;  // of the container: 8, 16, 24, 32 or 64
  std::uint64_t dataOffset = 0;
  unsigned blockAlign = 0;  // bytes for one sample of every channel
};

// A RIFF/WAVE file: its layout checked when opened, then its samples read block by block.
// Chunks may come in any order; unknown ones are skipped. Opening takes the same memory and
// a few large reads whatever the chunks claim, and a data chunk that a streaming writer left
// at size 0 or 0xFFFFFFFF runs to the end of the file. When the file cannot be read, open()
// returns false and reason() says what is wrong (a sentence without the file's name), e.g.
//   "not a RIFF WAVE file"   "a format the tool does not read: RF64"   "... Wave64"
//   "a format the tool does not read: compressed WAV (format 0x0055, MPEG Layer 3)"
//   "6 channels (the tool reads 1 or 2)"   "no samples"   "no fmt chunk"   "no data chunk"
//   "two fmt chunks, the second at 0x30"
//   "the data chunk claims 1000000 bytes, the file holds 4000 after its header"
//   "the loop from sample 10 to 5000 lies outside the song of 4000 samples"
// A read error of the system gives its message.
class WavFile : public SampleSource {
 public:
  WavFile() = default;

  // Opens the file at `path` (UTF-8) and reads its layout. False on failure, with reason().
  bool open(const std::string& path);

  const WavInfo& info() const override { return info_; }
  const std::string& reason() const override { return reason_; }

  // As SampleSource::read: integers are scaled by their full scale (a 16-bit sample by 32768),
  // float samples beyond +-1 clipped to it and NaN taken as 0.
  std::size_t read(float* out, std::size_t count) override;
  bool rewind() override {
    position_ = 0;
    return true;
  }
  bool failed() const override { return failed_; }

 private:
  bool parse(std::uint64_t size);
  bool fail(std::string reason);

  NativeFile file_;
  WavInfo info_;
  std::string reason_;
  std::uint64_t position_ = 0;  // samples a channel read so far
  std::vector<std::uint8_t> raw_;
  bool failed_ = false;
};

}  // namespace bgm::audio
