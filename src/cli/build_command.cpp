#include <filesystem>
#include <istream>
#include <limits>
#include <optional>
#include <ostream>

#include "cli/commands.h"
#include "cli/dialogue.h"
#include "cli/fixed_paths.h"
#include "io/folders.h"
#include "io/paths.h"
#include "io/replacement_file.h"
#include "io/text.h"
#include "tracks/output_folder.h"
#include "tracks/song_tables.h"
#include "tracks/track_library.h"

namespace bgm::cli {

namespace fs = std::filesystem;

namespace {

// Makes sure `folder` is a folder (one level, no parents). On failure prints one line naming the
// folder and the reason and returns false.
bool ensureFolder(const fs::path& folder, std::ostream& out) {
  fs::file_status status;
  std::string error;
  if (!queryStatus(folder, status, error) || (!fs::is_directory(status) && !makeFolder(folder, error))) {
    out << error << "\n";
    return false;
  }
  return true;
}

void printCatalogueNotes(const tracks::TrackLibrary& library, std::ostream& out) {
  for (const tracks::CatalogueNote& note : library.notes()) {
    if (note.kind == tracks::CatalogueNote::kNotAFolder) {
      out << note.path << " exists, but is not a folder! Skipping.\n";
    } else {
      out << "WARNING - " << note.path << " skipped: a track holds at most " << tracks::kMaxAddedSongs
          << " added songs\n";
    }
  }
}

// The listing: "Track count: N", then "-NAME" per Track with "   +SONG" per added song (its own
// file name), then a line of eighteen hyphens.
void printTracks(const tracks::TrackLibrary& library, std::ostream& out) {
  out << "Track count: " << library.tracks().size() << "\n";
  for (const tracks::Track& track : library.tracks()) {
    out << "-" << track.name() << "\n";
    for (std::size_t j = 1; j < track.songCount(); ++j) {
      out << "   +" << utf8(track.songPath(j).filename()) << "\n";
    }
  }
  out << "------------------\n";
}

// Writes one of the song tables: "Writing WHAT to PATH...", the notes met while making it, then
// "done" or the line that says why it could not be written.
bool writeTable(const char* what, const std::string& path, const tracks::SongTable& table,
                std::ostream& out) {
  out << "Writing " << what << " to " << path << "...";
  for (const tracks::TableNote& note : table.notes) {
    switch (note.kind) {
      case tracks::TableNote::kTrackNotFound:
        out << "Track for ID " << note.trackId << " not found! Is your 'original' folder correct?\n";
        break;
      case tracks::TableNote::kTrack:
        out << "Writing track " << note.name << " (" << hexLower(note.address) << ")\n";
        break;
      case tracks::TableNote::kNullTrack:
        out << "Writing NULL track\n";
        break;
    }
  }
  std::string error;
  if (!replaceFileContents(path, table.bytes, error)) {
    out << error << "\n";
    return false;
  }
  out << "done\n";
  return true;
}

// Fills out/ by `plan`, asking first when it exists. True when filled or when the user declines.
bool fillOutputFolder(const tracks::OutputPlan& plan, std::istream& in, std::ostream& out) {
  out << "Building final directory in \"" << kOutFolder << "\"...\n";
  fs::file_status status;
  std::string error;
  if (!queryStatus(pathFromUtf8(kOutFolder), status, error)) {
    out << error << "\n";
    return false;
  }
  if (fs::is_directory(status)) {
    if (!confirmOverwrite(kOutFolder, in, out)) return true;
  } else if (!makeFolder(pathFromUtf8(kOutFolder), error)) {
    out << error << "\n";
    return false;
  }
  if (!tracks::prepareOutputFolder(plan, kOutFolder, error)) {
    out << error << "\n";
    return false;
  }
  out << "   Copying non-track files...";
  if (!tracks::runSteps(plan.nonTrackSteps, error)) {
    out << error << "\n";
    return false;
  }
  out << "done\n   Copying and naming track files...";
  if (!tracks::runSteps(plan.songSteps, error)) {
    out << error << "\n";
    return false;
  }
  out << "done\n";
  return true;
}

}  // namespace

// Catalogues original/ and additional/, writes the song name table and the track lookup table
// into patch/, and fills out/. Returns 0 when it reaches its end (also when the user declines to
// overwrite out/). Returns 1, with nothing written, when original/ or additional/ is missing, a
// track or song is not a file, or out/ and the folders it is built from overlap; and 1 after a
// file-system error, which stops the build where it happens: the tables are complete before
// out/ is touched.
int runBuild(std::istream& in, std::ostream& out) {
  out << "Export the entirety of BGM.CVM into ./original/\n"
         "Place any songs you wish to add in ./additional/ORIGINALFILENAME/ \n"
         "    (filename doesn't matter, songs above 99 will probably break)\n"
         "The original and additional folders will be merged in ./out/ \n"
         "    (new files will be renamed appropriately)\n"
         "Part of the source code patch will be generated in ./patch/ \n"
         "Enter Y to continue ";
  out.flush();
  // Any character continues. The rest of its line is dropped, so that the later overwrite
  // question takes the next line the user types and not what was left of this one.
  char confirmation = 0;
  if (in >> confirmation) in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  out << "\n";

  const tracks::TrackLibrary library(kOriginalFolder, kAdditionalFolder, kOutFolder);
  printCatalogueNotes(library, out);
  if (!library.ok()) {
    out << library.failure() << "\n";
    return 1;
  }
  out << "\n";
  printTracks(library, out);

  // Every check that can refuse the build runs before the first byte is written.
  const tracks::OutputPlanResult planned = tracks::planOutputFolder(library);
  if (!planned.plan) {
    out << planned.failure << "\n";
    return 1;
  }
  if (!ensureFolder(kPatchFolderPath, out)) return 1;
  if (!writeTable("song name table", kSongNameTablePath, tracks::songNameTable(library), out)) return 1;
  if (!writeTable("track lookup table", kTrackLookupTablePath, tracks::trackLookupTable(library), out))
    return 1;
  if (!fillOutputFolder(*planned.plan, in, out)) return 1;

  out << "Build complete. Use the ./out/ directory to make BGM.CVM next (create ISO, then use makecvm).\n";
  return 0;
}

}  // namespace bgm::cli
