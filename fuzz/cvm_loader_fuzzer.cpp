// Feeds arbitrary bytes to the archive loader as the contents of BGM.CVM, then builds the
// listing lines and the file table from whatever it collected, and plans an extraction of a
// tree that loaded: every path of a plan must stay inside the destination and every file's
// bytes inside the archive. The bytes are written to an
// in-memory file (memfd) opened by its /proc path, so every run reads through the same file
// code as the tool does without touching the disk.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cvm/extract.h"
#include "cvm/file_table.h"
#include "cvm/iso_volume.h"
#include "fuzz_support.h"
#include "io/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile file;
  file.assign(data, size);

  const bgm::cvm::CvmListing listing = bgm::cvm::loadCvmEntries(file.path());
  const std::vector<bgm::cvm::CvmDirEntry>& list = listing.entries;
  const bgm::cvm::CvmImageLocation& location = listing.location;
  // The file always opens; a failure says why in one message (two for a bad entry count). A
  // message may hold the archive's own bytes (a bad descriptor's identifier), newlines included.
  if (!listing.opened || listing.failure.size() > 2) std::abort();
  for (const std::string& line : listing.failure) {
    if (line.empty()) std::abort();
  }

  std::string lines;
  for (const bgm::cvm::CvmDirEntry& entry : list) {
    if (entry.name.back() != '\0') std::abort();
    lines += bgm::formatText("%*s - size: 0x%X, extAttrLen: 0x%X, flags: 0x%02X, extent: 0x%X\n",
                             int(entry.nameLength), entry.name.data(), unsigned(entry.size),
                             unsigned(entry.extAttrLen), unsigned(entry.flags), unsigned(entry.extent));
  }
  const std::vector<std::uint8_t> table = bgm::cvm::fileTableBytes(list);
  if (table.size() != 24 + 48 * list.size()) std::abort();

  if (!listing.ok()) return 0;
  const bgm::cvm::ExtractPlanResult planned = bgm::cvm::planExtraction(list, location, "original");
  if (!planned.plan) {
    if (planned.record.empty() || planned.reason.empty()) std::abort();
    return 0;
  }
  bgm::cvm::forEachItemPath(
      *planned.plan, "original", [&](const bgm::cvm::ExtractItem& item, const std::string& path) {
        if (path.rfind("original/", 0) != 0) std::abort();
        std::size_t start = 0;
        for (;;) {
          const std::size_t slash = path.find('/', start);
          const std::string part = path.substr(start, slash - start);
          if (part.empty() || part == "." || part == ".." ||
              part.find_first_of(std::string("\\:<>\"|?*\0", 9)) != std::string::npos || part.back() == '.' ||
              part.back() == ' ') {
            std::abort();
          }
          if (slash == std::string::npos) break;
          start = slash + 1;
        }
        if (!item.isFolder && item.size != 0 && item.offset + item.size > location.archiveLength)
          std::abort();
        return true;
      });
  return 0;
}
