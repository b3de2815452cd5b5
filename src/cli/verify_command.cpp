// `verify`: checks, without writing anything, that the hand-offs of the modding cycle agree: the
// song tables, out/, the file table, BGM.CVM, source.asm and source_final.asm.

#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/fixed_paths.h"
#include "cvm/file_table.h"
#include "cvm/iso_volume.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/paths.h"
#include "io/text.h"
#include "patch/patch_plan.h"
#include "tracks/output_folder.h"
#include "tracks/song_table_check.h"
#include "tracks/song_tables.h"
#include "tracks/track_library.h"

namespace bgm::cli {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kSongNamesPath = utf8(songNameTablePath());
const std::string kLookupPath = utf8(trackLookupTablePath());
const std::string kFileTablePath = utf8(fileTablePath());

// Where a check stands once it has run, or why it could not run.
struct Outcome {
  enum Verdict { kHolds, kFails, kSkipped } verdict = kHolds;
  std::string detail;  // the first disagreement, or the missing inputs
};

Outcome holds() { return {}; }
Outcome fails(std::string detail) { return {Outcome::kFails, std::move(detail)}; }

// An input of a check: a file or a folder that must be there as that kind.
struct Input {
  std::string path;
  bool folder;
};

// "" when every input is there as its kind; otherwise what is missing, e.g.
// "BGM.CVM is missing, out/ is not a folder".
std::string missingInputs(const std::vector<Input>& inputs) {
  std::string missing;
  for (const Input& input : inputs) {
    std::error_code error;
    const fs::file_status status = statusOf(pathFromUtf8(input.path), error);
    std::string problem;
    if (status.type() == fs::file_type::not_found) {
      problem = "is missing";
    } else if (error) {
      problem = "cannot be queried (" + error.message() + ")";
    } else if (input.folder && !fs::is_directory(status)) {
      problem = "is not a folder";
    } else if (!input.folder && !fs::is_regular_file(status)) {
      problem = "is not a file";
    }
    if (problem.empty()) continue;
    if (!missing.empty()) missing += ", ";
    missing += input.path + (input.folder ? "/ " : " ") + problem;
  }
  return missing;
}

// The last line that a library call printed: its reason for failing.
std::string lastLine(const std::string& printed) {
  std::string text = printed;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

// What verify reads, each opened once by the first check that needs it. Files are kept open and
// read in pieces, never loaded whole.
class Inputs {
 public:
  // The two song tables, or nothing with the reason in `why`.
  const std::optional<tracks::SongTableFiles>& songTables(std::string& why) {
    if (!songTablesOpened_) {
      songTablesOpened_ = true;
      songTables_ = tracks::openSongTables(kSongNamesPath, kLookupPath, songTablesWhy_);
    }
    why = songTablesWhy_;
    return songTables_;
  }

  // The archive's directory records and where its image lies, or nothing with the reader's
  // reason in `why`.
  const std::optional<std::vector<cvm::CvmDirEntry>>& archive(std::string& why) {
    if (!archiveLoaded_) {
      archiveLoaded_ = true;
      std::ostringstream printed;
      std::vector<cvm::CvmDirEntry> list;
      if (cvm::loadCvmEntries(kArchivePath, list, printed, &location_) == 0) {
        archive_ = std::move(list);
      } else {
        archiveWhy_ = lastLine(printed.str());
      }
    }
    why = archiveWhy_;
    return archive_;
  }
  const cvm::CvmImageLocation& location() const { return location_; }

 private:
  bool songTablesOpened_ = false;
  std::optional<tracks::SongTableFiles> songTables_;
  std::string songTablesWhy_;
  bool archiveLoaded_ = false;
  std::optional<std::vector<cvm::CvmDirEntry>> archive_;
  std::string archiveWhy_;
  cvm::CvmImageLocation location_;
};

// 1. The lookup table is 116 records of 12 bytes; every record's songs lie inside the song name
// table, counted from its load address; every name ends with a zero byte inside its record.
Outcome checkTablesWellFormed(Inputs& inputs) {
  std::string why;
  const std::optional<tracks::SongTableFiles>& tables = inputs.songTables(why);
  if (!tables) return fails(why);
  if (const std::optional<std::string> fault = tracks::songTablesFault(*tables)) return fails(*fault);
  return holds();
}

// 2. The song tables equal what build would write now from original/ and additional/, and out/
// holds every file that build copies there, with the same size.
Outcome checkTablesCurrent(Inputs& inputs) {
  std::string why;
  const std::optional<tracks::SongTableFiles>& tables = inputs.songTables(why);
  if (!tables) return fails(why);

  std::ostringstream scanned;
  const tracks::TrackLibrary library(kOriginalFolder, kAdditionalFolder, kOutFolder, scanned);
  if (!library.ok()) return fails("could not read the catalogue: " + lastLine(scanned.str()));
  std::ostringstream discarded;
  const Bytes plannedNames = tracks::songNameTableBytes(library, discarded);
  const Bytes plannedLookup = tracks::trackLookupTableBytes(library, discarded);
  if (const std::optional<std::string> difference =
          tracks::songTablesDifference(*tables, plannedNames, plannedLookup)) {
    return fails(*difference + " (run build again)");
  }

  // Planned as build plans it, with the same refusals.
  std::ostringstream planning;
  const std::optional<tracks::OutputPlan> plan = tracks::planOutputFolder(library, planning);
  if (!plan) return fails("build would refuse to fill out/: " + lastLine(planning.str()));
  if (const std::optional<std::string> difference = tracks::outputFolderDifference(*plan)) {
    return fails(*difference + " (run build again)");
  }
  return holds();
}

// 3. The file table equals what buildfiletable would write from BGM.CVM as it is now.
Outcome checkFileTableCurrent(Inputs& inputs) {
  const InputFile table = openInputFile(kFileTablePath);
  if (!table.file.isOpen()) return fails("could not read " + kFileTablePath + ": " + table.reason);
  std::string why;
  const std::optional<std::vector<cvm::CvmDirEntry>>& entries = inputs.archive(why);
  if (!entries) return fails("could not read BGM.CVM: " + why);
  if (const std::optional<std::string> difference =
          cvm::fileTableDifference(table.file, table.size, *entries, kFileTablePath)) {
    return fails(*difference + " (run buildfiletable again)");
  }
  return holds();
}

// 4. Every song that the tables name is a file in BGM.CVM, whose bytes lie inside the archive.
Outcome checkSongsInArchive(Inputs& inputs) {
  std::string why;
  const std::optional<tracks::SongTableFiles>& tables = inputs.songTables(why);
  if (!tables) return fails(why);
  const std::optional<std::vector<cvm::CvmDirEntry>>& entries = inputs.archive(why);
  if (!entries) return fails("could not read BGM.CVM: " + why);

  // The game's file table names files without their folders: a song may be anywhere in the image.
  // Where a name stands more than once, one whole copy is enough.
  std::map<std::string, const cvm::CvmDirEntry*> files;
  const cvm::CvmImageLocation& location = inputs.location();
  for (const cvm::CvmDirEntry& entry : *entries) {
    if ((entry.flags & cvm::kDirectoryFlag) != 0) continue;
    const cvm::CvmDirEntry*& kept = files[cvm::withoutVersion(cvm::identifierOf(entry))];
    if (kept == nullptr || !cvm::liesInside(*kept, location)) kept = &entry;
  }
  std::vector<std::string> missing;
  const cvm::CvmDirEntry* firstCut = nullptr;
  std::string firstCutName;
  std::set<std::string> named;
  for (const tracks::SongRecord& record : tracks::songRecords(tables->lookup, tables->namesSize)) {
    std::error_code error;
    const std::string song = tracks::songNameAt(*tables, record, error);
    if (error) return fails("could not read " + kSongNamesPath + ": " + error.message());
    if (!named.insert(song).second) continue;
    const auto found = files.find(song);
    if (found == files.end()) {
      missing.push_back(song);
    } else if (firstCut == nullptr && !cvm::liesInside(*found->second, location)) {
      firstCut = found->second;
      firstCutName = song;
    }
  }
  if (named.empty()) return fails(std::string(kLookupPath) + " names no song");
  if (!missing.empty()) {
    std::string list;
    for (const std::string& song : missing) list += (list.empty() ? "" : ", ") + song;
    return fails(formatText("%zu of the %zu songs that the tables name %s not in BGM.CVM: ", missing.size(),
                            named.size(), missing.size() == 1 ? "is" : "are") +
                 list + " (rebuild BGM.CVM from out/)");
  }
  if (firstCut != nullptr) {
    const std::uint64_t start = cvm::archiveOffsetOf(*firstCut, location);
    return fails(
        formatText("%s (%u bytes at archive offset 0x%llX) ends past the end of BGM.CVM, which is "
                   "%llu bytes long (rebuild BGM.CVM from out/)",
                   firstCutName.c_str(), unsigned(firstCut->size), static_cast<unsigned long long>(start),
                   static_cast<unsigned long long>(location.archiveLength)));
  }
  return holds();
}

// 5. source_final.asm holds what patch would write from the files that are here now.
Outcome checkFinalCurrent(Inputs&) {
  using namespace patch_plan;
  PatchInputs patchInputs;
  const std::pair<const std::string, std::uint32_t*> sizes[] = {
      {kRoutinePath, &patchInputs.routineSize},
      {kSongNamesPath, &patchInputs.songNameTableSize},
      {kLookupPath, &patchInputs.lookupTableSize},
      {kFileTablePath, &patchInputs.fileTableSize},
  };
  for (const auto& [path, size] : sizes) {
    const InputFile input = openInputFile(path);
    if (!input.file.isOpen()) return fails("could not read " + path + ": " + input.reason);
    if (input.size > kMaxFileSize) return fails("could not read " + path + ": it is 4 GiB or larger");
    *size = std::uint32_t(input.size);
  }
  const std::optional<std::uint32_t> sourceSize = getFileSize(kSourcePath);
  const std::optional<bool> patched = holdsRoutineJump(kSourcePath);
  if (!sourceSize || !patched) return fails(std::string("could not read ") + kSourcePath);
  patchInputs.sourceSize = *sourceSize;
  patchInputs.sourceHoldsJump = *patched;
  const PlanResult planned = planPatch(patchInputs);
  if (!planned.plan) return fails("patch would refuse " + planned.path + ": it " + planned.reason);

  const PlanComparison comparison = comparePatched(
      *planned.plan, {kRoutinePath, kSongNamesPath, kLookupPath, kFileTablePath}, kSourcePath, kFinalPath);
  if (comparison.outcome == PlanComparison::kSame) return holds();
  if (comparison.outcome == PlanComparison::kUnreadable) return fails(comparison.detail);
  return fails(std::string(kFinalPath) + " " + comparison.detail + " (run patch again)");
}

// 6. source.asm is the game's unpatched executable: it does not hold the jump to the routine.
Outcome checkSourceUnpatched(Inputs&) {
  using namespace patch_plan;
  const std::optional<bool> patched = holdsRoutineJump(kSourcePath);
  if (!patched) return fails(std::string("could not read ") + kSourcePath);
  if (!*patched) return holds();
  return fails(
      formatText("%s already holds the jump to the routine at 0x%X: it was patched before, and patch "
                 "needs the game's unpatched executable",
                 kSourcePath, unsigned(kJumpOffset)));
}

struct Check {
  const char* what;
  std::vector<Input> inputs;
  Outcome (*run)(Inputs& inputs);
};

}  // namespace

int runVerify(std::istream&, std::ostream& out) {
  const Check checks[] = {
      {"the song tables are well formed",
       {{kSongNamesPath, false}, {kLookupPath, false}},
       checkTablesWellFormed},
      {"the song tables and out/ are current",
       {{kSongNamesPath, false},
        {kLookupPath, false},
        {kOriginalFolder, true},
        {kAdditionalFolder, true},
        {kOutFolder, true}},
       checkTablesCurrent},
      {"the file table is current", {{kFileTablePath, false}, {kArchivePath, false}}, checkFileTableCurrent},
      {"every song the tables name is in BGM.CVM",
       {{kSongNamesPath, false}, {kLookupPath, false}, {kArchivePath, false}},
       checkSongsInArchive},
      {"source_final.asm is what patch would write",
       {{patch_plan::kSourcePath, false},
        {patch_plan::kRoutinePath, false},
        {kSongNamesPath, false},
        {kLookupPath, false},
        {kFileTablePath, false},
        {patch_plan::kFinalPath, false}},
       checkFinalCurrent},
      {"source.asm is the unpatched executable", {{patch_plan::kSourcePath, false}}, checkSourceUnpatched},
  };

  Inputs inputs;
  int held = 0, failed = 0, skipped = 0;
  int number = 0;
  for (const Check& check : checks) {
    ++number;
    const std::string missing = missingInputs(check.inputs);
    const Outcome outcome = missing.empty() ? check.run(inputs) : Outcome{Outcome::kSkipped, missing};
    switch (outcome.verdict) {
      case Outcome::kHolds:
        ++held;
        out << "[ok]      " << number << ". " << check.what << "\n";
        break;
      case Outcome::kFails:
        ++failed;
        out << "[FAILED]  " << number << ". " << check.what << ": " << outcome.detail << "\n";
        break;
      case Outcome::kSkipped:
        ++skipped;
        out << "[skipped] " << number << ". " << check.what << ": " << outcome.detail << "\n";
        break;
    }
    out.flush();
  }
  out << "Checks: " << held << " hold, " << failed << " failed, " << skipped << " skipped.\n";
  return held > 0 && failed == 0 ? 0 : 1;
}

}  // namespace bgm::cli
