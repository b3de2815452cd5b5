/*
 * Checks an archive's directory records against a folder on disk and words the first difference as
 * one line. The records first go into a map from parent position and name to list position. The
 * folder tree is then walked with a stack, each name on disk being looked up under the record of
 * the folder that holds it and the record found being marked. Records still unmarked after the
 * walk are what the folder lacks, so that pass comes last. Both sides must build their keys by the
 * same rule, or equal names would not meet.
 */
#include "cvm/folder_compare.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "cvm/extract.h"
#include "cvm/iso_writer.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/paths.h"
#include "io/replacement_file.h"
#include "io/text.h"

namespace bgm::cvm {

namespace fs = std::filesystem;

namespace {

// A record's place: the list position of its folder's record (kInRoot for the root) and its
// name. An identifier that the walk keeps only in part is named by the part kept and its length,
// marked so that it never equals a whole name.
using Key = std::pair<std::size_t, std::string>;

// A 40-byte identifier gives a zero byte, the 37 bytes kept, another zero byte and "40". Two cut
// identifiers meet only when both the kept bytes and the full length agree.
std::string cutKey(const std::string& kept, std::size_t length) {
  return std::string(1, '\0') + kept + '\0' + std::to_string(length);
}

// Tests the recorded length byte, since the identifier itself is at most 37 bytes either way.
std::string keyOfRecord(const CvmDirEntry& entry) {
  const std::string identifier = identifierOf(entry);
  if (std::size_t(entry.nameLength) > kMaxStoredNameLength)
    return cutKey(identifier, std::size_t(entry.nameLength));
  return extractedName(identifier, (entry.flags & kDirectoryFlag) != 0);
}

// The limit applies to the identifier, not to the name on disk: a 36-byte file name with a dot
// becomes 38 bytes with ";1" and is cut, while a folder's name of that length stays whole.
std::string keyOfName(const std::string& name, bool isFolder) {
  const std::string identifier = recordIdentifier(name, isFolder);
  if (identifier.size() > kMaxStoredNameLength) {
    return cutKey(identifier.substr(0, kMaxStoredNameLength), identifier.size());
  }
  return name;
}

// The record's path in the image, its folders' identifiers and its own joined by "/".
std::string imagePathOf(const std::vector<CvmDirEntry>& list, std::size_t position) {
  // The climb ends because a record's parent stands before it in the list, so the position falls
  // at each step until kInRoot. It collects the innermost name first, hence the reversed loop
  // below.
  std::vector<std::size_t> chain;
  for (std::size_t at = position; at != kInRoot; at = list[at].parent) chain.push_back(at);
  std::string path;
  for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
    if (!path.empty()) path += '/';
    path += identifierOf(list[*at]);
    if (std::size_t(list[*at].nameLength) > kMaxStoredNameLength) path += "...";
  }
  return path;
}

}  // namespace

std::optional<std::string> folderDifference(const CvmListing& listing, const std::string& archivePath,
                                            const std::string& shownArchive, const std::string& folder,
                                            Compare compare) {
  const std::vector<CvmDirEntry>& list = listing.entries;
  std::map<Key, std::size_t> records;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (isSelfOrParent(list[i])) continue;
    if (!records.emplace(Key(list[i].parent, keyOfRecord(list[i])), i).second) {
      return shownArchive + " holds " + imagePathOf(list, i) + " twice";
    }
  }

  // Opened once for the whole walk, and only to compare bytes; names and sizes need no more than
  // the listing.
  NativeFile archive;
  if (compare == Compare::kBytes) {
    std::uint64_t size = 0;
    FileKind kind = FileKind::regular;
    if (const std::error_code error = archive.openForReading(pathFromUtf8(archivePath), size, kind)) {
      return "Could not read \"" + archivePath + "\": " + error.message();
    }
  }

  std::vector<bool> matched(list.size(), false);
  struct Open {
    std::string path;      // as shown, "out/SUB"
    std::size_t position;  // its record's list position, kInRoot for the folder itself
  };
  // An explicit stack keeps deep folder trees off the call stack. Subfolders wait until the folder
  // holding them has been gone through.
  std::vector<Open> folders = {{folder, kInRoot}};
  while (!folders.empty()) {
    const Open open = std::move(folders.back());
    folders.pop_back();
    std::vector<FolderEntry> entries;
    if (const std::error_code error = listFolderEntries(pathFromUtf8(open.path), entries)) {
      return "Could not read folder \"" + open.path + "\": " + error.message();
    }
    // In the order of the names' bytes, so that the first difference named is the same everywhere.
    std::vector<std::pair<std::string, const FolderEntry*>> named;
    // The pairs point into `entries`, which must not change while `named` is in use.
    named.reserve(entries.size());
    for (const FolderEntry& entry : entries) named.emplace_back(utf8(entry.path.filename()), &entry);
    std::sort(named.begin(), named.end());
    for (const auto& [name, listed] : named) {
      const FolderEntry& entry = *listed;
      // Removed since the folder was read: not there.
      if (isTemporaryName(name) || entry.type == fs::file_type::not_found) continue;
      const std::string path = open.path + "/" + name;
      const bool isFolder = entry.type == fs::file_type::directory;
      if (!isFolder && entry.type != fs::file_type::regular) {
        return path + " is " + describeListed(entry.type, "not a regular file") + ", not a file or folder";
      }
      const auto found = records.find(Key(open.position, keyOfName(name, isFolder)));
      if (found == records.end()) return path + " is not in " + shownArchive;
      const CvmDirEntry& record = list[found->second];
      const std::string recordPath = shownArchive + "'s " + imagePathOf(list, found->second);
      const bool recordIsFolder = (record.flags & kDirectoryFlag) != 0;
      // A name kept whole has the same key for a file and a folder, so a clash of kinds shows up
      // here and not as a missing record.
      if (isFolder != recordIsFolder) {
        return path + " is a " + (isFolder ? "folder, " : "file, ") + recordPath + " a " +
               (recordIsFolder ? "folder" : "file");
      }
      matched[found->second] = true;
      if (isFolder) {
        folders.push_back({path, found->second});
        continue;
      }
      // Through the unsigned type, a size of 2 GiB or more, negative in the record's signed field,
      // keeps its value: -1 becomes 4294967295.
      const std::uint64_t recordSize = std::uint32_t(record.size);
      if (compare == Compare::kNamesAndSizes) {
        const std::uint64_t size = entry.size;
        if (size != recordSize) {
          return formatText("%s is %llu bytes, %s %llu bytes", path.c_str(),
                            static_cast<unsigned long long>(size), recordPath.c_str(),
                            static_cast<unsigned long long>(recordSize));
        }
        continue;
      }
      NativeFile file;
      std::uint64_t size = 0;
      FileKind kind = FileKind::regular;
      if (const std::error_code readError = file.openForReading(entry.path, size, kind)) {
        return "Could not read \"" + path + "\": " + readError.message();
      }
      if (size != recordSize) {
        return formatText("%s is %llu bytes, %s %llu bytes", path.c_str(),
                          static_cast<unsigned long long>(size), recordPath.c_str(),
                          static_cast<unsigned long long>(recordSize));
      }
      // Tested before reading, so that an archive cut short is named as the cause. An empty file
      // passes wherever its extent points.
      if (!liesInside(record, listing.location)) {
        return formatText("%s (%llu bytes at archive offset 0x%llX) ends past the end of %s",
                          recordPath.c_str(), static_cast<unsigned long long>(recordSize),
                          static_cast<unsigned long long>(archiveOffsetOf(record, listing.location)),
                          shownArchive.c_str());
      }
      std::error_code readError;
      const std::optional<std::uint64_t> difference = firstDifferenceBetween(
          file, 0, archive, archiveOffsetOf(record, listing.location), size, readError);
      // Looked at before the result, which means nothing after a failed read. One error code
      // serves both files, so both are named.
      if (readError)
        return "Could not read \"" + path + "\" or \"" + archivePath + "\": " + readError.message();
      if (difference) {
        return formatText("%s differs from %s at byte 0x%llX", path.c_str(), recordPath.c_str(),
                          static_cast<unsigned long long>(*difference));
      }
    }
  }
  // Goes in list order, so a folder missing on disk is named before its contents, whose records
  // follow its own.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!isSelfOrParent(list[i]) && !matched[i]) {
      return shownArchive + " holds " + imagePathOf(list, i) + ", which " + folder + "/ does not";
    }
  }
  return std::nullopt;
}

}  // namespace bgm::cvm
