#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tracks/track_library.h"

namespace bgm::tracks {

// The game's address of the song name table (file offset 0x8ACE90 in the executable, which is
// loaded at file offset + 0xFFF80); every address in the track lookup table counts from it.
constexpr std::uint32_t songNameTableAddress = 0x9ACE10;

// The name of song `j` of `track` in out/ and in the song name table: song 0 keeps the track's
// name; song j >= 1 is the stem, the letter 'A' + j - 1 and the extension ("01A.ADX").
// `j` must be below the track's song count (at most 27, so the letters end at 'Z').
std::string songFileName(const Track& track, std::uint8_t j);

// The size of each song name record of `track`: its name's length plus 2, rounded up to a
// multiple of 4 ("01.ADX" gives 8, "THEME.ADX" 12), so every name is followed by at least one
// zero byte, and song 0's name by at least two.
std::uint32_t songRecordSize(const Track& track);

// The record of song `j`: songFileName(track, j), then zero bytes up to songRecordSize(track).
std::vector<std::uint8_t> songNameRecord(const Track& track, std::uint8_t j);

// What a table writer meets for each track ID, in order, for the command to report: a track ID
// whose file is missing from the original folder (met again each time that ID is looked up), and
// for the track lookup table each ID's record (a Track's name and address, or none).
struct TableNote {
  enum Kind { kTrackNotFound, kTrack, kNullTrack } kind;
  std::size_t trackId = 0;
  std::string name;           // kTrack
  std::uint32_t address = 0;  // kTrack
};

// A table's bytes and the notes met while making them.
struct SongTable {
  std::vector<std::uint8_t> bytes;
  std::vector<TableNote> notes;
};

// `base` plus the size of all records that the song name table holds for the IDs below
// `trackId`: the address of that ID's first record. Looks every lower ID up again, so each
// missing track file adds its kTrackNotFound note to `notes` once more.
std::uint32_t trackNamesAddress(const TrackLibrary& library, std::size_t trackId, std::uint32_t base,
                                std::vector<TableNote>& notes);

// The song name table: for each ID from 0 to 115 that has a Track, that Track's records for
// songs 0 to n - 1. No header, no terminator; a Track serving several IDs appears once per ID.
SongTable songNameTable(const TrackLibrary& library);

// The track lookup table: 116 records of 12 bytes, record i for track ID i, little-endian:
//   offset 0, 4 bytes  address     trackNamesAddress of the ID, from songNameTableAddress
//   offset 4, 1 byte   songCount   songs of the ID's Track, game file included
//   offset 5, 3 bytes  reserved    zero
//   offset 8, 4 bytes  recordSize  songRecordSize of the ID's Track
// An ID without a Track has 12 zero bytes. The notes give, per ID, the ID's own not-found note
// and, for an ID with a Track, the not-found notes of the lower IDs looked up for its address.
constexpr std::size_t kLookupAddressOffset = 0;
constexpr std::size_t kLookupSongCountOffset = 4;
constexpr std::size_t kLookupRecordSizeOffset = 8;
constexpr std::size_t kLookupRecordSize = 12;
SongTable trackLookupTable(const TrackLibrary& library);

}  // namespace bgm::tracks
