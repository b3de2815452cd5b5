// `pack`: a new BGM.CVM from out/, behind the head of the game's own archive.

#include <cstdint>
#include <ostream>
#include <string>

#include "cli/commands.h"
#include "cli/fixed_paths.h"
#include "cli/wording.h"
#include "cvm/pack.h"

namespace bgm::cli {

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
    out << "Not carried over from " << result.base << "'s image: " << listed(result.notCarried)
        << " (the new image has only the primary volume descriptor)\n";
  }
  if (!result.ok) {
    out << result.failure << "\n";
    return 1;
  }
  out << "Packed " << countedGrouped(result.fileCount, "file", "files") << " and "
      << countedGrouped(result.folderCount, "folder", "folders") << " ("
      << countedGrouped(result.byteCount, "byte", "bytes") << ") from ./" << kOutFolder << "/ into "
      << kArchivePath << " (" << countedGrouped(result.archiveLength, "byte", "bytes") << ").\n";
  return 0;
}

}  // namespace bgm::cli
