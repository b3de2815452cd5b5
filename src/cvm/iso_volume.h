#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cvm/cvm_archive.h"

namespace bgm::cvm {

// Marks a record of the root directory in CvmDirEntry::parent.
constexpr std::size_t kInRoot = std::size_t(-1);

// One directory record of the archive's ISO image, as collected by the directory walk.
struct CvmDirEntry {
  std::int32_t size = 0;        // data length in bytes
  std::int32_t extAttrLen = 0;  // extended attribute record length, in sectors (0-255)
  std::uint8_t flags = 0;       // file flags; kDirectoryFlag marks a directory
  std::int32_t extent = 0;      // first image sector, as recorded (extAttrLen not added)
  std::int32_t nameLength = 0;  // the identifier's length byte (0-255), even when name is cut
  // The identifier's first 37 bytes at most, then zeros, so that a zero byte always ends it.
  // Version suffixes such as ";1" are kept; self and parent records hold 0x00 and 0x01.
  std::array<char, 38> name{};
  // Interleaving: the file unit size and the gap between units, in sectors; both 0 for a file
  // stored in one run of sectors.
  std::uint8_t fileUnitSize = 0;
  std::uint8_t interleaveGap = 0;
  // The position in the list of the record of the directory that holds this one, or kInRoot.
  // A directory's own self and parent records are held by it too.
  std::size_t parent = kInRoot;
};

// True for a directory's own self and parent records: a one-byte identifier 0x00 or 0x01.
bool isSelfOrParent(const CvmDirEntry& entry);

// The identifier as stored (at most the kMaxStoredNameLength bytes kept).
std::string identifierOf(const CvmDirEntry& entry);

// An identifier without its version suffix: the bytes before the first ';' ("01.ADX;1" gives
// "01.ADX"), as the game's file table names a file. A folder's identifier has none.
std::string withoutVersion(const std::string& identifier);

constexpr std::uint8_t kDirectoryFlag = 0x02;
// Set on every record of a file stored in several extents except its last.
constexpr std::uint8_t kMultiExtentFlag = 0x80;
constexpr std::size_t kMaxStoredNameLength = 37;

// ISO 9660 directory record. Numbers are stored twice, little-endian then big-endian (the
// reader uses the little-endian half):
//    0  1 byte   record length, even; 0 means no further record in this sector
//    1  1 byte   extended attribute record length
//    2  8 bytes  extent (first sector)
//   10  8 bytes  data length
//   18  7 bytes  recording date: years since 1900, month, day, hour, minute, second, and the
//                offset from GMT in 15-minute steps (signed)
//   25  1 byte   file flags
//   26  1 byte   file unit size (interleaved files)
//   27  1 byte   interleave gap size
//   28  4 bytes  volume sequence number (16 bits, both halves)
//   32  1 byte   identifier length
//   33  n bytes  identifier, then a zero byte when n is even
namespace dir_record {
constexpr std::size_t kLength = 0;
constexpr std::size_t kExtAttrLen = 1;
constexpr std::size_t kExtent = 2;
constexpr std::size_t kDataLength = 10;
constexpr std::size_t kRecordingDate = 18;
constexpr std::size_t kRecordingDateSize = 7;
constexpr std::size_t kFlags = 25;
constexpr std::size_t kFileUnitSize = 26;
constexpr std::size_t kInterleaveGap = 27;
constexpr std::size_t kVolumeSequence = 28;
constexpr std::size_t kNameLength = 32;
constexpr std::size_t kName = 33;
// The shortest record accepted: the fixed part and a one-byte identifier.
constexpr std::size_t kMinLength = 34;
// The longest record: its length is one byte.
constexpr std::size_t kMaxLength = 255;
}  // namespace dir_record

// Volume descriptors stand from image sector 16 on, one a sector, up to a set terminator:
//     0  1 byte    descriptor type: 0 boot record, 1 primary, 2 supplementary, 3 partition,
//                  255 terminator
//     1  5 bytes   "CD001"
//     6  1 byte    version, 1
// The primary volume descriptor, in image sector 16 (numbers both-endian unless said):
//    80  8 bytes   volume space size: the image's length in sectors
//   124  4 bytes   volume sequence number (16 bits)
//   128  4 bytes   logical block size (16 bits), must be 2048 (the reader checks the
//                  little-endian half)
//   132  8 bytes   path table size in bytes
//   140  4 bytes   sector of the type L path table (little-endian)
//   144  4 bytes   sector of its optional copy (little-endian), 0 for none
//   148  4 bytes   sector of the type M path table (big-endian)
//   152  4 bytes   sector of its optional copy (big-endian), 0 for none
//   156  34 bytes  root directory record
//   813  17 bytes  creation date: "YYYYMMDDHHMMSScc" in digits, then the offset from GMT in
//                  15-minute steps (signed)
namespace pvd {
constexpr std::uint32_t kSector = 16;
constexpr std::size_t kType = 0;
constexpr std::size_t kIdentifier = 1;
constexpr std::size_t kVersion = 6;
constexpr std::uint8_t kBootRecordType = 0;
constexpr std::uint8_t kPrimaryType = 1;
constexpr std::uint8_t kSupplementaryType = 2;
constexpr std::uint8_t kPartitionType = 3;
constexpr std::uint8_t kTerminatorType = 255;
constexpr std::size_t kVolumeSpaceSize = 80;
constexpr std::size_t kVolumeSequence = 124;
constexpr std::size_t kBlockSize = 128;
constexpr std::size_t kPathTableSize = 132;
constexpr std::size_t kTypeLPathTable = 140;
constexpr std::size_t kOptionalTypeLPathTable = 144;
constexpr std::size_t kTypeMPathTable = 148;
constexpr std::size_t kOptionalTypeMPathTable = 152;
constexpr std::size_t kRootRecord = 156;
constexpr std::size_t kCreationDate = 813;
constexpr std::size_t kCreationDateSize = 17;
static_assert(kRootRecord + dir_record::kMinLength <= kSectorSize, "the root record lies in the sector");
static_assert(kCreationDate + kCreationDateSize <= kSectorSize, "the creation date lies in the sector");
}  // namespace pvd

// Why the 2048 bytes at `sector` are no primary volume descriptor that the reader takes, in the
// reader's words ("Bad PVD header (...); bad decryption key?", "Bad block size: 512 (expected
// 2048)"), or nothing when they are one.
std::optional<std::string> primaryVolumeFault(const std::uint8_t* sector);

// Deeper trees than this are refused, so a crafted archive cannot exhaust the stack.
constexpr int kMaxDirectoryDepth = 1000;

// The reading context of one ISO image inside an archive: image sector N is archive sector
// baseSector + N. Also keeps what the directory walk needs to refuse loops and runaway trees.
struct IsoVolume {
  IsoVolume(CvmArchive& source, std::uint32_t base) : archive(source), baseSector(base) {}

  CvmArchive& archive;  // borrowed; reads go through its open file
  std::uint32_t sectorSize = kSectorSize;
  std::uint32_t baseSector = 0;

  // First image sectors of the directories being walked, outermost first.
  std::vector<std::uint64_t> walking;
  // The image sectors of every directory met so far, as first sector -> one past its last. No
  // two directories of an image share a sector, so no sector is read twice and the walk reads
  // at most the file's own sectors, whatever the records say.
  std::map<std::uint64_t, std::uint64_t> directories;

  // Why the walk failed, one line without a newline.
  std::string failure;
  bool fail(std::string line) {
    failure = std::move(line);
    return false;
  }
};

// Where the image's files lie: image sector N is at archive byte (baseSector + N) * 2048.
struct CvmImageLocation {
  std::uint32_t baseSector = 0;
  std::uint64_t archiveLength = 0;  // the archive's length in bytes when it was read
};

// The archive byte at which the file of `entry` begins: its extent plus its extended attribute
// record, counted from the image's base sector.
std::uint64_t archiveOffsetOf(const CvmDirEntry& entry, const CvmImageLocation& location);
// True when every byte of the file of `entry` lies inside the archive. An empty file has no bytes
// to lie anywhere and always does.
bool liesInside(const CvmDirEntry& entry, const CvmImageLocation& location);

// Every directory record of an archive, in walk order, or why they could not all be read.
struct CvmListing {
  bool opened = false;               // the file was opened ("Input file: PATH" is due)
  std::vector<CvmDirEntry> entries;  // on failure, the records read before it
  CvmImageLocation location;         // where the image's files lie, on success
  std::vector<std::string> failure;  // the reader's lines, each without a newline; empty on success
  bool ok() const { return failure.empty(); }
  // Why the archive could not be read, in one line of printable text: the reader's last line
  // (which may show the archive's own bytes), every other byte shown as \xNN.
  std::string reason() const;
};

// Opens the archive at `path`, walks its chunks and reads every directory record of its image.
// The failure's lines are the reader's own messages: "Error opening 'PATH' for reading",
// "parseChunkHeader: read error", "bad numEntries!" and "bad cvmh header", "read error for
// sector N", "Bad entry size: 0xN", "Directory loop at sector N", ...
CvmListing loadCvmEntries(const std::string& path);

// Checks the primary volume descriptor and walks the root directory. False on failure, with the
// reason in volume.failure.
bool readPrimaryVolume(IsoVolume& volume, std::vector<CvmDirEntry>& list);

// Walks the directory of `size` bytes at image sector `firstSector`, and every directory below
// it, depth first, appending one entry per record in on-disk order. `parent` is the list
// position of the directory's own record (kInRoot for the root). False on failure, with the
// reason in volume.failure.
bool parseDirectory(IsoVolume& volume, std::vector<CvmDirEntry>& list, std::uint64_t firstSector,
                    std::int32_t size, std::size_t parent = kInRoot);

}  // namespace bgm::cvm
