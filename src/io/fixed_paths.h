#pragma once

#include <filesystem>

namespace bgm {

// The files and folders that the tool works on, relative to the working folder, named once.
constexpr char kArchivePath[] = "BGM.CVM";
constexpr char kOriginalFolder[] = "original";
constexpr char kAdditionalFolder[] = "additional";
constexpr char kOutFolder[] = "out";
constexpr char kPatchFolderPath[] = "patch/";
constexpr char kSongNameTablePath[] = "patch/songnametable.asm";
constexpr char kTrackLookupTablePath[] = "patch/tracklookuptable.asm";
constexpr char kFileTablePath[] = "patch/filetable.asm";
constexpr char kSourcePath[] = "source.asm";
constexpr char kRoutinePath[] = "routine.asm";
constexpr char kAppendingPath[] = "source_appending.asm";
constexpr char kFinalPath[] = "source_final.asm";

// The same as paths, for the kind queries that the commands make.
inline std::filesystem::path sourceAsmPath() { return kSourcePath; }
inline std::filesystem::path songNameTablePath() { return kSongNameTablePath; }
inline std::filesystem::path trackLookupTablePath() { return kTrackLookupTablePath; }
inline std::filesystem::path fileTablePath() { return kFileTablePath; }
inline std::filesystem::path patchFolderPath() { return kPatchFolderPath; }

}  // namespace bgm
