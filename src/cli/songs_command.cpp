// `songs`: what each track will play after the next build, and the names its added songs get in
// the game, read from original/ and additional/ as build catalogues them; nothing is written.

#include <istream>
#include <ostream>
#include <string>

#include "audio/adx_format.h"
#include "audio/encoding_inputs.h"
#include "cli/commands.h"
#include "cli/fixed_paths.h"
#include "cli/wording.h"
#include "io/paths.h"
#include "tracks/added_songs.h"
#include "tracks/song_listing.h"
#include "tracks/track_library.h"

namespace bgm::cli {

namespace {

// "  01A.ADX  from additional/01/City Blues.adx, 2:05.300, loop 0:12.021 to 2:05.300 (was 01B.ADX)"
std::string songLine(const tracks::ListedSong& song) {
  const std::string source = utf8(song.source);
  std::string line = "  " + song.gameName + "  from " + source + ", ";
  const audio::AdxHeaderResult read = audio::readAdxHeaderFile(source);
  line += read.header ? songTimesText(*read.header) : "not an ADX file the tool can read: " + read.reason;
  switch (song.earlier) {
    case tracks::ListedSong::kRenamed:
      line += " (was " + song.earlierName + ")";
      break;
    case tracks::ListedSong::kNotThere:
      line += std::string(" (not in ") + kOutFolder + "/ yet)";
      break;
    case tracks::ListedSong::kNoEarlierOutput:
    case tracks::ListedSong::kSameName:
      break;
  }
  return line;
}

}  // namespace

// Lists the added songs of every track with the names they will get, marks the ones whose name
// differs from the one an earlier build gave them in out/, and counts the tracks that play only
// their own song. 0 when the catalogue could be read, 1 when it could not.
int runSongs(std::istream&, std::ostream& out) {
  const tracks::TrackLibrary library(kOriginalFolder, kAdditionalFolder, kOutFolder);
  if (!library.ok()) {
    out << library.failure() << "\n";
    return 1;
  }
  // What encode passes over (a folder that names no track, a song in no kind it reads) plays
  // nowhere: named as encode names it.
  const tracks::AddedSongs found = tracks::findAddedSongs(kOriginalFolder, kAdditionalFolder,
                                                          {audio::kEncoderRevision, audio::trackFormatOf});
  for (const tracks::PassedOver& passed : found.passedOver) out << passed.path << ": " << passed.why << "\n";
  const tracks::SongListingResult listed = tracks::listSongs(library, kOutFolder);
  if (!listed.listing) {
    out << listed.failure << "\n";
    return 1;
  }
  for (const tracks::ListedTrack& track : listed.listing->tracks) {
    out << track.track->name() << " plays its own song and "
        << counted(track.songs.size(), "added song", "added songs") << ":\n";
    for (const tracks::ListedSong& song : track.songs) out << songLine(song) << "\n";
    for (const std::string& name : track.leftOver) {
      out << "  " << kOutFolder << "/" << name
          << " is left from an earlier build; no song takes that name now\n";
    }
  }
  const std::size_t only = listed.listing->tracksWithoutAdded;
  out << counted(only, "track plays", "tracks play") << " only " << (only == 1 ? "its" : "their")
      << " own song.\n";
  return 0;
}

}  // namespace bgm::cli
