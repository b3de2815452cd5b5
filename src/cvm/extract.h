#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cvm/iso_volume.h"

namespace bgm::cvm {

// One file or folder that extraction writes.
struct ExtractItem {
  std::string path;  // relative to the destination, names joined by '/': "SUB/B.ADX"
  bool isFolder = false;
  std::uint64_t offset = 0;  // a file's first byte in the archive
  std::uint32_t size = 0;    // a file's length in bytes
};

// Everything extraction writes, in walk order, so that a folder comes before what it holds.
struct ExtractPlan {
  std::vector<ExtractItem> items;
  std::size_t fileCount = 0;
  std::size_t folderCount = 0;
  std::uint64_t byteCount = 0;
};

// The plan, or the first record refused: `record` is its image path, the folders' names and the
// identifier as recorded ("/SUB/..;1"), and `reason` says why, both without a newline.
struct ExtractPlanResult {
  std::optional<ExtractPlan> plan;
  std::string record;
  std::string reason;
};

// The name a record's identifier gives on disk: the identifier up to its version suffix
// (";1"); a file's also loses the "." that separates an empty extension ("README.;1" gives
// "README"). A folder's identifier has no such separator and is kept whole.
std::string extractedName(const std::string& identifier, bool isFolder);

// Plans the extraction of every file and folder of `list` (the walk's records, with their
// parents) from the archive described by `location`; the directories' own self and parent records
// are skipped. Refuses the first record whose name is not a plain name, that gives the same name
// as an earlier record of its folder (letter case aside, as some file systems ignore it), whose
// identifier is longer than the walk keeps, that is a part of a multi-extent file, that is
// interleaved, or whose bytes do not lie inside the archive.
ExtractPlanResult planExtraction(const std::vector<CvmDirEntry>& list, const CvmImageLocation& location);

// Checks what already stands at the plan's paths under the folder `destination`: a folder of the
// plan must be absent or a folder (a link is refused, never followed), a file of the plan must not
// be a folder (a link there is replaced by the file, not written through). Returns nothing when
// all is well, or one line without newline naming the path and the reason.
std::optional<std::string> checkDestination(const ExtractPlan& plan, const std::string& destination);

// Writes the plan under the folder `destination`, which must exist: makes each folder, and writes
// each file to a temporary name in its folder, renamed into place when complete. The bytes come
// from the archive at `archivePath`. On failure stops there, sets `error` to one line without
// newline naming the path and the reason, and returns false; no file stands half-written under
// its own name.
bool writeExtraction(const ExtractPlan& plan, const std::string& archivePath, const std::string& destination,
                     std::string& error);

}  // namespace bgm::cvm
