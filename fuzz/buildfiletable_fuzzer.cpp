// The buildfiletable path on arbitrary archive bytes: the loader through requireCvmEntries,
// then writeFileTable into a fresh patch/ folder of a scratch directory. A refused archive
// must end with the command's error line and write nothing; an accepted one must produce a
// complete table that matches the collected list: 24 bytes of header, then 48 per entry.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cvm/file_table.h"
#include "cvm/iso_volume.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using fuzz::require;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// The 34-byte name field of entry `i`: "." and ".." for the first two, otherwise the start of
// the identifier up to its first ';', at most 34 bytes and never past the identifier's length.
void checkName(const std::uint8_t* field, std::size_t i, const bgm::cvm::CvmDirEntry& entry) {
  std::size_t used = 0;
  if (i < 2) {
    used = i + 1;
    for (std::size_t j = 0; j < used; ++j) require(field[j] == '.', "the root's entries are named . and ..");
  } else {
    const std::size_t cap = std::min<std::size_t>(std::size_t(entry.nameLength), 34);
    while (used < cap && entry.name[used] != ';') ++used;
    require(std::memcmp(field, entry.name.data(), used) == 0, "the name field starts with the identifier");
  }
  for (std::size_t j = used; j < 34; ++j) require(field[j] == 0, "the name field is zero-padded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile archive;
  static const fuzz::ScratchDir scratch;
  archive.assign(data, size);
  scratch.clear();
  const fs::path folder = scratch.path() / "patch";
  const std::string tablePath = (folder / "filetable.asm").string();

  const bgm::cvm::CvmListing listing = bgm::cvm::loadCvmEntries(archive.path());
  require(listing.opened, "the archive opens");
  if (!listing.ok()) {
    require(!listing.failure.front().empty(), "a refused archive says why");
    require(!fs::exists(folder), "a refused archive writes nothing");
    return 0;
  }
  const std::vector<bgm::cvm::CvmDirEntry>* list = &listing.entries;

  std::string error;
  require(bgm::cvm::writeFileTable(*list, tablePath, error), "the table is written to a fresh folder");

  std::ifstream file(tablePath, std::ios::binary);
  const std::vector<std::uint8_t> table{std::istreambuf_iterator<char>(file),
                                        std::istreambuf_iterator<char>()};
  require(table.size() == 24 + 48 * list->size(), "24 bytes of header, then 48 per entry");
  require(std::distance(fs::directory_iterator(folder), fs::directory_iterator()) == 1,
          "no temporary file is left beside the table");

  const std::uint32_t count = std::uint32_t(list->size());
  require(le32(&table[0]) == count && le32(&table[4]) == count, "the header holds the entry count twice");
  require(le32(&table[8]) == 20 && std::memcmp(&table[12], "#DirLst#", 8) == 0 && le32(&table[20]) == 0,
          "the header's constant fields");
  for (std::size_t i = 0; i < list->size(); ++i) {
    const bgm::cvm::CvmDirEntry& entry = (*list)[i];
    const std::uint8_t* bytes = &table[24 + 48 * i];
    require(le32(bytes + 0) == std::uint32_t(entry.size), "entry size");
    require(le32(bytes + 4) == std::uint32_t(entry.extAttrLen), "entry extAttrLen");
    require(le32(bytes + 8) == std::uint32_t(entry.extent), "entry extent");
    require(bytes[12] == entry.flags && bytes[13] == 0, "entry flags, then a zero byte");
    checkName(bytes + 14, i, entry);
  }
  return 0;
}
