#include "patch/file_patch.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "support.h"

namespace bgm::test {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// Source bytes 0, 1, 2, ... (mod 251) so that every offset is recognisable.
ByteVector patternedSource(std::size_t size) {
  ByteVector bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i % 251);
  return bytes;
}

ByteVector concat(std::initializer_list<ByteVector> parts) {
  ByteVector all;
  for (const ByteVector& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

ByteVector slice(const ByteVector& bytes, std::size_t from, std::size_t to) {
  return ByteVector(bytes.begin() + from, bytes.begin() + to);
}

const ByteVector kBlockA{0xA1, 0xA2, 0xA3, 0xA4};
const ByteVector kBlockB{0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6};

struct EngineCase {
  const char* name;
  ByteVector source;
  std::function<void(FilePatch&)> addActions;
  ByteVector expected;
  std::string printed;
};

std::vector<EngineCase> engineCases() {
  const ByteVector s200 = patternedSource(200);
  const ByteVector incSource = Bytes().zeros(8).le32(0x2C).le32(0xFFFFFFF0).zeros(4).data();
  return {
      {"empty action list copies the source", s200, [](FilePatch&) {}, s200, ""},
      {"empty source gives an empty destination", {}, [](FilePatch&) {}, {}, ""},
      {"write at 0", s200, [](FilePatch& p) { p.addWrite(0, kBlockA.data(), 4); },
       concat({kBlockA, slice(s200, 4, 200)}), ""},
      {"write ending at the source's end", s200, [](FilePatch& p) { p.addWrite(196, kBlockA.data(), 4); },
       concat({slice(s200, 0, 196), kBlockA}), ""},
      {"appends at S and at S + length", s200,
       [](FilePatch& p) {
         p.addWrite(200, kBlockA.data(), 4);
         p.addWrite(204, kBlockB.data(), 6);
       },
       concat({s200, kBlockA, kBlockB}), ""},
      {"zero-length write changes nothing but warns", s200,
       [](FilePatch& p) { p.addWrite(50, kBlockA.data(), 0); }, s200, "WARNING - WRITING 0-LENGTH DATA\n"},
      {"addWriteUInt32(258) is little-endian", s200, [](FilePatch& p) { p.addWriteUInt32(10, 258); },
       concat({slice(s200, 0, 10), {0x02, 0x01, 0x00, 0x00}, slice(s200, 14, 200)}), ""},
      {"increments carry and wrap", incSource,
       [](FilePatch& p) {
         p.addIncUInt32(8, 0x180);
         p.addIncUInt32(12, 0x20);
       },
       Bytes().zeros(8).le32(0x1AC).le32(0x10).zeros(4).data(),
       " IncUInt32 2C -> 1AC\n IncUInt32 FFFFFFF0 -> 10\n"},
      {"a step backwards re-copies the source over the earlier edit", s200,
       [](FilePatch& p) {
         p.addWrite(100, kBlockA.data(), 4);
         p.addWrite(50, kBlockB.data(), 4);
       },
       concat({slice(s200, 0, 50), slice(kBlockB, 0, 4), slice(s200, 54, 200)}),
       "WARNING - going backwards in patch!\n"},
      {"an increment after a write at the same offset adds to the source's word", incSource,
       [](FilePatch& p) {
         p.addWrite(8, kBlockA.data(), 4);
         p.addIncUInt32(8, 1);
       },
       Bytes().zeros(8).le32(0x2D).le32(0xFFFFFFF0).zeros(4).data(),
       "WARNING - going backwards in patch!\n IncUInt32 2C -> 2D\n"},
      {"a gap past the source's end is zero", patternedSource(10),
       [](FilePatch& p) { p.addWrite(16, kBlockA.data(), 4); },
       concat({patternedSource(10), ByteVector(6, 0), kBlockA}), ""},
      {"an increment short of source bytes counts the missing ones as zero", ByteVector{1, 2, 3, 4, 0xAA, 0xBB},
       [](FilePatch& p) { p.addIncUInt32(4, 0x10000); }, ByteVector{1, 2, 3, 4, 0xAA, 0xBB, 0x01, 0x00},
       " IncUInt32 BBAA -> 1BBAA\n"},
      {"a rewind after the source is exhausted reads the source again", patternedSource(10),
       [](FilePatch& p) {
         p.addWrite(12, kBlockA.data(), 4);
         p.addWrite(2, kBlockA.data(), 2);
       },
       concat({slice(patternedSource(10), 0, 2), slice(kBlockA, 0, 2), slice(patternedSource(10), 4, 10),
               ByteVector(2, 0), kBlockA}),
       "WARNING - going backwards in patch!\n"},
  };
}

TEST(FilePatch, EngineCases) {
  for (const EngineCase& c : engineCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeBytes(dir / "src.bin", c.source);
    FilePatch patch(dir / "src.bin", dir / "dst.bin");
    c.addActions(patch);
    std::ostringstream out;
    ASSERT_TRUE(patch.apply(out)) << out.str();
    EXPECT_EQ(out.str(), c.printed);
    EXPECT_EQ(hexDump(readBytes(dir / "dst.bin")), hexDump(c.expected));
    EXPECT_EQ(readBytes(dir / "src.bin"), c.source) << "the source is only read";
  }
}

TEST(FilePatch, RunsAgainAndRewritesTheDestination) {
  TempDir dir;
  writeBytes(dir / "src.bin", patternedSource(64));
  writeBytes(dir / "dst.bin", patternedSource(500));  // longer than the result: must not survive
  FilePatch patch(dir / "src.bin", dir / "dst.bin");
  patch.addWriteUInt32(0, 7);
  std::ostringstream out;
  ASSERT_TRUE(patch.apply(out));
  ASSERT_TRUE(patch.apply(out));
  EXPECT_EQ(readBytes(dir / "dst.bin"), concat({{7, 0, 0, 0}, slice(patternedSource(64), 4, 64)}));
  EXPECT_EQ(out.str(), "");
}

TEST(FilePatch, FailuresAreReportedAndLeaveTheDestinationAlone) {
  TempDir dir;
  const ByteVector earlier{9, 9, 9};
  writeBytes(dir / "dst.bin", earlier);
  std::ostringstream out;

  FilePatch missingSource(dir / "absent.bin", dir / "dst.bin");
  EXPECT_FALSE(missingSource.apply(out));
  EXPECT_EQ(out.str(), "Could not read \"" + (dir / "absent.bin") + "\": No such file or directory\n");
  EXPECT_EQ(readBytes(dir / "dst.bin"), earlier);

  out.str("");
  makeDirs(dir / "folder");
  FilePatch folderSource(dir / "folder", dir / "dst.bin");
  EXPECT_FALSE(folderSource.apply(out));
  EXPECT_EQ(out.str(), "Could not read \"" + (dir / "folder") + "\": Is a directory\n");

  out.str("");
  writeBytes(dir / "src.bin", patternedSource(32));
  makeDirs(dir / "dst-folder");
  FilePatch folderDest(dir / "src.bin", dir / "dst-folder");
  EXPECT_FALSE(folderDest.apply(out));
  EXPECT_EQ(out.str(), "Could not replace \"" + (dir / "dst-folder") + "\": Is a directory\n");

  out.str("");
  FilePatch noFolder(dir / "src.bin", dir / "missing/dst.bin");
  EXPECT_FALSE(noFolder.apply(out));
  EXPECT_EQ(out.str(), "Could not create \"" + (dir / "missing/dst.bin") + "\": No such file or directory\n");

  // No temporary file is left behind by any of these.
  const RunResult listing = runShell("ls -A", dir.path());
  EXPECT_EQ(listing.out, "dst-folder\ndst.bin\nfolder\nsrc.bin\n");
}

}  // namespace
}  // namespace bgm::test
