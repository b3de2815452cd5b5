// cvmgen deep OUT.CVM DEPTH FILES [LAST]
// cvmgen shared OUT.CVM LEVELS NAMES SIZE
//
// Writes archives that are hard on a reader, for tests and measurements, in the container
// layout that bgmpatcher reads (the one cvmpack writes).
//
//   deep    DEPTH nested folders (D001/D002/...), the deepest holding FILES one-byte files
//           (F000001.BIN ...); with LAST, one more file of that name after them. Every file's
//           byte lies in the same data sector.
//   shared  LEVELS directories below the root, each naming the next one NAMES times (the root
//           names the first), the last holding NAMES empty files; the file is then made SIZE
//           bytes long (sparse where the system allows), so that a walk that followed every name
//           could read far more than the archive holds.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cvm/cvm_archive.h"
#include "cvm/iso_volume.h"
#include "io/bytes.h"

namespace {

using namespace bgm::cvm;
using Bytes = std::vector<std::uint8_t>;

// Both-endian 32-bit number, as ISO 9660 stores them.
void putBoth32(std::uint8_t* at, std::uint32_t value) {
  bgm::writeLE32(at, value);
  bgm::writeBE32(at + 4, value);
}

Bytes record(std::uint32_t extent, std::uint32_t size, bool folder, const std::string& id) {
  Bytes bytes(dir_record::kName + id.size() + (dir_record::kName + id.size()) % 2, 0);
  bytes[dir_record::kLength] = std::uint8_t(bytes.size());
  putBoth32(&bytes[dir_record::kExtent], extent);
  putBoth32(&bytes[dir_record::kDataLength], size);
  bytes[dir_record::kFlags] = folder ? kDirectoryFlag : 0;
  bytes[28] = 1;  // volume sequence number
  bytes[dir_record::kNameLength] = std::uint8_t(id.size());
  std::memcpy(&bytes[dir_record::kName], id.data(), id.size());
  return bytes;
}

// An image under construction: sectors from 0, the descriptor in 16, a terminator in 17.
class Image {
 public:
  Image() : bytes_(std::size_t(pvd::kSector + 2) * kSectorSize, 0) {
    std::uint8_t* terminator = &bytes_[std::size_t(pvd::kSector + 1) * kSectorSize];
    terminator[0] = 255;
    std::memcpy(terminator + 1, "CD001", 5);
    terminator[6] = 1;
  }

  std::uint32_t nextSector() const { return std::uint32_t(bytes_.size() / kSectorSize); }

  // Appends a directory of `records`, none straddling a sector, from a fresh sector on.
  void addDirectory(const std::vector<Bytes>& records) {
    std::size_t used = 0;
    for (const Bytes& one : records) {
      if (used + one.size() > kSectorSize) {
        padToSector();
        used = 0;
      }
      bytes_.insert(bytes_.end(), one.begin(), one.end());
      used += one.size();
    }
    padToSector();
  }

  void addSector(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    padToSector();
  }

  void setRoot(std::uint32_t extent, std::uint32_t size) {
    std::uint8_t* descriptor = &bytes_[std::size_t(pvd::kSector) * kSectorSize];
    descriptor[pvd::kType] = 1;
    std::memcpy(descriptor + pvd::kIdentifier, "CD001", 5);
    descriptor[6] = 1;
    // The logical block size, both-endian 16-bit.
    descriptor[pvd::kBlockSize] = std::uint8_t(kSectorSize);
    descriptor[pvd::kBlockSize + 1] = std::uint8_t(kSectorSize >> 8);
    descriptor[pvd::kBlockSize + 2] = std::uint8_t(kSectorSize >> 8);
    descriptor[pvd::kBlockSize + 3] = std::uint8_t(kSectorSize);
    const Bytes root = record(extent, size, true, std::string(1, '\0'));
    std::memcpy(descriptor + pvd::kRootRecord, root.data(), root.size());
  }

  const Bytes& bytes() const { return bytes_; }

 private:
  void padToSector() { bytes_.resize((bytes_.size() + kSectorSize - 1) / kSectorSize * kSectorSize, 0); }

  Bytes bytes_;
};

// A directory's records: its self and parent records, then `rest`.
std::vector<Bytes> withSelf(std::uint32_t self, std::uint32_t parent, std::uint32_t size,
                            const std::vector<Bytes>& rest) {
  std::vector<Bytes> all = {record(self, size, true, std::string(1, '\0')),
                            record(parent, size, true, std::string(1, '\1'))};
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

std::uint32_t sectorsFor(const std::vector<Bytes>& records) {
  std::size_t sectors = 1, used = 0;
  for (const Bytes& one : records) {
    if (used + one.size() > kSectorSize) {
      ++sectors;
      used = 0;
    }
    used += one.size();
  }
  return std::uint32_t(sectors);
}

bool write(const std::string& path, const Bytes& image, std::uint64_t size) {
  const Bytes head = packedContainerHead(std::max<std::uint64_t>(image.size(), size));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
  out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  out.close();
  if (!out) return false;
  if (size > image.size()) {
    std::error_code ignored;
    std::filesystem::resize_file(path, head.size() + size, ignored);
    return !ignored;
  }
  return true;
}

int deep(const std::string& path, unsigned depth, unsigned files, const char* last) {
  // Sectors: 18 the root, then one per folder level, then the deepest folder's files, then the
  // one data sector.
  std::vector<Bytes> deepest;
  for (unsigned i = 1; i <= files; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "F%06u.BIN;1", i);
    deepest.push_back(record(0, 1, false, name));
  }
  if (last != nullptr) deepest.push_back(record(0, 1, false, std::string(last) + ";1"));
  const std::uint32_t root = pvd::kSector + 2;
  const std::uint32_t deepestSector = root + depth;
  const std::uint32_t deepestSize = sectorsFor(withSelf(0, 0, 0, deepest)) * kSectorSize;
  const std::uint32_t dataSector = deepestSector + deepestSize / kSectorSize;
  for (Bytes& one : deepest) putBoth32(&one[dir_record::kExtent], dataSector);

  Image image;
  for (unsigned level = 0; level <= depth; ++level) {
    const std::uint32_t self = root + level;
    const std::uint32_t parent = level == 0 ? root : self - 1;
    if (level == depth) {
      image.addDirectory(withSelf(self, parent, deepestSize, deepest));
    } else {
      char name[16];
      std::snprintf(name, sizeof name, "D%03u", level + 1);
      const std::uint32_t childSize = level + 1 == depth ? deepestSize : kSectorSize;
      image.addDirectory(withSelf(self, parent, kSectorSize, {record(self + 1, childSize, true, name)}));
    }
  }
  image.addSector("x");
  image.setRoot(root, depth == 0 ? deepestSize : kSectorSize);
  return write(path, image.bytes(), 0) ? 0 : 1;
}

int shared(const std::string& path, unsigned levels, unsigned names, std::uint64_t size) {
  const std::uint32_t root = pvd::kSector + 2;
  Image image;
  for (unsigned level = 0; level <= levels; ++level) {
    const std::uint32_t self = root + level;
    std::vector<Bytes> next;
    for (unsigned i = 0; i < names; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, level < levels ? "S%u" : "F%u;1", i);
      next.push_back(level < levels ? record(self + 1, kSectorSize, true, name) : record(0, 0, false, name));
    }
    if (sectorsFor(withSelf(0, 0, 0, next)) > 1) {
      std::cerr << "cvmgen: " << names << " names do not fit one sector\n";
      return 2;
    }
    image.addDirectory(withSelf(self, level == 0 ? root : self - 1, kSectorSize, next));
  }
  image.setRoot(root, kSectorSize);
  return write(path, image.bytes(), size) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "deep" && (argc == 5 || argc == 6)) {
    return deep(argv[2], unsigned(std::strtoul(argv[3], nullptr, 0)),
                unsigned(std::strtoul(argv[4], nullptr, 0)), argc == 6 ? argv[5] : nullptr);
  }
  if (mode == "shared" && argc == 6) {
    return shared(argv[2], unsigned(std::strtoul(argv[3], nullptr, 0)),
                  unsigned(std::strtoul(argv[4], nullptr, 0)), std::strtoull(argv[5], nullptr, 0));
  }
  std::cerr << "usage: cvmgen deep OUT.CVM DEPTH FILES [LAST]\n"
               "       cvmgen shared OUT.CVM LEVELS NAMES SIZE\n";
  return 2;
}
