#pragma once

// Ogg Vorbis files as encoders write them: one Vorbis stream, mono or stereo, whose loop is
// given by the comments LOOPSTART with LOOPLENGTH or LOOPEND. When the file is opened, every
// page is walked and checked (its checksum, its order, one stream that ends), the headers are
// read and checked (the setup header too, item by item, before the decoder reads it) and the
// decoder is set up once; the samples are then decoded block by block, in memory of a fixed
// size, so memory never grows with the song.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "audio/sample_source.h"

struct stb_vorbis;

namespace bgm::audio {

// An Ogg Vorbis file: its layout and loop checked when opened, then decoded as it is read.
// SourceInfo's formatName is "Ogg Vorbis". The loop comes from the comments (names in any letter
// case, values decimal numbers of samples, blanks around them allowed): LOOPSTART is the first
// looped sample (0 when missing), LOOPLENGTH the number looped or LOOPEND the last one looped;
// LOOPSTART alone loops to the song's end. A tag given twice, or LOOPLENGTH and LOOPEND together,
// must agree. No tag: no loop. When the file cannot be read, open() returns false and reason()
// says what is wrong, e.g.
//   "not an Ogg file"   "the file is cut short inside the page at offset 0x1A2B"
//   "the page at offset 0x1000 is damaged (its checksum does not match)"
//   "the file ends before the stream's last page: it is cut short"
//   "it holds more than one stream (the tool reads Ogg files of one Vorbis stream)"
//   "an Ogg Opus stream (the tool reads Ogg Vorbis)"   "6 channels (the tool reads 1 or 2)"
//   "sample rate 4000 Hz (the tool reads 8,000 to 192,000 Hz)"
//   "the tag LOOPSTART=abc is not a number"
//   "the loop from LOOPSTART=100 to LOOPEND=5000 lies outside the song of 4000 samples"
//   "its setup header is invalid: codebook 3 has no sync pattern"
//   "the Vorbis decoder refuses it: its first page does not hold a Vorbis identification header"
// A read error of the system gives its message.
class OggFile : public SampleSource {
 public:
  OggFile() = default;
  ~OggFile() override;
  OggFile(const OggFile&) = delete;
  OggFile& operator=(const OggFile&) = delete;

  // Opens the file at `path` (UTF-8) and checks it. False on failure, with reason().
  bool open(const std::string& path);

  const SourceInfo& info() const override { return info_; }
  const std::string& reason() const override { return reason_; }

  // As SampleSource::read: the decoder's samples, clipped to +-1 (a decoded wave may overshoot
  // full scale a little), NaN taken as 0. Fails when the stream is damaged where the checks at
  // open() cannot see, or ends before the length its last page gives.
  std::size_t read(float* out, std::size_t count) override;
  bool rewind() override;
  bool failed() const override { return failed_; }

 private:
  bool fail(std::string reason);
  bool readFailed(std::string reason);
  // Sets up the decoder on the file, at the stream's start. False with the decoder's reason.
  bool startDecoder();
  void stopDecoder();

  std::FILE* file_ = nullptr;
  std::uint64_t streamBytes_ = 0;  // the bytes of the stream's pages, from the file's start
  std::uint64_t decoderMemorySize_ = 0;
  // The decoder and all its memory, made at the first read (so that an opened file holds little)
  // and given back at rewind().
  std::unique_ptr<char[]> decoderMemory_;
  stb_vorbis* decoder_ = nullptr;
  SourceInfo info_;
  std::string reason_;
  std::uint64_t position_ = 0;  // samples a channel read so far
  bool failed_ = false;
};

}  // namespace bgm::audio
