/*
 * Reads a CVM container, computes the size fields of its head and checks a head against them. A
 * CvmArchive is opened, then walked; the walk records the file's length and the last header and
 * zone chunks, and checkContainerHead relies on that length and base sector, so the walk must come
 * first. The check reads the head again through readAt, whose window is shared by the walk and the
 * check. headSizeFields serves both the check and packedContainerHead, so a head that is built and
 * one that is checked follow the same sums.
 */
#include "cvm/cvm_archive.h"

#include <cinttypes>
#include <cstring>
#include <limits>

#include "io/bytes.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/text.h"

namespace bgm::cvm {

// The caller must make sure that `length` reaches past the zone's chunk header and the image's
// start, as the unsigned differences would wrap otherwise. With the zone at 2048, base sector 3
// and length 10240 the values are 10240, 10240 - 2060 = 8180 and 10240 - 6144 = 4096.
std::array<HeadSizeField, 3> headSizeFields(std::uint64_t zoneOffset, std::uint32_t baseSector,
                                            std::uint64_t length) {
  return {{{CvmHeader::kArchiveLengthOffset, length},
           {zoneOffset + ZoneHeader::kBodySizeOffset, length - (zoneOffset + kChunkHeaderSize)},
           {zoneOffset + ZoneHeader::kImageLengthOffset, length - std::uint64_t(baseSector) * kSectorSize}}};
}

std::vector<std::uint8_t> packedContainerHead(std::uint64_t imageLength) {
  // Zero filling matters: the flags are not written below, and the check for packing wants them 0.
  std::vector<std::uint8_t> head(std::size_t(kPackedBaseSector) * kSectorSize, 0);
  std::uint8_t* header = head.data();
  std::memcpy(header, "CVMH", 4);
  // 12 + 2036 bytes carry the chunk walk from offset 0 to 2048, where the zone chunk stands.
  writeBE64(header + 4, kChunkBodySize);
  writeBE32(header + CvmHeader::kNumEntriesOffset, 0);
  writeBE32(header + CvmHeader::kZoneSectorOffset, kPackedZoneSector);
  writeBE32(header + CvmHeader::kIsoBaseSectorOffset, kPackedBaseSector);
  const std::size_t zoneOffset = std::size_t(kPackedZoneSector) * kSectorSize;
  std::uint8_t* zone = head.data() + zoneOffset;
  std::memcpy(zone, "ZONE", 4);
  writeBE32(zone + ZoneHeader::kBlockSectorOffset, kPackedZoneBlockSector);
  // The block at sector 2 is one sector long and so ends at byte 6144, exactly where the image
  // begins; a larger one would fail the check for packing.
  writeBE64(zone + ZoneHeader::kBlockSizeOffset, kSectorSize);
  writeBE32(zone + ZoneHeader::kIsoBaseSectorOffset, kPackedBaseSector);
  for (const HeadSizeField& field :
       headSizeFields(zoneOffset, kPackedBaseSector, head.size() + imageLength)) {
    // The field offsets count from the archive's start, so they index the whole head and not a
    // single chunk.
    writeBE64(head.data() + field.offset, field.value);
  }
  return head;
}

HeadCheck checkContainerHead(CvmArchive& archive, bool forPacking) {
  HeadCheck check;
  // Returns a copy of `check` whose head is still empty, which is how callers tell a fault from a
  // pass.
  const auto fault = [&check](std::string text) {
    check.fault = std::move(text);
    return check;
  };
  const std::uint64_t length = archive.fileLength();
  std::uint8_t header[kSectorSize];
  if (!archive.readAt(0, header, sizeof header) || std::memcmp(header, "CVMH", 4) != 0) {
    return fault("first sector holds no CVMH chunk");
  }
  const std::uint32_t baseSector = readBE32(header + CvmHeader::kIsoBaseSectorOffset);
  // The walk keeps the base sector of the last "CVMH" chunk, while `header` is the one at offset
  // 0; both must name the same sector, or it would be unclear where the image begins.
  const std::optional<std::uint32_t> walked = archive.isoBaseSector();
  if (!walked || *walked != baseSector) {
    return fault(
        formatText("header field at 0x%zX holds %u, but a later CVMH chunk names sector %u for the image",
                   CvmHeader::kIsoBaseSectorOffset, unsigned(baseSector), unsigned(walked.value_or(0))));
  }
  const std::uint64_t headLength = std::uint64_t(baseSector) * kSectorSize;
  // Equality passes: a head that fills the whole archive has an image of 0 bytes. This also keeps
  // the image length in headSizeFields from wrapping.
  if (headLength > length) {
    return fault(formatText(
        "header field at 0x%zX names sector %u for the image, past the archive's end (%llu bytes)",
        CvmHeader::kIsoBaseSectorOffset, unsigned(baseSector), static_cast<unsigned long long>(length)));
  }
  const std::uint32_t zoneSector = readBE32(header + CvmHeader::kZoneSectorOffset);
  const std::uint64_t zoneOffset = std::uint64_t(zoneSector) * kSectorSize;
  std::uint8_t zone[kSectorSize];
  // The sum cannot overflow, since a 32-bit sector times 2048 stays far below 2^64. Requiring the
  // whole sector inside the file also keeps the zone body size in headSizeFields from wrapping.
  if (zoneOffset + kSectorSize > length || !archive.readAt(zoneOffset, zone, sizeof zone) ||
      std::memcmp(zone, "ZONE", 4) != 0) {
    return fault(formatText("header field at 0x%zX holds %u, not the sector of a ZONE chunk",
                            CvmHeader::kZoneSectorOffset, unsigned(zoneSector)));
  }
  // A zone chunk behind the image's start would be overwritten with the image, so its whole sector
  // must end by headLength; with base sector 3 the last sector allowed is 2.
  if (forPacking && zoneOffset + kSectorSize > headLength) {
    return fault(
        formatText("ZONE chunk at sector %u (the header field at 0x%zX) lies in the image, which "
                   "begins at sector %u (the header field at 0x%zX)",
                   unsigned(zoneSector), CvmHeader::kZoneSectorOffset, unsigned(baseSector),
                   CvmHeader::kIsoBaseSectorOffset));
  }

  // The three size fields, each against what the archive's length makes of it.
  const std::array<HeadSizeField, 3> expected = headSizeFields(zoneOffset, baseSector, length);
  const char* const meaning[] = {"the archive's length",
                                 "the length of the ZONE chunk's body to the archive's end",
                                 "the image's length (the archive's length less the image's start)"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The first lies in the "CVMH" chunk, the other two in the "ZONE" chunk.
    const std::uint8_t* at = i == 0 ? header + expected[i].offset : zone + (expected[i].offset - zoneOffset);
    const std::uint64_t found = readBE64(at);
    if (found != expected[i].value) {
      return fault(formatText("header field at 0x%llX holds %llu, not %s %llu",
                              static_cast<unsigned long long>(expected[i].offset),
                              static_cast<unsigned long long>(found), meaning[i],
                              static_cast<unsigned long long>(expected[i].value)));
    }
  }

  if (forPacking) {
    const std::uint32_t zoneBase = readBE32(zone + ZoneHeader::kIsoBaseSectorOffset);
    if (zoneBase != baseSector) {
      return fault(
          formatText("header field at 0x%llX holds %u, not the image's base sector %u (the header "
                     "field at 0x%zX)",
                     static_cast<unsigned long long>(zoneOffset + ZoneHeader::kIsoBaseSectorOffset),
                     unsigned(zoneBase), unsigned(baseSector), CvmHeader::kIsoBaseSectorOffset));
    }
    const std::uint64_t blockStart =
        std::uint64_t(readBE32(zone + ZoneHeader::kBlockSectorOffset)) * kSectorSize;
    const std::uint64_t blockSize = readBE64(zone + ZoneHeader::kBlockSizeOffset);
    // The start is compared first so that the difference cannot wrap, and the size is compared
    // with what is left rather than added to the start, as a 64-bit size could overflow the sum.
    if (blockStart > headLength || blockSize > headLength - blockStart) {
      return fault(
          formatText("zone data block (at byte 0x%llX, the header field at 0x%llX; %llu bytes long, the "
                     "field at 0x%llX) does not end by the image's start at byte 0x%llX",
                     static_cast<unsigned long long>(blockStart),
                     static_cast<unsigned long long>(zoneOffset + ZoneHeader::kBlockSectorOffset),
                     static_cast<unsigned long long>(blockSize),
                     static_cast<unsigned long long>(zoneOffset + ZoneHeader::kBlockSizeOffset),
                     static_cast<unsigned long long>(headLength)));
    }
    const std::uint32_t flags = readBE32(header + CvmHeader::kFlagsOffset);
    if (flags != 0) {
      return fault(
          formatText("header field at 0x%zX holds 0x%X, not 0 (archives whose directory is "
                     "enciphered set it)",
                     CvmHeader::kFlagsOffset, unsigned(flags)));
    }
  }
  // Set only here, after every check has passed, so a head that is present has been checked in
  // full.
  check.head = ContainerHead{zoneOffset, baseSector};
  return check;
}

std::optional<std::string> headSizeFault(const std::string& path) {
  CvmArchive archive;
  if (!archive.open(path) || !archive.walkChunks()) {
    // The last line is the outermost one: a numEntries of 448 leaves "bad numEntries!" and then
    // "bad cvmh header", and the second is returned. The fallback covers a step that failed
    // without leaving a line.
    return archive.failure().empty() ? std::string("read error") : archive.failure().back();
  }
  const HeadCheck check = checkContainerHead(archive, false);
  if (check.head) return std::nullopt;
  return check.fault;
}

CvmArchive::~CvmArchive() {
  if (file_ != nullptr) std::fclose(file_);
}

// Always returns false, so a failing step can record its line and return in one statement. Lines
// add up as the failure passes through the callers, innermost first.
bool CvmArchive::fail(std::string line) {
  failure_.push_back(std::move(line));
  return false;
}

bool CvmArchive::open(const std::string& path) {
  // An archive may be opened again: the file held before is closed first, and the pointer is
  // cleared so that a failed open leaves nothing for the destructor to close twice.
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  failure_.clear();
  InputFile input = openInputFile(path);
  if (input.kind != FileKind::regular) {
    // A folder, FIFO, device or socket is refused before it is read (a FIFO would block).
    return fail(formatText("Error opening '%s' for reading (%s)", path.c_str(), input.reason.c_str()));
  }
  // From here the archive owns the stream, and closes it in the destructor or at the next open.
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
  // A read longer than the window goes straight to the caller's buffer and leaves the window as it
  // was.
  if (length > kReadWindow) return std::fread(data, 1, length, file_) == length;
  window_.resize(kReadWindow);
  // Shrunk to the bytes really read, so that near the file's end the window never claims bytes
  // that are not there. A short window is kept, and later reads that fit in it still succeed.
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
  // Must be set before the loop, since parseZone bounds each data block by it.
  fileLength_ = *end;

  std::uint64_t offset = 0;
  while (offset < fileLength_) {
    std::uint8_t chunkHeader[kChunkHeaderSize];
    // Fewer than 12 bytes left after a chunk is a failure, not a quiet end of the walk.
    if (!readAt(offset, chunkHeader, sizeof chunkHeader)) return fail("parseChunkHeader: read error");
    const std::uint64_t bodySize = readBE64(chunkHeader + 4);
    if (std::memcmp(chunkHeader, "CVMH", 4) == 0) {
      // The chunk header goes in front of the body so that field offsets, which count from the
      // chunk's first byte, index the buffer directly.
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
    // Grows by at least 12 each time, even for a body size of 0, so the loop ends. A packed head
    // goes from 0 to 2048, and from there its zone body leads to the file's end. A body that
    // reaches past the end just ends the walk.
    offset += kChunkHeaderSize + bodySize;
  }
  return true;
}

bool CvmArchive::parseCvmHeader(const std::uint8_t* chunk) {
  header_.archiveLength = readBE64(chunk + CvmHeader::kArchiveLengthOffset);
  header_.flags = readBE32(chunk + CvmHeader::kFlagsOffset);
  header_.value34 = readBE32(chunk + CvmHeader::kValue34Offset);
  header_.numEntries = std::int32_t(readBE32(chunk + CvmHeader::kNumEntriesOffset));
  header_.zoneSector = readBE32(chunk + CvmHeader::kZoneSectorOffset);
  header_.isoBaseSector = readBE32(chunk + CvmHeader::kIsoBaseSectorOffset);
  // Checked before the entries are read: with 447 the last one ends at 256 + 447 * 4 = 2044,
  // inside the 2048-byte chunk buffer.
  if (header_.numEntries > CvmHeader::kMaxEntries) return fail("bad numEntries!");
  // A negative count converts nothing.
  header_.entries.clear();
  for (std::int32_t i = 0; i < header_.numEntries; ++i) {
    header_.entries.push_back(readBE32(chunk + CvmHeader::kEntriesOffset + 4 * std::size_t(i)));
  }
  // Set only once the header is accepted; until then isoBaseSector() gives nothing, which tells
  // "no header" from a base sector of 0.
  haveHeader_ = true;
  return true;
}

bool CvmArchive::parseZone(std::uint64_t chunkOffset) {
  std::uint8_t* chunk = zoneChunk_.data();
  // Only the body is read, as walkChunks has already put the chunk header at the front of
  // zoneChunk_.
  if (!readAt(chunkOffset + kChunkHeaderSize, chunk + kChunkHeaderSize, kChunkBodySize)) {
    return fail("parse_zone: read error");
  }
  zone_.value0C = readBE32(chunk + ZoneHeader::kValue0COffset);
  zone_.value18 = readBE32(chunk + ZoneHeader::kValue18Offset);
  zone_.value1C = readBE32(chunk + ZoneHeader::kValue1COffset);
  zone_.blockSector = readBE32(chunk + ZoneHeader::kBlockSectorOffset);
  zone_.blockSize = readBE64(chunk + ZoneHeader::kBlockSizeOffset);
  zone_.isoBaseSector = readBE32(chunk + ZoneHeader::kIsoBaseSectorOffset);
  zone_.imageLength = readBE64(chunk + ZoneHeader::kImageLengthOffset);

  // The data block is bounded by the file but not read: no command uses its bytes, and reading
  // it for every zone chunk made the walk quadratic in the file's size (chunks may overlap and
  // each may name the whole file). An empty block, or one reaching past the end, is unreadable.
  const std::uint32_t length = std::uint32_t(zone_.blockSize);
  // Widened before multiplying, as a sector of 2^21 or more would overflow 32 bits. The test below
  // compares the position first, so that the bytes left after it cannot wrap.
  const std::uint64_t position = std::uint64_t(zone_.blockSector) * kSectorSize;
  if (length == 0 || position > fileLength_ || length > fileLength_ - position)
    return fail("parse_zone: read error");
  zoneBlockPosition_ = position;
  zoneBlockLength_ = length;
  return true;
}

}  // namespace bgm::cvm
