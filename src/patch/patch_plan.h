#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patch/executable_layout.h"
#include "patch/file_patch.h"
#include "patch/patch_inputs.h"

namespace bgm::patch {

// One edit of a pass. The edits of a pass are in ascending order without overlap.
struct Edit {
  enum Kind {
    kWord,     // `value` replaces the 32-bit word at `offset`
    kGrowth,   // `value` is added (modulo 2^32) to the 32-bit word that the pass's source holds there
    kBlock,    // the whole of the file `path`, `size` bytes
    kPadding,  // `size` zero bytes
  } kind;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;   // 4 for a word or a growth
  std::uint32_t value = 0;  // kWord, kGrowth
  std::string path;         // kBlock
  std::string meaning;      // for messages: "the jump to the routine"; a block's is its path
};

// What the sizes of the inputs make patch write: every offset and address is known to fit in
// 32 bits.
struct PatchPlan {
  PatchFiles files;
  std::uint32_t sourceSize = 0;  // the size of the source before the first pass

  // From the source to `files.appending`: the jump words, the routine, the padding and the three
  // tables.
  std::vector<Edit> firstPass;
  // The size of both outputs: the source's, or the end of the tables where they reach further.
  std::uint32_t finalSize = 0;
  // The file's growth plus kSizeSlack, which the second pass adds to both size words.
  std::uint32_t growth = 0;
  std::uint32_t fileTableAddress = 0;
  // From `files.appending` to `files.final`: p_filesz grown, the lui/ori pairs of the lookup
  // table's and the file table's addresses, the second size word grown.
  std::vector<Edit> secondPass;
};

// Why patch will not write anything for its inputs.
struct Refusal {
  enum Kind {
    kNotTheExecutable,  // the source is not the ELF executable patch knows, or too short for it
    kPatchedBefore,     // the source already holds the jump to the routine
    kRoutineTooLong,
    kTablesTooLong,     // the tables would reach past 32-bit offsets and addresses
    kUnlistedSong,      // a song the song tables name is not in the file table
    kTablesUnreadable,  // a table could not be read while its songs were looked up
  } kind = kNotTheExecutable;
  std::string file;     // the file at fault
  std::string message;  // one line naming it, e.g. "routine.asm is 0x1AB481 bytes long; ..."
};

struct PlanResult {
  std::optional<PatchPlan> plan;
  Refusal refusal;  // when there is no plan
};

// Why the executable described by `source` is not one patch can write into, as a reason that
// follows its name ("is not a 32-bit little-endian MIPS ELF executable: e_machine is 62, not 8
// (MIPS)"): not the ELF executable the fixed places belong to, or too short to hold them all
// (kMinSourceSize). Nothing when it is fine. Whether it was patched before is not asked here.
std::optional<std::string> sourceFault(const SourceFacts& source);

// The plan for `inputs`, or the first refusal, in this order: a source that sourceFault names; a
// source that already holds the jump to the routine (a second patch would grow both size words
// again); a routine longer than kMaxRoutineSize; tables whose end or load address would pass
// 2^32 (named by the first table that passes it).
PlanResult planPatch(const PatchInputs& inputs);

// Everything that patch checks before it loads or writes a byte: the inputs measured, the plan
// made, and every song the song tables name found in the file table (kUnlistedSong otherwise).
// `planned` is set only when `measured` says kMeasured.
struct PreparedPatch {
  MeasuredInputs measured;
  PlanResult planned;
};
PreparedPatch preparePatch(const PatchFiles& files);

// The bytes of the blocks of a pass, at the index of each block's edit (empty elsewhere).
using BlockBytes = std::vector<std::vector<std::uint8_t>>;

// The engine's pass for `edits`, from `from` to `to`. The blocks' bytes are borrowed from
// `blocks`, which must hold each block whole and outlive the pass; a pass without blocks may
// give an empty list.
FilePatch passPatch(const std::vector<Edit>& edits, const BlockBytes& blocks, const std::string& from,
                    const std::string& to);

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

// Compares `plan.files.final` with what the plan's two passes make of `plan.files.source` and
// the blocks' files: its size first, then byte by byte. Every file is read in pieces, so files
// of any size are compared in the same memory.
PlanComparison comparePatched(const PatchPlan& plan);

}  // namespace bgm::patch
