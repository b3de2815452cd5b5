#pragma once

#include <filesystem>

namespace bgm::cli {

// The fixed paths that the commands check, relative to the current folder.
std::filesystem::path sourceAsmPath();         // "source.asm"
std::filesystem::path songNameTablePath();     // "patch/songnametable.asm"
std::filesystem::path trackLookupTablePath();  // "patch/tracklookuptable.asm"
std::filesystem::path fileTablePath();         // "patch/filetable.asm"
std::filesystem::path patchFolderPath();       // "patch/"

}  // namespace bgm::cli
