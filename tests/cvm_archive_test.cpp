#include "cvm/cvm_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "cvm/iso_volume.h"
#include "cvm_fixture.h"
#include "support.h"

namespace bgm::test {
namespace {

using namespace cvmfix;

TEST(CvmArchive, ConvertsTheHeaderAndZoneFieldsAndLaterChunksWin) {
  TempDir dir;
  ByteVector archive = sampleArchive();
  putBE64(archive, 0x1C, 0x0102030405060708ull);
  putBE32(archive, 0x30, 0x11223344);
  putBE32(archive, 0x80, 2);
  putBE32(archive, 0x100, 0xAABBCCDD);
  putBE32(archive, 0x104, 0x00000001);
  putBE32(archive, kZoneOffset + 0x0C, 0xCAFEBABE);
  putBE64(archive, kZoneOffset + 0x30, 0x1122334455667788ull);
  writeBytes(dir / "a.cvm", archive);

  cvm::CvmArchive reader;
  ASSERT_TRUE(reader.open(dir / "a.cvm"));
  ASSERT_TRUE(reader.walkChunks());
  EXPECT_TRUE(reader.failure().empty());
  EXPECT_EQ(reader.isoBaseSector(), std::optional<std::uint32_t>(kBaseSector));
  EXPECT_EQ(reader.header().archiveLength, 0x0102030405060708ull);
  EXPECT_EQ(reader.header().flags, 0x11223344u);
  EXPECT_EQ(reader.header().entries, (std::vector<std::uint32_t>{0xAABBCCDD, 1}));
  EXPECT_EQ(reader.zone().value0C, 0xCAFEBABEu);
  EXPECT_EQ(reader.zone().imageLength, 0x1122334455667788ull);
  EXPECT_EQ(reader.zone().blockSector, 2u);
  // The zone block is sector 2, the file's third sector.
  EXPECT_EQ(reader.zoneBlockPosition(), 2u * kSector);
  EXPECT_EQ(reader.zoneBlockLength(), kSector);

  // A second header chunk behind the zone replaces the first one's values.
  ByteVector twice = archive;
  putBE64(twice, kZoneOffset + 4, 2036);
  ByteVector second(kSector, 0);
  std::memcpy(&second[0], "CVMH", 4);
  putBE64(second, 4, 2036);
  putBE32(second, 0x88, 77);
  twice.insert(twice.begin() + 2 * kSector, second.begin(), second.end());
  twice.resize(3 * kSector);
  writeBytes(dir / "b.cvm", twice);
  cvm::CvmArchive again;
  ASSERT_TRUE(again.open(dir / "b.cvm"));
  ASSERT_TRUE(again.walkChunks());
  EXPECT_EQ(again.isoBaseSector(), std::optional<std::uint32_t>(77));
  EXPECT_TRUE(again.header().entries.empty());
}

TEST(CvmArchive, EmptyFilePassesTheWalkButHasNoBaseSector) {
  TempDir dir;
  writeBytes(dir / "empty", {});
  cvm::CvmArchive reader;
  ASSERT_TRUE(reader.open(dir / "empty"));
  EXPECT_TRUE(reader.walkChunks());
  EXPECT_FALSE(reader.isoBaseSector());
}

// Chunks, the zone block and the image all lie beyond 4 GiB in a sparse file.
TEST(CvmArchive, ReachesChunksAndImageBeyondFourGiB) {
  TempDir dir;
  const ByteVector small = sampleArchive();
  const std::uint64_t shift = 5ull << 30;  // the zone chunk and everything after it move up 5 GiB
  const std::uint64_t shiftSectors = shift / kSector;
  ByteVector head(small.begin(), small.begin() + kZoneOffset);
  putBE64(head, 4, shift + kZoneOffset - 12);  // the header chunk's body reaches to the zone
  putBE32(head, 0x88, std::uint32_t(kBaseSector + shiftSectors));
  ByteVector tail(small.begin() + kZoneOffset, small.end());
  putBE32(tail, 0x20, std::uint32_t(2 + shiftSectors));

  const std::string path = dir / "big.cvm";
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const bool written =
      ::pwrite(fd, head.data(), head.size(), 0) == ssize_t(head.size()) &&
      ::pwrite(fd, tail.data(), tail.size(), off_t(shift + kZoneOffset)) == ssize_t(tail.size());
  ::close(fd);
  if (!written) GTEST_SKIP() << "cannot write a sparse 5 GiB file here";

  const cvm::CvmListing listing = cvm::loadCvmEntries(path);
  const std::vector<cvm::CvmDirEntry>& list = listing.entries;
  EXPECT_TRUE(listing.ok()) << printed(listing, path);
  ASSERT_EQ(list.size(), 7u);
  EXPECT_STREQ(list[6].name.data(), "B.ADX;1");
}

// A zone whose size field claims 1 GiB far beyond the end is refused before any allocation:
// the run's peak memory stays far below the claimed size.
TEST(CvmArchive, ZoneBlockBeyondTheEndIsRefusedBeforeAllocating) {
  TempDir dir;
  ByteVector archive = sampleArchive();
  putBE32(archive, kZoneOffset + 0x20, 4);
  putBE64(archive, kZoneOffset + 0x24, 1u << 30);
  writeBytes(dir / "BGM.CVM", archive);
  long peakKiB = 0;
  const RunResult run = runToolMeasured({"cvmdata"}, dir.path(), peakKiB);
  EXPECT_EQ(run.out, std::string(kBanner) + "Input file: BGM.CVM\nparse_zone: read error\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_GT(peakKiB, 0);
  EXPECT_LT(peakKiB, 256 * 1024);
}

// Every proper prefix of a valid archive fails with exactly one message and never crashes.
TEST(CvmArchive, TruncatedArchivesFailCleanly) {
  TempDir dir;
  const ByteVector whole = sampleArchive();
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length < kSector + 64; ++length) lengths.push_back(length);
  for (std::size_t boundary = 2 * kSector; boundary < whole.size(); boundary += kSector) {
    for (std::size_t length : {boundary - 1, boundary, boundary + 1, boundary + kSector / 2})
      lengths.push_back(length);
  }
  for (std::size_t length : lengths) {
    SCOPED_TRACE(length);
    const ByteVector cut(whole.begin(), whole.begin() + long(length));
    writeBytes(dir / "cut.cvm", cut);
    const cvm::CvmListing listing = cvm::loadCvmEntries(dir / "cut.cvm");
    EXPECT_TRUE(listing.opened);
    EXPECT_EQ(listing.failure.size(), 1u) << printed(listing, dir / "cut.cvm");
  }
}

// Bytes this process has read through system calls so far.
std::uint64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// Zone chunks every 64 bytes, each naming the whole 64 MiB file as its data block: the walk
// checks each block against the file's length and reads none of them, so what it reads depends
// on the number of chunks alone.
TEST(CvmArchive, ZoneBlocksAreBoundedWithoutBeingRead) {
  TempDir dir;
  constexpr std::uint64_t kFileLength = 64ull << 20;
  constexpr std::size_t kZones = 16;
  ByteVector head(kSector + 64 * kZones, 0);
  std::memcpy(&head[0], "CVMH", 4);
  putBE64(head, 4, kSector - 12);
  for (std::size_t i = 0; i < kZones; ++i) {
    const std::size_t chunk = kSector + 64 * i;
    std::memcpy(&head[chunk], "ZONE", 4);
    const bool last = i + 1 == kZones;
    putBE64(head, chunk + 4, last ? kFileLength - chunk - 12 : 64 - 12);
    putBE32(head, chunk + 0x20, 0);
    putBE64(head, chunk + 0x24, kFileLength);
  }
  writeBytes(dir / "zones.cvm", head);
  ASSERT_EQ(::truncate((dir / "zones.cvm").c_str(), off_t(kFileLength)), 0);

  cvm::CvmArchive reader;
  ASSERT_TRUE(reader.open(dir / "zones.cvm"));
  const std::uint64_t before = bytesReadSoFar();
  ASSERT_NE(before, 0u) << "/proc/self/io is not readable here";
  ASSERT_TRUE(reader.walkChunks()) << reader.failure().front();
  EXPECT_LT(bytesReadSoFar() - before, std::uint64_t(kZones + 1) * 16 * 1024);
  EXPECT_EQ(reader.zoneBlockPosition(), 0u);
  EXPECT_EQ(reader.zoneBlockLength(), kFileLength);
}

}  // namespace
}  // namespace bgm::test

namespace bgm::test {
namespace {

using namespace cvmfix;

// The head's fields, restated here on purpose to check the layout independently: the zone chunk
// is in sector 1 of the packed head, the image from sector 3 on.
constexpr std::size_t kZone = kZoneOffset;

// A packed head passes both checks; each field changed on its own is named with the value found
// and the value expected. The last four matter only to packing, which replaces the image.
TEST(ContainerHead, ChecksTheSizeFieldsAndWhatPackingNeeds) {
  TempDir dir;
  const ByteVector good = sampleArchive();
  const std::uint64_t length = good.size();
  struct Case {
    const char* name;
    void (*change)(ByteVector&);
    bool sizesAgree;   // the three size fields still agree with the length
    std::string fault;  // for packing; empty when the head passes
  };
  const Case cases[] = {
      {"as packed", [](ByteVector&) {}, true, ""},
      {"archive length", [](ByteVector& a) { putBE64(a, 0x1C, a.size() - 2048); }, false,
       "header field at 0x1C holds " + std::to_string(length - 2048) + ", not the archive's length " +
           std::to_string(length)},
      // Past the end: the chunk walk still ends there.
      {"zone body size", [](ByteVector& a) { putBE64(a, kZone + 4, a.size()); }, false,
       "header field at 0x804 holds " + std::to_string(length) +
           ", not the length of the ZONE chunk's body to the archive's end " + std::to_string(length - kZone - 12)},
      {"image length", [](ByteVector& a) { putBE64(a, kZone + 0x30, 0); }, false,
       "header field at 0x830 holds 0, not the image's length (the archive's length less the image's start) " +
           std::to_string(length - 3 * 2048)},
      {"zone sector", [](ByteVector& a) { putBE32(a, 0x84, 2); }, false,
       "header field at 0x84 holds 2, not the sector of a ZONE chunk"},
      {"zone base sector", [](ByteVector& a) { putBE32(a, kZone + 0x2C, 4); }, true,
       "header field at 0x82C holds 4, not the image's base sector 3 (the header field at 0x88)"},
      {"flags", [](ByteVector& a) { putBE32(a, 0x30, 1); }, true,
       "header field at 0x30 holds 0x1, not 0 (archives whose directory is enciphered set it)"},
      {"zone block in the image", [](ByteVector& a) { putBE32(a, kZone + 0x20, 3); }, true,
       "zone data block (at byte 0x1800, the header field at 0x820; 2048 bytes long, the field at 0x824) does not "
       "end by the image's start at byte 0x1800"},
      {"zone block reaching the image", [](ByteVector& a) { putBE64(a, kZone + 0x24, 2049); }, true,
       "zone data block (at byte 0x1000, the header field at 0x820; 2049 bytes long, the field at 0x824) does not "
       "end by the image's start at byte 0x1800"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteVector archive = good;
    c.change(archive);
    writeBytes(dir / "a.cvm", archive);
    cvm::CvmArchive reader;
    ASSERT_TRUE(reader.open(dir / "a.cvm"));
    ASSERT_TRUE(reader.walkChunks()) << reader.failure().front();
    const cvm::HeadCheck forPacking = cvm::checkContainerHead(reader, true);
    EXPECT_EQ(forPacking.fault, c.fault);
    EXPECT_EQ(forPacking.head.has_value(), c.fault.empty());
    const std::optional<std::string> sizes = cvm::headSizeFault(dir / "a.cvm");
    EXPECT_EQ(!sizes, c.sizesAgree) << sizes.value_or("");
    if (c.fault.empty()) {
      EXPECT_EQ(forPacking.head->zoneOffset, kZone);
      EXPECT_EQ(forPacking.head->baseSector, 3u);
    }
  }
}

// The fields are found where the head says they are, whatever its shape: a zone chunk in sector 2
// of a five-sector head whose header chunk's body reaches to it.
TEST(ContainerHead, FindsTheZoneWhereTheHeaderNamesIt) {
  TempDir dir;
  const ByteVector image = isoImage({dirSector({selfRecord(18), parentRecord(18)})});
  ByteVector archive(5 * kSector, 0);
  std::memcpy(&archive[0], "CVMH", 4);
  putBE64(archive, 4, 2 * kSector - 12);
  putBE32(archive, 0x84, 2);
  putBE32(archive, 0x88, 5);
  std::memcpy(&archive[2 * kSector], "ZONE", 4);
  putBE32(archive, 2 * kSector + 0x20, 4);
  putBE64(archive, 2 * kSector + 0x24, 100);
  putBE32(archive, 2 * kSector + 0x2C, 5);
  archive.insert(archive.end(), image.begin(), image.end());
  const std::uint64_t length = archive.size();
  putBE64(archive, 0x1C, length);
  putBE64(archive, 2 * kSector + 4, length - 2 * kSector - 12);
  putBE64(archive, 2 * kSector + 0x30, length - 5 * kSector);
  writeBytes(dir / "a.cvm", archive);
  cvm::CvmArchive reader;
  ASSERT_TRUE(reader.open(dir / "a.cvm"));
  ASSERT_TRUE(reader.walkChunks());
  const cvm::HeadCheck check = cvm::checkContainerHead(reader, true);
  ASSERT_TRUE(check.head) << check.fault;
  EXPECT_EQ(check.head->zoneOffset, 2u * kSector);
  EXPECT_EQ(check.head->length(), 5u * kSector);
}

}  // namespace
}  // namespace bgm::test
