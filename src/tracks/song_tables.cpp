#include "tracks/song_tables.h"

#include <algorithm>
#include <ostream>

#include "io/bytes.h"
#include "io/replacement_file.h"
#include "io/text.h"
#include "tracks/track_table.h"

namespace bgm::tracks {

static_assert(kLookupRecordSizeOffset + 4 == kLookupRecordSize, "a lookup record is 12 bytes");
static_assert(kMaxAddedSongs + 1 <= 255, "the song count is stored in one byte");
static_assert(kMaxAddedSongs <= 'Z' - 'A' + 1, "every added song gets its own letter");

std::string songFileName(const Track& track, std::uint8_t j) {
  if (j == 0) return track.name();
  const std::string& name = track.name();
  return stemOf(name) + char('A' + (j - 1)) + extensionOf(name);
}

std::uint32_t songRecordSize(const Track& track) {
  const std::uint32_t length = static_cast<std::uint32_t>(track.name().size()) + 2;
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

}  // namespace

std::uint32_t trackNamesAddress(const TrackLibrary& library, std::size_t trackId, std::uint32_t base,
                                std::ostream& out) {
  std::uint32_t address = base;
  for (std::size_t k = 0; k < trackId; ++k) {
    if (const Track* track = library.findTrack(k, out)) address += tableSizeOf(*track);
  }
  return address;
}

std::vector<std::uint8_t> songNameTableBytes(const TrackLibrary& library, std::ostream& out) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t id = 0; id < kTrackCount; ++id) {
    const Track* track = library.findTrack(id, out);
    if (track == nullptr) continue;
    for (std::size_t j = 0; j < track->songCount(); ++j) {
      const std::vector<std::uint8_t> record = songNameRecord(*track, static_cast<std::uint8_t>(j));
      bytes.insert(bytes.end(), record.begin(), record.end());
    }
  }
  return bytes;
}

std::vector<std::uint8_t> trackLookupTableBytes(const TrackLibrary& library, std::ostream& out) {
  std::vector<std::uint8_t> bytes(kTrackCount * kLookupRecordSize, 0);
  for (std::size_t id = 0; id < kTrackCount; ++id) {
    const Track* track = library.findTrack(id, out);
    if (track == nullptr) {
      out << "Writing NULL track\n";
      continue;
    }
    const std::uint32_t address = trackNamesAddress(library, id, songNameTableAddress, out);
    out << "Writing track " << track->name() << " (" << hexLower(address) << ")\n";
    std::uint8_t* record = bytes.data() + id * kLookupRecordSize;
    writeLE32(record + kLookupAddressOffset, address);
    record[kLookupSongCountOffset] = static_cast<std::uint8_t>(track->songCount());
    writeLE32(record + kLookupRecordSizeOffset, songRecordSize(*track));
  }
  return bytes;
}

namespace {

bool writeTable(const std::vector<std::uint8_t>& bytes, const std::string& path, std::ostream& out) {
  std::string error;
  if (!replaceFileContents(path, bytes, error)) {
    out << error << "\n";
    return false;
  }
  out << "done\n";
  return true;
}

}  // namespace

bool writeSongNameTable(const TrackLibrary& library, const std::string& path, std::ostream& out) {
  out << "Writing song name table to " << path << "...";
  return writeTable(songNameTableBytes(library, out), path, out);
}

bool writeTrackLookupTable(const TrackLibrary& library, const std::string& path, std::ostream& out) {
  out << "Writing track lookup table to " << path << "...";
  return writeTable(trackLookupTableBytes(library, out), path, out);
}

}  // namespace bgm::tracks
