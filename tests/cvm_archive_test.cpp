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
