/*
 * Appends the header's fields in file order through small helpers that write low bytes first, then
 * overwrites the RIFF size once the header's length is known.
 */
#include "audio/wav_writer.h"

#include "io/bytes.h"

namespace bgm::audio {

namespace {

constexpr std::size_t kHeaderSize = 44;
constexpr std::size_t kRiffSizeAt = 4;
constexpr std::size_t kFmtSize = 16;
constexpr std::uint16_t kFormatPcm = 1;
constexpr unsigned kBits = 16;

// Copies exactly four characters, so the literal's terminating zero stays out and "fmt " needs its
// trailing space.
void put(std::vector<std::uint8_t>& bytes, const char* id) { bytes.insert(bytes.end(), id, id + 4); }
void put16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(std::uint8_t(value));
  bytes.push_back(std::uint8_t(value >> 8));
}
void put32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  put16(bytes, std::uint16_t(value));
  put16(bytes, std::uint16_t(value >> 16));
}

}  // namespace

std::vector<std::uint8_t> wavHeader16(unsigned channels, std::uint32_t sampleRate, std::uint64_t samples) {
  // Two channels give 2 * 16 / 8 = 4, so 1000 samples take 4000 data bytes.
  const std::uint32_t blockAlign = channels * kBits / 8;
  const std::uint32_t dataSize = std::uint32_t(samples * blockAlign);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kHeaderSize);
  put(bytes, "RIFF");
  put32(bytes, 0);  // filled in below
  put(bytes, "WAVE");
  put(bytes, "fmt ");
  put32(bytes, kFmtSize);
  put16(bytes, kFormatPcm);
  put16(bytes, std::uint16_t(channels));
  put32(bytes, sampleRate);
  put32(bytes, sampleRate * blockAlign);
  put16(bytes, std::uint16_t(blockAlign));
  put16(bytes, kBits);
  put(bytes, "data");
  put32(bytes, dataSize);
  // The RIFF size excludes its own id and size field, 8 bytes: 44 - 8 + 4000 = 4036 for those
  // samples.
  writeLE32(bytes.data() + kRiffSizeAt, std::uint32_t(bytes.size() - 8 + dataSize));
  return bytes;
}

}  // namespace bgm::audio
