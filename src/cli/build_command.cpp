#include <filesystem>
#include <istream>
#include <limits>
#include <optional>
#include <ostream>

#include "cli/commands.h"
#include "cli/fixed_paths.h"
#include "io/folders.h"
#include "io/paths.h"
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
  if (!queryStatus(folder, status, error)) {
    out << error << "\n";
    return false;
  }
  if (fs::is_directory(status)) return true;
  if (!makeFolder(folder, error)) {
    out << error << "\n";
    return false;
  }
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

  const tracks::TrackLibrary library(kOriginalFolder, kAdditionalFolder, kOutFolder, out);
  if (!library.ok()) return 1;
  out << "\n";
  library.printTracks(out);

  // Every check that can refuse the build runs before the first byte is written.
  const std::optional<tracks::OutputPlan> plan = tracks::planOutputFolder(library, out);
  if (!plan) return 1;
  if (!ensureFolder(patchFolderPath(), out)) return 1;
  if (!tracks::writeSongNameTable(library, utf8(songNameTablePath()), out)) return 1;
  if (!tracks::writeTrackLookupTable(library, utf8(trackLookupTablePath()), out)) return 1;
  if (!tracks::buildOutputFolder(library, *plan, in, out)) return 1;

  out << "Build complete. Use the ./out/ directory to make BGM.CVM next (create ISO, then use makecvm).\n";
  return 0;
}

}  // namespace bgm::cli
