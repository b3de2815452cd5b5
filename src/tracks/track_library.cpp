#include "tracks/track_library.h"

#include <algorithm>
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

bool catalogueEntries(const fs::path& folder, std::vector<fs::path>& entries, std::string& error) {
  if (!sortedEntries(folder, entries, error)) return false;
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const fs::path& entry) { return isTemporaryName(utf8(entry.filename())); }),
                entries.end());
  return true;
}

TrackLibrary::TrackLibrary(std::string originalPath, std::string additionalPath, std::string outPath)
    : originalPath_(std::move(originalPath)),
      additionalPath_(std::move(additionalPath)),
      outPath_(std::move(outPath)) {
  scan();
  if (!failure_.empty()) {
    tracks_.clear();
    nonTrackFiles_.clear();
  }
}

bool TrackLibrary::fail(std::string line) {
  failure_ = std::move(line);
  return false;
}

// True when `path` is a regular file (after links). Otherwise fails with
//   Could not catalogue "PATH": it is a folder, not a file
// so that nothing is built on an entry that can never be copied.
bool TrackLibrary::isSongFile(const fs::path& path) {
  const FileKind kind = kindOf(utf8(path));
  if (kind == FileKind::regular) return true;
  return fail("Could not catalogue \"" + utf8(path) + "\": it is " + describe(kind) + ", not a file");
}

bool TrackLibrary::scan() {
  const fs::path original = pathFromUtf8(originalPath_);
  const fs::path additional = pathFromUtf8(additionalPath_);
  fs::file_status status;
  std::string error;
  if (!queryStatus(original, status, error)) return fail(error);
  // Without either folder there is nothing to build: tables written from an empty catalogue
  // would replace good ones and give an executable with no music names.
  if (!fs::is_directory(status)) return fail(kMissingOriginalPath);
  if (!queryStatus(additional, status, error)) return fail(error);
  if (!fs::is_directory(status)) return fail(kMissingAdditionalPath);

  // Entries of every kind count: a sub-folder whose name is not a track file is a non-track entry.
  std::vector<fs::path> entries;
  if (!catalogueEntries(original, entries, error)) return fail(error);
  for (fs::path& entry : entries) {
    if (!isTrackFile(utf8(entry.filename()))) {
      nonTrackFiles_.push_back(std::move(entry));
    } else if (!isSongFile(entry)) {
      return false;
    } else {
      tracks_.emplace_back(std::move(entry));
    }
  }

  for (Track& track : tracks_) {
    const fs::path folder = additional / pathFromUtf8(stemOf(track.name()));
    if (!queryStatus(folder, status, error)) return fail(error);
    if (!fs::exists(status)) continue;
    if (!fs::is_directory(status)) {
      notes_.push_back({CatalogueNote::kNotAFolder, utf8(folder)});
      continue;
    }
    if (!addSongsFrom(track, folder)) return false;
  }
  return true;
}

bool TrackLibrary::addSongsFrom(Track& track, const fs::path& folder) {
  std::vector<fs::path> entries;
  std::string error;
  if (!catalogueEntries(folder, entries, error)) return fail(error);
  for (fs::path& entry : entries) {
    // Exactly these two spellings: "x.Adx" or "x.wav" are passed over without a word.
    const std::string extension = extensionOf(utf8(entry.filename()));
    if (extension != ".ADX" && extension != ".adx") continue;
    if (!isSongFile(entry)) return false;
    if (track.songCount() > kMaxAddedSongs) {
      notes_.push_back({CatalogueNote::kSongSkipped, utf8(entry)});
      continue;
    }
    track.addSong(std::move(entry));
  }
  return true;
}

const Track* TrackLibrary::findTrack(std::size_t trackId) const {
  const char* fileName = trackFileTable.at(trackId);
  if (fileName == nullptr) return nullptr;
  for (const Track& track : tracks_) {
    if (track.name() == fileName) return &track;
  }
  return nullptr;
}

}  // namespace bgm::tracks
