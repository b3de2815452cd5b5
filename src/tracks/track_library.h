#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bgm::tracks {

// The lines with which a catalogue fails that lacks one of its two folders.
constexpr char kMissingOriginalPath[] = "Missing original path!";
constexpr char kMissingAdditionalPath[] = "Missing additional path!";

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

// What the scan met that the command reports, without stopping: a path where an added-song
// folder belongs that is not a folder (the track keeps its game file only), and an added song
// beyond the kMaxAddedSongs'th of its track (skipped).
struct CatalogueNote {
  enum Kind { kNotAFolder, kSongSkipped } kind;
  std::string path;
};

// The catalogue of one build: the Tracks found in the original folder with their added songs,
// and every other entry of the original folder. Filled once by the constructor, read-only after.
//
// Entries are taken in ascending byte order of their file names in UTF-8, so the order of the
// Tracks and the names the added songs receive depend neither on the file system nor on the
// system. The tool's own temporary files are never taken (catalogueEntries).
class TrackLibrary {
 public:
  // Stores the three folder names (relative to the current folder) and scans the original and
  // added-song folders. A catalogue that cannot be built on is left empty with ok() false and
  // one line in failure():
  //   Missing original path!                      (no original folder)
  //   Missing additional path!                    (no added-song folder)
  //   Could not catalogue "PATH": it is KIND, not a file
  //                                               (a track or added song that is not a regular
  //                                               file after links: a folder, FIFO, dangling link)
  //   Could not query "PATH": REASON, Could not read folder "PATH": REASON
  TrackLibrary(std::string originalPath, std::string additionalPath, std::string outPath);

  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  // The notes of the scan, in the order met (also those met before a failure).
  const std::vector<CatalogueNote>& notes() const { return notes_; }

  // The Track that serves `trackId` (0 to kTrackCount - 1), or nullptr: for an ID without a file
  // in the table, and for one whose file is not in the original folder. The pointer stays valid
  // as long as the library.
  const Track* findTrack(std::size_t trackId) const;

  const std::string& originalPath() const { return originalPath_; }
  const std::string& additionalPath() const { return additionalPath_; }
  const std::string& outPath() const { return outPath_; }
  const std::vector<Track>& tracks() const { return tracks_; }
  const std::vector<std::filesystem::path>& nonTrackFiles() const { return nonTrackFiles_; }

 private:
  bool scan();
  bool addSongsFrom(Track& track, const std::filesystem::path& folder);
  bool isSongFile(const std::filesystem::path& path);
  bool fail(std::string line);

  std::string originalPath_;
  std::string additionalPath_;
  std::string outPath_;
  std::vector<Track> tracks_;
  std::vector<std::filesystem::path> nonTrackFiles_;
  std::vector<CatalogueNote> notes_;
  std::string failure_;
};

// The entries of `folder` that the catalogue and the copy into the output folder take: all but
// the tool's own temporary files (".NAME.bgmpatcher-tmp", which an interrupted run may leave and
// which must never end up in the rebuilt archive), in ascending byte order of their file names in
// UTF-8. False on failure, with `error`:
//   Could not read folder "PATH": REASON
bool catalogueEntries(const std::filesystem::path& folder, std::vector<std::filesystem::path>& entries,
                      std::string& error);

}  // namespace bgm::tracks
