#include "tracks/song_tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "track_fixture.h"
#include "tracks/track_table.h"

namespace bgm::tracks {
namespace {

using test::Bytes;
using test::hexDump;
using test::le32At;
using test::putExampleCatalogue;
using test::putFile;
using test::readBytes;
using test::ScopedCurrentDir;
using test::TempDir;

std::string notFound(int id) {
  return "Track for ID " + std::to_string(id) + " not found! Is your 'original' folder correct?\n";
}

std::size_t countOf(const std::string& text, const std::string& line) {
  std::size_t count = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

TEST(SongTables, WorkedExampleByteForByte) {
  TempDir dir;
  putExampleCatalogue(dir.path());
  test::makeDirs(dir / "patch");
  ScopedCurrentDir cd(dir.path());
  std::ostringstream scanOut;
  const TrackLibrary library("original", "additional", "out", scanOut);

  std::ostringstream out;
  ASSERT_TRUE(writeSongNameTable(library, "patch/songnametable.asm", out));
  ASSERT_TRUE(writeTrackLookupTable(library, "patch/tracklookuptable.asm", out));

  const Bytes ownRecords = Bytes().text("01.ADX").zeros(2).text("01A.ADX").zeros(1).text("01B.ADX").zeros(1);
  const Bytes names = Bytes().raw(ownRecords).raw(ownRecords).text("19.ADX").zeros(2);
  EXPECT_EQ(hexDump(readBytes("patch/songnametable.asm")), hexDump(names));

  // Record 0 as the bytes of the example, records 1 and 19 from their fields, zeros elsewhere.
  const std::vector<std::uint8_t> record0 = {0x10, 0xCE, 0x9A, 0x00, 0x03, 0, 0, 0, 0x08, 0, 0, 0};
  Bytes expected = Bytes().raw(record0).le32(0x9ACE28).u8(3).zeros(3).le32(8);
  expected.padTo(19 * 12).le32(0x9ACE40).u8(1).zeros(3).le32(8).padTo(116 * 12);
  EXPECT_EQ(hexDump(readBytes("patch/tracklookuptable.asm")), hexDump(expected));

  const std::string text = out.str();
  const std::size_t a = text.find("Writing track 01.ADX (9ace10)\n");
  const std::size_t b = text.find("Writing track 01.ADX (9ace28)\n");
  const std::size_t c = text.find("Writing track 19.ADX (9ace40)\n");
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c)
      << text;
  EXPECT_EQ(text.substr(text.size() - 5), "done\n");
}

TEST(SongTables, NamesAndRecords) {
  struct Case {
    const char* gameFile;
    std::uint8_t song;
    const char* name;
    std::uint32_t recordSize;
  };
  const Case cases[] = {
      {"original/01.ADX", 0, "01.ADX", 8},         {"original/01.ADX", 1, "01A.ADX", 8},
      {"original/01.ADX", 26, "01Z.ADX", 8},       {"original/THEME.ADX", 0, "THEME.ADX", 12},
      {"original/THEME.ADX", 3, "THEMEC.ADX", 12}, {"original/100.ADX", 0, "100.ADX", 12},
      {"original/100.ADX", 2, "100B.ADX", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.gameFile) + " song " + std::to_string(c.song));
    Track track{std::filesystem::path(c.gameFile)};
    for (int j = 0; j < c.song; ++j) track.addSong("additional/x/song.adx");
    EXPECT_EQ(songFileName(track, c.song), c.name);
    EXPECT_EQ(songRecordSize(track), c.recordSize);
    const Bytes record = Bytes().text(c.name).padTo(c.recordSize);
    EXPECT_EQ(hexDump(songNameRecord(track, c.song)), hexDump(record));
  }
}

// Every track file present, some with added songs: each ID's lookup record must point at
// that ID's own copy of its Track's records in the song name table.
TEST(SongTables, LookupRecordsPointAtTheirOwnRecords) {
  TempDir dir;
  std::set<std::string> files;
  for (const char* entry : trackFileTable) {
    if (entry != nullptr) files.insert(entry);
  }
  for (const std::string& file : files) putFile(dir.path(), "original/" + file);
  for (const char* song : {"additional/THEME/a.adx", "additional/THEME/b.adx", "additional/THEME/c.adx",
                           "additional/26/x.ADX", "additional/100/y.adx"}) {
    putFile(dir.path(), song);
  }
  ScopedCurrentDir cd(dir.path());
  std::ostringstream out;
  const TrackLibrary library("original", "additional", "out", out);
  ASSERT_EQ(library.tracks().size(), 83u);
  const std::vector<std::uint8_t> names = songNameTableBytes(library, out);
  const std::vector<std::uint8_t> lookup = trackLookupTableBytes(library, out);
  EXPECT_EQ(out.str().find("not found"), std::string::npos);
  ASSERT_EQ(lookup.size(), 1392u);
  EXPECT_EQ(names.size() % 4, 0u);

  std::uint32_t expectedAddress = songNameTableAddress;
  std::uint32_t themeAddress = 0;
  for (std::size_t id = 0; id < kTrackCount; ++id) {
    SCOPED_TRACE("ID " + std::to_string(id));
    const std::uint8_t* record = lookup.data() + id * 12;
    const std::vector<std::uint8_t> bytes(record, record + 12);
    if (trackFileTable[id] == nullptr) {
      EXPECT_EQ(hexDump(bytes), hexDump(Bytes().zeros(12)));
      continue;
    }
    const std::string file = trackFileTable[id];
    const std::uint32_t address = le32At(bytes, 0);
    const std::uint32_t count = bytes[4];
    const std::uint32_t size = le32At(bytes, 8);
    EXPECT_EQ(address, expectedAddress);
    EXPECT_EQ(bytes[5] | bytes[6] | bytes[7], 0);
    EXPECT_EQ(count, file == "THEME.ADX" ? 4u : file == "26.ADX" || file == "100.ADX" ? 2u : 1u);
    EXPECT_EQ(size, file.size() <= 6 ? 8u : 12u);
    // The records at that address are the Track's song names, in song order.
    const std::size_t offset = address - songNameTableAddress;
    ASSERT_LE(offset + count * size, names.size());
    for (std::uint32_t j = 0; j < count; ++j) {
      const std::string stem = file.substr(0, file.find('.'));
      const std::string name = j == 0 ? file : stem + char('A' + j - 1) + ".ADX";
      const char* at = reinterpret_cast<const char*>(names.data() + offset + j * size);
      EXPECT_EQ(std::string(at, name.size()), name);
      EXPECT_EQ(at[name.size()], '\0');
    }
    if (id == 41) themeAddress = address;
    if (id == 42) {
      EXPECT_EQ(address, themeAddress + 4 * 12);  // shared Track, own copy
    }
    expectedAddress = address + count * size;
  }
  EXPECT_EQ(expectedAddress - songNameTableAddress, names.size());
}

TEST(SongTables, MissingFilesAreReportedInEachLookupButIdsWithoutFileStaySilent) {
  TempDir dir;
  putExampleCatalogue(dir.path());
  ScopedCurrentDir cd(dir.path());
  std::ostringstream scanOut;
  const TrackLibrary library("original", "additional", "out", scanOut);

  std::ostringstream namesOut;
  songNameTableBytes(library, namesOut);
  std::ostringstream lookupOut;
  trackLookupTableBytes(library, lookupOut);
  // ID 2 (26.ADX, missing): once in the name pass; in the lookup pass for itself and again for
  // the address of ID 19. ID 20 is above every Track, so it is only reported for itself.
  EXPECT_EQ(countOf(namesOut.str(), notFound(2)), 1u);
  EXPECT_EQ(countOf(lookupOut.str(), notFound(2)), 2u);
  EXPECT_EQ(countOf(lookupOut.str(), notFound(20)), 1u);
  for (int silent : {3, 7, 9, 11, 13, 15, 17}) {
    EXPECT_EQ(countOf(namesOut.str() + lookupOut.str(), "ID " + std::to_string(silent) + " "), 0u);
  }
  EXPECT_EQ(countOf(lookupOut.str(), "Writing NULL track\n"), 113u);
  // The lookup pass for IDs 2 to 4: the not-found line comes before its NULL line.
  EXPECT_NE(
      lookupOut.str().find("Writing track 01.ADX (9ace28)\n" + notFound(2) +
                           "Writing NULL track\nWriting NULL track\n" + notFound(4) + "Writing NULL track\n"),
      std::string::npos)
      << lookupOut.str();
}

TEST(SongTables, EmptyCatalogueGivesEmptyTables) {
  TempDir dir;
  test::makeDirs(dir / "patch");
  ScopedCurrentDir cd(dir.path());
  std::ostringstream out;
  const TrackLibrary library("original", "additional", "out", out);
  ASSERT_EQ(out.str(), "Missing original path!\n");

  std::ostringstream namesOut;
  ASSERT_TRUE(writeSongNameTable(library, "patch/songnametable.asm", namesOut));
  std::ostringstream lookupOut;
  ASSERT_TRUE(writeTrackLookupTable(library, "patch/tracklookuptable.asm", lookupOut));
  EXPECT_TRUE(readBytes("patch/songnametable.asm").empty());
  EXPECT_EQ(hexDump(readBytes("patch/tracklookuptable.asm")), hexDump(Bytes().zeros(1392)));
  EXPECT_EQ(countOf(namesOut.str(), "not found!"), 109u);
  EXPECT_EQ(countOf(lookupOut.str(), "not found!"), 109u);
  EXPECT_EQ(countOf(lookupOut.str(), "Writing NULL track\n"), 116u);
  EXPECT_EQ(namesOut.str().rfind("Writing song name table to patch/songnametable.asm..." + notFound(0), 0),
            0u);
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A table that cannot be written is reported in place of "done", and nothing stands under its
// name afterwards that was not there before.
TEST(SongTables, UnwritableTableIsAFailure) {
  TempDir dir;
  putExampleCatalogue(dir.path());
  test::makeDirs(dir / "patch/songnametable.asm");  // a folder in the way
  ScopedCurrentDir cd(dir.path());
  std::ostringstream scanOut;
  const TrackLibrary library("original", "additional", "out", scanOut);

  std::ostringstream out;
  EXPECT_FALSE(writeSongNameTable(library, "patch/songnametable.asm", out));
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("Writing song name table to patch/songnametable.asm..." + notFound(2), 0), 0u) << text;
  EXPECT_TRUE(
      endsWith(text, notFound(115) + "Could not replace \"patch/songnametable.asm\": Is a directory\n"))
      << text;
  EXPECT_EQ(text.find("done"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory("patch/songnametable.asm"));

  std::ostringstream lookupOut;  // a folder that does not exist
  EXPECT_FALSE(writeTrackLookupTable(library, "nowhere/tracklookuptable.asm", lookupOut));
  EXPECT_TRUE(
      endsWith(lookupOut.str(),
               "Writing NULL track\nCould not create \"nowhere/tracklookuptable.asm\": No such file or "
               "directory\n"))
      << lookupOut.str();
  EXPECT_EQ(lookupOut.str().find("done"), std::string::npos);
  // No temporary file is left behind in patch/.
  EXPECT_EQ(test::runShell("ls -A patch").out, "songnametable.asm\n");
}

}  // namespace
}  // namespace bgm::tracks
