#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tracks/track_library.h"

namespace bgm::tracks {

// One step of filling the output folder: make the folder `to` (when `folder`), or copy the file
// `from` to `to`, replacing a file of that name.
struct OutputStep {
  std::filesystem::path from;
  std::filesystem::path to;
  bool folder = false;
};

// Everything a build puts into the output folder, in order: every non-track entry of the
// original folder under its own name (a sub-folder as a folder step followed by everything in it,
// depth first, in byte order of the names), then each Track's game file under its own name and
// its added songs under their song names ("01A.ADX", ...).
struct OutputPlan {
  std::vector<OutputStep> nonTrackSteps;
  std::vector<OutputStep> songSteps;
};

// The plan, or the line that refuses it.
struct OutputPlanResult {
  std::optional<OutputPlan> plan;
  std::string failure;
};

// Plans the output folder and checks, before anything is written, that it can be built without
// harm. Refused with one of
//   Could not build into "out": it is, or lies inside, the folder "original"
//                                       (likewise "additional"; out/ linked there would receive
//                                       the renamed songs)
//   Could not copy "PATH": it leads into the output folder "out"
//                                       (a source whose real path lies inside out/: a link to it
//                                       would copy out/ into itself without end)
//   Could not copy "PATH": it is KIND, not a file or folder
//                                       (a FIFO, device, socket, or a link that leads nowhere)
//   Could not copy "PATH": it links back to a folder that holds it
// or a file-system error naming the path and the reason.
OutputPlanResult planOutputFolder(const TrackLibrary& library);

// Whether the output folder holds what `plan` puts there: every folder, and every file with the
// size of the file that is copied there (where a plan copies two files to one name, the later
// one). Nothing when it does; otherwise the first thing missing or different, e.g.
//   out/THEMEA.ADX is 3457 bytes, build copies 3452 bytes from additional/THEME/orchestral.adx
std::optional<std::string> outputFolderDifference(const OutputPlan& plan);

// Filling the output folder `folder` (which exists) with `plan`, in the steps that build reports
// one by one. Files of the same name are replaced; nothing else in the folder is touched. Each
// returns false at the first failure, with `error` naming the path and the reason; no partial
// copy is left under a destination's name.

// Removes the temporary files that an interrupted earlier run left in the folders it writes.
bool prepareOutputFolder(const OutputPlan& plan, const std::string& folder, std::string& error);
// Makes each folder step's folder (one that exists is fine) and copies each file step's file.
bool runSteps(const std::vector<OutputStep>& steps, std::string& error);

}  // namespace bgm::tracks
