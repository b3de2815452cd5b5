#include "cvm/iso_volume.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cvm_fixture.h"
#include "support.h"

namespace bgm::test {
namespace {

using namespace cvmfix;

struct Expected {
  std::string name;
  std::int32_t nameLength;
  std::int32_t extent;
  std::int32_t extAttrLen;
  std::uint8_t flags;
  std::int32_t size;
};

// Depth first, in on-disk order; a directory's contents start at extent + extAttrLen.
TEST(IsoVolume, WalksDepthFirstInDiskOrderFromExtentPlusExtendedAttributes) {
  TempDir dir;
  ByteVector poison(kSector, 0xFF);  // sector 19 is SUBA's extended attribute record: never scanned
  const ByteVector archive = cvmArchive(isoImage({
      dirSector({selfRecord(18), parentRecord(18), dirRecord(40, 3, 0, "FIRST.ADX;1"),
                 dirRecord(19, kSector, 2, "SUBA", 1), dirRecord(41, 9, 0, "LAST.ADX;1")}),
      poison,
      dirSector({selfRecord(20), parentRecord(18), dirRecord(42, 5, 0, "INNER;1"),
                 dirRecord(21, kSector, 2, "SUBB")}),
      dirSector({selfRecord(21), parentRecord(20)}),
  }));
  writeBytes(dir / "a.cvm", archive);
  std::ostringstream out;
  std::vector<cvm::CvmDirEntry> list;
  ASSERT_EQ(cvm::loadCvmEntries(dir / "a.cvm", list, out), 0) << out.str();
  EXPECT_EQ(out.str(), "Input file: " + (dir / "a.cvm") + "\n");

  const std::vector<Expected> expected = {
      {"", 1, 18, 0, 2, 2048},     {"\x01", 1, 18, 0, 2, 2048},     {"FIRST.ADX;1", 11, 40, 0, 0, 3},
      {"SUBA", 4, 19, 1, 2, 2048}, {"", 1, 20, 0, 2, 2048},         {"\x01", 1, 18, 0, 2, 2048},
      {"INNER;1", 7, 42, 0, 0, 5}, {"SUBB", 4, 21, 0, 2, 2048},     {"", 1, 21, 0, 2, 2048},
      {"\x01", 1, 20, 0, 2, 2048}, {"LAST.ADX;1", 10, 41, 0, 0, 9},
  };
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string(list[i].name.data()), expected[i].name);
    EXPECT_EQ(list[i].name.back(), '\0');
    EXPECT_EQ(list[i].nameLength, expected[i].nameLength);
    EXPECT_EQ(list[i].extent, expected[i].extent);
    EXPECT_EQ(list[i].extAttrLen, expected[i].extAttrLen);
    EXPECT_EQ(list[i].flags, expected[i].flags);
    EXPECT_EQ(list[i].size, expected[i].size);
  }
}

// A chain of nested directories, each in its own sector.
ByteVector chain(std::uint32_t levels) {
  std::vector<ByteVector> sectors;
  for (std::uint32_t i = 0; i < levels; ++i) {
    std::vector<ByteVector> records = {selfRecord(18 + i), parentRecord(i == 0 ? 18 : 17 + i)};
    if (i + 1 < levels) records.push_back(dirRecord(19 + i, kSector, 2, "D"));
    sectors.push_back(dirSector(records));
  }
  return cvmArchive(isoImage(sectors));
}

TEST(IsoVolume, RefusesTreesDeeperThanTheLimit) {
  TempDir dir;
  writeBytes(dir / "deepest.cvm", chain(cvm::kMaxDirectoryDepth));
  writeBytes(dir / "too-deep.cvm", chain(cvm::kMaxDirectoryDepth + 1));
  std::ostringstream out;
  std::vector<cvm::CvmDirEntry> list;
  EXPECT_EQ(cvm::loadCvmEntries(dir / "deepest.cvm", list, out), 0) << out.str();
  EXPECT_EQ(list.size(), 3u * cvm::kMaxDirectoryDepth - 1);

  std::ostringstream refused;
  list.clear();
  EXPECT_EQ(cvm::loadCvmEntries(dir / "too-deep.cvm", list, refused), 1);
  EXPECT_EQ(refused.str(), "Input file: " + (dir / "too-deep.cvm") +
                               "\nDirectory tree deeper than 1000 levels at sector " +
                               std::to_string(kBaseSector + 18 + cvm::kMaxDirectoryDepth) + "\n");
}

// Each level names the next directory twice: walked naively that is 2^40 directories.
TEST(IsoVolume, RefusesTreesThatReadMoreSectorsThanTheFileHolds) {
  TempDir dir;
  std::vector<ByteVector> sectors;
  for (std::uint32_t i = 0; i < 40; ++i) {
    std::vector<ByteVector> records = {selfRecord(18 + i), parentRecord(18)};
    if (i + 1 < 40) {
      records.push_back(dirRecord(19 + i, kSector, 2, "A"));
      records.push_back(dirRecord(19 + i, kSector, 2, "B"));
    }
    sectors.push_back(dirSector(records));
  }
  writeBytes(dir / "a.cvm", cvmArchive(isoImage(sectors)));
  std::ostringstream out;
  std::vector<cvm::CvmDirEntry> list;
  EXPECT_EQ(cvm::loadCvmEntries(dir / "a.cvm", list, out), 1);
  EXPECT_NE(out.str().find("\nDirectory tree reads more sectors than the archive holds, at sector "),
            std::string::npos)
      << out.str();
}

}  // namespace
}  // namespace bgm::test
