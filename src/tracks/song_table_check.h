#pragma once

// The song name table and the track lookup table as they stand on disk, read back and checked
// against the layout that song_tables writes. The song name table is read in pieces, so a table
// of any size is checked in the same memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/native_file.h"

namespace bgm::tracks {

// One record of the track lookup table (layout in song_tables.h).
struct LookupRecord {
  std::uint32_t address = 0;
  std::uint32_t songCount = 0;
  std::uint32_t recordSize = 0;
};

// Record `id` of `table`, which must hold it whole.
LookupRecord lookupRecordAt(const std::vector<std::uint8_t>& table, std::size_t id);

// Both tables, opened for reading: the lookup table read whole up to its kTrackCount records (a
// longer file is malformed, and nothing past them is ever used), the song name table left open.
struct SongTableFiles {
  std::string namesPath;  // as messages name them
  std::string lookupPath;
  NativeFile names;
  std::uint64_t namesSize = 0;
  std::uint64_t lookupSize = 0;
  std::vector<std::uint8_t> lookup;
};

// Opens both tables. Nothing when one cannot be read, with `error` set to
//   could not read PATH: REASON
std::optional<SongTableFiles> openSongTables(const std::string& namesPath, const std::string& lookupPath,
                                             std::string& error);

// Whether the tables are well formed: kTrackCount lookup records of kLookupRecordSize bytes,
// every record's songs inside the song name table (addresses count from songNameTableAddress),
// every name ending with a zero byte inside its record. Nothing when they are; otherwise the
// first fault, naming the file and the record, e.g.
//   patch/songnametable.asm at 0x8 (track ID 0, song 1): the name has no zero byte within its 8-byte record
std::optional<std::string> songTablesFault(const SongTableFiles& tables);

// A song name record that a lookup record points at, where it lies inside the song name table.
struct SongRecord {
  std::size_t id;        // the track ID
  std::uint32_t song;    // the song's number in its track, 0 for the game's own file
  std::uint64_t offset;  // in the song name table
  std::uint32_t size;
};

// Every song record of `lookup` (its first kTrackCount records at most) that lies inside a song
// name table of `namesSize` bytes, by track ID and song number.
std::vector<SongRecord> songRecords(const std::vector<std::uint8_t>& lookup, std::uint64_t namesSize);

// The name in `record` of the song name table on disk: its bytes up to the first zero byte,
// within the record. Sets `error` when it cannot be read.
std::string songNameAt(const SongTableFiles& tables, const SongRecord& record, std::error_code& error);

// A song that the tables name: its record and its name (not empty).
struct NamedSong {
  SongRecord record;
  std::string name;
};

// Every song named by a record that songRecords gives, in that order, with the names that are
// empty left out; a name that several records hold is there as often. Nothing when the song name
// table cannot be read, with `error`:  could not read PATH: REASON
std::optional<std::vector<NamedSong>> namedSongs(const SongTableFiles& tables, std::string& error);

// The first difference between the tables on disk and the tables that build would write now
// (`names`, `lookup`), naming both sides, e.g.
//   patch/songnametable.asm at 0x41A: build would now write 100D.ADX (track ID 100, song 4), the file
//   holds 101.ADX (track ID 101, song 0)
// Nothing when both are equal.
std::optional<std::string> songTablesDifference(const SongTableFiles& tables,
                                                const std::vector<std::uint8_t>& names,
                                                const std::vector<std::uint8_t>& lookup);

}  // namespace bgm::tracks
