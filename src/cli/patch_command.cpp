#include <filesystem>
#include <iostream>

#include "cli/commands.h"
#include "cli/fixed_paths.h"
#include "io/input_file.h"
#include "io/paths.h"
#include "io/replacement_file.h"
#include "io/text.h"
#include "patch/file_patch.h"

namespace bgm::cli {

namespace {

namespace fs = std::filesystem;

// A byte at file offset F of the executable is loaded at F + kLoadBias.
constexpr std::uint32_t kLoadBias = 0xFFF80;

// First pass: where the jump, the routine and the tables go.
constexpr std::uint32_t kJumpOffset = 0x9294;                // j routine
constexpr std::uint32_t kJumpWord = 0x08175005;              // j 0x5D4014 (0x4D4094 + kLoadBias)
constexpr std::uint32_t kDelaySlotOffset = 0x9298;
constexpr std::uint32_t kDelaySlotWord = 0x27A40050;         // addiu a0, sp, 0x50
constexpr std::uint32_t kSecondArgumentOffset = 0x929C;
constexpr std::uint32_t kSecondArgumentWord = 0x27858848;    // addiu a1, gp, -0x77b8
constexpr std::uint32_t kRoutineOffset = 0x4D4094;
constexpr std::uint32_t kPaddingOffset = 0x8ACE86;           // 10 zero bytes up to the tables
constexpr std::uint32_t kSongNameTableOffset = 0x8ACE90;     // loaded at 0x9ACE10
static_assert(kSongNameTableOffset + kLoadBias == 0x9ACE10, "the song name table's addresses count from here");
static_assert(kPaddingOffset + 10 == kSongNameTableOffset, "the padding ends where the tables begin");

// Second pass: the address words and the size corrections.
constexpr std::uint32_t kProgramFileSizeOffset = 0x44;       // p_filesz of the first program header
constexpr std::uint32_t kLookupTableLuiOffset = 0x9288;      // lui v0, %hi(lookup table)
constexpr std::uint32_t kLookupTableOriOffset = 0x928C;      // ori v0, v0, %lo(lookup table)
constexpr std::uint32_t kFileTableLuiOffset = 0x98230;       // lui a1, %hi(file table)
constexpr std::uint32_t kFileTableOriOffset = 0x98234;       // ori a1, a1, %lo(file table)
constexpr std::uint32_t kSecondSizeOffset = 0x67F514;        // another word that grows with the file
constexpr std::uint32_t kLuiV0 = 0x3C020000;
constexpr std::uint32_t kOriV0 = 0x34420000;
constexpr std::uint32_t kLuiA1 = 0x3C050000;
constexpr std::uint32_t kOriA1 = 0x34A50000;
constexpr std::uint32_t kSizeSlack = 0x180;

const char kSourcePath[] = "source.asm";
const char kAppendingPath[] = "source_appending.asm";
const char kFinalPath[] = "source_final.asm";
const char kRoutinePath[] = "routine.asm";

}  // namespace

int runPatch(std::istream&, std::ostream& out) {
  if (!fs::is_regular_file(sourceAsmPath())) {
    out << "Missing source.asm to patch!\n";
    return 1;
  }
  if (!fs::is_regular_file(songNameTablePath()) || !fs::is_regular_file(trackLookupTablePath()) ||
      !fs::is_regular_file(fileTablePath())) {
    out << "Missing patch data!  Make sure you run \"build\" and \"buildfiletable\" first!\n";
    return 1;
  }

  // Through a link, source.asm may be one of the outputs: writing that would destroy the game's
  // executable before it was ever read whole.
  for (const char* output : {kAppendingPath, kFinalPath}) {
    if (sameFile(kSourcePath, output)) {
      out << "Could not patch: \"" << kSourcePath << "\" is the same file as \"" << output
          << "\", which patch writes; give it the game's executable as a file of its own\n";
      return 1;
    }
  }

  const std::optional<std::uint32_t> sourceSize = getFileSize(kSourcePath);
  if (!sourceSize) {
    out << "Could not open file for read: \"" << kSourcePath << "\"!\n";
    return 1;
  }

  // First pass: the jump to the routine, the routine and the three tables. Every block is
  // loaded before anything is written, so a missing one leaves both outputs untouched.
  FilePatch patch(kSourcePath, kAppendingPath);
  patch.addWriteUInt32(kJumpOffset, kJumpWord);
  patch.addWriteUInt32(kDelaySlotOffset, kDelaySlotWord);
  patch.addWriteUInt32(kSecondArgumentOffset, kSecondArgumentWord);

  std::uint32_t routineLength = 0;
  const auto routine = loadFile(kRoutinePath, routineLength, out);
  if (!routine) return 1;
  patch.addWrite(kRoutineOffset, routine->data(), routineLength);

  static const std::uint8_t kPadding[10] = {};
  patch.addWrite(kPaddingOffset, kPadding, sizeof kPadding);

  std::uint32_t songNamesLength = 0;
  const auto songNames = loadFile(utf8(songNameTablePath()), songNamesLength, out);
  if (!songNames) return 1;
  patch.addWrite(kSongNameTableOffset, songNames->data(), songNamesLength);

  const std::uint32_t lookupTableOffset = kSongNameTableOffset + songNamesLength;
  std::uint32_t lookupLength = 0;
  const auto lookupTable = loadFile(utf8(trackLookupTablePath()), lookupLength, out);
  if (!lookupTable) return 1;
  patch.addWrite(lookupTableOffset, lookupTable->data(), lookupLength);

  const std::uint32_t fileTableOffset = lookupTableOffset + lookupLength;
  std::uint32_t fileTableLength = 0;
  const auto fileTable = loadFile(utf8(fileTablePath()), fileTableLength, out);
  if (!fileTable) return 1;
  patch.addWrite(fileTableOffset, fileTable->data(), fileTableLength);

  // Temporary files of both outputs that an interrupted run left behind go before anything is
  // written.
  for (const char* output : {kAppendingPath, kFinalPath}) {
    std::string error;
    if (!removeStaleTemporary(output, error)) {
      out << error << "\n";
      return 1;
    }
  }
  if (!patch.apply(out)) return 1;

  // Second pass: the addresses of the tables and the growth of the file.
  const std::optional<std::uint32_t> appendedSize = getFileSize(kAppendingPath);
  if (!appendedSize) {
    out << "Could not open file for read: \"" << kAppendingPath << "\"!\n";
    return 1;
  }
  const std::uint32_t growth = *appendedSize - *sourceSize + kSizeSlack;
  const std::uint32_t lookupTableAddress = lookupTableOffset + kLoadBias;
  const std::uint32_t fileTableAddress = fileTableOffset + kLoadBias;

  patch = FilePatch(kAppendingPath, kFinalPath);
  out << formatText("Data appended length difference: 0x%08X\n", static_cast<unsigned>(growth));
  patch.addIncUInt32(kProgramFileSizeOffset, growth);
  // ori does not sign-extend, so the upper half is the plain upper 16 bits.
  patch.addWriteUInt32(kLookupTableLuiOffset, kLuiV0 | (lookupTableAddress >> 16));
  patch.addWriteUInt32(kLookupTableOriOffset, kOriV0 | (lookupTableAddress & 0xFFFF));
  out << "fileTableAddr: " << hexLower(fileTableAddress) << "\n";
  patch.addWriteUInt32(kFileTableLuiOffset, kLuiA1 | (fileTableAddress >> 16));
  patch.addWriteUInt32(kFileTableOriOffset, kOriA1 | (fileTableAddress & 0xFFFF));
  patch.addIncUInt32(kSecondSizeOffset, growth);
  if (!patch.apply(out)) return 1;

  out << "Done. source_final.asm is your new SLUS file.\n";
  return 0;
}

}  // namespace bgm::cli
