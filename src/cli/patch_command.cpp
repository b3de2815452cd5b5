#include <iostream>

#include "cli/commands.h"
#include "cli/fixed_paths.h"
#include "cli/patch_files.h"
#include "io/input_file.h"
#include "io/replacement_file.h"
#include "io/text.h"
#include "patch/file_patch.h"
#include "patch/patch_plan.h"
#include "tracks/song_tables.h"

namespace bgm::cli {

namespace {

// The two sides of the executable's song tables: build counts the lookup table's addresses from
// songNameTableAddress, patch places the song name table at an offset that loads there.
static_assert(patch::kSongNameTableOffset + patch::kLoadBias == tracks::songNameTableAddress,
              "patch places the song name table where build's addresses count from");

// The engine's warnings and increments, printed as the pass meets them.
class PrintedReport : public patch::PatchReport {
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

// The line for inputs that patch could not measure.
std::string measureFailureLine(const patch::MeasuredInputs& measured) {
  switch (measured.outcome) {
    case patch::MeasuredInputs::kSourceMissing:
      return "Missing source.asm to patch!";
    case patch::MeasuredInputs::kTablesMissing:
      return "Missing patch data!  Make sure you run \"build\" and \"buildfiletable\" first!";
    case patch::MeasuredInputs::kSourceIsOutput:
      return std::string("Could not patch: \"") + kSourcePath + "\" is the same file as \"" + measured.path +
             "\", which patch writes; give it the game's executable as a file of its own";
    case patch::MeasuredInputs::kBlockUnmeasurable:
      return fileFailureLine(measured.path, measured.failure);
    default:
      return std::string("Could not open file for read: \"") + kSourcePath + "\"!";
  }
}

// The line for inputs that patch refuses.
std::string refusalLine(const patch::Refusal& refusal) {
  switch (refusal.kind) {
    case patch::Refusal::kUnlistedSong:
      return refusal.message + "; rebuild " + kArchivePath + " from " + kOutFolder +
             "/, then run buildfiletable";
    case patch::Refusal::kTablesUnreadable:
      return "Could not patch: " + refusal.message;
    default:
      return refusal.message;
  }
}

// Loads a block whose size the plan was made from; a file that changed since is an error.
std::optional<std::vector<std::uint8_t>> loadBlock(const patch::Edit& block, std::ostream& out) {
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
  // Every input is measured and checked, and the plan made or refused, before any block is loaded.
  const patch::PreparedPatch prepared = patch::preparePatch(patchFiles());
  if (prepared.measured.outcome != patch::MeasuredInputs::kMeasured) {
    out << measureFailureLine(prepared.measured) << "\n";
    return 1;
  }
  if (!prepared.planned.plan) {
    out << refusalLine(prepared.planned.refusal) << "\n";
    return 1;
  }
  const patch::PatchPlan& plan = *prepared.planned.plan;

  // First pass: the jump to the routine, the routine and the three tables. Every block is
  // loaded before anything is written, so a missing one leaves both outputs untouched.
  patch::BlockBytes blocks(plan.firstPass.size());
  for (std::size_t i = 0; i < plan.firstPass.size(); ++i) {
    if (plan.firstPass[i].kind != patch::Edit::kBlock) continue;
    std::optional<std::vector<std::uint8_t>> bytes = loadBlock(plan.firstPass[i], out);
    if (!bytes) return 1;
    blocks[i] = std::move(*bytes);
  }
  // Temporary files of both outputs that an interrupted run left behind go before anything is
  // written.
  std::string error;
  for (const std::string* output : {&plan.files.appending, &plan.files.final}) {
    if (!removeStaleTemporary(*output, error)) {
      out << error << "\n";
      return 1;
    }
  }
  PrintedReport report(out);
  if (!patch::passPatch(plan.firstPass, blocks, plan.files.source, plan.files.appending)
           .apply(report, error)) {
    out << error << "\n";
    return 1;
  }

  // Second pass: the addresses of the tables and the growth of the file, which the plan knows;
  // the first pass's result must have the planned size.
  const std::optional<std::uint32_t> appendedSize = getFileSize(plan.files.appending);
  if (!appendedSize) {
    out << "Could not open file for read: \"" << plan.files.appending << "\"!\n";
    return 1;
  }
  if (*appendedSize != plan.finalSize) {
    out << "Could not patch: \"" << plan.files.appending << "\" is " << *appendedSize << " bytes, not "
        << plan.finalSize << "; did \"" << plan.files.source << "\" change while it was being read?\n";
    return 1;
  }
  out << formatText("Data appended length difference: 0x%08X\n", static_cast<unsigned>(plan.growth));
  out << "fileTableAddr: " << hexLower(plan.fileTableAddress) << "\n";
  if (!patch::passPatch(plan.secondPass, {}, plan.files.appending, plan.files.final).apply(report, error)) {
    out << error << "\n";
    return 1;
  }

  out << "Done. source_final.asm is your new SLUS file.\n";
  return 0;
}

}  // namespace bgm::cli
