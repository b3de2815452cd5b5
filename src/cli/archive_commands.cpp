#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/fixed_paths.h"
#include "cvm/file_table.h"
#include "cvm/iso_volume.h"
#include "io/paths.h"
#include "io/text.h"

namespace bgm::cli {

int runCvmData(std::istream&, std::ostream& out) {
  std::vector<cvm::CvmDirEntry> list;
  if (cvm::loadCvmEntries(kArchivePath, list, out) != 0) return 1;
  for (const cvm::CvmDirEntry& entry : list) {
    // The name is right-aligned in a field nameLength wide; a self record's empty name shows
    // as one blank.
    out << formatText("%*s - size: 0x%X, extAttrLen: 0x%X, flags: 0x%02X, extent: 0x%X\n",
                      int(entry.nameLength), entry.name.data(), unsigned(entry.size),
                      unsigned(entry.extAttrLen), unsigned(entry.flags), unsigned(entry.extent));
  }
  return 0;
}

int runBuildFileTable(std::istream&, std::ostream& out) {
  const std::optional<std::vector<cvm::CvmDirEntry>> list = cvm::requireCvmEntries(kArchivePath, out);
  if (!list) return 1;
  return cvm::writeFileTable(*list, utf8(fileTablePath()), out) ? 0 : 1;
}

}  // namespace bgm::cli
