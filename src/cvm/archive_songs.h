#pragma once

// Whether the songs that the game's tables name are files of the archive, whole.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cvm/iso_volume.h"

namespace bgm::cvm {

// A song whose file in the archive ends past the archive's end.
struct CutSong {
  std::string name;
  std::uint32_t size = 0;    // the file's length as its record gives it
  std::uint64_t offset = 0;  // where it begins in the archive
};

struct ArchiveSongs {
  std::size_t named = 0;             // the distinct names looked for
  std::vector<std::string> missing;  // in the order first named
  std::optional<CutSong> firstCut;   // the first named song that is there but cut
};

// Looks up each of `names` (a name may come several times) among the files of `listing`. The
// game's file table names files without their folders, so a song may be anywhere in the image;
// where a name stands more than once, one whole copy is enough.
ArchiveSongs findSongsInArchive(const std::vector<std::string>& names, const CvmListing& listing);

}  // namespace bgm::cvm
