#pragma once

// Small CVM archives built in memory for the archive reader's tests. The layout matches what
// tools/cvmpack writes: a "CVMH" chunk in sector 0, a "ZONE" chunk in sector 1 whose 2048-byte
// data block is sector 2 and whose body reaches to the end of the file, and the ISO image from
// archive sector 3 on. The image has its descriptor in image sector 16 and its root directory
// in image sector 18; further directory sectors follow.

#include <cstdint>
#include <string>
#include <vector>

#include "cvm/cvm_archive.h"
#include "cvm/iso_volume.h"

namespace bgm::test::cvmfix {

using ByteVector = std::vector<std::uint8_t>;

constexpr std::uint32_t kSector = cvm::kSectorSize;
constexpr std::uint32_t kBaseSector = cvm::kPackedBaseSector;
constexpr std::uint32_t kRootSector = cvm::pvd::kSector + 2;
constexpr std::size_t kZoneOffset = kSector;

// One ISO 9660 directory record; its length is 33 + identifier length, rounded up to even,
// unless `length` is given.
ByteVector dirRecord(std::uint32_t extent, std::uint32_t size, std::uint8_t flags, const std::string& id,
                     std::uint8_t extAttrLen = 0, std::uint8_t length = 0);
// Self and parent records (identifiers 0x00 and 0x01) of a directory.
ByteVector selfRecord(std::uint32_t extent, std::uint32_t size = kSector);
ByteVector parentRecord(std::uint32_t extent, std::uint32_t size = kSector);
// The records back to back from byte 0, zero-padded to one sector.
ByteVector dirSector(const std::vector<ByteVector>& records);

// An image of 18 + sectors.size() sectors: empty system area, the primary volume descriptor in
// sector 16 with the root directory at sector 18 of `rootSize` bytes, a terminator in 17, then
// `sectors` from sector 18 on.
ByteVector isoImage(const std::vector<ByteVector>& sectors, std::uint32_t rootSize = kSector);
// Wraps an image into the archive layout described above.
ByteVector cvmArchive(const ByteVector& image);

// Archive offset of image sector `sector`.
constexpr std::size_t imageOffset(std::uint32_t sector) {
  return std::size_t(kBaseSector + sector) * kSector;
}

// A root with a file and one subdirectory (image sector 19) holding one file:
//   "", "\1", A.TXT;1, SUB, "", "\1", B.ADX;1
ByteVector sampleArchive();

// One record as `isoinfo -l` lists it: an independent reading of an image.
struct Listed {
  std::string name;  // "." and ".." for self and parent records
  std::uint32_t size;
  std::uint32_t extent;
  std::uint32_t flags;
};
// Every record of the image at `image`, as isoinfo lists them, in the reader's walk order: depth
// first, each subdirectory's records right behind its own record.
std::vector<Listed> isoinfoRecords(const std::string& image);
// The line that cvmdata prints for `entry`.
std::string listedLine(const Listed& entry);

// What a command prints for `listing`, read from `path`: "Input file: PATH" once the archive is
// open, then the reader's lines.
std::string printed(const cvm::CvmListing& listing, const std::string& path);

void putBE32(ByteVector& bytes, std::size_t offset, std::uint32_t value);
void putBE64(ByteVector& bytes, std::size_t offset, std::uint64_t value);
void putLE32(ByteVector& bytes, std::size_t offset, std::uint32_t value);

}  // namespace bgm::test::cvmfix
