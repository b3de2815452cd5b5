#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace bgm::tracks {

// Every added song gets a distinct letter from A to Z in its new name, so a Track takes at most
// 26 added songs; the scan reports and skips the rest.
constexpr std::size_t kMaxAddedSongs = 26;

// One music track of the game: its ordered song files, never empty. Song 0 is the game's own
// file (an entry of the original folder), songs 1 onward the added songs in scan order.
class Track {
 public:
  explicit Track(std::filesystem::path gameFile);

  void addSong(std::filesystem::path song);

  // The number of songs, the game file included: 1 to kMaxAddedSongs + 1.
  std::size_t songCount() const { return songs_.size(); }
  // The path of song `j`; `j` must be below songCount().
  const std::filesystem::path& songPath(std::size_t j) const { return songs_.at(j); }
  // The file name of song 0 in UTF-8, as printed and as compared with the track file table.
  const std::string& name() const { return name_; }

 private:
  std::vector<std::filesystem::path> songs_;
  std::string name_;
};

// The catalogue of one build: the Tracks found in the original folder with their added songs,
// and every other entry of the original folder. Filled once by the constructor, read-only after.
//
// Entries are taken in ascending byte order of their file names in UTF-8, so the order of the
// Tracks and the names the added songs receive depend neither on the file system nor on the
// system.
class TrackLibrary {
 public:
  // Stores the three folder names (relative to the current folder) and scans the original and
  // added-song folders, printing the catalogue's messages to `out`:
  //   PATH exists, but is not a folder! Skipping. (where an added-song folder belongs)
  //   WARNING - PATH skipped: ...                 (an added song beyond the 26th)
  // These leave the catalogue empty and ok() false, after one line:
  //   Missing original path!                      (no original folder)
  //   Missing additional path!                    (no added-song folder)
  //   Could not catalogue "PATH": it is KIND, not a file
  //                                               (a track or added song that is not a regular
  //                                               file after links: a folder, FIFO, dangling link)
  // as does a file-system error (a folder that cannot be read, a status query that fails), which
  // prints one line naming the path and the reason.
  TrackLibrary(std::string originalPath, std::string additionalPath, std::string outPath, std::ostream& out);

  // False when the catalogue cannot be built on: a folder is missing, a track or song is not a
  // file, or the scan hit a file-system error.
  bool ok() const { return ok_; }

  // The Track that serves `trackId` (0 to kTrackCount - 1), or nullptr. An ID without a file in
  // the table gives nullptr silently; an ID whose file was not found prints
  //   Track for ID N not found! Is your 'original' folder correct?
  // on every such call. The pointer stays valid as long as the library.
  const Track* findTrack(std::size_t trackId, std::ostream& out) const;

  // The listing: "Track count: N", then "-NAME" per Track with "   +SONG" per added song (its
  // own file name), then a line of eighteen hyphens.
  void printTracks(std::ostream& out) const;

  const std::string& originalPath() const { return originalPath_; }
  const std::string& additionalPath() const { return additionalPath_; }
  const std::string& outPath() const { return outPath_; }
  const std::vector<Track>& tracks() const { return tracks_; }
  const std::vector<std::filesystem::path>& nonTrackFiles() const { return nonTrackFiles_; }

 private:
  void scan(std::ostream& out);
  bool addSongsFrom(Track& track, const std::filesystem::path& folder, std::ostream& out);

  std::string originalPath_;
  std::string additionalPath_;
  std::string outPath_;
  std::vector<Track> tracks_;
  std::vector<std::filesystem::path> nonTrackFiles_;
  bool ok_ = true;
};

// The entries of `folder` that the catalogue and the copy into the output folder take: all but
// the tool's own temporary files (".NAME.bgmpatcher-tmp", which an interrupted run may leave and
// which must never end up in the rebuilt archive), in ascending byte order of their file names in
// UTF-8. On failure prints
//   Could not read folder "PATH": REASON
// to `out` and returns false.
bool catalogueEntries(const std::filesystem::path& folder, std::vector<std::filesystem::path>& entries,
                      std::ostream& out);

}  // namespace bgm::tracks
