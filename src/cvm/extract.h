#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cvm/iso_volume.h"

namespace bgm::cvm {

// Marks an item that lies in the destination folder itself.
constexpr std::size_t kInDestination = std::size_t(-1);

// One file or folder that extraction writes. Items keep their folder's position rather than a
// whole path, so that a plan takes memory in proportion to the records, whatever their depth.
struct ExtractItem {
  std::string name;                     // its name on disk
  std::size_t folder = kInDestination;  // the position in the plan of the folder that holds it
  bool isFolder = false;
  std::uint64_t offset = 0;  // a file's first byte in the archive
  std::uint32_t size = 0;    // a file's length in bytes
};

// Everything extraction writes, in walk order: a folder comes right before everything it holds.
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

// Why `name` cannot be written as it is on every system the tool runs on, or nothing when it
// can. Names are taken as Windows creates and compares them, on Linux too, so that what one
// system extracts the other could, and the two folders can be copied between them: only
// printable ASCII (Windows and Linux fold letter case differently beyond it, and Windows'
// own table depends on its version), none of < > : " / \ | ? *, no trailing dot or blank
// (Windows drops them), no device name such as NUL or COM1 before the first dot, and not the
// pattern of the tool's temporary files in any letter case.
std::optional<std::string> nameProblem(const std::string& name);

// Plans the extraction of every file and folder of `list` (the walk's records, with their
// parents) from the archive described by `location` into the folder `destination` (relative to
// the current folder, as the paths are handed to the system); the directories' own self and
// parent records are skipped. Refuses the first record whose name nameProblem refuses, that
// gives the same name as an earlier record of its folder (letter case aside), whose path (a
// file's under its temporary name too) passes the system's length limits, whose identifier is
// longer than the walk keeps, that is a folder whose recorded size is 0 or 2^31 or more (its
// contents would be missed), that is a part of a multi-extent file, that is interleaved, or
// whose bytes do not lie inside the archive.
ExtractPlanResult planExtraction(const std::vector<CvmDirEntry>& list, const CvmImageLocation& location,
                                 const std::string& destination);

// Calls visit(item, path) for every item of `plan` in order, `path` being `destination`, "/"
// and the item's path below it ("original/SUB/B.ADX"). Stops at the first visit that returns
// false and returns false then.
template <typename Visit>
bool forEachItemPath(const ExtractPlan& plan, const std::string& destination, Visit visit);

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

template <typename Visit>
bool forEachItemPath(const ExtractPlan& plan, const std::string& destination, Visit visit) {
  // The paths of the folders that hold the current item, innermost last: since a folder's items
  // follow it directly, a folder is left for good once an item of an outer folder comes.
  struct Open {
    std::size_t item;
    std::string path;
  };
  std::vector<Open> open = {{kInDestination, destination}};
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const ExtractItem& item = plan.items[i];
    while (open.size() > 1 && open.back().item != item.folder) open.pop_back();
    std::string path = open.back().path + "/" + item.name;
    if (!visit(item, static_cast<const std::string&>(path))) return false;
    if (item.isFolder) open.push_back({i, std::move(path)});
  }
  return true;
}

}  // namespace bgm::cvm
