#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tracks/track_library.h"

namespace bgm::tracks {

// One copy that buildOutputFolder makes: `source` (a file, or a folder with everything in it)
// into the output folder under `name`.
struct PlannedCopy {
  std::string source;
  std::string name;
};

// Every copy that buildOutputFolder makes, in its order: the non-track entries of the original
// folder under their own names, then each Track's songs under their song names. A later copy to
// a name replaces an earlier one.
std::vector<PlannedCopy> plannedCopies(const TrackLibrary& library);

// Fills the library's output folder: every non-track entry of the original folder under its
// own name (a sub-folder with everything in it), then each Track's game file under its own
// name and its added songs under their song names ("01A.ADX", ...). Files of the same name are
// replaced; nothing else in the folder is touched.
//
// When the folder already exists, asks
//   Warning - folder "out" already exists. Files within may be overwritten. Ok, Y/N?
// and reads the next line of `in` as the answer: only a first character Y or y goes on;
// anything else, an empty line or the end of input prints "Aborting." and copies nothing.
//
// Returns true when the folder was filled or the user declined. Stops at the first folder that
// cannot be created or file that cannot be copied, prints one line naming the path and the
// reason, and returns false; no partial copy is left under the destination name.
bool buildOutputFolder(const TrackLibrary& library, std::istream& in, std::ostream& out);

}  // namespace bgm::tracks
