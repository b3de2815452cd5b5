// cvmpack IMAGE.iso OUT.CVM
//
// Wraps an ISO 9660 image into the smallest CVM container that bgmpatcher reads, for tests and
// demonstrations. It writes only what bgmpatcher itself reads; the game needs more than that,
// so for a real game build BGM.CVM with your usual CVM packer.
//
// Layout written (sectors of 2048 bytes, all container numbers big-endian):
//
//   sector 0   "CVMH" chunk: 12-byte chunk header (body size 2036) and its body. numEntries
//              (chunk offset 0x80) is 0; the ISO base sector (0x88) is kBaseSector.
//   sector 1   "ZONE" chunk: 12-byte chunk header and a 2036-byte body whose data block
//              (sector at 0x20, 64-bit size at 0x24) is sector 2, 2048 bytes long. Its body
//              size reaches to the end of the file, so the chunk walk ends there and never
//              takes image bytes for a chunk header.
//   sector 2   the zone data block (zeros).
//   sector 3-  the image, copied unchanged.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSector = 2048;
constexpr std::uint64_t kChunkHeaderSize = 12;
constexpr std::uint64_t kChunkBodySize = kSector - kChunkHeaderSize;  // 2036
constexpr std::uint64_t kZoneChunkOffset = 1 * kSector;
constexpr std::uint32_t kZoneBlockSector = 2;
constexpr std::uint32_t kBaseSector = 3;

// Chunk offsets of the fields written.
constexpr std::size_t kNumEntriesOffset = 0x80;
constexpr std::size_t kBaseSectorOffset = 0x88;
constexpr std::size_t kZoneBlockSectorOffset = 0x20;
constexpr std::size_t kZoneBlockSizeOffset = 0x24;

// An ISO 9660 image has its primary volume descriptor (type 1, "CD001") in sector 16.
constexpr std::uint64_t kDescriptorSector = 16;

void putBE32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(value >> (24 - 8 * i));
}
void putBE64(std::uint8_t* p, std::uint64_t value) {
  putBE32(p, std::uint32_t(value >> 32));
  putBE32(p + 4, std::uint32_t(value));
}

void usage() {
  std::cerr << "usage: cvmpack IMAGE.iso OUT.CVM\n"
               "  Wraps an ISO 9660 image into a CVM container holding only what bgmpatcher\n"
               "  reads (for tests and demonstrations). For the game itself, build BGM.CVM\n"
               "  with your usual CVM packer.\n";
}

int fail(const std::string& path, const std::string& reason) {
  std::cerr << "cvmpack: " << path << ": " << reason << "\n";
  return 1;
}

int pack(const std::string& imagePath, const std::string& outPath) {
  std::error_code error;
  const fs::file_status status = fs::status(imagePath, error);
  if (!fs::exists(status)) return fail(imagePath, "no such file");
  if (!fs::is_regular_file(status)) return fail(imagePath, "not a regular file");

  std::ifstream image(imagePath, std::ios::binary);
  if (!image) return fail(imagePath, std::string("cannot open: ") + std::strerror(errno));
  image.seekg(0, std::ios::end);
  const std::streamoff imageLength = image.tellg();
  if (imageLength < 0) return fail(imagePath, "cannot measure");
  if (std::uint64_t(imageLength) < (kDescriptorSector + 1) * kSector) {
    return fail(imagePath, "too short for an ISO 9660 image (" + std::to_string(imageLength) + " bytes)");
  }
  std::uint8_t descriptor[6];
  image.seekg(std::streamoff(kDescriptorSector * kSector));
  if (!image.read(reinterpret_cast<char*>(descriptor), sizeof descriptor)) {
    return fail(imagePath, "cannot read sector 16");
  }
  if (descriptor[0] != 1 || std::memcmp(descriptor + 1, "CD001", 5) != 0) {
    return fail(imagePath, "not an ISO 9660 image (no primary volume descriptor in sector 16)");
  }
  image.seekg(0);

  const std::uint64_t outLength = std::uint64_t(kBaseSector) * kSector + std::uint64_t(imageLength);
  std::vector<std::uint8_t> head(std::size_t(kBaseSector) * kSector, 0);
  std::uint8_t* cvmh = head.data();
  std::memcpy(cvmh, "CVMH", 4);
  putBE64(cvmh + 4, kChunkBodySize);
  putBE32(cvmh + kNumEntriesOffset, 0);
  putBE32(cvmh + kBaseSectorOffset, kBaseSector);
  std::uint8_t* zone = head.data() + kZoneChunkOffset;
  std::memcpy(zone, "ZONE", 4);
  putBE64(zone + 4, outLength - kZoneChunkOffset - kChunkHeaderSize);
  putBE32(zone + kZoneBlockSectorOffset, kZoneBlockSector);
  putBE64(zone + kZoneBlockSizeOffset, kSector);

  // Written beside the destination and renamed into place, so a failure leaves no partial file.
  const std::string tempPath = outPath + ".cvmpack-tmp";
  {
    std::ofstream out(tempPath, std::ios::binary | std::ios::trunc);
    if (!out) return fail(outPath, std::string("cannot create: ") + std::strerror(errno));
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    std::vector<char> buffer(1 << 20);
    std::uint64_t copied = 0;
    while (out && copied < std::uint64_t(imageLength)) {
      image.read(buffer.data(), std::streamsize(buffer.size()));
      const std::streamsize got = image.gcount();
      if (got <= 0) break;
      out.write(buffer.data(), got);
      copied += std::uint64_t(got);
    }
    const int saved = errno;
    if (copied != std::uint64_t(imageLength)) {
      out.close();
      fs::remove(tempPath, error);
      return fail(imagePath, "read error");
    }
    out.flush();
    if (!out) {
      out.close();
      fs::remove(tempPath, error);
      return fail(outPath, std::string("write error: ") + std::strerror(saved ? saved : EIO));
    }
  }
  fs::rename(tempPath, outPath, error);
  if (error) {
    std::error_code ignored;
    fs::remove(tempPath, ignored);
    return fail(outPath, "cannot replace: " + error.message());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    usage();
    return 1;
  }
  try {
    return pack(argv[1], argv[2]);
  } catch (const std::exception& error) {
    return fail(argv[2], error.what());
  }
}
