#include "cvm/cvm_archive.h"

#include <cinttypes>
#include <cstring>
#include <limits>

#include "io/bytes.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/text.h"

namespace bgm::cvm {

std::vector<std::uint8_t> packedContainerHead(std::uint64_t imageLength) {
  std::vector<std::uint8_t> head(std::size_t(kPackedBaseSector) * kSectorSize, 0);
  std::uint8_t* header = head.data();
  std::memcpy(header, "CVMH", 4);
  writeBE64(header + 4, kChunkBodySize);
  writeBE32(header + CvmHeader::kNumEntriesOffset, 0);
  writeBE32(header + CvmHeader::kIsoBaseSectorOffset, kPackedBaseSector);
  std::uint8_t* zone = head.data() + kSectorSize;
  std::memcpy(zone, "ZONE", 4);
  writeBE64(zone + 4, head.size() + imageLength - kSectorSize - kChunkHeaderSize);
  writeBE32(zone + ZoneHeader::kBlockSectorOffset, kPackedZoneBlockSector);
  writeBE64(zone + ZoneHeader::kBlockSizeOffset, kSectorSize);
  return head;
}

CvmArchive::~CvmArchive() {
  if (file_ != nullptr) std::fclose(file_);
}

bool CvmArchive::fail(std::string line) {
  failure_.push_back(std::move(line));
  return false;
}

bool CvmArchive::open(const std::string& path) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  failure_.clear();
  InputFile input = openInputFile(path);
  if (input.kind != FileKind::regular) {
    // A folder, FIFO, device or socket is refused before it is read (a FIFO would block).
    return fail(formatText("Error opening '%s' for reading (%s)", path.c_str(), input.reason.c_str()));
  }
  file_ = input.file.releaseToBuffered();
  if (file_ == nullptr) return fail(formatText("Error opening '%s' for reading", path.c_str()));
  return true;
}

std::optional<std::uint32_t> CvmArchive::isoBaseSector() const {
  if (!haveHeader_) return std::nullopt;
  return header_.isoBaseSector;
}

bool CvmArchive::readAt(std::uint64_t position, std::uint8_t* data, std::size_t length) {
  if (file_ == nullptr) return false;
  // Served from the window of the last read when it lies inside: small chunks packed closely
  // together then cost no system call each.
  if (position >= windowPosition_ && position - windowPosition_ <= window_.size() &&
      length <= window_.size() - (position - windowPosition_)) {
    std::memcpy(data, window_.data() + (position - windowPosition_), length);
    return true;
  }
  if (!seekBuffered(file_, position)) return false;
  if (length > kReadWindow) return std::fread(data, 1, length, file_) == length;
  window_.resize(kReadWindow);
  window_.resize(std::fread(window_.data(), 1, kReadWindow, file_));
  windowPosition_ = position;
  if (window_.size() < length) return false;
  std::memcpy(data, window_.data(), length);
  return true;
}

bool CvmArchive::walkChunks() {
  if (file_ == nullptr) return false;
  const std::optional<std::uint64_t> end = lengthOfBuffered(file_);
  if (!end) return fail("parseChunkHeader: read error");
  fileLength_ = *end;

  std::uint64_t offset = 0;
  while (offset < fileLength_) {
    std::uint8_t chunkHeader[kChunkHeaderSize];
    if (!readAt(offset, chunkHeader, sizeof chunkHeader)) return fail("parseChunkHeader: read error");
    const std::uint64_t bodySize = readBE64(chunkHeader + 4);
    if (std::memcmp(chunkHeader, "CVMH", 4) == 0) {
      std::memcpy(headerChunk_.data(), chunkHeader, kChunkHeaderSize);
      if (!readAt(offset + kChunkHeaderSize, headerChunk_.data() + kChunkHeaderSize, kChunkBodySize)) {
        return fail("read error");
      }
      if (!parseCvmHeader(headerChunk_.data())) return fail("bad cvmh header");
    } else if (std::memcmp(chunkHeader, "ZONE", 4) == 0) {
      std::memcpy(zoneChunk_.data(), chunkHeader, kChunkHeaderSize);
      if (!parseZone(offset)) return false;
    } else {
      return fail("Unknown chunk type!");
    }
    // A body size that would carry the offset past 2^64 cannot describe any file.
    if (bodySize > std::numeric_limits<std::uint64_t>::max() - kChunkHeaderSize - offset) {
      return fail(formatText("parseChunkHeader: chunk at offset 0x%" PRIX64
                             " has an impossible body size 0x%" PRIX64,
                             offset, bodySize));
    }
    offset += kChunkHeaderSize + bodySize;
  }
  return true;
}

bool CvmArchive::parseCvmHeader(const std::uint8_t* chunk) {
  header_.value1C = readBE64(chunk + CvmHeader::kValue1COffset);
  header_.value30 = readBE32(chunk + CvmHeader::kValue30Offset);
  header_.value34 = readBE32(chunk + CvmHeader::kValue34Offset);
  header_.numEntries = std::int32_t(readBE32(chunk + CvmHeader::kNumEntriesOffset));
  header_.value84 = readBE32(chunk + CvmHeader::kValue84Offset);
  header_.isoBaseSector = readBE32(chunk + CvmHeader::kIsoBaseSectorOffset);
  if (header_.numEntries > CvmHeader::kMaxEntries) return fail("bad numEntries!");
  // A negative count converts nothing.
  header_.entries.clear();
  for (std::int32_t i = 0; i < header_.numEntries; ++i) {
    header_.entries.push_back(readBE32(chunk + CvmHeader::kEntriesOffset + 4 * std::size_t(i)));
  }
  haveHeader_ = true;
  return true;
}

bool CvmArchive::parseZone(std::uint64_t chunkOffset) {
  std::uint8_t* chunk = zoneChunk_.data();
  if (!readAt(chunkOffset + kChunkHeaderSize, chunk + kChunkHeaderSize, kChunkBodySize)) {
    return fail("parse_zone: read error");
  }
  zone_.value0C = readBE32(chunk + ZoneHeader::kValue0COffset);
  zone_.value18 = readBE32(chunk + ZoneHeader::kValue18Offset);
  zone_.value1C = readBE32(chunk + ZoneHeader::kValue1COffset);
  zone_.blockSector = readBE32(chunk + ZoneHeader::kBlockSectorOffset);
  zone_.blockSize = readBE64(chunk + ZoneHeader::kBlockSizeOffset);
  zone_.value2C = readBE32(chunk + ZoneHeader::kValue2COffset);
  zone_.value30 = readBE64(chunk + ZoneHeader::kValue30Offset);

  // The data block is bounded by the file but not read: no command uses its bytes, and reading
  // it for every zone chunk made the walk quadratic in the file's size (chunks may overlap and
  // each may name the whole file). An empty block, or one reaching past the end, is unreadable.
  const std::uint32_t length = std::uint32_t(zone_.blockSize);
  const std::uint64_t position = std::uint64_t(zone_.blockSector) * kSectorSize;
  if (length == 0 || position > fileLength_ || length > fileLength_ - position)
    return fail("parse_zone: read error");
  zoneBlockPosition_ = position;
  zoneBlockLength_ = length;
  return true;
}

}  // namespace bgm::cvm
