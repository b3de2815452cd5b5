#include "cvm/archive_songs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace bgm::cvm {
namespace {

// A record of `name` at image sector `extent`, `size` bytes long.
CvmDirEntry record(const char* name, std::int32_t extent, std::int32_t size, std::uint8_t flags = 0) {
  CvmDirEntry entry;
  entry.size = size;
  entry.extent = extent;
  entry.flags = flags;
  entry.nameLength = std::int32_t(std::strlen(name));
  std::strncpy(entry.name.data(), name, entry.name.size() - 1);
  return entry;
}

// An image at sector 4 of an archive of 100 sectors: image sectors 0..95 lie inside it.
CvmListing listing(std::vector<CvmDirEntry> entries) {
  CvmListing result;
  result.opened = true;
  result.entries = std::move(entries);
  result.location = {4, 100 * 2048};
  return result;
}

TEST(ArchiveSongs, FindsNamedSongsAnywhereAndNamesWhatIsMissingOrCut) {
  const CvmListing archive = listing({
      record("01.ADX;1", 20, 4096), record("SUB", 30, 2048, kDirectoryFlag),
      record("01A.ADX;1", 40, 100),  // in a folder: the game's table names no folders
      record("02.ADX;1", 95, 2049),  // one byte past the archive's end
      record("03.ADX;1", 96, 4096),  // cut here, whole in the copy below
      record("03.ADX;1", 50, 4096), record("README.;1", 60, 10),
      record("EMPTY.ADX;1", 5000, 0),  // no bytes to lie anywhere
  });

  struct Case {
    std::vector<std::string> names;
    std::size_t named;
    std::vector<std::string> missing;
    const char* cut;  // the first cut song, or nullptr
  };
  const Case cases[] = {
      {{"01.ADX", "01A.ADX", "01.ADX", "03.ADX", "EMPTY.ADX"}, 4, {}, nullptr},
      {{"01.ADX", "9.ADX", "SUB", "8.ADX", "9.ADX"}, 4, {"9.ADX", "SUB", "8.ADX"}, nullptr},
      {{"02.ADX", "01.ADX", "02.ADX"}, 2, {}, "02.ADX"},
      {{}, 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    const ArchiveSongs songs = findSongsInArchive(c.names, archive);
    EXPECT_EQ(songs.named, c.named);
    EXPECT_EQ(songs.missing, c.missing);
    ASSERT_EQ(songs.firstCut.has_value(), c.cut != nullptr) << c.names.size();
    if (c.cut != nullptr) {
      EXPECT_EQ(songs.firstCut->name, c.cut);
      EXPECT_EQ(songs.firstCut->size, 2049u);
      EXPECT_EQ(songs.firstCut->offset, (4u + 95u) * 2048u);
    }
  }
}

}  // namespace
}  // namespace bgm::cvm
