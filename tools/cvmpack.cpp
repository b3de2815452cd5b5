// cvmpack IMAGE.iso OUT.CVM
//
// Wraps an ISO 9660 image into the smallest CVM container that bgmpatcher reads, for tests and
// demonstrations: the stand-in for the game's own archive, which `bgmpatcher pack` builds on. It
// writes only what bgmpatcher itself reads and checks; the game needs more than that, so for a
// real game start from the game's own BGM.CVM.
//
// The layout written is the reader's own smallest container (packedContainerHead in
// cvm/cvm_archive.h): a header chunk in sector 0, a zone chunk in sector 1 whose body reaches to
// the end of the file, its data block in sector 2, then the image, copied unchanged; the head's
// size fields agree with the archive's length.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cvm/cvm_archive.h"
#include "cvm/iso_volume.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSector = bgm::cvm::kSectorSize;

void usage() {
  std::cerr << "usage: cvmpack IMAGE.iso OUT.CVM\n"
               "  Wraps an ISO 9660 image into a CVM container holding only what bgmpatcher\n"
               "  reads (for tests and demonstrations). For the game itself, keep the game's\n"
               "  own BGM.CVM and let `bgmpatcher pack` rebuild it from out/.\n";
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
  if (std::uint64_t(imageLength) < (bgm::cvm::pvd::kSector + 1) * kSector) {
    return fail(imagePath, "too short for an ISO 9660 image (" + std::to_string(imageLength) + " bytes)");
  }
  std::uint8_t descriptor[6];
  image.seekg(std::streamoff(bgm::cvm::pvd::kSector * kSector));
  if (!image.read(reinterpret_cast<char*>(descriptor), sizeof descriptor)) {
    return fail(imagePath, "cannot read sector 16");
  }
  if (descriptor[0] != 1 || std::memcmp(descriptor + 1, "CD001", 5) != 0) {
    return fail(imagePath, "not an ISO 9660 image (no primary volume descriptor in sector 16)");
  }
  image.seekg(0);

  // The container's own sectors, in the layout the reader declares (cvm/cvm_archive.h).
  const std::vector<std::uint8_t> head = bgm::cvm::packedContainerHead(std::uint64_t(imageLength));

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
