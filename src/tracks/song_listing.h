#pragma once

// What each track will play after the next build, read from the catalogue without writing
// anything: the added songs with the names they will get, and how those names compare with what
// an earlier build left in the output folder, so that a renaming is seen before the game is.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tracks/track_library.h"

namespace bgm::tracks {

// One added song of a track.
struct ListedSong {
  std::string gameName;          // the name it gets in out/ and in the game: "01A.ADX"
  std::filesystem::path source;  // the file it comes from: additional/01/City Blues.adx
  // How the earlier output folder holds its bytes:
  enum Earlier {
    kNoEarlierOutput,  // there is no output folder yet
    kSameName,         // under gameName
    kRenamed,          // under earlierName, one of the track's other song names
    kNotThere,         // under none of the track's song names: new since that build (or changed)
  } earlier = kNoEarlierOutput;
  std::string earlierName;  // kRenamed
};

// One track that has added songs.
struct ListedTrack {
  const Track* track = nullptr;
  std::vector<ListedSong> songs;  // in the order of their names: A, B, ...
  // Added-song names of this track that the earlier output folder holds and that no song takes
  // now ("01C.ADX" after a song was removed): build leaves them there, and the tables no longer
  // name them.
  std::vector<std::string> leftOver;
};

struct SongListing {
  std::vector<ListedTrack> tracks;     // the tracks with added songs, in catalogue order
  std::size_t tracksWithoutAdded = 0;  // the tracks that play only their own song
};

// The listing, or the line that says why it could not be made:
//   Could not read "PATH": REASON     (a song or a file of the output folder that cannot be read)
// `outFolder` is the output folder an earlier build may have filled (its absence is no error).
struct SongListingResult {
  std::optional<SongListing> listing;
  std::string failure;
};
SongListingResult listSongs(const TrackLibrary& library, const std::string& outFolder);

}  // namespace bgm::tracks
