// `pack`: a new BGM.CVM from out/, behind the head of the game's own archive.

#include <cstdint>
#include <ostream>
#include <string>

#include "cli/commands.h"
#include "cvm/pack.h"
#include "cli/fixed_paths.h"

namespace bgm::cli {

namespace {

// "391,234,560"
std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string counted(std::uint64_t count, const char* singular, const char* plural) {
  return grouped(count) + " " + (count == 1 ? singular : plural);
}

}  // namespace

int runPack(std::istream&, std::ostream& out) {
  const cvm::PackResult result = cvm::packFolder({kOutFolder, kArchivePath, kOriginalArchivePath});
  // Which archive was the base is said once it is sure: on success, or once the game's own
  // archive has taken its new name.
  if (result.ok || result.baseKept) {
    out << "Base archive: " << result.base << " (the game's own; "
        << (result.baseKept ? std::string("kept as ") + kOriginalArchivePath
                            : std::string("kept since an earlier pack"))
        << ")\n";
  }
  if (!result.notCarried.empty() && (result.ok || result.baseKept)) {
    std::string list;
    for (std::size_t i = 0; i < result.notCarried.size(); ++i) {
      list += (i == 0 ? "" : i + 1 == result.notCarried.size() ? " and " : ", ") + result.notCarried[i];
    }
    out << "Not carried over from " << result.base << "'s image: " << list
        << " (the new image has only the primary volume descriptor)\n";
  }
  if (!result.ok) {
    out << result.failure << "\n";
    return 1;
  }
  out << "Packed " << counted(result.fileCount, "file", "files") << " and "
      << counted(result.folderCount, "folder", "folders") << " ("
      << counted(result.byteCount, "byte", "bytes") << ") from ./" << kOutFolder << "/ into " << kArchivePath
      << " (" << counted(result.archiveLength, "byte", "bytes") << ").\n";
  return 0;
}

}  // namespace bgm::cli
