/*
 * Reads the two song tables back from disk and checks them, either against their own layout or
 * against freshly built bytes. openSongTables gives the SongTableFiles that the other functions
 * work on: the lookup records in memory, the names as an open file read record by record.
 * songRecords turns lookup records into offsets within the name table, and namedSongs and
 * songTablesDifference use those offsets to name songs. It passes over records that do not fit,
 * whereas songTablesFault reports the first of them.
 */
#include "tracks/song_table_check.h"

#include <algorithm>
#include <functional>

#include "io/bytes.h"
#include "io/input_file.h"
#include "io/text.h"
#include "tracks/song_tables.h"
#include "tracks/track_table.h"

namespace bgm::tracks {

namespace {

// 116 records of 12 bytes, 1392 bytes in all.
constexpr std::size_t kLookupTableSize = kTrackCount * kLookupRecordSize;

// Names the song whose record holds byte `offset` of a song name table, as "01A.ADX (track ID 1,
// song 1)", or "" where no record holds it. `nameOf` reads a record's name.
std::string songAt(const std::vector<SongRecord>& records, std::uint64_t offset,
                   const std::function<std::string(const SongRecord&)>& nameOf) {
  // The range is half open: a record at offset 8 of size 8 holds bytes 8 to 15. Where records
  // overlap, the one with the lowest track ID is named.
  for (const SongRecord& record : records) {
    if (offset >= record.offset && offset < record.offset + record.size) {
      return nameOf(record) + formatText(" (track ID %zu, song %u)", record.id, unsigned(record.song));
    }
  }
  return "";
}

std::string describeRecord(const LookupRecord& record) {
  return formatText("%u songs of %u bytes at %s", unsigned(record.songCount), unsigned(record.recordSize),
                    hexPrefixed(record.address).c_str());
}

}  // namespace

// Does no bounds check of its own, so callers first make sure that `id` lies within the table. The
// song count is a single byte, widened here; the three reserved bytes after it are not read.
LookupRecord lookupRecordAt(const std::vector<std::uint8_t>& table, std::size_t id) {
  const std::uint8_t* record = table.data() + id * kLookupRecordSize;
  return {readLE32(record + kLookupAddressOffset), record[kLookupSongCountOffset],
          readLE32(record + kLookupRecordSizeOffset)};
}

std::optional<SongTableFiles> openSongTables(const std::string& namesPath, const std::string& lookupPath,
                                             std::string& error) {
  SongTableFiles tables;
  tables.namesPath = namesPath;
  tables.lookupPath = lookupPath;
  InputFile names = openInputFile(namesPath);
  if (!names.file.isOpen()) {
    error = "could not read " + namesPath + ": " + names.reason;
    return std::nullopt;
  }
  InputFile lookup = openInputFile(lookupPath);
  if (!lookup.file.isOpen()) {
    error = "could not read " + lookupPath + ": " + lookup.reason;
    return std::nullopt;
  }
  std::error_code failure;
  // Reads no more than a well-formed table holds. The file's real size is kept apart in
  // lookupSize, which is how a longer file is still noticed.
  tables.lookup = readUpTo(lookup.file, 0, kLookupTableSize, failure);
  if (failure) {
    error = "could not read " + lookupPath + ": " + failure.message();
    return std::nullopt;
  }
  tables.names = std::move(names.file);
  tables.namesSize = names.size;
  tables.lookupSize = lookup.size;
  return tables;
}

std::vector<SongRecord> songRecords(const std::vector<std::uint8_t>& lookup, std::uint64_t namesSize) {
  std::vector<SongRecord> records;
  // The division drops an incomplete record at the end of a short table, so lookupRecordAt never
  // reads past it.
  const std::size_t count = std::min(lookup.size() / kLookupRecordSize, kTrackCount);
  for (std::size_t id = 0; id < count; ++id) {
    const LookupRecord record = lookupRecordAt(lookup, id);
    // Without this test the unsigned subtraction below would wrap round to a huge offset.
    if (record.address < songNameTableAddress) continue;
    const std::uint64_t start = record.address - songNameTableAddress;
    for (std::uint32_t j = 0; j < record.songCount; ++j) {
      // Computed in 64 bits, as a damaged record size times the song number can exceed 32 bits.
      // For address 0x9ACE18 and 8-byte records, start is 8 and song 2 lies at offset 24.
      const std::uint64_t offset = start + std::uint64_t(j) * record.recordSize;
      // Later songs of this track lie no nearer the start, so none of them would fit either.
      if (offset + record.recordSize > namesSize) break;
      records.push_back({id, j, offset, record.recordSize});
    }
  }
  return records;
}

std::string songNameAt(const SongTableFiles& tables, const SongRecord& record, std::error_code& error) {
  // A name longer than any the tool writes says enough in its first 256 bytes.
  const std::vector<std::uint8_t> bytes =
      readUpTo(tables.names, record.offset, std::min<std::size_t>(record.size, 256), error);
  // Without a zero byte, find gives the end and the name is all the bytes read.
  return std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
}

std::optional<std::vector<NamedSong>> namedSongs(const SongTableFiles& tables, std::string& error) {
  std::vector<NamedSong> named;
  for (const SongRecord& record : songRecords(tables.lookup, tables.namesSize)) {
    std::error_code readError;
    std::string name = songNameAt(tables, record, readError);
    if (readError) {
      error = "could not read " + tables.namesPath + ": " + readError.message();
      return std::nullopt;
    }
    if (!name.empty()) named.push_back({record, std::move(name)});
  }
  return named;
}

std::optional<std::string> songTablesFault(const SongTableFiles& tables) {
  // Must come first: the loop below takes kTrackCount records from the lookup table through
  // lookupRecordAt, which does not check bounds.
  if (tables.lookupSize != kLookupTableSize) {
    return formatText("%s is %llu bytes, not %zu records of %zu bytes (%zu)", tables.lookupPath.c_str(),
                      static_cast<unsigned long long>(tables.lookupSize), kTrackCount, kLookupRecordSize,
                      kLookupTableSize);
  }
  const std::string table = tables.lookupPath + ", record for track ID ";
  for (std::size_t id = 0; id < kTrackCount; ++id) {
    const LookupRecord record = lookupRecordAt(tables.lookup, id);
    if (record.songCount == 0) continue;  // the game reads no name for it
    const std::string where = table + std::to_string(id) + ": ";
    if (record.recordSize == 0) return where + "its name records are 0 bytes long";
    if (record.address < songNameTableAddress) {
      return where + "address " + hexPrefixed(record.address) + " lies before the song name table (" +
             hexPrefixed(songNameTableAddress) + ")";
    }
    const std::uint64_t start = record.address - songNameTableAddress;
    // One past the last record, in 64 bits because 255 songs of a large record size overflow 32.
    // Three songs of 8 bytes at 0x9ACE20 give start 16 and end 40, which a 40-byte name table just
    // holds.
    const std::uint64_t end = start + std::uint64_t(record.songCount) * record.recordSize;
    if (end > tables.namesSize) {
      return where + formatText("%u songs of %u bytes from address %s reach past the end of %s (%s)",
                                unsigned(record.songCount), unsigned(record.recordSize),
                                hexPrefixed(record.address).c_str(), tables.namesPath.c_str(),
                                hexPrefixed(songNameTableAddress + tables.namesSize).c_str());
    }
    for (std::uint32_t j = 0; j < record.songCount; ++j) {
      const std::uint64_t at = start + std::uint64_t(j) * record.recordSize;
      std::error_code error;
      // The search stops at the end of the record, so a zero byte in the next record does not
      // count as this name's end.
      const bool ended = findByte(tables.names, at, record.recordSize, 0, error).has_value();
      if (error) return "could not read " + tables.namesPath + ": " + error.message();
      if (!ended) {
        return formatText(
            "%s at %s (track ID %zu, song %u): the name has no zero byte within its %u-byte record",
            tables.namesPath.c_str(), hexPrefixed(at).c_str(), id, unsigned(j), unsigned(record.recordSize));
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> songTablesDifference(const SongTableFiles& tables,
                                                const std::vector<std::uint8_t>& names,
                                                const std::vector<std::uint8_t>& lookup) {
  // The song name table: the first byte that differs, or where the shorter one ends.
  std::error_code error;
  const std::uint64_t common = std::min<std::uint64_t>(tables.namesSize, names.size());
  std::optional<std::uint64_t> offset = firstDifference(tables.names, 0, names.data(), common, error);
  if (error) return "could not read " + tables.namesPath + ": " + error.message();
  // When one table is a prefix of the other, the difference is where the shorter ends: 40 bytes on
  // disk against 48 planned, with the first 40 equal, gives offset 40.
  if (!offset && tables.namesSize != names.size()) offset = common;
  if (offset) {
    const std::string planned =
        songAt(songRecords(lookup, names.size()), *offset, [&](const SongRecord& record) {
          // songRecords was given names.size(), so each record it returns ends within `names` and
          // both iterators stay in range.
          const auto first = names.begin() + static_cast<std::ptrdiff_t>(record.offset);
          return std::string(first, std::find(first, first + record.size, 0));
        });
    std::error_code readError;
    // The callback can only return a name, so a read failure leaves through the captured
    // readError, tested once songAt is done.
    const std::string held =
        songAt(songRecords(tables.lookup, tables.namesSize), *offset,
               [&](const SongRecord& record) { return songNameAt(tables, record, readError); });
    if (readError) return "could not read " + tables.namesPath + ": " + readError.message();
    // An empty string from songAt means that no record covers the offset. On the file's side that
    // is either a byte outside all records or, past the end of the file, nothing more.
    return tables.namesPath + " at " + hexPrefixed(*offset) + ": build would now write " +
           (planned.empty() ? "nothing" : planned) + ", the file holds " +
           (held.empty() ? (*offset < tables.namesSize ? "other bytes" : "nothing more") : held);
  }

  // The loop below reads tables.lookup at offsets taken from `lookup`, so the sizes have to agree
  // first. As tables.lookup is cut at kLookupTableSize, `lookup` must not be longer than that.
  if (tables.lookupSize != lookup.size()) {
    return formatText("%s is %llu bytes, build would now write %zu", tables.lookupPath.c_str(),
                      static_cast<unsigned long long>(tables.lookupSize), lookup.size());
  }
  for (std::size_t id = 0; id < lookup.size() / kLookupRecordSize; ++id) {
    const auto at = static_cast<std::ptrdiff_t>(id * kLookupRecordSize);
    if (std::equal(lookup.begin() + at, lookup.begin() + at + kLookupRecordSize,
                   tables.lookup.begin() + at)) {
      continue;
    }
    return formatText("%s, record for track ID %zu: build would now write %s, the file holds %s",
                      tables.lookupPath.c_str(), id, describeRecord(lookupRecordAt(lookup, id)).c_str(),
                      describeRecord(lookupRecordAt(tables.lookup, id)).c_str());
  }
  return std::nullopt;
}

}  // namespace bgm::tracks
