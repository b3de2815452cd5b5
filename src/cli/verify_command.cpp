// `verify`: checks, without writing anything, that the hand-offs of the modding cycle agree: the
// song tables, out/, the file table, BGM.CVM, source.asm and source_final.asm.

#include <algorithm>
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
#include "io/bytes.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/paths.h"
#include "io/text.h"
#include "patch/patch_plan.h"
#include "tracks/output_folder.h"
#include "tracks/song_tables.h"
#include "tracks/track_library.h"
#include "tracks/track_table.h"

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

std::string hex(std::uint64_t value) { return formatText("0x%llX", static_cast<unsigned long long>(value)); }

// The zero-terminated text at `offset`, at most `limit` bytes and never past the end.
std::string textAt(const Bytes& bytes, std::size_t offset, std::size_t limit) {
  std::string text;
  for (std::size_t i = offset; i < bytes.size() && i < offset + limit && bytes[i] != 0; ++i)
    text += char(bytes[i]);
  return text;
}

// What verify reads, each loaded once by the first check that needs it.
class Inputs {
 public:
  // The whole file, or nothing with the reason in `why`.
  const std::optional<Bytes>& file(const std::string& path, std::string& why) {
    auto found = files_.find(path);
    if (found == files_.end()) {
      std::ostringstream printed;
      std::uint32_t length = 0;
      Loaded loaded{loadFile(path, length, printed), lastLine(printed.str())};
      found = files_.emplace(path, std::move(loaded)).first;
    }
    why = found->second.why;
    return found->second.bytes;
  }

  // The archive's directory records, or nothing with the reader's reason in `why`.
  const std::optional<std::vector<cvm::CvmDirEntry>>& archive(std::string& why) {
    if (!archiveLoaded_) {
      archiveLoaded_ = true;
      std::ostringstream printed;
      std::vector<cvm::CvmDirEntry> list;
      if (cvm::loadCvmEntries(kArchivePath, list, printed) == 0) {
        archive_ = std::move(list);
      } else {
        archiveWhy_ = lastLine(printed.str());
      }
    }
    why = archiveWhy_;
    return archive_;
  }

 private:
  struct Loaded {
    std::optional<Bytes> bytes;
    std::string why;
  };
  std::map<std::string, Loaded> files_;
  bool archiveLoaded_ = false;
  std::optional<std::vector<cvm::CvmDirEntry>> archive_;
  std::string archiveWhy_;
};

// One record of the track lookup table.
struct LookupRecord {
  std::uint32_t address;
  std::uint32_t songCount;
  std::uint32_t recordSize;
};

LookupRecord lookupRecord(const Bytes& table, std::size_t id) {
  const std::uint8_t* record = table.data() + id * tracks::kLookupRecordSize;
  return {readLE32(record + tracks::kLookupAddressOffset), record[tracks::kLookupSongCountOffset],
          readLE32(record + tracks::kLookupRecordSizeOffset)};
}

// The song name records that the lookup table's records point at, where they lie inside the
// song name table: track ID, song number, offset in the song name table, record size.
struct SongRecord {
  std::size_t id;
  std::uint32_t song;
  std::uint64_t offset;
  std::uint32_t size;
};

std::vector<SongRecord> songRecords(const Bytes& names, const Bytes& lookup) {
  std::vector<SongRecord> records;
  const std::size_t count = std::min(lookup.size() / tracks::kLookupRecordSize, tracks::kTrackCount);
  for (std::size_t id = 0; id < count; ++id) {
    const LookupRecord record = lookupRecord(lookup, id);
    if (record.address < tracks::songNameTableAddress) continue;
    const std::uint64_t start = record.address - tracks::songNameTableAddress;
    for (std::uint32_t j = 0; j < record.songCount; ++j) {
      const std::uint64_t offset = start + std::uint64_t(j) * record.recordSize;
      if (offset + record.recordSize > names.size()) break;
      records.push_back({id, j, offset, record.recordSize});
    }
  }
  return records;
}

// 1. The lookup table is 116 records of 12 bytes; every record's songs lie inside the song name
// table, counted from its load address; every name ends with a zero byte inside its record.
Outcome checkTablesWellFormed(Inputs& inputs) {
  std::string why;
  const std::optional<Bytes>& names = inputs.file(kSongNamesPath, why);
  if (!names) return fails(why);
  const std::optional<Bytes>& lookup = inputs.file(kLookupPath, why);
  if (!lookup) return fails(why);
  const std::size_t expectedSize = tracks::kTrackCount * tracks::kLookupRecordSize;
  if (lookup->size() != expectedSize) {
    return fails(formatText("%s is %zu bytes, not %zu records of %zu bytes (%zu)", kLookupPath.c_str(),
                            lookup->size(), tracks::kTrackCount, tracks::kLookupRecordSize, expectedSize));
  }
  const std::string table = std::string(kLookupPath) + ", record for track ID ";
  for (std::size_t id = 0; id < tracks::kTrackCount; ++id) {
    const LookupRecord record = lookupRecord(*lookup, id);
    if (record.songCount == 0) continue;  // the game reads no name for it
    const std::string where = table + std::to_string(id) + ": ";
    if (record.recordSize == 0) return fails(where + "its name records are 0 bytes long");
    if (record.address < tracks::songNameTableAddress) {
      return fails(where + "address " + hex(record.address) + " lies before the song name table (" +
                   hex(tracks::songNameTableAddress) + ")");
    }
    const std::uint64_t start = record.address - tracks::songNameTableAddress;
    const std::uint64_t end = start + std::uint64_t(record.songCount) * record.recordSize;
    if (end > names->size()) {
      return fails(where + formatText("%u songs of %u bytes from address %s reach past the end of %s (%s)",
                                      unsigned(record.songCount), unsigned(record.recordSize),
                                      hex(record.address).c_str(), kSongNamesPath.c_str(),
                                      hex(tracks::songNameTableAddress + names->size()).c_str()));
    }
    for (std::uint32_t j = 0; j < record.songCount; ++j) {
      const auto first =
          names->begin() + static_cast<std::ptrdiff_t>(start + std::uint64_t(j) * record.recordSize);
      if (std::find(first, first + record.recordSize, 0) == first + record.recordSize) {
        return fails(formatText(
            "%s at %s (track ID %zu, song %u): the name has no zero byte within its %u-byte record",
            kSongNamesPath.c_str(), hex(start + std::uint64_t(j) * record.recordSize).c_str(), id,
            unsigned(j), unsigned(record.recordSize)));
      }
    }
  }
  return holds();
}

// Names the song whose record holds byte `offset` of a song name table, as "01A.ADX (track ID 1,
// song 1)", or "" where no record holds it.
std::string songAt(const Bytes& names, const Bytes& lookup, std::uint64_t offset) {
  for (const SongRecord& record : songRecords(names, lookup)) {
    if (offset >= record.offset && offset < record.offset + record.size) {
      return textAt(names, record.offset, record.size) +
             formatText(" (track ID %zu, song %u)", record.id, unsigned(record.song));
    }
  }
  return "";
}

// The first difference between a song name table on disk and the one build would write now.
std::string songNamesDifference(const Bytes& onDisk, const Bytes& lookupOnDisk, const Bytes& planned,
                                const Bytes& lookupPlanned) {
  const auto mismatch = std::mismatch(onDisk.begin(), onDisk.end(), planned.begin(), planned.end());
  if (mismatch.first == onDisk.end() && mismatch.second == planned.end()) return "";
  const std::uint64_t offset = std::uint64_t(mismatch.first - onDisk.begin());
  const std::string plannedSong = songAt(planned, lookupPlanned, offset);
  const std::string diskSong = songAt(onDisk, lookupOnDisk, offset);
  return std::string(kSongNamesPath) + " at " + hex(offset) + ": build would now write " +
         (plannedSong.empty() ? "nothing" : plannedSong) + ", the file holds " +
         (diskSong.empty() ? (offset < onDisk.size() ? "other bytes" : "nothing more") : diskSong);
}

std::string describeRecord(const LookupRecord& record) {
  return formatText("%u songs of %u bytes at %s", unsigned(record.songCount), unsigned(record.recordSize),
                    hex(record.address).c_str());
}

// Whether a step of the output plan shows in out/: the folder is there, or the file is there with
// the size of the file that build copies. Returns the first disagreement, or "".
std::string stepDifference(const tracks::OutputStep& step) {
  const fs::path& from = step.from;
  const fs::path& to = step.to;
  std::error_code error;
  const fs::file_status target = statusOf(to, error);
  if (!fs::exists(target)) {
    return utf8(to) + " is missing; build " +
           (step.folder ? "makes that folder" : "copies " + utf8(from) + " there");
  }
  if (step.folder) {
    return fs::is_directory(target) ? "" : utf8(to) + " is not a folder; build makes that folder";
  }
  if (!fs::is_regular_file(target)) {
    return utf8(to) + " is not a file; build copies " + utf8(from) + " there";
  }
  const std::uintmax_t want = fileSizeOf(from, error);
  if (error) return "could not query " + utf8(from) + ": " + error.message();
  const std::uintmax_t have = fileSizeOf(to, error);
  if (error) return "could not query " + utf8(to) + ": " + error.message();
  if (want != have) {
    return formatText("%s is %ju bytes, build copies %ju bytes from %s", utf8(to).c_str(), have, want,
                      utf8(from).c_str());
  }
  return "";
}

// 2. The song tables equal what build would write now from original/ and additional/, and out/
// holds every file that build copies there, with the same size.
Outcome checkTablesCurrent(Inputs& inputs) {
  std::string why;
  const std::optional<Bytes>& names = inputs.file(kSongNamesPath, why);
  if (!names) return fails(why);
  const std::optional<Bytes>& lookup = inputs.file(kLookupPath, why);
  if (!lookup) return fails(why);

  std::ostringstream scanned;
  const tracks::TrackLibrary library(kOriginalFolder, kAdditionalFolder, kOutFolder, scanned);
  if (!library.ok()) return fails("could not read the catalogue: " + lastLine(scanned.str()));
  std::ostringstream discarded;
  const Bytes plannedNames = tracks::songNameTableBytes(library, discarded);
  const Bytes plannedLookup = tracks::trackLookupTableBytes(library, discarded);

  const std::string namesDifference = songNamesDifference(*names, *lookup, plannedNames, plannedLookup);
  if (!namesDifference.empty()) return fails(namesDifference + " (run build again)");
  if (*lookup != plannedLookup) {
    if (lookup->size() != plannedLookup.size()) {
      return fails(formatText("%s is %zu bytes, build would now write %zu (run build again)",
                              kLookupPath.c_str(), lookup->size(), plannedLookup.size()));
    }
    for (std::size_t id = 0; id < tracks::kTrackCount; ++id) {
      const LookupRecord have = lookupRecord(*lookup, id);
      const LookupRecord want = lookupRecord(plannedLookup, id);
      const auto at = static_cast<std::ptrdiff_t>(id * tracks::kLookupRecordSize);
      if (std::equal(lookup->begin() + at, lookup->begin() + at + tracks::kLookupRecordSize,
                     plannedLookup.begin() + at)) {
        continue;
      }
      return fails(formatText(
          "%s, record for track ID %zu: build would now write %s, the file holds %s (run build again)",
          kLookupPath.c_str(), id, describeRecord(want).c_str(), describeRecord(have).c_str()));
    }
  }

  // Planned as build plans it, with the same refusals; the step made last decides what a name in
  // out/ holds.
  std::ostringstream planning;
  const std::optional<tracks::OutputPlan> plan = tracks::planOutputFolder(library, planning);
  if (!plan) return fails("build would refuse to fill out/: " + lastLine(planning.str()));
  std::vector<tracks::OutputStep> steps = plan->nonTrackSteps;
  steps.insert(steps.end(), plan->songSteps.begin(), plan->songSteps.end());
  std::map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < steps.size(); ++i) last[utf8(steps[i].to)] = i;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (last[utf8(steps[i].to)] != i) continue;
    const std::string difference = stepDifference(steps[i]);
    if (!difference.empty()) return fails(difference + " (run build again)");
  }
  return holds();
}

// The name that the game looks up for a directory record: its identifier up to the first ';'.
std::string recordName(const cvm::CvmDirEntry& entry) {
  const std::string identifier(entry.name.data());
  return identifier.substr(0, identifier.find(';'));
}

// 3. The file table equals what buildfiletable would write from BGM.CVM as it is now.
Outcome checkFileTableCurrent(Inputs& inputs) {
  std::string why;
  const std::optional<Bytes>& table = inputs.file(kFileTablePath, why);
  if (!table) return fails(why);
  const std::optional<std::vector<cvm::CvmDirEntry>>& entries = inputs.archive(why);
  if (!entries) return fails("could not read BGM.CVM: " + why);
  const Bytes planned = cvm::fileTableBytes(*entries);
  if (*table == planned) return holds();

  namespace ft = cvm::file_table;
  const std::string advice = " (run buildfiletable again)";
  const std::size_t haveCount =
      table->size() < ft::kHeaderSize ? 0 : (table->size() - ft::kHeaderSize) / ft::kEntrySize;
  const std::size_t wantCount = entries->size();
  for (std::size_t i = 0; i < std::min(haveCount, wantCount); ++i) {
    const std::size_t at = ft::kHeaderSize + i * ft::kEntrySize;
    const auto first = static_cast<std::ptrdiff_t>(at);
    const auto last = static_cast<std::ptrdiff_t>(at + ft::kEntrySize);
    if (std::equal(table->begin() + first, table->begin() + last, planned.begin() + first)) continue;
    const std::string wantName = textAt(planned, at + ft::kName, ft::kNameSize);
    const std::string haveName = textAt(*table, at + ft::kName, ft::kNameSize);
    if (wantName != haveName) {
      return fails(formatText("%s, record %zu: BGM.CVM now has \"%s\" there, the file table \"%s\"",
                              kFileTablePath.c_str(), i, wantName.c_str(), haveName.c_str()) +
                   advice);
    }
    return fails(
        formatText("%s, record %zu (\"%s\"): BGM.CVM now has size %s, extent %s, flags 0x%02X; the "
                   "file table size %s, extent %s, flags 0x%02X",
                   kFileTablePath.c_str(), i, wantName.c_str(),
                   hex(readLE32(&planned[at + ft::kSize])).c_str(),
                   hex(readLE32(&planned[at + ft::kExtent])).c_str(), unsigned(planned[at + ft::kFlags]),
                   hex(readLE32(&(*table)[at + ft::kSize])).c_str(),
                   hex(readLE32(&(*table)[at + ft::kExtent])).c_str(), unsigned((*table)[at + ft::kFlags])) +
        advice);
  }
  if (haveCount != wantCount || table->size() != planned.size()) {
    const std::string firstExtra =
        wantCount > haveCount ? ", the first missing one is \"" + recordName((*entries)[haveCount]) + "\""
                              : "";
    return fails(formatText("%s lists %zu records in %zu bytes; BGM.CVM now holds %zu",
                            kFileTablePath.c_str(), haveCount, table->size(), wantCount) +
                 firstExtra + advice);
  }
  const auto header = std::mismatch(table->begin(), table->end(), planned.begin());
  return fails(formatText("%s: its header differs at byte %td from what buildfiletable writes",
                          kFileTablePath.c_str(), header.first - table->begin()) +
               advice);
}

// 4. Every song that the tables name is a file in BGM.CVM.
Outcome checkSongsInArchive(Inputs& inputs) {
  std::string why;
  const std::optional<Bytes>& names = inputs.file(kSongNamesPath, why);
  if (!names) return fails(why);
  const std::optional<Bytes>& lookup = inputs.file(kLookupPath, why);
  if (!lookup) return fails(why);
  const std::optional<std::vector<cvm::CvmDirEntry>>& entries = inputs.archive(why);
  if (!entries) return fails("could not read BGM.CVM: " + why);

  std::set<std::string> files;
  for (const cvm::CvmDirEntry& entry : *entries) {
    if ((entry.flags & cvm::kDirectoryFlag) == 0) files.insert(recordName(entry));
  }
  std::vector<std::string> missing;
  std::set<std::string> named;
  for (const SongRecord& record : songRecords(*names, *lookup)) {
    const std::string song = textAt(*names, record.offset, record.size);
    if (named.insert(song).second && files.count(song) == 0) missing.push_back(song);
  }
  if (named.empty()) return fails(std::string(kLookupPath) + " names no song");
  if (missing.empty()) return holds();
  std::string list;
  for (const std::string& song : missing) list += (list.empty() ? "" : ", ") + song;
  return fails(formatText("%zu of the %zu songs that the tables name %s not in BGM.CVM: ", missing.size(),
                          named.size(), missing.size() == 1 ? "is" : "are") +
               list + " (rebuild BGM.CVM from out/)");
}

// 5. source_final.asm holds what patch would write from the files that are here now.
Outcome checkFinalCurrent(Inputs& inputs) {
  using namespace patch_plan;
  std::string why;
  const std::optional<Bytes>& routine = inputs.file(kRoutinePath, why);
  if (!routine) return fails(why);
  const std::optional<Bytes>& names = inputs.file(kSongNamesPath, why);
  if (!names) return fails(why);
  const std::optional<Bytes>& lookup = inputs.file(kLookupPath, why);
  if (!lookup) return fails(why);
  const std::optional<Bytes>& table = inputs.file(kFileTablePath, why);
  if (!table) return fails(why);
  const std::optional<std::uint32_t> sourceSize = getFileSize(kSourcePath);
  const std::optional<bool> patched = holdsRoutineJump(kSourcePath);
  if (!sourceSize || !patched) return fails(std::string("could not read ") + kSourcePath);

  PatchInputs patchInputs;
  patchInputs.sourceSize = *sourceSize;
  patchInputs.sourceHoldsJump = *patched;
  patchInputs.routineSize = std::uint32_t(routine->size());
  patchInputs.songNameTableSize = std::uint32_t(names->size());
  patchInputs.lookupTableSize = std::uint32_t(lookup->size());
  patchInputs.fileTableSize = std::uint32_t(table->size());
  const PlanResult planned = planPatch(patchInputs);
  if (!planned.plan) return fails("patch would refuse " + planned.path + ": it " + planned.reason);

  const PlanComparison comparison =
      comparePatched(*planned.plan, {*routine, *names, *lookup, *table}, kSourcePath, kFinalPath);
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
