#include "tracks/output_folder.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "io/folders.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/paths.h"
#include "io/replacement_file.h"
#include "tracks/song_tables.h"

namespace bgm::tracks {

namespace fs = std::filesystem;

namespace {

// True when `inner` is `outer` or lies below it; both are absolute and free of links and dots.
bool isWithin(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Plans the output folder, stopping at the first refusal with its line in `failure`.
class Planner {
 public:
  explicit Planner(const TrackLibrary& library) : library_(library) {}

  bool fail(std::string line) {
    failure = std::move(line);
    return false;
  }

  // The real path of `path` (links and dots resolved); for a path that does not exist yet, of
  // the part that does.
  std::optional<fs::path> realPath(const fs::path& path) {
    std::error_code error;
    fs::path real = realPathOf(path, error);
    if (!error) return real;
    fail("Could not query \"" + utf8(path) + "\": " + error.message());
    return std::nullopt;
  }

  // Plans the copy of `from` (a file, or a folder with everything in it) to `to`. `enclosing`
  // holds the real paths of the folders being planned around this one, so that a link back to
  // one of them is refused rather than followed without end.
  bool planEntry(const fs::path& from, const fs::path& to, const fs::path& outReal,
                 std::vector<fs::path>& enclosing, std::vector<OutputStep>& steps) {
    const FileKind kind = kindOf(utf8(from));
    if (kind != FileKind::regular && kind != FileKind::folder) {
      return fail("Could not copy \"" + utf8(from) + "\": it is " + describe(kind) +
                  ", not a file or folder");
    }
    const std::optional<fs::path> real = realPath(from);
    if (!real) return false;
    if (isWithin(*real, outReal)) {
      return fail("Could not copy \"" + utf8(from) + "\": it leads into the output folder \"" +
                  library_.outPath() + "\"");
    }
    if (kind == FileKind::regular) {
      steps.push_back({from, to, false});
      return true;
    }
    if (std::find(enclosing.begin(), enclosing.end(), *real) != enclosing.end()) {
      return fail("Could not copy \"" + utf8(from) + "\": it links back to a folder that holds it");
    }
    steps.push_back({from, to, true});
    std::vector<fs::path> entries;
    std::string error;
    if (!catalogueEntries(from, entries, error)) return fail(error);
    enclosing.push_back(*real);
    for (const fs::path& entry : entries) {
      if (!planEntry(entry, to / entry.filename(), outReal, enclosing, steps)) return false;
    }
    enclosing.pop_back();
    return true;
  }

  std::string failure;

 private:
  const TrackLibrary& library_;
};

}  // namespace

OutputPlanResult planOutputFolder(const TrackLibrary& library) {
  OutputPlanResult result;
  Planner planner(library);
  const auto refused = [&]() {
    result.failure = planner.failure;
    return result;
  };
  const fs::path outFolder = pathFromUtf8(library.outPath());
  const std::optional<fs::path> outReal = planner.realPath(outFolder);
  if (!outReal) return refused();
  for (const std::string& source : {library.originalPath(), library.additionalPath()}) {
    const std::optional<fs::path> sourceReal = planner.realPath(pathFromUtf8(source));
    if (!sourceReal) return refused();
    if (isWithin(*outReal, *sourceReal)) {
      planner.fail("Could not build into \"" + library.outPath() +
                   "\": it is, or lies inside, the folder \"" + source + "\"");
      return refused();
    }
  }

  OutputPlan plan;
  // The original folder itself counts as enclosing its entries: a link back to it is a loop too.
  const std::optional<fs::path> original = planner.realPath(pathFromUtf8(library.originalPath()));
  if (!original) return refused();
  std::vector<fs::path> enclosing = {*original};
  for (const fs::path& entry : library.nonTrackFiles()) {
    if (!planner.planEntry(entry, outFolder / entry.filename(), *outReal, enclosing, plan.nonTrackSteps)) {
      return refused();
    }
  }
  for (const Track& track : library.tracks()) {
    for (std::size_t j = 0; j < track.songCount(); ++j) {
      const fs::path& song = track.songPath(j);
      const std::optional<fs::path> real = planner.realPath(song);
      if (!real) return refused();
      if (isWithin(*real, *outReal)) {
        planner.fail("Could not copy \"" + utf8(song) + "\": it leads into the output folder \"" +
                     library.outPath() + "\"");
        return refused();
      }
      plan.songSteps.push_back(
          {song, outFolder / pathFromUtf8(songFileName(track, static_cast<std::uint8_t>(j))), false});
    }
  }
  result.plan = std::move(plan);
  return result;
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

bool prepareOutputFolder(const OutputPlan& plan, const std::string& folder, std::string& error) {
  if (!removeStaleTemporaries(pathFromUtf8(folder), error)) return false;
  for (const OutputStep& step : plan.nonTrackSteps) {
    if (step.folder && !removeStaleTemporaries(step.to, error)) return false;
  }
  return true;
}

bool runSteps(const std::vector<OutputStep>& steps, std::string& error) {
  for (const OutputStep& step : steps) {
    if (!step.folder) {
      // Copied by the system's own copy into the temporary file beside the destination, renamed
      // over it when complete: a failed copy leaves neither a truncated file under a name that the
      // archive will be built from nor a damaged earlier file.
      if (!copyFileReplacing(step.from, step.to, error)) return false;
      continue;
    }
    std::error_code queryError;
    if (fs::is_directory(statusOf(step.to, queryError))) continue;
    if (!makeFolder(step.to, error)) return false;
  }
  return true;
}

}  // namespace bgm::tracks
