#include "tracks/track_library.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <ostream>
#include <utility>

#include "patch/file_helpers.h"
#include "tracks/track_table.h"

namespace bgm::tracks {

namespace fs = boost::filesystem;

Track::Track(fs::path gameFile) : name_(gameFile.filename().string()) {
  songs_.push_back(std::move(gameFile));
}

void Track::addSong(fs::path song) { songs_.push_back(std::move(song)); }

bool sortedEntries(const fs::path& folder, std::vector<fs::path>& entries, std::ostream& out) {
  entries.clear();
  boost::system::error_code error;
  fs::directory_iterator it(folder, error);
  while (!error && it != fs::directory_iterator()) {
    entries.push_back(it->path());
    it.increment(error);
  }
  if (error) {
    out << "Could not read folder \"" << folder.string() << "\": " << error.message() << "\n";
    return false;
  }
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  return true;
}

namespace {

// The status of `path`; a missing path is not an error. On failure prints
//   Could not query "PATH": REASON
bool queryStatus(const fs::path& path, fs::file_status& status, std::ostream& out) {
  boost::system::error_code error;
  status = fs::status(path, error);
  if (error && status.type() != fs::file_not_found) {
    out << "Could not query \"" << path.string() << "\": " << error.message() << "\n";
    return false;
  }
  return true;
}

// True when `path` is a regular file (after links). Otherwise prints
//   Could not catalogue "PATH": it is a folder, not a file
// so that nothing is built on an entry that can never be copied.
bool isSongFile(const fs::path& path, std::ostream& out) {
  const std::string kind = describeKind(path.string());
  if (kind == "a regular file") return true;
  out << "Could not catalogue \"" << path.string() << "\": it is " << kind << ", not a file\n";
  return false;
}

}  // namespace

TrackLibrary::TrackLibrary(std::string originalPath, std::string additionalPath, std::string outPath,
                           std::ostream& out)
    : originalPath_(std::move(originalPath)),
      additionalPath_(std::move(additionalPath)),
      outPath_(std::move(outPath)) {
  scan(out);
}

void TrackLibrary::scan(std::ostream& out) {
  const fs::path original(originalPath_);
  const fs::path additional(additionalPath_);
  fs::file_status status;
  if (!queryStatus(original, status, out)) {
    ok_ = false;
    return;
  }
  // Without either folder there is nothing to build: tables written from an empty catalogue
  // would replace good ones and give an executable with no music names.
  if (!fs::is_directory(status)) {
    out << "Missing original path!\n";
    ok_ = false;
    return;
  }
  if (!queryStatus(additional, status, out)) {
    ok_ = false;
    return;
  }
  if (!fs::is_directory(status)) {
    out << "Missing additional path!\n";
    ok_ = false;
    return;
  }

  // Entries of every kind count: a sub-folder whose name is not a track file is a non-track entry.
  std::vector<fs::path> entries;
  if (!sortedEntries(original, entries, out)) {
    ok_ = false;
    return;
  }
  for (fs::path& entry : entries) {
    if (isTrackFile(entry.filename().string())) {
      if (!isSongFile(entry, out)) {
        tracks_.clear();
        nonTrackFiles_.clear();
        ok_ = false;
        return;
      }
      tracks_.emplace_back(std::move(entry));
    } else {
      nonTrackFiles_.push_back(std::move(entry));
    }
  }

  for (Track& track : tracks_) {
    const fs::path folder = additional / stemOf(track.name());
    if (!queryStatus(folder, status, out)) {
      tracks_.clear();
      nonTrackFiles_.clear();
      ok_ = false;
      return;
    }
    if (!fs::exists(status)) continue;
    if (!fs::is_directory(status)) {
      out << folder.string() << " exists, but is not a folder! Skipping.\n";
      continue;
    }
    if (!addSongsFrom(track, folder, out)) {
      tracks_.clear();
      nonTrackFiles_.clear();
      ok_ = false;
      return;
    }
  }
}

bool TrackLibrary::addSongsFrom(Track& track, const fs::path& folder, std::ostream& out) {
  std::vector<fs::path> entries;
  if (!sortedEntries(folder, entries, out)) return false;
  for (fs::path& entry : entries) {
    // Exactly these two spellings: "x.Adx" or "x.wav" are passed over without a word.
    const std::string extension = extensionOf(entry.filename().string());
    if (extension != ".ADX" && extension != ".adx") continue;
    if (!isSongFile(entry, out)) return false;
    if (track.songCount() > kMaxAddedSongs) {
      out << "WARNING - " << entry.string() << " skipped: a track holds at most " << kMaxAddedSongs
          << " added songs\n";
      continue;
    }
    track.addSong(std::move(entry));
  }
  return true;
}

const Track* TrackLibrary::findTrack(std::size_t trackId, std::ostream& out) const {
  const char* fileName = trackFileTable.at(trackId);
  if (fileName == nullptr) return nullptr;
  for (const Track& track : tracks_) {
    if (track.name() == fileName) return &track;
  }
  out << "Track for ID " << trackId << " not found! Is your 'original' folder correct?\n";
  return nullptr;
}

void TrackLibrary::printTracks(std::ostream& out) const {
  out << "Track count: " << tracks_.size() << "\n";
  for (const Track& track : tracks_) {
    out << "-" << track.name() << "\n";
    for (std::size_t j = 1; j < track.songCount(); ++j) {
      out << "   +" << track.songPath(j).filename().string() << "\n";
    }
  }
  out << "------------------\n";
}

}  // namespace bgm::tracks
