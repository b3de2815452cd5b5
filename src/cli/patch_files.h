#pragma once

#include "cli/fixed_paths.h"
#include "patch/patch_inputs.h"

namespace bgm::cli {

// The files of patch in the working folder, as patch reads and writes them and verify checks them.
inline patch::PatchFiles patchFiles() {
  return {kSourcePath,    kRoutinePath,   kSongNameTablePath, kTrackLookupTablePath,
          kFileTablePath, kAppendingPath, kFinalPath};
}

}  // namespace bgm::cli
