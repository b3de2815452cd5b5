#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bgm::cvm {

// Sectors of the archive and of its ISO image are 2048 bytes; sector N starts at N * 2048.
constexpr std::uint32_t kSectorSize = 2048;

// A CVM container is a run of chunks from offset 0, each a 12-byte chunk header and a body;
// the next chunk starts at (chunk offset + 12 + body size):
//
//   0x00  4 bytes  chunk id, "CVMH" or "ZONE"
//   0x04  8 bytes  body size, big-endian
//
// The "CVMH" and "ZONE" bodies are always read as 2036 bytes (one sector with the header),
// whatever the body size says: the fields used all lie in that sector, and archives whose
// body size is smaller still carry them there. Offsets of their fields count from the chunk's
// first byte.
constexpr std::size_t kChunkHeaderSize = 12;
constexpr std::size_t kChunkBodySize = 2036;
static_assert(kChunkHeaderSize + kChunkBodySize == kSectorSize, "a header or zone chunk fills one sector");

// "CVMH" body, all big-endian:
//   0x1C  64 bits  the archive's length in bytes
//   0x30  32 bits  flags; archives whose directory is enciphered set them
//   0x34  32 bits  (not used)
//   0x80  32 bits  numEntries, signed: count of the entry array at 0x100, at most 447
//   0x84  32 bits  the sector that holds the "ZONE" chunk
//   0x88  32 bits  ISO base sector: the archive sector at which the ISO 9660 image begins
//   0x100 numEntries * 32 bits  entry array (not used)
struct CvmHeader {
  static constexpr std::size_t kArchiveLengthOffset = 0x1C;
  static constexpr std::size_t kFlagsOffset = 0x30;
  static constexpr std::size_t kValue34Offset = 0x34;
  static constexpr std::size_t kNumEntriesOffset = 0x80;
  static constexpr std::size_t kZoneSectorOffset = 0x84;
  static constexpr std::size_t kIsoBaseSectorOffset = 0x88;
  static constexpr std::size_t kEntriesOffset = 0x100;
  // 447, although 448 would still fit in the body: the limit this reader has always applied, so
  // that an archive refused before is refused still. A negative count is taken as none rather
  // than refused: it converts nothing, so it cannot lead a read past the body.
  static constexpr std::int32_t kMaxEntries = 447;
  static_assert(kEntriesOffset + 448 * 4 <= kSectorSize, "the entry array fits in the chunk's sector");

  std::uint64_t archiveLength = 0;
  std::uint32_t flags = 0;
  std::uint32_t value34 = 0;
  std::int32_t numEntries = 0;
  std::uint32_t zoneSector = 0;
  std::uint32_t isoBaseSector = 0;
  std::vector<std::uint32_t> entries;
};

// "ZONE" chunk, all big-endian (its chunk header's body size, at 0x04, reaches to the end of
// the archive):
//   0x0C  32 bits  (not used)
//   0x18  32 bits  (not used)
//   0x1C  32 bits  (not used)
//   0x20  32 bits  data block sector
//   0x24  64 bits  data block size; its low 32 bits are the block's length in bytes
//   0x2C  32 bits  the ISO base sector, as in the "CVMH" chunk
//   0x30  64 bits  the image's length: the archive's length less the image's start
struct ZoneHeader {
  static constexpr std::size_t kBodySizeOffset = 0x04;
  static constexpr std::size_t kValue0COffset = 0x0C;
  static constexpr std::size_t kValue18Offset = 0x18;
  static constexpr std::size_t kValue1COffset = 0x1C;
  static constexpr std::size_t kBlockSectorOffset = 0x20;
  static constexpr std::size_t kBlockSizeOffset = 0x24;
  static constexpr std::size_t kIsoBaseSectorOffset = 0x2C;
  static constexpr std::size_t kImageLengthOffset = 0x30;
  static_assert(kImageLengthOffset + 8 <= kSectorSize, "the zone fields lie in the chunk's sector");

  std::uint32_t value0C = 0;
  std::uint32_t value18 = 0;
  std::uint32_t value1C = 0;
  std::uint32_t blockSector = 0;
  std::uint64_t blockSize = 0;
  std::uint32_t isoBaseSector = 0;
  std::uint64_t imageLength = 0;
};

// The smallest container that this reader takes around an ISO image, as tools/cvmpack writes it
// for tests and demonstrations: a "CVMH" chunk in sector 0 (numEntries 0, the zone chunk in
// sector kPackedZoneSector, the image's base sector kPackedBaseSector), a "ZONE" chunk in sector
// 1 whose data block is sector 2 (2048 bytes) and whose body reaches to the end of the file, so
// that the chunk walk ends there and never takes image bytes for a chunk header; then the image
// from sector kPackedBaseSector on. Its size fields agree with its length (headSizeFields), so
// that pack takes it as a base.
constexpr std::uint32_t kPackedZoneSector = 1;
constexpr std::uint32_t kPackedZoneBlockSector = 2;
constexpr std::uint32_t kPackedBaseSector = 3;
// The first kPackedBaseSector sectors of such a container around an image of `imageLength` bytes.
std::vector<std::uint8_t> packedContainerHead(std::uint64_t imageLength);

// The container head is every byte of the archive before its ISO image (ISO base sector * 2048
// bytes). Three of its fields follow the archive's length L; every other byte stays the same
// when the image behind the head is replaced:
//   "CVMH" chunk + 0x1C  L
//   "ZONE" chunk + 0x04  L - (ZONE chunk offset + 12): the zone's body reaches to the end
//   "ZONE" chunk + 0x30  L - ISO base sector * 2048: the image's length
struct HeadSizeField {
  std::uint64_t offset = 0;  // in the archive
  std::uint64_t value = 0;   // what it holds in an archive of the length given
};
std::array<HeadSizeField, 3> headSizeFields(std::uint64_t zoneOffset, std::uint32_t baseSector,
                                            std::uint64_t length);

// Where the head's chunks lie, once checked.
struct ContainerHead {
  std::uint64_t zoneOffset = 0;  // the "ZONE" chunk's offset: the sector "CVMH" + 0x84 names
  std::uint32_t baseSector = 0;  // the ISO base sector; the head is baseSector * 2048 bytes
  std::uint64_t length() const { return std::uint64_t(baseSector) * kSectorSize; }
};

class CvmArchive;

// The head of an archive, or the first thing about it that is not understood.
struct HeadCheck {
  std::optional<ContainerHead> head;
  // One line without newline that names the field, the value found and the value expected, e.g.
  //   header field at 0x1C holds 391243776, not the archive's length 391245824
  std::string fault;
};

// Finds the head of `archive`, whose chunks have been walked: a "CVMH" chunk at offset 0 whose
// ISO base sector is the one the walk found, a "ZONE" chunk at the sector it names, and the three
// size fields in agreement with the archive's length. With `forPacking`, also what replacing the
// image needs: the zone chunk and its data block (the sector at "ZONE" + 0x20, the length at
// + 0x24) lie inside the head, "ZONE" + 0x2C holds the ISO base sector, and the flags at
// "CVMH" + 0x30 are 0 (an enciphered directory sets them).
HeadCheck checkContainerHead(CvmArchive& archive, bool forPacking);

// Whether the three size fields of the archive at `path` agree with its length: nothing when they
// do, else the fault as checkContainerHead words it, or the reader's own line when the archive
// cannot be read.
std::optional<std::string> headSizeFault(const std::string& path);

// An opened CVM archive: walks its chunks and finds the sector at which its ISO image begins.
// Reads only; owns its file and closes it when destroyed. Every failure leaves the reader's
// message in failure() (two lines for a bad numEntries).
class CvmArchive {
 public:
  CvmArchive() = default;
  ~CvmArchive();
  CvmArchive(const CvmArchive&) = delete;
  CvmArchive& operator=(const CvmArchive&) = delete;

  // Opens `path` for binary reading. False on failure, with
  //   Error opening 'PATH' for reading                      (or "... for reading (it is a FIFO)")
  bool open(const std::string& path);

  // Walks every chunk from offset 0 to the end of the file, reading each "CVMH" and "ZONE"
  // chunk. Returns false, with the reason in failure(), on a short read, an unknown chunk id, a
  // bad header, a zone block that is empty or lies beyond the end, or a chunk offset past 2^64.
  // An empty file passes. The work per chunk does not depend on the file's size.
  bool walkChunks();

  // The lines that say why the last step failed, each without a newline.
  const std::vector<std::string>& failure() const { return failure_; }

  // The ISO base sector of the last "CVMH" chunk read, or nothing when the walk met none.
  std::optional<std::uint32_t> isoBaseSector() const;

  // Reads `length` bytes at `position` of the file; false when fewer are there.
  bool readAt(std::uint64_t position, std::uint8_t* data, std::size_t length);
  // The file's length in bytes, known once parseChunkHeader has run.
  std::uint64_t fileLength() const { return fileLength_; }

  const CvmHeader& header() const { return header_; }
  const ZoneHeader& zone() const { return zone_; }
  // Where the last zone chunk's data block lies in the file; checked to lie inside it, never read.
  std::uint64_t zoneBlockPosition() const { return zoneBlockPosition_; }
  std::uint32_t zoneBlockLength() const { return zoneBlockLength_; }

 private:
  bool parseCvmHeader(const std::uint8_t* chunk);
  // Reads the zone body that follows the chunk header at `chunkOffset` and checks its data block.
  bool parseZone(std::uint64_t chunkOffset);
  bool fail(std::string line);

  std::vector<std::string> failure_;
  std::FILE* file_ = nullptr;
  std::uint64_t fileLength_ = 0;
  bool haveHeader_ = false;
  std::array<std::uint8_t, kSectorSize> headerChunk_{};
  std::array<std::uint8_t, kSectorSize> zoneChunk_{};
  CvmHeader header_;
  ZoneHeader zone_;
  // The bytes of the file from windowPosition_ on, as last read.
  static constexpr std::size_t kReadWindow = 64 * 1024;
  std::vector<std::uint8_t> window_;
  std::uint64_t windowPosition_ = 0;
  std::uint64_t zoneBlockPosition_ = 0;
  std::uint32_t zoneBlockLength_ = 0;
};

}  // namespace bgm::cvm
