#include <iostream>

#include "cli/commands.h"
#include "io/fixed_paths.h"
#include "io/input_file.h"
#include "io/replacement_file.h"
#include "io/text.h"
#include "patch/file_patch.h"
#include "patch/patch_plan.h"
#include "tracks/song_tables.h"

namespace bgm::cli {

namespace {

using namespace patch_plan;

// The two sides of the executable's song tables: build counts the lookup table's addresses from
// songNameTableAddress, patch places the song name table at an offset that loads there.
static_assert(kSongNameTableOffset + kLoadBias == tracks::songNameTableAddress,
              "patch places the song name table where build's addresses count from");

// The engine's warnings and increments, printed as the pass meets them.
class PrintedReport : public PatchReport {
 public:
  explicit PrintedReport(std::ostream& out) : out_(out) {}
  void goingBackwards() override { out_ << "WARNING - going backwards in patch!\n"; }
  void zeroLengthWrite() override { out_ << "WARNING - WRITING 0-LENGTH DATA\n"; }
  void incremented(std::uint32_t before, std::uint32_t after) override {
    out_ << " IncUInt32 " << hexUpper(before) << " -> " << hexUpper(after) << "\n";
  }

 private:
  std::ostream& out_;
};

// The line for a file that could not be measured or loaded.
std::string fileFailureLine(const std::string& path, const FileFailure& failure) {
  switch (failure.kind) {
    case FileFailure::kMissing:
      return "Could not find file for read: \"" + path + "\"!";
    case FileFailure::kNotOpened:
      return "Could not open file for read: \"" + path + "\"!";
    default:
      return "Could not read file: \"" + path + "\" (" + failure.reason + ")!";
  }
}

// Loads a block whose size the plan was made from; a file that changed since is an error.
std::optional<std::vector<std::uint8_t>> loadBlock(const PlanBlock& block, std::ostream& out) {
  FileFailure failure;
  std::optional<std::vector<std::uint8_t>> bytes = loadFile(block.path, failure);
  if (!bytes) {
    out << fileFailureLine(block.path, failure) << "\n";
  } else if (bytes->size() != block.size) {
    out << "Could not patch: \"" << block.path << "\" changed while it was being read\n";
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

int runPatch(std::istream&, std::ostream& out) {
  // Every input is measured, and the plan made or refused, before any block is loaded.
  const MeasuredInputs measured = measurePatchInputs();
  switch (measured.outcome) {
    case MeasuredInputs::kMeasured:
      break;
    case MeasuredInputs::kSourceMissing:
      out << "Missing source.asm to patch!\n";
      return 1;
    case MeasuredInputs::kTablesMissing:
      out << "Missing patch data!  Make sure you run \"build\" and \"buildfiletable\" first!\n";
      return 1;
    case MeasuredInputs::kSourceIsOutput:
      out << "Could not patch: \"" << kSourcePath << "\" is the same file as \"" << measured.path
          << "\", which patch writes; give it the game's executable as a file of its own\n";
      return 1;
    case MeasuredInputs::kSourceUnreadable:
      out << "Could not open file for read: \"" << kSourcePath << "\"!\n";
      return 1;
    case MeasuredInputs::kBlockUnmeasurable:
      out << fileFailureLine(measured.path, measured.failure) << "\n";
      return 1;
  }
  const PlanResult planned = planPatch(measured.inputs);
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
  std::string error;
  for (const char* output : {kAppendingPath, kFinalPath}) {
    if (!removeStaleTemporary(output, error)) {
      out << error << "\n";
      return 1;
    }
  }
  PrintedReport report(out);
  if (!patch.apply(report, error)) {
    out << error << "\n";
    return 1;
  }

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
  if (!patch.apply(report, error)) {
    out << error << "\n";
    return 1;
  }

  out << "Done. source_final.asm is your new SLUS file.\n";
  return 0;
}

}  // namespace bgm::cli
