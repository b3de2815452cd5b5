#pragma once

namespace bgm::cli {

// The files and folders that the tool works on, relative to the working folder, named once.
constexpr char kArchivePath[] = "BGM.CVM";
// Where pack keeps the game's own archive once a new BGM.CVM takes its name.
constexpr char kOriginalArchivePath[] = "BGM.original.CVM";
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

}  // namespace bgm::cli
