/*
 * Checks the fixed table that gives each track ID its file name, and the helpers that recognise
 * and split such names. The table is compared entry by entry with a separate oracle, then by its
 * totals.
 */
#include "tracks/track_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "track_fixture.h"

namespace bgm::tracks {
namespace {

TEST(TrackTable, EveryIdHasItsFile) {
  std::set<std::string> distinct;
  int without = 0;
  for (int id = 0; id < int(kTrackCount); ++id) {
    SCOPED_TRACE("ID " + std::to_string(id));
    const char* entry = trackFileTable[std::size_t(id)];
    // A null entry, an ID without a file, is compared as an empty string, because building a
    // std::string from a null pointer is undefined.
    EXPECT_EQ(entry == nullptr ? std::string() : std::string(entry), test::oracleTrackFile(id));
    if (entry == nullptr) {
      ++without;
    } else {
      distinct.insert(entry);
    }
  }
  // IDs may share a file, so the set counts names, not IDs.
  EXPECT_EQ(distinct.size(), 83u);
  EXPECT_EQ(without, 7);
}

TEST(TrackTable, TrackFileNamesMatchExactly) {
  struct Case {
    const char* name;
    bool track;
  };
  const Case cases[] = {
      {"01.ADX", true},   {"THEME.ADX", true},  {"100.ADX", true}, {"115.ADX", true},  {"19.ADX", true},
      {"01.adx", false},  {"Theme.ADX", false}, {"3.ADX", false},  {"116.ADX", false}, {"18.ADX", false},
      {"01.ADX ", false}, {"001.ADX", false},   {"", false},       {"01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isTrackFile(c.name), c.track);
  }
}

// A leading dot splits too: .adx is all extension with an empty stem, whereas
// std::filesystem::path would take it as all stem.
TEST(TrackTable, StemAndExtensionSplitAtTheLastDot) {
  struct Case {
    const char* name;
    const char* stem;
    const char* extension;
  };
  const Case cases[] = {
      {"01.ADX", "01", ".ADX"}, {"a.b.adx", "a.b", ".adx"}, {"README", "README", ""},
      {".adx", "", ".adx"},     {"x.", "x", "."},           {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stemOf(c.name), c.stem);
    EXPECT_EQ(extensionOf(c.name), c.extension);
  }
}

}  // namespace
}  // namespace bgm::tracks
