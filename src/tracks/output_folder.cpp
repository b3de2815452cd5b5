#include "tracks/output_folder.h"

#include <algorithm>
#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "io/console.h"
#include "io/folders.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/paths.h"
#include "io/replacement_file.h"
#include "tracks/song_tables.h"

namespace bgm::tracks {

namespace fs = std::filesystem;

namespace {

bool createFolder(const fs::path& folder, std::ostream& out) {
  std::string error;
  if (makeFolder(folder, error)) return true;
  out << error << "\n";
  return false;
}

// Copies one file by the system's own copy into the temporary file beside the destination,
// renamed over it when complete: a failed copy leaves neither a truncated file under a name that
// the archive will be built from nor a damaged earlier file.
bool copyFile(const fs::path& from, const fs::path& to, std::ostream& out) {
  std::string error;
  if (copyFileReplacing(from, to, error)) return true;
  out << error << "\n";
  return false;
}

// True when `inner` is `outer` or lies below it; both are absolute and free of links and dots.
bool isWithin(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The real path of `path` (links and dots resolved); for a path that does not exist yet, of the
// part that does. On failure prints one line and returns nothing.
std::optional<fs::path> realPath(const fs::path& path, std::ostream& out) {
  std::error_code error;
  fs::path real = realPathOf(path, error);
  if (error) {
    out << "Could not query \"" << utf8(path) << "\": " << error.message() << "\n";
    return std::nullopt;
  }
  return real;
}

// Plans the copy of `from` (a file, or a folder with everything in it) to `to`. `enclosing` holds
// the real paths of the folders being planned around this one, so that a link back to one of them
// is refused rather than followed without end.
bool planEntry(const fs::path& from, const fs::path& to, const fs::path& outReal, const std::string& outName,
               std::vector<fs::path>& enclosing, std::vector<OutputStep>& steps, std::ostream& out) {
  const std::string kind = describeKind(utf8(from));
  if (kind != "a regular file" && kind != "a folder") {
    out << "Could not copy \"" << utf8(from) << "\": it is " << kind << ", not a file or folder\n";
    return false;
  }
  const std::optional<fs::path> real = realPath(from, out);
  if (!real) return false;
  if (isWithin(*real, outReal)) {
    out << "Could not copy \"" << utf8(from) << "\": it leads into the output folder \"" << outName << "\"\n";
    return false;
  }
  if (kind == "a regular file") {
    steps.push_back({from, to, false});
    return true;
  }
  if (std::find(enclosing.begin(), enclosing.end(), *real) != enclosing.end()) {
    out << "Could not copy \"" << utf8(from) << "\": it links back to a folder that holds it\n";
    return false;
  }
  steps.push_back({from, to, true});
  std::vector<fs::path> entries;
  if (!catalogueEntries(from, entries, out)) return false;
  enclosing.push_back(*real);
  for (const fs::path& entry : entries) {
    if (!planEntry(entry, to / entry.filename(), outReal, outName, enclosing, steps, out)) return false;
  }
  enclosing.pop_back();
  return true;
}

bool runStep(const OutputStep& step, std::ostream& out) {
  if (!step.folder) return copyFile(step.from, step.to, out);
  std::error_code error;
  if (fs::is_directory(statusOf(step.to, error))) return true;
  return createFolder(step.to, out);
}

// Removes the temporary files that an interrupted run left in `folder`, if it exists.
bool removeStaleTemporaries(const fs::path& folder, std::ostream& out) {
  std::error_code error;
  if (!fs::is_directory(statusOf(folder, error))) return true;
  std::vector<fs::path> entries;
  std::string listError;
  if (!sortedEntries(folder, entries, listError)) {
    out << listError << "\n";
    return false;
  }
  for (const fs::path& entry : entries) {
    if (!isTemporaryName(utf8(entry.filename()))) continue;
    error = removePath(entry);
    if (error) {
      out << "Could not remove \"" << utf8(entry) << "\", left by an earlier run: " << error.message()
          << "\n";
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<OutputPlan> planOutputFolder(const TrackLibrary& library, std::ostream& out) {
  const fs::path outFolder = pathFromUtf8(library.outPath());
  const std::optional<fs::path> outReal = realPath(outFolder, out);
  if (!outReal) return std::nullopt;
  for (const std::string& source : {library.originalPath(), library.additionalPath()}) {
    const std::optional<fs::path> sourceReal = realPath(pathFromUtf8(source), out);
    if (!sourceReal) return std::nullopt;
    if (isWithin(*outReal, *sourceReal)) {
      out << "Could not build into \"" << library.outPath() << "\": it is, or lies inside, the folder \""
          << source << "\"\n";
      return std::nullopt;
    }
  }

  OutputPlan plan;
  // The original folder itself counts as enclosing its entries: a link back to it is a loop too.
  std::vector<fs::path> enclosing;
  if (const std::optional<fs::path> original = realPath(pathFromUtf8(library.originalPath()), out)) {
    enclosing.push_back(*original);
  } else {
    return std::nullopt;
  }
  for (const fs::path& entry : library.nonTrackFiles()) {
    if (!planEntry(entry, outFolder / entry.filename(), *outReal, library.outPath(), enclosing,
                   plan.nonTrackSteps, out)) {
      return std::nullopt;
    }
  }
  for (const Track& track : library.tracks()) {
    for (std::size_t j = 0; j < track.songCount(); ++j) {
      const fs::path& song = track.songPath(j);
      const std::optional<fs::path> real = realPath(song, out);
      if (!real) return std::nullopt;
      if (isWithin(*real, *outReal)) {
        out << "Could not copy \"" << utf8(song) << "\": it leads into the output folder \""
            << library.outPath() << "\"\n";
        return std::nullopt;
      }
      plan.songSteps.push_back(
          {song, outFolder / pathFromUtf8(songFileName(track, static_cast<std::uint8_t>(j))), false});
    }
  }
  return plan;
}

namespace {

// Whether one step of a plan shows in the output folder: the folder is there, or the file is there
// with the size of the file that is copied there. Nothing when it does.
std::optional<std::string> stepDifference(const OutputStep& step) {
  std::error_code error;
  const fs::file_status target = statusOf(step.to, error);
  const std::string to = utf8(step.to);
  const std::string from = utf8(step.from);
  if (!fs::exists(target)) {
    return to + " is missing; build " + (step.folder ? "makes that folder" : "copies " + from + " there");
  }
  if (step.folder) {
    if (fs::is_directory(target)) return std::nullopt;
    return to + " is not a folder; build makes that folder";
  }
  if (!fs::is_regular_file(target)) return to + " is not a file; build copies " + from + " there";
  const std::uintmax_t want = fileSizeOf(step.from, error);
  if (error) return "could not query " + from + ": " + error.message();
  const std::uintmax_t have = fileSizeOf(step.to, error);
  if (error) return "could not query " + to + ": " + error.message();
  if (want == have) return std::nullopt;
  return to + " is " + std::to_string(have) + " bytes, build copies " + std::to_string(want) +
         " bytes from " + from;
}

}  // namespace

std::optional<std::string> outputFolderDifference(const OutputPlan& plan) {
  std::vector<const OutputStep*> steps;
  for (const OutputStep& step : plan.nonTrackSteps) steps.push_back(&step);
  for (const OutputStep& step : plan.songSteps) steps.push_back(&step);
  // The step made last decides what a name in the folder holds.
  std::map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < steps.size(); ++i) last[utf8(steps[i]->to)] = i;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (last[utf8(steps[i]->to)] != i) continue;
    if (std::optional<std::string> difference = stepDifference(*steps[i])) return difference;
  }
  return std::nullopt;
}

bool buildOutputFolder(const TrackLibrary& library, const OutputPlan& plan, std::istream& in,
                       std::ostream& out) {
  const fs::path outFolder = pathFromUtf8(library.outPath());
  out << "Building final directory in \"" << library.outPath() << "\"...\n";

  fs::file_status status;
  std::string queryError;
  if (!queryStatus(outFolder, status, queryError)) {
    out << queryError << "\n";
    return false;
  }
  if (fs::is_directory(status)) {
    if (!confirmOverwrite(library.outPath(), in, out)) return true;
  } else if (!createFolder(outFolder, out)) {
    return false;
  }

  if (!removeStaleTemporaries(outFolder, out)) return false;
  for (const OutputStep& step : plan.nonTrackSteps) {
    if (step.folder && !removeStaleTemporaries(step.to, out)) return false;
  }

  out << "   Copying non-track files...";
  for (const OutputStep& step : plan.nonTrackSteps) {
    if (!runStep(step, out)) return false;
  }
  out << "done\n";

  out << "   Copying and naming track files...";
  for (const OutputStep& step : plan.songSteps) {
    if (!runStep(step, out)) return false;
  }
  out << "done\n";
  return true;
}

bool buildOutputFolder(const TrackLibrary& library, std::istream& in, std::ostream& out) {
  const std::optional<OutputPlan> plan = planOutputFolder(library, out);
  return plan && buildOutputFolder(library, *plan, in, out);
}

}  // namespace bgm::tracks
