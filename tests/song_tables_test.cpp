/*
 * Checks the two tables built from a track library: song names packed ID by ID, and one 12-byte
 * record per track ID that points into them. Except for the test of single names and records, each
 * test makes a temporary folder the current directory, builds a TrackLibrary from relative paths
 * and compares the tables' bytes or notes. The tables are tied together by address alone: an ID's
 * address is the base plus the record sizes of the IDs before it, so a change to naming or padding
 * must show in both.
 */
#include "tracks/song_tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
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
using test::ScopedCurrentDir;
using test::TempDir;

// The newline ends the number, so that a search for ID 2 does not also count "not found 20".
std::string notFound(int id) { return "not found " + std::to_string(id) + "\n"; }

// The left list is taken by value, so the caller's notes stay as they were.
std::vector<TableNote> operator+(std::vector<TableNote> a, const std::vector<TableNote>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The notes of a table, a line each: "not found ID", "track NAME ADDRESS" (hexadecimal), "null".
std::string notesText(const std::vector<TableNote>& notes) {
  std::string text;
  for (const TableNote& note : notes) {
    if (note.kind == TableNote::kTrackNotFound) {
      text += notFound(int(note.trackId));
    } else if (note.kind == TableNote::kTrack) {
      // Only the low three bytes are printed, highest first: 0x9ACE10 becomes "9a ce 10".
      text += "track " + note.name + " " +
              test::hexDump({std::uint8_t(note.address >> 16), std::uint8_t(note.address >> 8),
                             std::uint8_t(note.address)}) +
              "\n";
    } else {
      text += "null\n";
    }
  }
  return text;
}

std::size_t countOf(const std::string& text, const std::string& line) {
  std::size_t count = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

TEST(SongTables, WorkedExampleByteForByte) {
  TempDir dir;
  putExampleCatalogue(dir.path());
  // The library is given relative paths, so the current directory has to change before it is
  // built.
  ScopedCurrentDir cd(dir.path());
  const TrackLibrary library("original", "additional", "out");
  const SongTable nameTable = songNameTable(library);
  const SongTable lookupTable = trackLookupTable(library);

  // Each name ends in at least one zero and fills 8 bytes: 6 characters take two zeros, 7 take
  // one.
  const Bytes ownRecords = Bytes().text("01.ADX").zeros(2).text("01A.ADX").zeros(1).text("01B.ADX").zeros(1);
  // IDs 0 and 1 share 01.ADX, yet each gets its own 24-byte copy of the three records.
  const Bytes names = Bytes().raw(ownRecords).raw(ownRecords).text("19.ADX").zeros(2);
  EXPECT_EQ(hexDump(nameTable.bytes), hexDump(names));

  // Record 0 as the bytes of the example, records 1 and 19 from their fields, zeros elsewhere.
  const std::vector<std::uint8_t> record0 = {0x10, 0xCE, 0x9A, 0x00, 0x03, 0, 0, 0, 0x08, 0, 0, 0};
  // A lookup record is the address, the song count, three zero bytes and the record size. ID 1
  // starts after ID 0's three records: 0x9ACE10 + 3 * 8 = 0x9ACE28; another 24 bytes on, ID 19
  // starts at 0x9ACE40.
  Bytes expected = Bytes().raw(record0).le32(0x9ACE28).u8(3).zeros(3).le32(8);
  expected.padTo(19 * 12).le32(0x9ACE40).u8(1).zeros(3).le32(8).padTo(116 * 12);
  EXPECT_EQ(hexDump(lookupTable.bytes), hexDump(expected));

  const std::string text = notesText(lookupTable.notes);
  const std::size_t a = text.find("track 01.ADX 9a ce 10\n");
  const std::size_t b = text.find("track 01.ADX 9a ce 28\n");
  const std::size_t c = text.find("track 19.ADX 9a ce 40\n");
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c)
      << text;
}

TEST(SongTables, NamesAndRecords) {
  struct Case {
    const char* gameFile;
    std::uint8_t song;
    const char* name;
    std::uint32_t recordSize;
  };
  // The record size leaves room for a song letter even when no song is added: 100.ADX and its zero
  // would fit in 8 bytes, but 100B.ADX needs 9, so all of that track's records take 12. Song 26
  // gets the last letter, Z.
  const Case cases[] = {
      {"original/01.ADX", 0, "01.ADX", 8},         {"original/01.ADX", 1, "01A.ADX", 8},
      {"original/01.ADX", 26, "01Z.ADX", 8},       {"original/THEME.ADX", 0, "THEME.ADX", 12},
      {"original/THEME.ADX", 3, "THEMEC.ADX", 12}, {"original/100.ADX", 0, "100.ADX", 12},
      {"original/100.ADX", 2, "100B.ADX", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.gameFile) + " song " + std::to_string(c.song));
    Track track{std::filesystem::path(c.gameFile)};
    // The same path is added each time because the name comes from the game file and the song's
    // number, not from the added file.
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
  // Several IDs may name one file; the set keeps one of each, which gives the 83 tracks expected
  // below.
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
  const TrackLibrary library("original", "additional", "out");
  ASSERT_EQ(library.tracks().size(), 83u);
  const SongTable nameTable = songNameTable(library);
  const SongTable lookupTable = trackLookupTable(library);
  const std::vector<std::uint8_t>& names = nameTable.bytes;
  const std::vector<std::uint8_t>& lookup = lookupTable.bytes;
  EXPECT_EQ(notesText(nameTable.notes + lookupTable.notes).find("not found"), std::string::npos);
  ASSERT_EQ(lookup.size(), 1392u);
  EXPECT_EQ(names.size() % 4, 0u);

  // Runs along the name table in ID order: each ID with a file must start exactly where the one
  // before it ended. IDs without a file take no space and leave it unchanged.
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
    // A 6-character file name grows to 7 with a song letter, and its closing zero makes 8;
    // anything longer goes to 12.
    EXPECT_EQ(size, file.size() <= 6 ? 8u : 12u);
    // The records at that address are the Track's song names, in song order.
    const std::size_t offset = address - songNameTableAddress;
    // Must stop the test here, since the loop below reads names through a raw pointer.
    ASSERT_LE(offset + count * size, names.size());
    for (std::uint32_t j = 0; j < count; ++j) {
      const std::string stem = file.substr(0, file.find('.'));
      // Song 0 keeps the game file's name; song 1 takes A, song 2 takes B and so on.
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
  // The last record must end the table, with no bytes left over.
  EXPECT_EQ(expectedAddress - songNameTableAddress, names.size());
}

TEST(SongTables, MissingFilesAreReportedInEachLookupButIdsWithoutFileStaySilent) {
  TempDir dir;
  putExampleCatalogue(dir.path());
  ScopedCurrentDir cd(dir.path());
  const TrackLibrary library("original", "additional", "out");
  const std::string namesOut = notesText(songNameTable(library).notes);
  const std::string lookupOut = notesText(trackLookupTable(library).notes);
  // ID 2 (26.ADX, missing): once in the name pass; in the lookup pass for itself and again for
  // the address of ID 19. ID 20 is above every Track, so it is only reported for itself.
  EXPECT_EQ(countOf(namesOut, notFound(2)), 1u);
  EXPECT_EQ(countOf(lookupOut, notFound(2)), 2u);
  EXPECT_EQ(countOf(lookupOut, notFound(20)), 1u);
  // These IDs have no file in the track table, so there is nothing to miss and neither pass
  // reports them.
  for (int silent : {3, 7, 9, 11, 13, 15, 17}) {
    EXPECT_EQ(countOf(namesOut + lookupOut, notFound(silent)), 0u);
  }
  // Of 116 IDs only 0, 1 and 19 have a track here; the other 113 get a null note, whether their
  // file is missing or they name none.
  EXPECT_EQ(countOf(lookupOut, "null\n"), 113u);
  // The lookup pass for IDs 2 to 4: the not-found note comes before its NULL note.
  EXPECT_NE(lookupOut.find("track 01.ADX 9a ce 28\n" + notFound(2) + "null\nnull\n" + notFound(4) + "null\n"),
            std::string::npos)
      << lookupOut;
}

TEST(SongTables, EmptyCatalogueGivesEmptyTables) {
  TempDir dir;
  ScopedCurrentDir cd(dir.path());
  const TrackLibrary library("original", "additional", "out");
  ASSERT_EQ(library.failure(), "Missing original path!");

  const SongTable nameTable = songNameTable(library);
  const SongTable lookupTable = trackLookupTable(library);
  EXPECT_TRUE(nameTable.bytes.empty());
  // The lookup table is indexed by ID, so it keeps all 116 records of 12 bytes even when there is
  // no track to point at.
  EXPECT_EQ(hexDump(lookupTable.bytes), hexDump(Bytes().zeros(1392)));
  const std::string namesOut = notesText(nameTable.notes);
  const std::string lookupOut = notesText(lookupTable.notes);
  // 116 IDs less the 7 that name no file. The lookup pass gives no more than that, as no track
  // needs an address worked out past the missing ones.
  EXPECT_EQ(countOf(namesOut, "not found"), 109u);
  EXPECT_EQ(countOf(lookupOut, "not found"), 109u);
  EXPECT_EQ(countOf(lookupOut, "null\n"), 116u);
  // rfind from position 0 matches only at the very start, so ID 0 must be reported first.
  EXPECT_EQ(namesOut.rfind(notFound(0), 0), 0u);
}

}  // namespace
}  // namespace bgm::tracks
