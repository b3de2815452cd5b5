/*
 * Indexes the archive's files by name without version, then looks up each distinct wanted name in
 * that index.
 */
#include "cvm/archive_songs.h"

#include <map>
#include <set>

namespace bgm::cvm {

ArchiveSongs findSongsInArchive(const std::vector<std::string>& names, const CvmListing& listing) {
  std::map<std::string, const CvmDirEntry*> files;
  for (const CvmDirEntry& entry : listing.entries) {
    if ((entry.flags & kDirectoryFlag) != 0) continue;
    const CvmDirEntry*& kept = files[withoutVersion(identifierOf(entry))];
    // A cut copy gives way to the next of its name, a whole copy to none, so the entry kept is cut
    // only when every copy is.
    if (kept == nullptr || !liesInside(*kept, listing.location)) kept = &entry;
  }
  ArchiveSongs songs;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    // Skipping repeats lists a missing name once and makes seen.size() the distinct count.
    if (!seen.insert(name).second) continue;
    const auto found = files.find(name);
    if (found == files.end()) {
      songs.missing.push_back(name);
    } else if (!songs.firstCut && !liesInside(*found->second, listing.location)) {
      songs.firstCut = CutSong{name, std::uint32_t(found->second->size),
                               archiveOffsetOf(*found->second, listing.location)};
    }
  }
  songs.named = seen.size();
  return songs;
}

}  // namespace bgm::cvm
