#pragma once

// The ADX format as the game's music library reads it: the header with its loop block, the
// 18-byte frames, the prediction coefficients and the one decoding step that both the decoder
// and the encoder's closed loop use.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/sample_source.h"
#include "io/native_file.h"

namespace bgm::audio {

// Header, big-endian:
//   0x00  u16  0x8000 (signature)
//   0x02  u16  copyright offset: "(c)CRI" stands 2 bytes before it, the audio 4 bytes after it
//   0x04  u8   encoding type (3: 4-bit ADPCM with a high-pass predictor)
//   0x05  u8   block size (18 bytes a frame)
//   0x06  u8   bits per sample (4)
//   0x07  u8   channels
//   0x08  u32  sample rate
//   0x0C  u32  samples per channel
//   0x10  u16  high-pass cutoff frequency in Hz
//   0x12  u8   version (3 or 4)
//   0x13  u8   flags (0; 8 and 9 mark the two kinds of encryption)
// Version 3 keeps its loop block at 0x14. Version 4 has 4 reserved bytes at 0x14, 8 bytes of
// initial decoder history at 0x18 (zero in every file the tool writes) and its loop block at
// 0x20. A loop block, present only when it ends before "(c)CRI":
//   +0x00 u16 samples of silence inserted before the song (to put the loop start on a frame)
//   +0x02 u16 1 when a loop follows
//   +0x04 u32 loop flag (1: the song loops)
//   +0x08 u32 loop start sample       +0x0C u32 loop start byte (where its frame begins)
//   +0x10 u32 loop end sample (the one after the last looped sample)
//   +0x14 u32 loop end byte (just past the frame that holds the last looped sample)
constexpr std::uint16_t kAdxSignature = 0x8000;
constexpr std::size_t kSignatureAt = 0x00;
constexpr std::size_t kCopyrightOffsetAt = 0x02;
constexpr std::size_t kEncodingAt = 0x04;
constexpr std::size_t kBlockSizeAt = 0x05;
constexpr std::size_t kBitsAt = 0x06;
constexpr std::size_t kChannelsAt = 0x07;
constexpr std::size_t kSampleRateAt = 0x08;
constexpr std::size_t kTotalSamplesAt = 0x0C;
constexpr std::size_t kCutoffAt = 0x10;
constexpr std::size_t kVersionAt = 0x12;
constexpr std::size_t kFlagsAt = 0x13;
constexpr std::size_t kFixedFieldsEnd = 0x14;
constexpr std::size_t kLoopBlockAtV3 = 0x14;
constexpr std::size_t kHistoryAtV4 = 0x18;
constexpr std::size_t kLoopBlockAtV4 = 0x20;
constexpr std::size_t kLoopSilenceAt = 0x00;
constexpr std::size_t kLoopCountAt = 0x02;
constexpr std::size_t kLoopFlagAt = 0x04;
constexpr std::size_t kLoopStartSampleAt = 0x08;
constexpr std::size_t kLoopStartByteAt = 0x0C;
constexpr std::size_t kLoopEndSampleAt = 0x10;
constexpr std::size_t kLoopEndByteAt = 0x14;
constexpr std::size_t kLoopBlockSize = 0x18;
constexpr char kCopyrightText[] = "(c)CRI";
constexpr std::size_t kCopyrightTextSize = sizeof kCopyrightText - 1;
constexpr std::size_t kCopyrightTextBefore = 2;  // "(c)CRI" starts this far before the offset
constexpr std::size_t kDataAfterOffset = 4;      // the audio starts this far after the offset
static_assert(kCopyrightTextSize == kCopyrightTextBefore + kDataAfterOffset);
// The longest header there can be: a 16-bit copyright offset and the 4 bytes after it.
constexpr std::size_t kMaxHeaderSize = 0xFFFF + kDataAfterOffset;

constexpr std::uint8_t kEncodingAdpcm = 3;
constexpr std::uint8_t kFrameBytes = 18;
constexpr std::uint8_t kBitsPerSample = 4;
constexpr std::uint8_t kFlagsPlain = 0;
constexpr std::uint8_t kFlagsEncrypted8 = 8;
constexpr std::uint8_t kFlagsEncrypted9 = 9;

// Frame: a big-endian u16 scale, then 32 four-bit two's-complement samples, high nibble first.
// Frames of the channels follow each other in turn.
constexpr std::size_t kSamplesPerFrame = 32;
constexpr std::size_t kScaleBytes = 2;
static_assert(kScaleBytes + kSamplesPerFrame * kBitsPerSample / 8 == kFrameBytes);
// The game's decoder takes a frame's step as its scale plus one; the encoder stores at most this.
constexpr std::uint16_t kMaxScale = 0x1FFF;
// The end-of-stream frame that follows the audio: 0x8001, 0x000E (the bytes after these
// four), and 14 zero bytes. It is written once in each channel's place, so the file ends on a
// whole group of frames as readers that take one frame a channel at a time expect (ffmpeg
// reports an input error on a stereo file that ends in half a group).
constexpr std::uint16_t kEndMark = 0x8001;
constexpr std::uint16_t kEndFrameRest = kFrameBytes - 4;
std::array<std::uint8_t, kFrameBytes> endFrameBytes();

struct AdxLoop {
  std::uint32_t startSample = 0;
  std::uint32_t startByte = 0;
  std::uint32_t endSample = 0;  // exclusive: the sample after the last looped one
  std::uint32_t endByte = 0;
  bool operator==(const AdxLoop& other) const;
};

struct AdxHeader {
  std::uint16_t copyrightOffset = 0;
  std::uint8_t encoding = kEncodingAdpcm;
  std::uint8_t blockSize = kFrameBytes;
  std::uint8_t bits = kBitsPerSample;
  std::uint8_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t totalSamples = 0;
  std::uint16_t cutoff = 0;
  std::uint8_t version = 4;
  std::uint8_t flags = kFlagsPlain;
  std::uint16_t insertedSilence = 0;  // from the loop block; 0 without one
  std::optional<AdxLoop> loop;        // present when the loop block's flag is set

  // Where the audio starts.
  std::uint32_t dataStart() const { return std::uint32_t(copyrightOffset) + kDataAfterOffset; }
  // The frames one channel needs for totalSamples.
  std::uint64_t framesPerChannel() const;
  // dataStart() plus every frame of every channel: where the end-of-stream frame goes.
  std::uint64_t dataEnd() const;
  bool encrypted() const { return flags != kFlagsPlain; }
};

// Where the version's loop block starts.
std::size_t loopBlockAt(std::uint8_t version);
// True when a header of this version and copyright offset has room for its loop block.
bool hasLoopBlock(std::uint8_t version, std::uint16_t copyrightOffset);
// The smallest copyright offset that holds every field of the version (v4: the history), and
// the loop block when `withLoop`.
std::uint16_t minCopyrightOffset(std::uint8_t version, bool withLoop);

// The header at the start of `data` (at least the first dataStart() bytes of the file; more
// is ignored). Reads the format fields of encrypted files (flags 8 and 9) as of any other.
// On failure `header` is empty and `reason` names what is wrong, e.g.
//   "not an ADX file (it does not start with 0x8000)"   "its header is cut short"
//   "no (c)CRI text at 0x1E"    "encoding type 4, not 3 (4-bit ADPCM)"   "block size 16, not 18"
//   "5 bits per sample, not 4"  "6 channels (the game's songs have 1 or 2)"
//   "sample rate 0 Hz, outside 8,000 to 192,000"  "version 5, not 3 or 4"
//   "flags byte 0x02, not 0, 8 or 9"
struct AdxHeaderResult {
  std::optional<AdxHeader> header;
  std::string reason;
};
AdxHeaderResult parseAdxHeader(const std::uint8_t* data, std::size_t size);

// The header of the open file `file`, read from its start. On failure the reason is the
// system's read error or parseAdxHeader's.
AdxHeaderResult readAdxHeader(const NativeFile& file);

// Opens the ADX file at `path` (UTF-8) through the tool's input checks and reads its header. On
// failure the reason is the system's ("No such file or directory"), the kind of thing that
// stands there ("it is a folder"), or readAdxHeader's.
AdxHeaderResult readAdxHeaderFile(const std::string& path);

// The header's bytes as written, dataStart() long: the fields, zeros for the v4 reserved bytes
// and history, the loop block (or zeros where one has room but the song does not loop), zero
// padding and "(c)CRI". The header must hold its loop: copyrightOffset >=
// minCopyrightOffset(version, loop).
std::vector<std::uint8_t> adxHeaderBytes(const AdxHeader& header);

// The two prediction coefficients as the game's library computes them: in single precision
// from the cutoff and the rate, truncated toward zero:
//   z = cos(2 pi cutoff / rate), a = sqrt(2) - z, b = sqrt(2) - 1,
//   c = (a - sqrt((a + b)(a - b))) / b, c1 = c * 8192, c2 = -c^2 * 4096
// (7334 and -3283 at 500 Hz and 44,100 Hz). Any cutoff gives 0 <= c1 <= 8192, -4096 <= c2 <= 0.
struct Predictor {
  std::int32_t c1 = 0;
  std::int32_t c2 = 0;
  std::uint8_t version = 4;

  // The prediction from the last two decoded samples: version 4 shifts the sum,
  // (c1 h1 + c2 h2) >> 12; version 3 shifts each product on its own. The shifts round toward
  // minus infinity (arithmetic shift, as the game's processor does it).
  std::int32_t predict(std::int32_t h1, std::int32_t h2) const {
    if (version == 3) return ((c1 * h1) >> 12) + ((c2 * h2) >> 12);
    return (c1 * h1 + c2 * h2) >> 12;
  }
};
Predictor gamePredictor(std::uint16_t cutoff, std::uint32_t sampleRate, std::uint8_t version);

// The decoding step: nibble * (scale + 1) + prediction, clamped to 16 bits. The decoder and the
// encoder's closed loop both call it, so what the encoder measures is what the game plays.
inline std::int16_t decodeStep(std::int32_t nibble, std::uint16_t scale, std::int32_t prediction) {
  const std::int32_t value = nibble * (std::int32_t(scale) + 1) + prediction;
  return std::int16_t(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
}

// Decodes one 18-byte frame into 32 samples, out[0], out[stride], ..., moving the history on:
// decodeStep for each nibble, high nibble first, with the prediction from the last two samples.
void decodeFrame(const Predictor& predictor, const std::uint8_t* frame, std::int16_t& h1, std::int16_t& h2,
                 std::int16_t* out, std::size_t stride);

// The nibble the encoder stores for `residual` (target minus prediction) with a step whose
// reciprocal is `inverseStep` (1.0f / step): residual * inverseStep in single precision, limited
// to -8..7 and rounded to the nearest integer, ties to even. The encoder's vector search makes
// the same operations in the same order, so both choose the same nibbles on every system.
inline std::int32_t chooseNibble(std::int32_t residual, float inverseStep) {
  float q = float(residual) * inverseStep;
  q = q < -8.0f ? -8.0f : q > 7.0f ? 7.0f : q;
  // Adding and taking away 1.5 * 2^23 rounds |q| < 2^22 to an integer, ties to even.
  constexpr float kRound = 12582912.0f;
  const float rounded = (q + kRound) - kRound;
  return std::int32_t(rounded);
}

}  // namespace bgm::audio
