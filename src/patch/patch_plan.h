#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/fixed_paths.h"
#include "io/input_file.h"

namespace bgm {

// The fixed places at which `patch` rewrites the game executable, declared once: `patch`
// writes them and `verify` checks an executable against them.
namespace patch_plan {

// A byte at file offset F of the executable is loaded at F + kLoadBias.
constexpr std::uint32_t kLoadBias = 0xFFF80;

// First pass: the jump to the routine and the two argument words around it.
constexpr std::uint32_t kJumpOffset = 0x9294;
constexpr std::uint32_t kJumpWord = 0x08175005;  // j 0x5D4014, the routine's load address
constexpr std::uint32_t kDelaySlotOffset = 0x9298;
constexpr std::uint32_t kDelaySlotWord = 0x27A40050;  // addiu a0, sp, 0x50
constexpr std::uint32_t kSecondArgumentOffset = 0x929C;
constexpr std::uint32_t kSecondArgumentWord = 0x27858848;  // addiu a1, gp, -0x77b8

// The routine, then ten zero bytes up to the tables, which follow back to back: song name table,
// track lookup table, file table.
constexpr std::uint32_t kRoutineOffset = 0x4D4094;
constexpr std::uint32_t kPaddingOffset = 0x8ACE86;
constexpr std::uint32_t kPaddingSize = 10;
constexpr std::uint32_t kSongNameTableOffset = 0x8ACE90;

// Second pass: the address words and the two words that grow with the file.
constexpr std::uint32_t kProgramFileSizeOffset = 0x44;   // p_filesz of the first program header
constexpr std::uint32_t kLookupTableLuiOffset = 0x9288;  // lui v0, %hi(lookup table)
constexpr std::uint32_t kLookupTableOriOffset = 0x928C;  // ori v0, v0, %lo(lookup table)
constexpr std::uint32_t kFileTableLuiOffset = 0x98230;   // lui a1, %hi(file table)
constexpr std::uint32_t kFileTableOriOffset = 0x98234;   // ori a1, a1, %lo(file table)
constexpr std::uint32_t kSecondSizeOffset = 0x67F514;    // another word that grows with the file
constexpr std::uint32_t kLuiV0 = 0x3C020000;
constexpr std::uint32_t kOriV0 = 0x34420000;
constexpr std::uint32_t kLuiA1 = 0x3C050000;
constexpr std::uint32_t kOriA1 = 0x34A50000;
// The growth written into both size words is the file's growth plus this much.
constexpr std::uint32_t kSizeSlack = 0x180;

// The longest routine that ends before the word at kSecondSizeOffset, which the second pass
// increments; a longer one would be overwritten there, and longer still would run into the tables.
constexpr std::uint32_t kMaxRoutineSize = kSecondSizeOffset - kRoutineOffset;

static_assert(kPaddingOffset + kPaddingSize == kSongNameTableOffset,
              "the padding ends where the tables begin");
static_assert(kJumpWord == (0x08000000 | ((kRoutineOffset + kLoadBias) >> 2)),
              "the jump reaches the routine");
static_assert(kMaxRoutineSize == 0x1AB480, "the routine's room");
static_assert(kSecondSizeOffset + 4 <= kPaddingOffset, "the second size word lies before the tables");

}  // namespace patch_plan

// One 32-bit word that a pass writes (stored least significant byte first) or grows: `value`
// replaces the word, or is added to the source's word (modulo 2^32) when `grows` is set.
struct PlanWord {
  std::uint32_t offset;
  std::uint32_t value;
  bool grows;
  const char* meaning;  // "the jump to the routine", for messages
};

// One block that the first pass writes whole: the routine or a table, as long as its file.
struct PlanBlock {
  std::uint32_t offset;
  std::uint32_t size;
  const char* path;  // the file that holds the block
};

// What the sizes of the inputs make `patch` write. Every offset and address is known to fit in
// 32 bits, and the edits of each pass are in ascending order without overlap.
struct PatchPlan {
  std::uint32_t sourceSize = 0;  // the size of source.asm before the first pass

  // First pass, in this order: jumpWords, routine, padding, the three tables.
  std::vector<PlanWord> jumpWords;
  PlanBlock routine{};
  PlanBlock songNameTable{};
  PlanBlock lookupTable{};
  PlanBlock fileTable{};

  // The size of source_appending.asm and of source_final.asm: the source's, or the end of the
  // tables where they reach further.
  std::uint32_t finalSize = 0;
  // The file's growth plus kSizeSlack, which the second pass adds to p_filesz and to the second
  // size word.
  std::uint32_t growth = 0;
  std::uint32_t lookupTableAddress = 0;
  std::uint32_t fileTableAddress = 0;

  // Second pass, in ascending order: p_filesz grown by D, the lui/ori pairs of the lookup table's
  // and the file table's addresses, the second size word grown by D.
  std::vector<PlanWord> secondPassWords;
};

// What `patch` reads, measured before anything is written.
struct PatchInputs {
  std::uint32_t sourceSize = 0;
  bool sourceHoldsJump = false;  // see holdsRoutineJump
  std::uint32_t routineSize = 0;
  std::uint32_t songNameTableSize = 0;
  std::uint32_t lookupTableSize = 0;
  std::uint32_t fileTableSize = 0;
};

// The plan for `inputs`, or why `patch` must refuse them: `path` names the file at fault and
// `reason` says why, in one line without the file name.
struct PlanResult {
  std::optional<PatchPlan> plan;
  std::string path;
  std::string reason;
};

// What `patch` measures before it plans, or why it cannot: its inputs must be regular files
// (source.asm, then the three tables), source.asm must not be one of its outputs through a link,
// and every input must be readable and below 4 GiB.
struct MeasuredInputs {
  enum Outcome {
    kMeasured,
    kSourceMissing,      // source.asm is not a regular file
    kTablesMissing,      // a table is not a regular file
    kSourceIsOutput,     // source.asm is the same file as `path`, an output of patch
    kSourceUnreadable,   // source.asm cannot be opened, or is 4 GiB or larger
    kBlockUnmeasurable,  // the routine or a table at `path` cannot be measured: `failure`
  } outcome = kMeasured;
  PatchInputs inputs;  // kMeasured
  std::string path;
  FileFailure failure;
};

// Checks and measures the inputs in the working folder, as `patch` and `verify` both need them.
MeasuredInputs measurePatchInputs();

// Refuses, in this order: a source that already holds the jump to the routine (a second patch
// would grow both size words again); a routine longer than kMaxRoutineSize; tables whose end or
// load address would pass 2^32 (named by the first table that passes it).
PlanResult planPatch(const PatchInputs& inputs);

// The files that hold the blocks of the first pass, each as long as the plan's block.
struct PlanBlockFiles {
  std::string routine;
  std::string songNameTable;
  std::string lookupTable;
  std::string fileTable;
};

// How a patched file compares with what the plan makes of its source.
struct PlanComparison {
  enum Outcome { kSame, kDiffers, kUnreadable } outcome = kSame;
  // kDiffers: the first thing that disagrees, e.g.
  //   "at 0x9294 (the jump to the routine): 0x08175005 expected, 0x00000000 found"
  //   "at 0x8AD1A0 (byte 0x10 of patch/filetable.asm): 0x41 expected, 0x42 found"
  //   "is 0x8AD390 bytes long, patch makes it 0x8AD3A0"
  // kUnreadable: which file could not be read.
  std::string detail;
};

// Compares the file at `patchedPath` with what `plan` and the blocks in `blocks` make of the file
// at `sourcePath`: its size first, then byte by byte. Every file is read in pieces, so files of
// any size are compared in the same memory.
PlanComparison comparePatched(const PatchPlan& plan, const PlanBlockFiles& blocks,
                              const std::string& sourcePath, const std::string& patchedPath);

// True when the file at `path` already holds the jump to the routine and its delay slot, as a
// patched executable does; false when it holds anything else or ends before them. Nothing when
// it cannot be read.
std::optional<bool> holdsRoutineJump(const std::string& path);

}  // namespace bgm
