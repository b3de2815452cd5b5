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
  std::size_t natural = 33 + id.size();
  natural += natural % 2;
  ByteVector record(length != 0 ? std::max<std::size_t>(length, 33 + id.size()) : natural, 0);
  record[0] = std::uint8_t(length != 0 ? length : natural);
  record[1] = extAttrLen;
  putBoth32(record, 2, extent);
  putBoth32(record, 10, size);
  record[25] = flags;
  record[28] = 1;  // volume sequence number
  record[32] = std::uint8_t(id.size());
  std::memcpy(&record[33], id.data(), id.size());
  return record;
}

ByteVector selfRecord(std::uint32_t extent, std::uint32_t size) {
  return dirRecord(extent, size, 2, std::string(1, '\0'));
}
ByteVector parentRecord(std::uint32_t extent, std::uint32_t size) {
  return dirRecord(extent, size, 2, std::string(1, '\1'));
}

ByteVector dirSector(const std::vector<ByteVector>& records) {
  ByteVector sector;
  for (const ByteVector& record : records) sector.insert(sector.end(), record.begin(), record.end());
  if (sector.size() > kSector) throw std::logic_error("dirSector: records overflow the sector");
  sector.resize(kSector, 0);
  return sector;
}

ByteVector isoImage(const std::vector<ByteVector>& sectors, std::uint32_t rootSize) {
  ByteVector image(std::size_t(kRootSector) * kSector, 0);
  std::uint8_t* pvd = &image[16 * kSector];
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  pvd[128] = 0x00;  // logical block size 2048, both-endian
  pvd[129] = 0x08;
  pvd[130] = 0x08;
  pvd[131] = 0x00;
  const ByteVector root = dirRecord(kRootSector, rootSize, 2, std::string(1, '\0'));
  std::memcpy(pvd + 156, root.data(), 34);
  std::uint8_t* terminator = &image[17 * kSector];
  terminator[0] = 255;
  std::memcpy(terminator + 1, "CD001", 5);
  terminator[6] = 1;
  for (const ByteVector& sector : sectors) {
    if (sector.size() != kSector) throw std::logic_error("isoImage: sectors must be 2048 bytes");
    image.insert(image.end(), sector.begin(), sector.end());
  }
  return image;
}

ByteVector cvmArchive(const ByteVector& image) {
  ByteVector archive(std::size_t(kBaseSector) * kSector, 0);
  archive.insert(archive.end(), image.begin(), image.end());
  std::memcpy(&archive[0], "CVMH", 4);
  putBE64(archive, 4, 2036);
  putBE32(archive, 0x88, kBaseSector);
  std::memcpy(&archive[kZoneOffset], "ZONE", 4);
  putBE64(archive, kZoneOffset + 4, archive.size() - kZoneOffset - 12);
  putBE32(archive, kZoneOffset + 0x20, 2);
  putBE64(archive, kZoneOffset + 0x24, kSector);
  return archive;
}

ByteVector sampleArchive() {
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
  for (const Listed& entry : listing.at(directory)) {
    out.push_back(entry);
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
  const std::string name = entry.name == "." ? "" : entry.name == ".." ? "\x01" : entry.name;
  const int width = entry.name == "." || entry.name == ".." ? 1 : int(entry.name.size());
  char line[256];
  std::snprintf(line, sizeof line, "%*s - size: 0x%X, extAttrLen: 0x0, flags: 0x%02X, extent: 0x%X\n", width,
                name.c_str(), entry.size, entry.flags, entry.extent);
  return line;
}

}  // namespace bgm::test::cvmfix
