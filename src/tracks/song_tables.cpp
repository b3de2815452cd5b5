/*
 * Builds the song name table and the track lookup table from the catalogue. Both rest on
 * songRecordSize: songNameTable appends records of that size in ascending track ID and song order,
 * and trackNamesAddress adds up the same sizes to find where an ID's records start. A change to
 * the record size, the order or the choice of IDs must reach both, or the addresses no longer
 * match the names.
 */
#include "tracks/song_tables.h"

#include <algorithm>

#include "io/bytes.h"
#include "tracks/track_table.h"

namespace bgm::tracks {

static_assert(kLookupRecordSizeOffset + 4 == kLookupRecordSize, "a lookup record is 12 bytes");
// The count includes song 0, so it reaches 27.
static_assert(kMaxAddedSongs + 1 <= 255, "the song count is stored in one byte");
static_assert(kMaxAddedSongs <= 'Z' - 'A' + 1, "every added song gets its own letter");

std::string songFileName(const Track& track, std::uint8_t j) {
  if (j == 0) return track.name();
  const std::string& name = track.name();
  return stemOf(name) + char('A' + (j - 1)) + extensionOf(name);
}

std::uint32_t songRecordSize(const Track& track) {
  // One byte for the letter of an added song and one for the closing zero: "01A.ADX" and its zero
  // fill the 8 bytes exactly.
  const std::uint32_t length = static_cast<std::uint32_t>(track.name().size()) + 2;
  // Adding 3 and clearing the low two bits rounds up: "THEME.ADX" has length 11, then 14, then 12.
  return (length + 3) & ~std::uint32_t(3);
}

std::vector<std::uint8_t> songNameRecord(const Track& track, std::uint8_t j) {
  const std::string name = songFileName(track, j);
  std::vector<std::uint8_t> record(songRecordSize(track), 0);
  std::copy(name.begin(), name.end(), record.begin());
  return record;
}

namespace {

std::uint32_t tableSizeOf(const Track& track) {
  return songRecordSize(track) * static_cast<std::uint32_t>(track.songCount());
}

// The Track of `trackId`, or nullptr; an ID whose file is missing adds its not-found note.
const Track* lookUp(const TrackLibrary& library, std::size_t trackId, std::vector<TableNote>& notes) {
  const Track* track = library.findTrack(trackId);
  // An ID with no file name in the table is expected to have no Track, so it adds no note.
  if (track == nullptr && trackFileTable.at(trackId) != nullptr) {
    notes.push_back({TableNote::kTrackNotFound, trackId, {}, 0});
  }
  return track;
}

}  // namespace

std::uint32_t trackNamesAddress(const TrackLibrary& library, std::size_t trackId, std::uint32_t base,
                                std::vector<TableNote>& notes) {
  std::uint32_t address = base;
  for (std::size_t k = 0; k < trackId; ++k) {
    // An ID without a Track adds nothing, just as songNameTable writes nothing for it.
    if (const Track* track = lookUp(library, k, notes)) address += tableSizeOf(*track);
  }
  return address;
}

SongTable songNameTable(const TrackLibrary& library) {
  SongTable table;
  for (std::size_t id = 0; id < kTrackCount; ++id) {
    const Track* track = lookUp(library, id, table.notes);
    if (track == nullptr) continue;
    for (std::size_t j = 0; j < track->songCount(); ++j) {
      const std::vector<std::uint8_t> record = songNameRecord(*track, static_cast<std::uint8_t>(j));
      table.bytes.insert(table.bytes.end(), record.begin(), record.end());
    }
  }
  return table;
}

SongTable trackLookupTable(const TrackLibrary& library) {
  SongTable table;
  // The zeros stay as the whole record of an ID without a Track and as the reserved bytes of the
  // others.
  table.bytes.assign(kTrackCount * kLookupRecordSize, 0);
  for (std::size_t id = 0; id < kTrackCount; ++id) {
    const Track* track = lookUp(library, id, table.notes);
    if (track == nullptr) {
      table.notes.push_back({TableNote::kNullTrack, id, {}, 0});
      continue;
    }
    // If ID 0 has "01.ADX" with two songs, its records take 16 bytes and ID 1 starts at 0x9ACE20.
    const std::uint32_t address = trackNamesAddress(library, id, songNameTableAddress, table.notes);
    table.notes.push_back({TableNote::kTrack, id, track->name(), address});
    std::uint8_t* record = table.bytes.data() + id * kLookupRecordSize;
    writeLE32(record + kLookupAddressOffset, address);
    record[kLookupSongCountOffset] = static_cast<std::uint8_t>(track->songCount());
    writeLE32(record + kLookupRecordSizeOffset, songRecordSize(*track));
  }
  return table;
}

}  // namespace bgm::tracks
