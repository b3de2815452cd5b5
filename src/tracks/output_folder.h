#pragma once

#include <filesystem>
#include <iosfwd>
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

// Plans the output folder and checks, before anything is written, that it can be built without
// harm. Returns nothing after printing one line when
//   Could not build into "out": it is, or lies inside, the folder "original"
//                                       (likewise "additional"; out/ linked there would receive
//                                       the renamed songs)
//   Could not copy "PATH": it leads into the output folder "out"
//                                       (a source whose real path lies inside out/: a link to it
//                                       would copy out/ into itself without end)
//   Could not copy "PATH": it is KIND, not a file or folder
//                                       (a FIFO, device, socket, or a link that leads nowhere)
//   Could not copy "PATH": it links back to a folder that holds it
// or a file-system error (printed with the path and the reason).
std::optional<OutputPlan> planOutputFolder(const TrackLibrary& library, std::ostream& out);

// Whether the output folder holds what `plan` puts there: every folder, and every file with the
// size of the file that is copied there (where a plan copies two files to one name, the later
// one). Nothing when it does; otherwise the first thing missing or different, e.g.
//   out/THEMEA.ADX is 3457 bytes, build copies 3452 bytes from additional/THEME/orchestral.adx
std::optional<std::string> outputFolderDifference(const OutputPlan& plan);

// Carries out `plan` in the library's output folder. Files of the same name are replaced;
// nothing else in the folder is touched.
//
// When the folder already exists, asks
//   Warning - folder "out" already exists. Files within may be overwritten. Ok, Y/N?
// and reads the next line of `in` as the answer: only a first character Y or y goes on;
// anything else, an empty line or the end of input prints "Aborting." and copies nothing.
//
// Returns true when the folder was filled or the user declined. Stops at the first folder that
// cannot be created or file that cannot be copied, prints one line naming the path and the
// reason, and returns false; no partial copy is left under the destination name. Temporary
// files that an interrupted earlier run left in the folders it writes are removed first.
bool buildOutputFolder(const TrackLibrary& library, const OutputPlan& plan, std::istream& in,
                       std::ostream& out);

// Plans, then builds: what `build` does after writing the tables.
bool buildOutputFolder(const TrackLibrary& library, std::istream& in, std::ostream& out);

}  // namespace bgm::tracks
