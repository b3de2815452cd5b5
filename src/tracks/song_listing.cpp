/*
 * Compares each track's added songs, byte for byte, with the files an earlier build left in the
 * output folder. For a track with added songs, listSongs opens the output files under every
 * added-song name the track can have, matches each source song against them, then collects the
 * names that no current song takes. Each ListedTrack points at a Track inside the library, so the
 * library must outlive the listing. The first file that cannot be opened or compared ends the work
 * with a failure and no listing.
 */
#include "tracks/song_listing.h"

#include <algorithm>

#include "io/input_file.h"
#include "io/paths.h"
#include "tracks/song_tables.h"

namespace bgm::tracks {

namespace {

// An opened file, or why it could not be opened; nothing when it is not there at all.
struct Opened {
  InputFile input;
  bool present = false;
};

// A file that exists but cannot be opened comes back with present true and a closed input, so
// callers test present first, then isOpen().
Opened openIfPresent(const std::string& path) {
  Opened opened;
  if (kindOf(path) == FileKind::missing) return opened;
  opened.present = true;
  opened.input = openInputFile(path);
  return opened;
}

// True when the two open files hold the same bytes.
bool sameBytes(const InputFile& a, const InputFile& b, std::error_code& error) {
  if (a.size != b.size) return false;
  // A failed comparison also gives false, so the caller must look at `error` before it trusts the
  // answer.
  return !firstDifferenceBetween(a.file, 0, b.file, 0, a.size, error) && !error;
}

}  // namespace

SongListingResult listSongs(const TrackLibrary& library, const std::string& outFolder) {
  SongListingResult result;
  const auto failed = [&](const std::string& path, const std::string& reason) {
    result.failure = "Could not read \"" + path + "\": " + reason;
    return result;
  };
  const bool haveOutput = kindOf(outFolder) == FileKind::folder;
  SongListing listing;
  for (const Track& track : library.tracks()) {
    if (track.songCount() == 1) {
      ++listing.tracksWithoutAdded;
      continue;
    }
    ListedTrack listed;
    listed.track = &track;
    // The files an earlier build may have left under this track's added-song names, opened once.
    std::vector<std::string> earlierNames;
    std::vector<Opened> earlier;
    if (haveOutput) {
      // Runs to kMaxAddedSongs, not songCount(), so that files of songs removed since then are
      // found too.
      for (std::size_t j = 1; j <= kMaxAddedSongs; ++j) {
        const std::string name = songFileName(track, static_cast<std::uint8_t>(j));
        Opened opened = openIfPresent(outFolder + "/" + name);
        if (!opened.present) continue;
        if (!opened.input.file.isOpen()) return failed(outFolder + "/" + name, opened.input.reason);
        earlierNames.push_back(name);
        earlier.push_back(std::move(opened));
      }
    }
    for (std::size_t j = 1; j < track.songCount(); ++j) {
      ListedSong song;
      song.gameName = songFileName(track, static_cast<std::uint8_t>(j));
      song.source = track.songPath(j);
      if (haveOutput) {
        const std::string sourcePath = utf8(song.source);
        const InputFile source = openInputFile(sourcePath);
        if (!source.file.isOpen()) return failed(sourcePath, source.reason);
        song.earlier = ListedSong::kNotThere;
        // Its own name first: an unchanged song is not taken for a copy of another.
        std::vector<std::size_t> order(earlier.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        // With A, B and C on disk and B as the song's own name, the order becomes 1, 0, 2.
        std::stable_partition(order.begin(), order.end(),
                              [&](std::size_t k) { return earlierNames[k] == song.gameName; });
        for (const std::size_t k : order) {
          std::error_code error;
          const bool same = sameBytes(earlier[k].input, source, error);
          if (error) return failed(outFolder + "/" + earlierNames[k] + " or " + sourcePath, error.message());
          if (!same) continue;
          song.earlier = earlierNames[k] == song.gameName ? ListedSong::kSameName : ListedSong::kRenamed;
          song.earlierName = earlierNames[k];
          break;
        }
      }
      listed.songs.push_back(std::move(song));
    }
    for (std::size_t k = 0; k < earlier.size(); ++k) {
      const bool named = std::any_of(listed.songs.begin(), listed.songs.end(), [&](const ListedSong& song) {
        return song.gameName == earlierNames[k];
      });
      // Judged by name alone: a file whose bytes now belong to a renamed song is still left over
      // if no song takes its name.
      if (!named) listed.leftOver.push_back(earlierNames[k]);
    }
    listing.tracks.push_back(std::move(listed));
  }
  result.listing = std::move(listing);
  return result;
}

}  // namespace bgm::tracks
