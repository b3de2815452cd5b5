#include "cvm/iso_volume.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "cvm_fixture.h"
#include "io/text.h"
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
  const cvm::CvmListing listing = cvm::loadCvmEntries(dir / "a.cvm");
  const std::vector<cvm::CvmDirEntry>& list = listing.entries;
  ASSERT_TRUE(listing.ok()) << printed(listing, dir / "a.cvm");
  EXPECT_EQ(printed(listing, dir / "a.cvm"), "Input file: " + (dir / "a.cvm") + "\n");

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
  const cvm::CvmListing deepest = cvm::loadCvmEntries(dir / "deepest.cvm");
  EXPECT_TRUE(deepest.ok()) << printed(deepest, dir / "deepest.cvm");
  EXPECT_EQ(deepest.entries.size(), 3u * cvm::kMaxDirectoryDepth - 1);

  const cvm::CvmListing refused = cvm::loadCvmEntries(dir / "too-deep.cvm");
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(printed(refused, dir / "too-deep.cvm"),
            "Input file: " + (dir / "too-deep.cvm") + "\nDirectory tree deeper than 1000 levels at sector " +
                std::to_string(kBaseSector + 18 + cvm::kMaxDirectoryDepth) + "\n");
}

// Directories never share sectors. Each level naming the next directory twice would be 2^40
// directories walked naively; a directory that overlaps another would have its sectors read twice.
TEST(IsoVolume, RefusesADirectoryReachedTwiceOrOverlappingAnother) {
  std::vector<ByteVector> levels;
  for (std::uint32_t i = 0; i < 40; ++i) {
    std::vector<ByteVector> records = {selfRecord(18 + i), parentRecord(18)};
    if (i + 1 < 40) {
      records.push_back(dirRecord(19 + i, kSector, 2, "A"));
      records.push_back(dirRecord(19 + i, kSector, 2, "B"));
    }
    levels.push_back(dirSector(records));
  }
  const ByteVector empty = dirSector({selfRecord(19), parentRecord(18)});
  struct Case {
    const char* name;
    ByteVector archive;
    std::string line;
  };
  const Case cases[] = {
      // The walk goes down the "A" names to the last level (image sector 57), then meets it again
      // through the "B" of the level above.
      {"each level names the next twice", cvmArchive(isoImage(levels)),
       formatText("Directory reached twice at sector %u\n", kBaseSector + 57)},
      {"a directory that starts inside another",
       cvmArchive(
           isoImage({dirSector({selfRecord(18), parentRecord(18), dirRecord(19, 2 * kSector, 2, "WIDE"),
                                dirRecord(20, kSector, 2, "INSIDE")}),
                     empty, empty})),
       formatText("Directory at sector %u overlaps the directory at sector %u\n", kBaseSector + 20,
                  kBaseSector + 19)},
      {"a directory that reaches into the next",
       cvmArchive(isoImage({dirSector({selfRecord(18), parentRecord(18), dirRecord(20, kSector, 2, "LATER"),
                                       dirRecord(19, 2 * kSector, 2, "WIDE")}),
                            empty, empty})),
       formatText("Directory at sector %u overlaps the directory at sector %u\n", kBaseSector + 19,
                  kBaseSector + 20)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(dir / "a.cvm", c.archive);
    const cvm::CvmListing listing = cvm::loadCvmEntries(dir / "a.cvm");
    EXPECT_FALSE(listing.ok());
    EXPECT_EQ(printed(listing, dir / "a.cvm"), "Input file: " + (dir / "a.cvm") + "\n" + c.line);
  }
}

void writeByteAt(const std::string& path, std::size_t offset, std::uint8_t value) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(std::streamoff(offset));
  file.put(char(value));
  ASSERT_TRUE(file.good()) << path;
}

// Filler records that take a root sector from its self and parent records to byte `end`.
std::vector<ByteVector> recordsUpTo(std::size_t end) {
  std::vector<ByteVector> records = {selfRecord(18), parentRecord(18)};
  std::size_t used = 2 * records[0].size();
  while (end - used > 255) {
    records.push_back(dirRecord(30, 1, 0, "F;1", 0, 200));
    used += 200;
  }
  records.push_back(dirRecord(30, 1, 0, "F;1", 0, std::uint8_t(end - used)));
  return records;
}

// A record of every length byte at every start near the sector's end is either read whole from
// inside the sector or refused, never read past it (the sanitizer build checks the "never").
TEST(IsoVolume, RecordsNearTheSectorEndAreReadOrRefusedWithoutReadingPastIt) {
  TempDir dir;
  const std::string path = dir / "sweep.cvm";
  for (std::size_t start = 1990; start < kSector; ++start) {
    ByteVector sector;
    for (const ByteVector& record : recordsUpTo(start))
      sector.insert(sector.end(), record.begin(), record.end());
    ASSERT_EQ(sector.size(), start);
    // The swept record: its bytes inside the sector describe a file with a one-byte name.
    sector.resize(kSector, 0);
    ByteVector swept = dirRecord(31, 1, 0, "X");
    for (std::size_t i = 1; i < swept.size() && start + i < kSector; ++i) sector[start + i] = swept[i];
    const ByteVector archive = cvmArchive(isoImage({sector}));
    writeBytes(path, archive);
    for (unsigned length = 1; length <= 255; ++length) {
      SCOPED_TRACE("record of length " + std::to_string(length) + " at byte " + std::to_string(start));
      writeByteAt(path, imageOffset(kRootSector) + start, std::uint8_t(length));
      const cvm::CvmListing listing = cvm::loadCvmEntries(path);
      if (length >= 34 && start + length <= kSector) {
        ASSERT_TRUE(listing.ok()) << printed(listing, path);
        EXPECT_EQ(std::string(listing.entries.back().name.data()), "X");
      } else {
        ASSERT_FALSE(listing.ok());
        EXPECT_EQ(printed(listing, path),
                  "Input file: " + path + "\n" + formatText("Bad entry size: 0x%X\n", length));
      }
    }
  }
}

// A real image whose root records end at byte 2042: the six bytes after them are padding. With
// the first padding byte changed into a record length, the record would reach past the sector.
TEST(IsoVolume, RefusesARecordInTheRootSectorsTrailingPaddingOfARealImage) {
  TempDir dir;
  makeDirs(dir / "tree");
  // Records are 33 bytes plus the identifier, rounded up to even: "NAME0000.ADX;1" takes 48
  // bytes and "NAM000.ADX;1" 46, so 68 + 21 * 48 + 21 * 46 = 2042.
  for (int i = 0; i < 21; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "NAME%04d.ADX", i);
    writeText(dir / ("tree/" + std::string(name)), "a");
    std::snprintf(name, sizeof name, "NAM%03d.ADX", i);
    writeText(dir / ("tree/" + std::string(name)), "b");
  }
  // genisoimage without Rock Ridge: plain records, as the arithmetic above needs.
  const RunResult iso =
      runProgram({"genisoimage", "-quiet", "-o", dir / "image.iso", dir / "tree"}, dir.path());
  ASSERT_EQ(iso.exitCode, 0) << iso.err;
  const RunResult pack = runProgram({helperPath("cvmpack"), dir / "image.iso", dir / "BGM.CVM"}, dir.path());
  ASSERT_EQ(pack.exitCode, 0) << pack.err;

  ByteVector archive = readBytes(dir / "BGM.CVM");
  const std::size_t pvd = imageOffset(16);
  const std::size_t root = imageOffset(le32At(archive, pvd + 156 + 2));
  ASSERT_EQ(le32At(archive, pvd + 156 + 10), kSector) << "the root directory is one sector";
  std::size_t end = 0;
  while (end < kSector && archive[root + end] != 0) end += archive[root + end];
  ASSERT_EQ(end, 2042u) << "the records end where the test needs them";

  const cvm::CvmListing intact = cvm::loadCvmEntries(dir / "BGM.CVM");
  ASSERT_TRUE(intact.ok()) << printed(intact, dir / "BGM.CVM");
  EXPECT_EQ(intact.entries.size(), 44u);

  archive[root + 2042] = 44;
  writeBytes(dir / "BGM.CVM", archive);
  const cvm::CvmListing listing = cvm::loadCvmEntries(dir / "BGM.CVM");
  EXPECT_FALSE(listing.ok());
  EXPECT_EQ(printed(listing, dir / "BGM.CVM"),
            "Input file: " + (dir / "BGM.CVM") + "\nBad entry size: 0x2C\n");
}

}  // namespace
}  // namespace bgm::test
