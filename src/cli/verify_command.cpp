// `verify`: checks, without writing anything, that the hand-offs of the modding cycle agree: the
// song tables, out/, the file table, BGM.CVM, source.asm and source_final.asm. The checks
// themselves live beside what they check; this file holds their table and words the lines.

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/adx_check.h"
#include "audio/encoding_inputs.h"
#include "cli/commands.h"
#include "cli/fixed_paths.h"
#include "cli/patch_files.h"
#include "cli/wording.h"
#include "cvm/archive_songs.h"
#include "cvm/cvm_archive.h"
#include "cvm/file_table.h"
#include "cvm/folder_compare.h"
#include "cvm/iso_volume.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/paths.h"
#include "io/text.h"
#include "patch/patch_plan.h"
#include "tracks/added_songs.h"
#include "tracks/output_folder.h"
#include "tracks/song_table_check.h"
#include "tracks/song_tables.h"
#include "tracks/track_library.h"
#include "tracks/track_table.h"

namespace bgm::cli {

namespace {

namespace fs = std::filesystem;

// The checks, in the order they run and are numbered in; a check that leaves a question to
// another names it by this, and the table gives its number.
enum class CheckId {
  kTablesWellFormed,
  kTablesCurrent,
  kFileTableCurrent,
  kSongsInArchive,
  kFinalCurrent,
  kSourceUnpatched,
  kSongsPlayable,
  kHeadAgrees,
  kArchiveHoldsOut,
};

// Where a check stands once it has run, or why it could not run.
struct Outcome {
  enum Verdict { kHolds, kFails, kSkipped } verdict = kHolds;
  std::string detail;                 // the first disagreement, or the missing inputs
  std::optional<CheckId> see;         // the check that reports the cause: "(see check N)"
  std::vector<std::string> warnings;  // what is worth a look without failing the check
};

Outcome holds() { return {}; }
Outcome fails(std::string detail) { return {Outcome::kFails, std::move(detail), std::nullopt, {}}; }
Outcome skipped(std::string detail, std::optional<CheckId> see = std::nullopt) {
  return {Outcome::kSkipped, std::move(detail), see, {}};
}

// A file or a folder that a check needs, as that kind.
struct RequiredPath {
  std::string path;
  bool folder;
};

// "" when every input is there as its kind; otherwise what is missing, e.g.
// "BGM.CVM is missing, out/ is not a folder".
std::string missingInputs(const std::vector<RequiredPath>& inputs) {
  std::string missing;
  for (const RequiredPath& input : inputs) {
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

// What verify reads, each opened once by the first check that needs it; files are kept open and
// read in pieces, never loaded whole. An input that cannot be read fails the first check that
// reads it; the later ones that need it are skipped, naming that check: one cause, one failure.
class LoadedInputs {
 public:
  CheckId check = CheckId::kTablesWellFormed;  // the check that is running

  // The two song tables, or nothing with `outcome` to give.
  const tracks::SongTableFiles* songTables(Outcome& outcome) {
    if (!songTablesOpened_) {
      songTablesOpened_ = true;
      songTables_ = tracks::openSongTables(kSongNameTablePath, kTrackLookupTablePath, songTablesWhy_);
    }
    if (songTables_) return &*songTables_;
    outcome = reported(songTablesFailedIn_, songTablesWhy_, "the song tables cannot be read");
    return nullptr;
  }

  // The catalogue of original/ and additional/, or nothing with `outcome` to give.
  const tracks::TrackLibrary* library(Outcome& outcome) {
    if (!library_)
      library_ = std::make_unique<tracks::TrackLibrary>(kOriginalFolder, kAdditionalFolder, kOutFolder);
    if (library_->ok()) return library_.get();
    outcome = reported(libraryFailedIn_, "could not read the catalogue: " + library_->failure(),
                       "the catalogue cannot be read");
    return nullptr;
  }

  // The archive's directory records, or nothing with `outcome` to give.
  const cvm::CvmListing* archive(Outcome& outcome) {
    if (!archiveLoaded_) {
      archiveLoaded_ = true;
      archive_ = cvm::loadCvmEntries(kArchivePath);
    }
    if (archive_.ok()) return &archive_;
    outcome =
        reported(archiveFailedIn_, "could not read BGM.CVM: " + archive_.reason(), "BGM.CVM cannot be read");
    return nullptr;
  }

 private:
  // The failure for the first check that meets it, a skip naming that check for the others.
  Outcome reported(std::optional<CheckId>& failedIn, const std::string& why, const std::string& shortly) {
    if (!failedIn) {
      failedIn = check;
      return fails(why);
    }
    return skipped(shortly, failedIn);
  }

  bool songTablesOpened_ = false;
  std::optional<tracks::SongTableFiles> songTables_;
  std::string songTablesWhy_;
  std::optional<CheckId> songTablesFailedIn_;
  bool archiveLoaded_ = false;
  cvm::CvmListing archive_;
  std::optional<CheckId> archiveFailedIn_;
  std::unique_ptr<tracks::TrackLibrary> library_;
  std::optional<CheckId> libraryFailedIn_;
};

// The lookup table is 116 records of 12 bytes; every record's songs lie inside the song name
// table, counted from its load address; every name ends with a zero byte inside its record.
Outcome checkTablesWellFormed(LoadedInputs& inputs) {
  Outcome outcome;
  const tracks::SongTableFiles* tables = inputs.songTables(outcome);
  if (tables == nullptr) return outcome;
  if (const std::optional<std::string> fault = tracks::songTablesFault(*tables)) return fails(*fault);
  return holds();
}

// The song tables equal what build would write now from original/ and additional/, and out/
// holds every file that build copies there, with the same size.
Outcome checkTablesCurrent(LoadedInputs& inputs) {
  Outcome outcome;
  const tracks::SongTableFiles* tables = inputs.songTables(outcome);
  if (tables == nullptr) return outcome;

  const tracks::TrackLibrary* catalogue = inputs.library(outcome);
  if (catalogue == nullptr) return outcome;
  const tracks::TrackLibrary& library = *catalogue;
  if (const std::optional<std::string> difference = tracks::songTablesDifference(
          *tables, tracks::songNameTable(library).bytes, tracks::trackLookupTable(library).bytes)) {
    return fails(*difference + " (run build again)");
  }
  // Planned as build plans it, with the same refusals.
  const tracks::OutputPlanResult planned = tracks::planOutputFolder(library);
  if (!planned.plan) return fails("build would refuse to fill out/: " + planned.failure);
  if (const std::optional<std::string> difference = tracks::outputFolderDifference(*planned.plan)) {
    return fails(*difference + " (run build again)");
  }
  return holds();
}

// The file table equals what buildfiletable would write from BGM.CVM as it is now.
Outcome checkFileTableCurrent(LoadedInputs& inputs) {
  const InputFile table = openInputFile(kFileTablePath);
  if (!table.file.isOpen())
    return fails(std::string("could not read ") + kFileTablePath + ": " + table.reason);
  Outcome outcome;
  const cvm::CvmListing* archive = inputs.archive(outcome);
  if (archive == nullptr) return outcome;
  if (const std::optional<std::string> difference =
          cvm::fileTableDifference(table.file, table.size, archive->entries, kFileTablePath)) {
    return fails(*difference + " (run buildfiletable again)");
  }
  return holds();
}

// Every song that the tables name is a file in BGM.CVM, whose bytes lie inside the archive.
Outcome checkSongsInArchive(LoadedInputs& inputs) {
  Outcome outcome;
  const tracks::SongTableFiles* tables = inputs.songTables(outcome);
  if (tables == nullptr) return outcome;
  const cvm::CvmListing* archive = inputs.archive(outcome);
  if (archive == nullptr) return outcome;

  std::string error;
  const std::optional<std::vector<tracks::NamedSong>> named = tracks::namedSongs(*tables, error);
  if (!named) return fails(error);
  std::vector<std::string> names;
  for (const tracks::NamedSong& song : *named) names.push_back(song.name);
  const cvm::ArchiveSongs songs = cvm::findSongsInArchive(names, *archive);
  if (songs.named == 0) return fails(std::string(kTrackLookupTablePath) + " names no song");
  if (!songs.missing.empty()) {
    std::string list;
    for (const std::string& song : songs.missing) list += (list.empty() ? "" : ", ") + song;
    return fails(formatText("%zu of the %zu songs that the tables name %s not in BGM.CVM: ",
                            songs.missing.size(), songs.named, songs.missing.size() == 1 ? "is" : "are") +
                 list + " (rebuild BGM.CVM from out/)");
  }
  if (const std::optional<cvm::CutSong>& cut = songs.firstCut) {
    return fails(
        formatText("%s (%u bytes at archive offset 0x%llX) ends past the end of BGM.CVM, which is "
                   "%llu bytes long (rebuild BGM.CVM from out/)",
                   cut->name.c_str(), unsigned(cut->size), static_cast<unsigned long long>(cut->offset),
                   static_cast<unsigned long long>(archive->location.archiveLength)));
  }
  return holds();
}

// source_final.asm holds what patch would write from the files that are here now. A source.asm
// that patch refuses is check 6's to report.
Outcome checkFinalCurrent(LoadedInputs&) {
  const patch::PreparedPatch prepared = patch::preparePatch(patchFiles());
  const patch::MeasuredInputs& measured = prepared.measured;
  switch (measured.outcome) {
    case patch::MeasuredInputs::kMeasured:
      break;
    case patch::MeasuredInputs::kSourceIsOutput:
      return fails(std::string(kSourcePath) + " is the same file as " + measured.path);
    case patch::MeasuredInputs::kBlockUnmeasurable:
      return fails("could not read " + measured.path + ": " +
                   (measured.failure.reason.empty() ? "it is missing" : measured.failure.reason));
    default:
      return fails(std::string("could not read ") + kSourcePath);
  }
  if (!prepared.planned.plan) {
    const patch::Refusal& refusal = prepared.planned.refusal;
    switch (refusal.kind) {
      case patch::Refusal::kPatchedBefore:
        return skipped("source.asm was patched before", CheckId::kSourceUnpatched);
      case patch::Refusal::kNotTheExecutable:
        return skipped("patch would refuse source.asm", CheckId::kSourceUnpatched);
      case patch::Refusal::kUnlistedSong:
        return fails("patch would refuse: " + refusal.message + " (rebuild " + kArchivePath + " from " +
                     kOutFolder + "/, then run buildfiletable)");
      default:
        return fails("patch would refuse: " + refusal.message);
    }
  }

  const patch::PlanComparison comparison = patch::comparePatched(*prepared.planned.plan);
  if (comparison.outcome == patch::PlanComparison::kSame) return holds();
  if (comparison.outcome == patch::PlanComparison::kUnreadable) return fails(comparison.detail);
  return fails(std::string(kFinalPath) + " " + comparison.detail + " (run patch again)");
}

// source.asm is the game's unpatched executable: the ELF executable that patch writes into, and
// without the jump to the routine.
Outcome checkSourceUnpatched(LoadedInputs&) {
  const std::optional<patch::SourceFacts> source = patch::readSourceFacts(kSourcePath);
  if (!source) return fails(std::string("could not read ") + kSourcePath);
  if (const std::optional<std::string> fault = patch::sourceFault(*source)) {
    return fails(std::string(kSourcePath) + " " + *fault);
  }
  if (!source->holdsJump) return holds();
  return fails(
      formatText("%s already holds the jump to the routine at 0x%X: it was patched before, and patch "
                 "needs the game's unpatched executable",
                 kSourcePath, unsigned(patch::kJumpOffset)));
}

// Every song of a track in out/ (the game's own file and the added ones) is an ADX file the game
// can play, and every WAV or Ogg Vorbis song has its ADX file beside it, up to date as encode
// judges it. A song in another rate or channel count than its track's own file is a warning: the
// game may play it wrongly; so is a file of additional/ that encode passes over. Songs missing
// from out/ are check 2's to report.
Outcome checkSongsPlayable(LoadedInputs& inputs) {
  Outcome outcome;
  const tracks::TrackLibrary* library = inputs.library(outcome);
  if (library == nullptr) return outcome;
  const auto failing = [&](std::string detail) {
    outcome.verdict = Outcome::kFails;
    outcome.detail = std::move(detail);
    return outcome;
  };
  for (const tracks::Track& track : library->tracks()) {
    std::vector<std::string> paths;
    for (std::size_t j = 0; j < track.songCount(); ++j) {
      paths.push_back(std::string(kOutFolder) + "/" +
                      tracks::songFileName(track, static_cast<std::uint8_t>(j)));
    }
    const audio::TrackSongsCheck songs = audio::checkTrackSongs(paths);
    if (songs.failure) {
      const std::size_t j = songs.failure->first;
      return failing(paths[j] + ": " + songs.failure->second +
                     (j == 0 ? "" : " (from " + utf8(track.songPath(j)) + ")"));
    }
    const audio::AdxHeader& own = *songs.headers[0];
    for (const std::size_t j : songs.otherFormat) {
      const audio::AdxHeader& header = *songs.headers[j];
      outcome.warnings.push_back(formatText("%s is %u Hz %s, its track's own file %s %u Hz %s",
                                            paths[j].c_str(), unsigned(header.sampleRate),
                                            channelWord(header.channels), paths[0].c_str(),
                                            unsigned(own.sampleRate), channelWord(own.channels)));
    }
  }
  // The songs of the added-song folders, each with its ADX file beside it, judged as encode
  // judges them.
  const tracks::AddedSongs found = tracks::findAddedSongs(kOriginalFolder, kAdditionalFolder,
                                                          {audio::kEncoderRevision, audio::trackFormatOf});
  if (!found.failure.empty()) return failing(found.failure);
  for (const tracks::PassedOver& passed : found.passedOver)
    outcome.warnings.push_back(passed.path + ": " + passed.why);
  for (const tracks::AddedSong& song : found.songs) {
    if (!song.problem.empty()) return failing(song.sourcePath + ": " + song.problem);
    if (song.state != tracks::SongState::upToDate)
      return failing(song.sourcePath + " " + song.why + " (run encode)");
  }
  return outcome;
}

// The three size fields of BGM.CVM's head agree with its length.
Outcome checkHeadAgrees(LoadedInputs& inputs) {
  Outcome outcome;
  if (inputs.archive(outcome) == nullptr) return outcome;
  if (const std::optional<std::string> fault = cvm::headSizeFault(kArchivePath)) {
    return fails(std::string(kArchivePath) + "'s " + *fault);
  }
  return holds();
}

// BGM.CVM holds every file of out/ under its name with the same bytes, and nothing else.
Outcome checkArchiveHoldsOut(LoadedInputs& inputs) {
  Outcome outcome;
  const cvm::CvmListing* archive = inputs.archive(outcome);
  if (archive == nullptr) return outcome;
  if (const std::optional<std::string> difference =
          cvm::folderDifference(*archive, kArchivePath, kArchivePath, kOutFolder, cvm::Compare::kBytes)) {
    return fails(*difference + " (run pack again)");
  }
  return holds();
}

struct Check {
  CheckId id;
  const char* what;
  std::vector<RequiredPath> inputs;
  Outcome (*run)(LoadedInputs& inputs);
};

}  // namespace

int runVerify(std::istream&, std::ostream& out) {
  // In this order; each is numbered by its place.
  const Check checks[] = {
      {CheckId::kTablesWellFormed,
       "the song tables are well formed",
       {{kSongNameTablePath, false}, {kTrackLookupTablePath, false}},
       checkTablesWellFormed},
      {CheckId::kTablesCurrent,
       "the song tables and out/ are current",
       {{kSongNameTablePath, false},
        {kTrackLookupTablePath, false},
        {kOriginalFolder, true},
        {kAdditionalFolder, true},
        {kOutFolder, true}},
       checkTablesCurrent},
      {CheckId::kFileTableCurrent,
       "the file table is current",
       {{kFileTablePath, false}, {kArchivePath, false}},
       checkFileTableCurrent},
      {CheckId::kSongsInArchive,
       "every song the tables name is in BGM.CVM",
       {{kSongNameTablePath, false}, {kTrackLookupTablePath, false}, {kArchivePath, false}},
       checkSongsInArchive},
      {CheckId::kFinalCurrent,
       "source_final.asm is what patch would write",
       {{kSourcePath, false},
        {kRoutinePath, false},
        {kSongNameTablePath, false},
        {kTrackLookupTablePath, false},
        {kFileTablePath, false},
        {kFinalPath, false}},
       checkFinalCurrent},
      {CheckId::kSourceUnpatched,
       "source.asm is the unpatched executable",
       {{kSourcePath, false}},
       checkSourceUnpatched},
      {CheckId::kSongsPlayable,
       "the songs are ADX files the game can play",
       {{kOriginalFolder, true}, {kAdditionalFolder, true}, {kOutFolder, true}},
       checkSongsPlayable},
      {CheckId::kHeadAgrees,
       "BGM.CVM's header agrees with its length",
       {{kArchivePath, false}},
       checkHeadAgrees},
      {CheckId::kArchiveHoldsOut,
       "BGM.CVM holds out/ byte for byte",
       {{kArchivePath, false}, {kOutFolder, true}},
       checkArchiveHoldsOut},
  };

  // A check's number: its place in the table, from 1.
  const auto number = [&](CheckId id) {
    std::size_t place = 1;
    while (checks[place - 1].id != id) ++place;
    return place;
  };
  LoadedInputs inputs;
  int held = 0, failed = 0, skippedCount = 0;
  for (const Check& check : checks) {
    inputs.check = check.id;
    const std::string missing = missingInputs(check.inputs);
    const Outcome outcome = missing.empty() ? check.run(inputs) : skipped(missing);
    std::string detail = outcome.detail;
    if (outcome.see) detail += " (see check " + std::to_string(number(*outcome.see)) + ")";
    const std::size_t place = number(check.id);
    switch (outcome.verdict) {
      case Outcome::kHolds:
        ++held;
        out << "[ok]      " << place << ". " << check.what << "\n";
        break;
      case Outcome::kFails:
        ++failed;
        out << "[FAILED]  " << place << ". " << check.what << ": " << detail << "\n";
        break;
      case Outcome::kSkipped:
        ++skippedCount;
        out << "[skipped] " << place << ". " << check.what << ": " << detail << "\n";
        break;
    }
    for (const std::string& warning : outcome.warnings) out << "[warning] " << warning << "\n";
    out.flush();
  }
  out << "Checks: " << held << " hold, " << failed << " failed, " << skippedCount << " skipped.\n";
  return held > 0 && failed == 0 ? 0 : 1;
}

}  // namespace bgm::cli
