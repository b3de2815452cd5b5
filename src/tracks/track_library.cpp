#include "tracks/track_library.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "io/folders.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/paths.h"
#include "io/replacement_file.h"
#include "tracks/track_table.h"

namespace bgm::tracks {

namespace fs = std::filesystem;

Track::Track(fs::path gameFile) : name_(utf8(gameFile.filename())) { songs_.push_back(std::move(gameFile)); }

void Track::addSong(fs::path song) { songs_.push_back(std::move(song)); }

bool catalogueEntries(const fs::path& folder, std::vector<fs::path>& entries, std::ostream& out) {
  std::string error;
  if (!sortedEntries(folder, entries, error)) {
    out << error << "\n";
    return false;
  }
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const fs::path& entry) { return isTemporaryName(utf8(entry.filename())); }),
                entries.end());
  return true;
}

namespace {

// The status of `path`; a missing path is not an error. On failure prints
//   Could not query "PATH": REASON
bool queryStatus(const fs::path& path, fs::file_status& status, std::ostream& out) {
  std::string error;
  if (bgm::queryStatus(path, status, error)) return true;
  out << error << "\n";
  return false;
}

// True when `path` is a regular file (after links). Otherwise prints
//   Could not catalogue "PATH": it is a folder, not a file
// so that nothing is built on an entry that can never be copied.
bool isSongFile(const fs::path& path, std::ostream& out) {
  const std::string kind = describeKind(utf8(path));
  if (kind == "a regular file") return true;
  out << "Could not catalogue \"" << utf8(path) << "\": it is " << kind << ", not a file\n";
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
  const fs::path original = pathFromUtf8(originalPath_);
  const fs::path additional = pathFromUtf8(additionalPath_);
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
  if (!catalogueEntries(original, entries, out)) {
    ok_ = false;
    return;
  }
  for (fs::path& entry : entries) {
    if (isTrackFile(utf8(entry.filename()))) {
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
    const fs::path folder = additional / pathFromUtf8(stemOf(track.name()));
    if (!queryStatus(folder, status, out)) {
      tracks_.clear();
      nonTrackFiles_.clear();
      ok_ = false;
      return;
    }
    if (!fs::exists(status)) continue;
    if (!fs::is_directory(status)) {
      out << utf8(folder) << " exists, but is not a folder! Skipping.\n";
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
  if (!catalogueEntries(folder, entries, out)) return false;
  for (fs::path& entry : entries) {
    // Exactly these two spellings: "x.Adx" or "x.wav" are passed over without a word.
    const std::string extension = extensionOf(utf8(entry.filename()));
    if (extension != ".ADX" && extension != ".adx") continue;
    if (!isSongFile(entry, out)) return false;
    if (track.songCount() > kMaxAddedSongs) {
      out << "WARNING - " << utf8(entry) << " skipped: a track holds at most " << kMaxAddedSongs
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
      out << "   +" << utf8(track.songPath(j).filename()) << "\n";
    }
  }
  out << "------------------\n";
}

}  // namespace bgm::tracks
