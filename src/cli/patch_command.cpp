#include <filesystem>
#include <iostream>

#include "cli/commands.h"
#include "cli/fixed_paths.h"
#include "io/input_file.h"
#include "io/paths.h"
#include "io/replacement_file.h"
#include "io/text.h"
#include "patch/file_patch.h"
#include "patch/patch_plan.h"

namespace bgm::cli {

namespace {

namespace fs = std::filesystem;
using namespace patch_plan;

// The size of a block's file. When it cannot be measured, loading it says why.
std::optional<std::uint32_t> measureBlock(const std::string& path, std::ostream& out) {
  if (const std::optional<std::uint32_t> size = getFileSize(path)) return size;
  std::uint32_t length = 0;
  if (loadFile(path, length, out)) out << "Could not open file for read: \"" << path << "\"!\n";
  return std::nullopt;
}

// Loads a block whose size the plan was made from; a file that changed since is an error.
std::optional<std::vector<std::uint8_t>> loadBlock(const PlanBlock& block, std::ostream& out) {
  std::uint32_t length = 0;
  std::optional<std::vector<std::uint8_t>> bytes = loadFile(block.path, length, out);
  if (bytes && length != block.size) {
    out << "Could not patch: \"" << block.path << "\" changed while it was being read\n";
    return std::nullopt;
  }
  return bytes;
}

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

  // Every input is measured, and the plan made or refused, before any block is loaded.
  PatchInputs inputs;
  const std::optional<std::uint32_t> sourceSize = getFileSize(kSourcePath);
  const std::optional<bool> patched = holdsRoutineJump(kSourcePath);
  if (!sourceSize || !patched) {
    out << "Could not open file for read: \"" << kSourcePath << "\"!\n";
    return 1;
  }
  inputs.sourceSize = *sourceSize;
  inputs.sourceHoldsJump = *patched;
  const std::pair<const std::string, std::uint32_t*> blockFiles[] = {
      {kRoutinePath, &inputs.routineSize},
      {utf8(songNameTablePath()), &inputs.songNameTableSize},
      {utf8(trackLookupTablePath()), &inputs.lookupTableSize},
      {utf8(fileTablePath()), &inputs.fileTableSize},
  };
  for (const auto& [path, size] : blockFiles) {
    const std::optional<std::uint32_t> measured = measureBlock(path, out);
    if (!measured) return 1;
    *size = *measured;
  }
  const PlanResult planned = planPatch(inputs);
  if (!planned.plan) {
    out << planned.path << " " << planned.reason << "\n";
    return 1;
  }
  const PatchPlan& plan = *planned.plan;

  // First pass: the jump to the routine, the routine and the three tables. Every block is
  // loaded before anything is written, so a missing one leaves both outputs untouched.
  const auto routine = loadBlock(plan.routine, out);
  if (!routine) return 1;
  const auto songNames = loadBlock(plan.songNameTable, out);
  if (!songNames) return 1;
  const auto lookupTable = loadBlock(plan.lookupTable, out);
  if (!lookupTable) return 1;
  const auto fileTable = loadBlock(plan.fileTable, out);
  if (!fileTable) return 1;

  FilePatch patch(kSourcePath, kAppendingPath);
  for (const PlanWord& word : plan.jumpWords) patch.addWriteUInt32(word.offset, word.value);
  patch.addWrite(plan.routine.offset, routine->data(), plan.routine.size);
  static const std::uint8_t kPadding[kPaddingSize] = {};
  patch.addWrite(kPaddingOffset, kPadding, kPaddingSize);
  patch.addWrite(plan.songNameTable.offset, songNames->data(), plan.songNameTable.size);
  patch.addWrite(plan.lookupTable.offset, lookupTable->data(), plan.lookupTable.size);
  patch.addWrite(plan.fileTable.offset, fileTable->data(), plan.fileTable.size);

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

  // Second pass: the addresses of the tables and the growth of the file, which the plan knows;
  // the first pass's result must have the planned size.
  const std::optional<std::uint32_t> appendedSize = getFileSize(kAppendingPath);
  if (!appendedSize) {
    out << "Could not open file for read: \"" << kAppendingPath << "\"!\n";
    return 1;
  }
  if (*appendedSize != plan.finalSize) {
    out << "Could not patch: \"" << kAppendingPath << "\" is " << *appendedSize << " bytes, not "
        << plan.finalSize << "; did \"" << kSourcePath << "\" change while it was being read?\n";
    return 1;
  }

  patch = FilePatch(kAppendingPath, kFinalPath);
  out << formatText("Data appended length difference: 0x%08X\n", static_cast<unsigned>(plan.growth));
  out << "fileTableAddr: " << hexLower(plan.fileTableAddress) << "\n";
  for (const PlanWord& word : plan.secondPassWords) {
    if (word.grows) {
      patch.addIncUInt32(word.offset, word.value);
    } else {
      patch.addWriteUInt32(word.offset, word.value);
    }
  }
  if (!patch.apply(out)) return 1;

  out << "Done. source_final.asm is your new SLUS file.\n";
  return 0;
}

}  // namespace bgm::cli
