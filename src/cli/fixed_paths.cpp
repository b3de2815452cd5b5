/*
 * Supplies the patch step's inputs and folder as relative filesystem paths, so each one resolves
 * against the process's current folder when used.
 */
#include "cli/fixed_paths.h"

namespace bgm::cli {

namespace fs = std::filesystem;

fs::path sourceAsmPath() { return fs::path("source.asm"); }
fs::path songNameTablePath() { return fs::path("patch/songnametable.asm"); }
fs::path trackLookupTablePath() { return fs::path("patch/tracklookuptable.asm"); }
fs::path fileTablePath() { return fs::path("patch/filetable.asm"); }
fs::path patchFolderPath() { return fs::path("patch/"); }

}  // namespace bgm::cli
