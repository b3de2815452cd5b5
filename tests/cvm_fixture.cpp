/*
 * Builds ISO images and the CVM archives around them byte by byte in memory, and prepares the
 * records and text that a reader's results can be compared with. Directory records are joined into
 * sectors, the sectors follow the volume descriptors in an image, and a packed head goes in front
 * of that image. A separate path runs isoinfo on an image file and puts its listing into
 * depth-first order, so those records do not depend on the archive reader.
 */
#include "cvm_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support.h"

namespace bgm::test::cvmfix {

// Overwrites four bytes in place, highest first. The vector is not grown: at() throws when the
// field reaches past its end.
void putBE32(ByteVector& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = std::uint8_t(value >> (24 - 8 * i));
}
void putBE64(ByteVector& bytes, std::size_t offset, std::uint64_t value) {
  putBE32(bytes, offset, std::uint32_t(value >> 32));
  putBE32(bytes, offset + 4, std::uint32_t(value));
}
void putLE32(ByteVector& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = std::uint8_t(value >> (8 * i));
}
namespace {
// Both-endian 32-bit number, as ISO 9660 stores them.
void putBoth32(ByteVector& bytes, std::size_t offset, std::uint32_t value) {
  putLE32(bytes, offset, value);
  putBE32(bytes, offset + 4, value);
}
}  // namespace

ByteVector dirRecord(std::uint32_t extent, std::uint32_t size, std::uint8_t flags, const std::string& id,
                     std::uint8_t extAttrLen, std::uint8_t length) {
  namespace rec = cvm::dir_record;
  std::size_t natural = rec::kName + id.size();
  natural += natural % 2;
  // An explicit length goes into the length byte as it is, while the buffer still has room for the
  // whole identifier: length 10 with "SUB" gives 33 + 3 = 36 bytes whose length byte says 10.
  ByteVector record(length != 0 ? std::max<std::size_t>(length, rec::kName + id.size()) : natural, 0);
  record[rec::kLength] = std::uint8_t(length != 0 ? length : natural);
  record[rec::kExtAttrLen] = extAttrLen;
  putBoth32(record, rec::kExtent, extent);
  putBoth32(record, rec::kDataLength, size);
  record[rec::kFlags] = flags;
  record[28] = 1;  // volume sequence number, which the reader does not use
  record[rec::kNameLength] = std::uint8_t(id.size());
  std::memcpy(&record[rec::kName], id.data(), id.size());
  return record;
}

ByteVector selfRecord(std::uint32_t extent, std::uint32_t size) {
  // The explicit count keeps the zero byte; a string made from the literal "\0" would be empty.
  return dirRecord(extent, size, 2, std::string(1, '\0'));
}
ByteVector parentRecord(std::uint32_t extent, std::uint32_t size) {
  return dirRecord(extent, size, 2, std::string(1, '\1'));
}

ByteVector dirSector(const std::vector<ByteVector>& records) {
  ByteVector sector;
  for (const ByteVector& record : records) sector.insert(sector.end(), record.begin(), record.end());
  // Checked before the resize, which would cut surplus records off silently.
  if (sector.size() > kSector) throw std::logic_error("dirSector: records overflow the sector");
  sector.resize(kSector, 0);
  return sector;
}

ByteVector isoImage(const std::vector<ByteVector>& sectors, std::uint32_t rootSize) {
  ByteVector image(std::size_t(kRootSector) * kSector, 0);
  std::uint8_t* pvd = &image[cvm::pvd::kSector * kSector];
  pvd[cvm::pvd::kType] = 1;
  std::memcpy(pvd + cvm::pvd::kIdentifier, "CD001", 5);
  pvd[6] = 1;                        // descriptor version
  // 2048 is 0x0800, hence 00 08 with the low byte first, then 08 00 with the high byte first.
  pvd[cvm::pvd::kBlockSize] = 0x00;  // logical block size 2048, both-endian
  pvd[cvm::pvd::kBlockSize + 1] = 0x08;
  pvd[cvm::pvd::kBlockSize + 2] = 0x08;
  pvd[cvm::pvd::kBlockSize + 3] = 0x00;
  const ByteVector root = dirRecord(kRootSector, rootSize, 2, std::string(1, '\0'));
  std::memcpy(pvd + cvm::pvd::kRootRecord, root.data(), cvm::dir_record::kMinLength);
  std::uint8_t* terminator = &image[(cvm::pvd::kSector + 1) * kSector];
  terminator[0] = 255;
  std::memcpy(terminator + 1, "CD001", 5);
  terminator[6] = 1;
  // Inserting can move the image's storage, so all writes through pvd and terminator have to come
  // before this loop.
  for (const ByteVector& sector : sectors) {
    if (sector.size() != kSector) throw std::logic_error("isoImage: sectors must be 2048 bytes");
    image.insert(image.end(), sector.begin(), sector.end());
  }
  return image;
}

ByteVector cvmArchive(const ByteVector& image) {
  ByteVector archive = cvm::packedContainerHead(image.size());
  archive.insert(archive.end(), image.begin(), image.end());
  return archive;
}

std::string printed(const cvm::CvmListing& listing, const std::string& path) {
  std::string text = listing.opened ? "Input file: " + path + "\n" : "";
  for (const std::string& line : listing.failure) text += line + "\n";
  return text;
}

ByteVector sampleArchive() {
  // The order passed to isoImage decides the sectors: root lands in 18 and sub in 19, and the
  // extents must match that. The file extents 30 and 31 lie past the image's 20 sectors, so the
  // files have records but no data.
  const ByteVector root = dirSector(
      {selfRecord(18), parentRecord(18), dirRecord(30, 6, 0, "A.TXT;1"), dirRecord(19, kSector, 2, "SUB")});
  const ByteVector sub = dirSector({selfRecord(19), parentRecord(18), dirRecord(31, 0x1234, 0, "B.ADX;1")});
  return cvmArchive(isoImage({root, sub}));
}

namespace {

// Reads `isoinfo -l -i IMAGE` into each directory's records, keyed by the directory's path.
std::map<std::string, std::vector<Listed>> isoinfoListing(const std::string& image) {
  const RunResult run = runProgram({"isoinfo", "-l", "-i", image}, ".");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::map<std::string, std::vector<Listed>> listing;
  std::istringstream lines(run.out);
  std::string line, directory;
  const std::regex heading("^Directory listing of (.*)$");
  const std::regex record(R"(^\S+\s+\d+\s+\d+\s+\d+\s+(\d+) .*\[\s*(\d+) ([0-9A-Fa-f]+)\]  (.*) $)");
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, match, heading)) {
      directory = match[1];
    } else if (std::regex_match(line, match, record)) {
      // Size and extent are decimal, the flags hexadecimal. The record belongs to the latest
      // heading, and lines matching neither pattern are skipped.
      listing[directory].push_back({match[4], std::uint32_t(std::stoul(match[1])),
                                    std::uint32_t(std::stoul(match[2])),
                                    std::uint32_t(std::stoul(match[3], nullptr, 16))});
    }
  }
  return listing;
}

// Depth-first pre-order: each subdirectory's records right behind its own record.
void preorder(const std::map<std::string, std::vector<Listed>>& listing, const std::string& directory,
              std::vector<Listed>& out) {
  // at() throws if the listing has no heading for this directory, as when isoinfo printed nothing.
  for (const Listed& entry : listing.at(directory)) {
    out.push_back(entry);
    // Self and parent records carry the directory flag too; following "." from the root would look
    // up "/./". A real subdirectory such as SUB gives the key "/SUB/".
    if ((entry.flags & 2) && entry.name != "." && entry.name != "..") {
      preorder(listing, directory + entry.name + "/", out);
    }
  }
}

}  // namespace

std::vector<Listed> isoinfoRecords(const std::string& image) {
  std::vector<Listed> records;
  preorder(isoinfoListing(image), "/", records);
  return records;
}

std::string listedLine(const Listed& entry) {
  // A self record's zero byte cannot pass through %s, so an empty name padded to width 1 stands
  // for it and prints as one space.
  const std::string name = entry.name == "." ? "" : entry.name == ".." ? "\x01" : entry.name;
  const int width = entry.name == "." || entry.name == ".." ? 1 : int(entry.name.size());
  char line[256];
  std::snprintf(line, sizeof line, "%*s - size: 0x%X, extAttrLen: 0x0, flags: 0x%02X, extent: 0x%X\n", width,
                name.c_str(), entry.size, entry.flags, entry.extent);
  return line;
}

}  // namespace bgm::test::cvmfix
