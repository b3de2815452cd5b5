#pragma once

// Decoding ADX files with the game's arithmetic (decodeStep and gamePredictor), streamed:
// what the tests, verify and the measurements hear is what the game plays.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/adx_format.h"
#include "io/native_file.h"

namespace bgm::audio {

class AdxDecoder {
 public:
  // Opens the ADX file at `path` (UTF-8) and reads its header. False on failure, with reason():
  // the system's or readAdxHeaderFile's reason, or "it is encrypted (flags 8 or 9), which the
  // tool does not decode".
  bool open(const std::string& path);

  const AdxHeader& header() const { return header_; }
  const std::string& reason() const { return reason_; }

  // Decodes up to `count` samples a channel from the current position into `out` (count *
  // channels values, channels interleaved), the inserted silence included. Returns how many:
  // fewer than `count` only at the header's sample count; 0 there or on failure (failed() set,
  // reason() saying why, e.g. "the file ends inside frame 12 of channel 1").
  std::size_t read(std::int16_t* out, std::size_t count);
  bool failed() const { return failed_; }

  // Goes on at sample `sample` (below the header's sample count), as a player does at a loop's
  // end: decoding resumes at the frame that holds it (its samples before `sample` are decoded but
  // not handed out) with the history of the whole frame that holds the last sample handed out,
  // since the decoder works frame by frame. Failures show on the next read.
  void jumpTo(std::uint64_t sample);

 private:
  bool loadFrames();

  NativeFile file_;
  AdxHeader header_;
  Predictor predictor_;
  std::string reason_;
  bool failed_ = false;
  std::uint64_t position_ = 0;   // samples a channel handed out
  std::uint64_t nextFrame_ = 0;  // frame index of the next block to load
  std::vector<std::uint8_t> raw_;
  std::vector<std::int16_t> decoded_;  // the loaded block, interleaved
  std::size_t decodedAt_ = 0;          // samples a channel of decoded_ handed out
  std::size_t decodedCount_ = 0;       // samples a channel in decoded_
  std::int16_t h1_[2] = {};            // the history after the loaded block
  std::int16_t h2_[2] = {};
  std::int16_t blockH1_[2] = {};  // and before it
  std::int16_t blockH2_[2] = {};
};

}  // namespace bgm::audio
