#include "audio/adx_format.h"

#include <cmath>
#include <cstring>

#include "audio/sound_math.h"
#include "io/bytes.h"
#include "io/input_file.h"
#include "io/text.h"

namespace bgm::audio {

std::array<std::uint8_t, kFrameBytes> endFrameBytes() {
  std::array<std::uint8_t, kFrameBytes> frame{};
  // The array starts zeroed, so only the first four bytes need writing: 80 01 00 0E.
  writeBE16(frame.data(), kEndMark);
  writeBE16(frame.data() + 2, kEndFrameRest);
  return frame;
}

bool AdxLoop::operator==(const AdxLoop& other) const {
  return startSample == other.startSample && startByte == other.startByte && endSample == other.endSample &&
         endByte == other.endByte;
}

std::uint64_t AdxHeader::framesPerChannel() const {
  // Rounds up, so 33 samples take 2 frames and 0 take none. Widening first keeps the added 31 from
  // wrapping a count near the 32-bit limit.
  return (std::uint64_t(totalSamples) + kSamplesPerFrame - 1) / kSamplesPerFrame;
}

std::uint64_t AdxHeader::dataEnd() const { return dataStart() + framesPerChannel() * channels * kFrameBytes; }

// Any version but 3 gets the version 4 place, so parseAdxHeader checks the version before it asks.
std::size_t loopBlockAt(std::uint8_t version) { return version == 3 ? kLoopBlockAtV3 : kLoopBlockAtV4; }

bool hasLoopBlock(std::uint8_t version, std::uint16_t copyrightOffset) {
  // The block must end where the text begins or earlier: the least offset is 0x2E for version 3
  // and 0x3A for version 4.
  return copyrightOffset >= loopBlockAt(version) + kLoopBlockSize + kCopyrightTextBefore;
}

std::uint16_t minCopyrightOffset(std::uint8_t version, bool withLoop) {
  // Without a loop this gives 0x16 for version 3 and 0x22 for version 4, whose history ends where
  // its loop block would start. With one it gives exactly the least offset that hasLoopBlock
  // accepts.
  std::size_t fieldsEnd = version == 3 ? kFixedFieldsEnd : kLoopBlockAtV4;
  if (withLoop) fieldsEnd = loopBlockAt(version) + kLoopBlockSize;
  return std::uint16_t(fieldsEnd + kCopyrightTextBefore);
}

AdxHeaderResult parseAdxHeader(const std::uint8_t* data, std::size_t size) {
  AdxHeaderResult result;
  if (size < 2 || readBE16(data + kSignatureAt) != kAdxSignature) {
    result.reason = "not an ADX file (it does not start with 0x8000)";
    return result;
  }
  if (size < kFixedFieldsEnd) {
    result.reason = formatText("its header is cut short (%zu bytes)", size);
    return result;
  }
  AdxHeader header;
  header.copyrightOffset = readBE16(data + kCopyrightOffsetAt);
  // Also keeps the subtraction for textAt below from wrapping.
  if (header.copyrightOffset < kFixedFieldsEnd + kCopyrightTextBefore) {
    result.reason = formatText("its copyright offset 0x%X lies inside the header's fields",
                               unsigned(header.copyrightOffset));
    return result;
  }
  // The text's six bytes end exactly at dataStart(), so this one check bounds the text and any
  // loop block before it.
  if (header.dataStart() > size) {
    result.reason = formatText("its header is cut short (it claims 0x%X bytes, the file holds 0x%zX)",
                               unsigned(header.dataStart()), size);
    return result;
  }
  const std::size_t textAt = header.copyrightOffset - kCopyrightTextBefore;
  if (std::memcmp(data + textAt, kCopyrightText, kCopyrightTextSize) != 0) {
    result.reason = formatText("no (c)CRI text at 0x%zX", textAt);
    return result;
  }
  header.encoding = data[kEncodingAt];
  header.blockSize = data[kBlockSizeAt];
  header.bits = data[kBitsAt];
  header.channels = data[kChannelsAt];
  header.sampleRate = readBE32(data + kSampleRateAt);
  header.totalSamples = readBE32(data + kTotalSamplesAt);
  header.cutoff = readBE16(data + kCutoffAt);
  header.version = data[kVersionAt];
  header.flags = data[kFlagsAt];
  if (header.encoding != kEncodingAdpcm) {
    result.reason = formatText("encoding type %u, not 3 (4-bit ADPCM)", unsigned(header.encoding));
  } else if (header.blockSize != kFrameBytes) {
    result.reason = formatText("block size %u, not 18", unsigned(header.blockSize));
  } else if (header.bits != kBitsPerSample) {
    result.reason = formatText("%u bits per sample, not 4", unsigned(header.bits));
  } else if (header.channels < 1 || header.channels > 2) {
    result.reason = formatText("%u channels (the game's songs have 1 or 2)", unsigned(header.channels));
  } else if (header.sampleRate < kMinSampleRate || header.sampleRate > kMaxSampleRate) {
    result.reason = formatText("sample rate %u Hz, outside %s", unsigned(header.sampleRate),
                               sampleRateRangeText().c_str());
  } else if (header.version != 3 && header.version != 4) {
    result.reason = formatText("version %u, not 3 or 4", unsigned(header.version));
  } else if (header.flags != kFlagsPlain && header.flags != kFlagsEncrypted8 &&
             header.flags != kFlagsEncrypted9) {
    result.reason = formatText("flags byte 0x%02X, not 0, 8 or 9", unsigned(header.flags));
  }
  if (!result.reason.empty()) return result;

  if (hasLoopBlock(header.version, header.copyrightOffset)) {
    const std::uint8_t* block = data + loopBlockAt(header.version);
    // The silence is read even when the loop flag is 0, so a header can carry it without a loop.
    header.insertedSilence = readBE16(block + kLoopSilenceAt);
    if (readBE32(block + kLoopFlagAt) != 0) {
      AdxLoop loop;
      // The points are taken as stored, not compared with totalSamples; code that plays the loop
      // has to check them, as writeLoopPreview does.
      loop.startSample = readBE32(block + kLoopStartSampleAt);
      loop.startByte = readBE32(block + kLoopStartByteAt);
      loop.endSample = readBE32(block + kLoopEndSampleAt);
      loop.endByte = readBE32(block + kLoopEndByteAt);
      header.loop = loop;
    }
  }
  result.header = header;
  return result;
}

AdxHeaderResult readAdxHeader(const NativeFile& file) {
  std::error_code error;
  // The offset isn't known until the header is read, so this asks for the longest header possible;
  // parseAdxHeader ignores the surplus and judges a shorter file by the bytes it got.
  const std::vector<std::uint8_t> bytes = readUpTo(file, 0, kMaxHeaderSize, error);
  if (error) {
    AdxHeaderResult result;
    result.reason = error.message();
    return result;
  }
  return parseAdxHeader(bytes.data(), bytes.size());
}

AdxHeaderResult readAdxHeaderFile(const std::string& path) {
  const InputFile input = openInputFile(path);
  if (input.file.isOpen()) return readAdxHeader(input.file);
  AdxHeaderResult result;
  result.reason = input.reason;
  return result;
}

std::vector<std::uint8_t> adxHeaderBytes(const AdxHeader& header) {
  // Zero filling covers the reserved bytes, the history, an unused loop block and the padding, so
  // the code below writes only what differs from zero.
  std::vector<std::uint8_t> bytes(header.dataStart(), 0);
  std::uint8_t* p = bytes.data();
  writeBE16(p + kSignatureAt, kAdxSignature);
  writeBE16(p + kCopyrightOffsetAt, header.copyrightOffset);
  p[kEncodingAt] = header.encoding;
  p[kBlockSizeAt] = header.blockSize;
  p[kBitsAt] = header.bits;
  p[kChannelsAt] = header.channels;
  writeBE32(p + kSampleRateAt, header.sampleRate);
  writeBE32(p + kTotalSamplesAt, header.totalSamples);
  writeBE16(p + kCutoffAt, header.cutoff);
  p[kVersionAt] = header.version;
  p[kFlagsAt] = header.flags;
  if (hasLoopBlock(header.version, header.copyrightOffset)) {
    std::uint8_t* block = p + loopBlockAt(header.version);
    writeBE16(block + kLoopSilenceAt, header.insertedSilence);
    if (header.loop) {
      // Count and flag are set together; left at zero, the flag makes parseAdxHeader report no
      // loop.
      writeBE16(block + kLoopCountAt, 1);
      writeBE32(block + kLoopFlagAt, 1);
      writeBE32(block + kLoopStartSampleAt, header.loop->startSample);
      writeBE32(block + kLoopStartByteAt, header.loop->startByte);
      writeBE32(block + kLoopEndSampleAt, header.loop->endSample);
      writeBE32(block + kLoopEndByteAt, header.loop->endByte);
    }
  }
  std::memcpy(p + header.copyrightOffset - kCopyrightTextBefore, kCopyrightText, kCopyrightTextSize);
  return bytes;
}

Predictor gamePredictor(std::uint16_t cutoff, std::uint32_t sampleRate, std::uint8_t version) {
  // Every step in single precision, as the game's library computes it; the cosine comes from
  // our own series (correctly rounded to float for these arguments) instead of the system's.
  const float angle = 2.0f * float(kPi) * float(cutoff) / float(sampleRate);
  const float z = float(fixedCos(double(angle)));
  const float root2 = float(std::sqrt(2.0));
  const float a = root2 - z;
  const float b = root2 - 1.0f;
  // Here a - b is 1 - z, which is never negative, so the root is real. At 500 Hz and 44,100 Hz c
  // is about 0.8953, giving 7334 and -3283. Regrouping the terms can change the float rounding,
  // and with it a truncated coefficient.
  const float c = (a - std::sqrt((a + b) * (a - b))) / b;
  Predictor predictor;
  // Conversion to an integer truncates toward zero.
  predictor.c1 = std::int32_t(c * 8192.0f);
  predictor.c2 = std::int32_t(-(c * c) * 4096.0f);
  predictor.version = version;
  return predictor;
}

// h1 is the newest sample and h2 the one before it. A stride equal to the channel count
// interleaves the output. The end mark isn't recognised here, so the caller has to stop by frame
// count.
void decodeFrame(const Predictor& predictor, const std::uint8_t* frame, std::int16_t& h1, std::int16_t& h2,
                 std::int16_t* out, std::size_t stride) {
  const std::uint16_t scale = readBE16(frame);
  for (std::size_t j = 0; j < kSamplesPerFrame; ++j) {
    const std::uint8_t byte = frame[kScaleBytes + j / 2];
    const int raw = (j % 2 == 0) ? byte >> 4 : byte & 0xF;
    // Sign extends four bits: byte 0x7F yields 7, then 15 - 16 = -1.
    const std::int32_t nibble = raw >= 8 ? raw - 16 : raw;
    const std::int16_t sample = decodeStep(nibble, scale, predictor.predict(h1, h2));
    // h2 must take the old h1 before it is overwritten. The clamped sample, not the raw sum, feeds
    // the next prediction.
    h2 = h1;
    h1 = sample;
    out[j * stride] = sample;
  }
}

}  // namespace bgm::audio
