// Feeds arbitrary bytes to the Ogg Vorbis reader as the contents of a file. Before that, every
// whole page's checksum is made good (for all inputs but one in sixteen), so that changed bytes
// reach the header reader and the decoder instead of stopping at the checksum. A refused file
// must say why; an accepted one is decoded to its end in blocks of varying size: every sample
// lies in [-1, 1], the samples read are the length announced unless the read fails with a
// reason, and the loop lies inside the song. After rewind() the first block reads again the same.
// The bytes are written to an in-memory file (memfd) opened by its /proc path, so every run
// reads through the same file code as the tool does without touching the disk.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/ogg_reader.h"
#include "fuzz_support.h"

namespace {

using fuzz::require;
using namespace bgm::audio;

// An Ogg page: 27 bytes of header ("OggS" first, the CRC at 22, the count of lacing values at
// 26), the lacing values, the body. The CRC's polynomial is 0x04C11DB7, most significant bit
// first, over the page with the CRC field zero. Written out here apart from the reader.
void makeChecksumsGood(std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  while (at + 27 <= bytes.size() && std::memcmp(bytes.data() + at, "OggS", 4) == 0) {
    const std::size_t segments = bytes[at + 26];
    if (at + 27 + segments > bytes.size()) return;
    std::size_t size = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) size += bytes[at + 27 + i];
    if (at + size > bytes.size()) return;
    std::memset(bytes.data() + at + 22, 0, 4);
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
      crc ^= std::uint32_t(bytes[at + i]) << 24;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i) bytes[at + 22 + i] = std::uint8_t(crc >> (8 * i));
    at += size;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile file;
  std::vector<std::uint8_t> bytes(data, data + size);
  if (size % 16 != 0) makeChecksumsGood(bytes);
  file.assign(bytes.data(), bytes.size());

  OggFile ogg;
  if (!ogg.open(file.path())) {
    require(!ogg.reason().empty(), "a refusal says why");
    return 0;
  }
  const SourceInfo& info = ogg.info();
  require(info.channels == 1 || info.channels == 2, "one or two channels");
  require(info.sampleRate >= kMinSampleRate && info.sampleRate <= kMaxSampleRate, "the rate is in range");
  require(info.length > 0, "an accepted file has samples");
  require(info.formatName == "Ogg Vorbis", "the format has its name");
  if (info.loop)
    require(info.loop->start <= info.loop->end && info.loop->end < info.length, "the loop lies inside");

  std::vector<float> buffer(4096 * info.channels);
  std::vector<float> first;
  std::uint64_t total = 0;
  for (std::size_t block = 1 + size % 7;; block = block * 3 % 4096 + 1) {
    const std::size_t got = ogg.read(buffer.data(), block);
    for (std::size_t i = 0; i < got * info.channels; ++i) {
      require(buffer[i] >= -1.0f && buffer[i] <= 1.0f, "samples lie in [-1, 1]");
    }
    if (total == 0) first.assign(buffer.begin(), buffer.begin() + std::ptrdiff_t(got * info.channels));
    total += got;
    if (got < block) break;
  }
  if (ogg.failed()) {
    require(!ogg.reason().empty(), "a failed read says why");
    require(total < info.length, "a read fails before the song's end");
    return 0;
  }
  require(total == info.length, "the samples read are the length announced");

  require(ogg.rewind(), "rewind succeeds");
  std::vector<float> again(first.size());
  const std::size_t got = ogg.read(again.data(), first.size() / info.channels);
  require(got * info.channels == first.size() && again == first,
          "the first block reads the same after rewind");
  return 0;
}
