// `preview`: for every added song, a WAV file in preview/ that holds the last seconds before its
// loop's end and the first seconds from its loop start, as the game plays them, so that a bad
// seam is heard before the game is built. Nothing outside preview/ is written.

#include <filesystem>
#include <istream>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "audio/adx_check.h"
#include "audio/loop_preview.h"
#include "cli/commands.h"
#include "cli/fixed_paths.h"
#include "cli/wording.h"
#include "io/folders.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/paths.h"
#include "io/replacement_file.h"
#include "io/text.h"
#include "tracks/track_library.h"
#include "tracks/track_table.h"

namespace bgm::cli {

namespace fs = std::filesystem;

namespace {

constexpr char kPreviewFolder[] = "preview";

// One added song and where its preview goes.
struct PreviewSong {
  std::string adxPath;      // additional/01/City Blues.adx
  std::string folder;       // preview/01
  std::string previewPath;  // preview/01/City Blues.wav
};

// The added songs of every track's folder, each with the preview file it gets: the song's stem
// and ".wav", or its whole name and ".wav" where another song of the folder took that name
// already (a.adx and a.ADX), letter case aside. False, after printing the line, on failure.
bool findSongs(std::vector<PreviewSong>& songs, std::ostream& out) {
  std::vector<fs::path> folders;
  std::string error;
  if (!tracks::catalogueEntries(pathFromUtf8(kAdditionalFolder), folders, error)) {
    out << error << "\n";
    return false;
  }
  for (const fs::path& folder : folders) {
    const std::string stem = utf8(folder.filename());
    if (!tracks::isTrackFile(stem + ".ADX") || kindOf(utf8(folder)) != FileKind::folder) continue;
    std::vector<fs::path> entries;
    if (!tracks::catalogueEntries(folder, entries, error)) {
      out << error << "\n";
      return false;
    }
    std::set<std::string> taken;
    for (const fs::path& entry : entries) {
      const std::string name = utf8(entry.filename());
      const std::string extension = tracks::extensionOf(name);
      if (extension != ".adx" && extension != ".ADX") continue;
      PreviewSong song;
      song.adxPath = utf8(entry);
      song.folder = std::string(kPreviewFolder) + "/" + stem;
      std::string previewName = tracks::stemOf(name) + ".wav";
      if (!taken.insert(asciiLower(previewName)).second) {
        previewName = name + ".wav";
        taken.insert(asciiLower(previewName));
      }
      song.previewPath = song.folder + "/" + previewName;
      songs.push_back(song);
    }
  }
  return true;
}

// Makes `folder` unless it is one already; false after printing the line that says why not.
bool ensureFolder(const std::string& folder, std::ostream& out) {
  fs::file_status status;
  std::string error;
  if (!queryStatus(pathFromUtf8(folder), status, error) ||
      (!fs::is_directory(status) && !makeFolder(pathFromUtf8(folder), error))) {
    out << error << "\n";
    return false;
  }
  return true;
}

// The line for a song whose preview was written.
std::string previewLine(const PreviewSong& song, const audio::LoopPreview& preview) {
  std::string line = song.previewPath + ": " + song.adxPath + ", " + songTimesText(preview.header);
  if (!preview.seam) {
    return line +
           formatText("; plays once, so this is its last %u seconds", unsigned(audio::kPreviewSeconds));
  }
  line += formatText(", seam %u%% of the usual step", unsigned(preview.seam->percent));
  if (preview.seam->clicks) return "[warning] " + line + ": the loop will click";
  return line;
}

}  // namespace

// Writes a preview of every added song into preview/<stem>/. 0 when every preview was written
// (also when there is none), 1 when additional/ is missing, a song cannot be previewed (nothing
// is written then) or a write fails.
int runPreview(std::istream&, std::ostream& out) {
  if (kindOf(kAdditionalFolder) != FileKind::folder) {
    out << tracks::kMissingAdditionalPath << "\n";
    return 1;
  }
  std::vector<PreviewSong> songs;
  if (!findSongs(songs, out)) return 1;
  // Every song is checked, and every path measured, before anything is written.
  for (const PreviewSong& song : songs) {
    const audio::AdxCheck check = audio::checkAdxFile(song.adxPath);
    if (!check.ok) {
      out << "Cannot preview \"" << song.adxPath << "\": " << check.reason << "\n";
      return 1;
    }
    if (check.header->encrypted()) {
      out << "Cannot preview \"" << song.adxPath
          << "\": it is encrypted (flags 8 or 9), which the tool does not decode\n";
      return 1;
    }
    if (const std::optional<PathLengthExcess> excess = pathLengthExcess(temporaryPathFor(song.previewPath))) {
      out << "Cannot preview \"" << song.adxPath << "\": "
          << formatText("the %s of %s would be %zu %s long; the system takes at most %zu",
                        excess->ofName ? "name" : "path", song.previewPath.c_str(), excess->length,
                        excess->unit, excess->limit)
          << "\n";
      return 1;
    }
  }
  if (!songs.empty() && !ensureFolder(kPreviewFolder, out)) return 1;
  for (const PreviewSong& song : songs) {
    if (!ensureFolder(song.folder, out)) return 1;
    ReplacementFile file(song.previewPath);
    audio::ReplacementFileSink sink(file);
    if (!file.open()) {
      out << file.error() << "\n";
      return 1;
    }
    const audio::LoopPreviewResult written = audio::writeLoopPreview(song.adxPath, sink);
    if (!written.preview) {
      out << "Cannot preview \"" << song.adxPath << "\": " << written.reason << "\n";
      return 1;
    }
    if (!file.commit()) {
      out << file.error() << "\n";
      return 1;
    }
    out << previewLine(song, *written.preview) << "\n";
  }
  out << "Wrote " << counted(songs.size(), "preview", "previews") << ".\n";
  return 0;
}

}  // namespace bgm::cli
