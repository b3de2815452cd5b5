#include "cvm/iso_volume.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "io/bytes.h"
#include "io/text.h"

namespace bgm::cvm {

namespace {

// Sector numbers in messages are the archive's, printed as the 32-bit numbers they are on disk.
int archiveSectorNumber(const IsoVolume& volume, std::uint64_t imageSector) {
  return int(std::int32_t(std::uint32_t(volume.baseSector + imageSector)));
}

// Reads image sector `imageSector` whole into `buffer`; otherwise fails the volume with the read error.
bool readImageSector(IsoVolume& volume, std::uint64_t imageSector, std::uint8_t* buffer) {
  const std::uint64_t position = (std::uint64_t(volume.baseSector) + imageSector) * volume.sectorSize;
  if (!volume.archive.readAt(position, buffer, volume.sectorSize)) {
    return volume.fail(formatText("read error for sector %d", archiveSectorNumber(volume, imageSector)));
  }
  return true;
}

}  // namespace

bool isSelfOrParent(const CvmDirEntry& entry) {
  return entry.nameLength == 1 && (entry.name[0] == 0x00 || entry.name[0] == 0x01);
}

std::string identifierOf(const CvmDirEntry& entry) {
  return std::string(entry.name.data(),
                     std::min<std::size_t>(std::size_t(std::max(entry.nameLength, 0)), kMaxStoredNameLength));
}

std::string withoutVersion(const std::string& identifier) {
  return identifier.substr(0, identifier.find(';'));
}

std::uint64_t archiveOffsetOf(const CvmDirEntry& entry, const CvmImageLocation& location) {
  return (std::uint64_t(location.baseSector) + std::uint32_t(entry.extent) +
          std::uint32_t(entry.extAttrLen)) *
         kSectorSize;
}

bool liesInside(const CvmDirEntry& entry, const CvmImageLocation& location) {
  const std::uint32_t size = std::uint32_t(entry.size);
  return size == 0 || archiveOffsetOf(entry, location) + size <= location.archiveLength;
}

std::string CvmListing::reason() const {
  return failure.empty() ? std::string() : printableText(failure.back());
}

CvmListing loadCvmEntries(const std::string& path) {
  CvmListing listing;
  CvmArchive archive;
  if (!archive.open(path)) {
    listing.failure = archive.failure();
    return listing;
  }
  listing.opened = true;
  if (!archive.walkChunks()) {
    listing.failure = archive.failure();
    return listing;
  }
  // Without a header chunk there is no base sector; reading the image from sector 0 would
  // only produce a misleading descriptor error.
  const std::optional<std::uint32_t> baseSector = archive.isoBaseSector();
  if (!baseSector) {
    listing.failure = {formatText("No CVMH header chunk in '%s'", path.c_str())};
    return listing;
  }
  IsoVolume volume(archive, *baseSector);
  if (!readPrimaryVolume(volume, listing.entries)) {
    listing.failure = {volume.failure};
    return listing;
  }
  listing.location = CvmImageLocation{*baseSector, archive.fileLength()};
  return listing;
}

std::optional<std::string> primaryVolumeFault(const std::uint8_t* sector) {
  if (sector[pvd::kType] != pvd::kPrimaryType || std::memcmp(sector + pvd::kIdentifier, "CD001", 5) != 0) {
    // Shows the bytes from byte 1 up to the first zero, never past the sector's end.
    const std::uint8_t* first = sector + pvd::kIdentifier;
    const std::string shown(first, std::find(first, sector + kSectorSize, std::uint8_t(0)));
    return formatText("Bad PVD header (%s); bad decryption key?", shown.c_str());
  }
  const std::uint32_t blockSize = readLE16(sector + pvd::kBlockSize);
  if (blockSize != kSectorSize) {
    return formatText("Bad block size: %d (expected %d)", int(blockSize), int(kSectorSize));
  }
  return std::nullopt;
}

bool readPrimaryVolume(IsoVolume& volume, std::vector<CvmDirEntry>& list) {
  std::vector<std::uint8_t> sector(volume.sectorSize);
  if (!readImageSector(volume, pvd::kSector, sector.data())) return false;

  if (std::optional<std::string> fault = primaryVolumeFault(sector.data()))
    return volume.fail(std::move(*fault));
  const std::uint8_t* root = &sector[pvd::kRootRecord];
  const std::uint64_t rootSector =
      std::uint64_t(readLE32(root + dir_record::kExtent)) + root[dir_record::kExtAttrLen];
  const std::int32_t rootSize = std::int32_t(readLE32(root + dir_record::kDataLength));
  return parseDirectory(volume, list, rootSector, rootSize);
}

bool parseDirectory(IsoVolume& volume, std::vector<CvmDirEntry>& list, std::uint64_t firstSector,
                    std::int32_t size, std::size_t parent) {
  // A size of 0, or of 2^31 or more (negative here), reads as an empty directory, as the listing
  // commands have always read it; extract refuses such a folder rather than miss its files.
  if (size <= 0) return true;
  if (std::find(volume.walking.begin(), volume.walking.end(), firstSector) != volume.walking.end()) {
    return volume.fail(formatText("Directory loop at sector %d", archiveSectorNumber(volume, firstSector)));
  }
  if (volume.walking.size() >= std::size_t(kMaxDirectoryDepth)) {
    return volume.fail(formatText("Directory tree deeper than %d levels at sector %d", kMaxDirectoryDepth,
                                  archiveSectorNumber(volume, firstSector)));
  }
  // A directory reached from a second record, or one whose sectors overlap another's, is refused:
  // ISO 9660 has no shared directories, and records that all name one directory would otherwise
  // have the walk list it again and again (exponentially, when each level names the next twice).
  const std::uint64_t end = firstSector + (std::uint64_t(size) + volume.sectorSize - 1) / volume.sectorSize;
  const auto next = volume.directories.lower_bound(firstSector);
  if (next != volume.directories.end() && next->first == firstSector) {
    return volume.fail(
        formatText("Directory reached twice at sector %d", archiveSectorNumber(volume, firstSector)));
  }
  const auto overlapped = next != volume.directories.end() && next->first < end ? next
                          : next != volume.directories.begin() && std::prev(next)->second > firstSector
                              ? std::prev(next)
                              : volume.directories.end();
  if (overlapped != volume.directories.end()) {
    return volume.fail(formatText("Directory at sector %d overlaps the directory at sector %d",
                                  archiveSectorNumber(volume, firstSector),
                                  archiveSectorNumber(volume, overlapped->first)));
  }
  volume.directories.emplace(firstSector, end);
  volume.walking.push_back(firstSector);

  // Each level scans its own sector buffer, so a nested walk never disturbs this one.
  std::vector<std::uint8_t> sector(volume.sectorSize);
  std::uint64_t current = firstSector;
  std::int32_t remaining = size;
  while (remaining > 0) {
    if (!readImageSector(volume, current, sector.data())) return false;
    ++current;
    // Only records that start inside the directory's span are looked at; one that starts
    // there may still end past it (within the sector).
    const std::int32_t span = std::min<std::int32_t>(std::int32_t(volume.sectorSize), remaining);
    remaining -= span;

    for (std::size_t position = 0; position < std::size_t(span);) {
      const std::uint8_t* record = &sector[position];
      const std::size_t length = record[dir_record::kLength];
      if (length == 0) break;
      // A record must hold its fixed part and must not leave its sector; both are checked before
      // any byte past the length byte is read, since a record near the sector's end would
      // otherwise have its identifier length read from beyond the buffer.
      if (length < dir_record::kMinLength || position + length > sector.size()) {
        return volume.fail(formatText("Bad entry size: 0x%X", unsigned(length)));
      }
      const std::size_t nameLength = record[dir_record::kNameLength];
      if (dir_record::kName + nameLength > length) {
        return volume.fail(formatText("Bad entry size: 0x%X", unsigned(length)));
      }
      CvmDirEntry entry;
      entry.size = std::int32_t(readLE32(record + dir_record::kDataLength));
      entry.extAttrLen = record[dir_record::kExtAttrLen];
      entry.flags = record[dir_record::kFlags];
      entry.extent = std::int32_t(readLE32(record + dir_record::kExtent));
      entry.nameLength = std::int32_t(nameLength);
      entry.fileUnitSize = record[dir_record::kFileUnitSize];
      entry.interleaveGap = record[dir_record::kInterleaveGap];
      entry.parent = parent;
      // Identifiers longer than the name field can hold are cut; nameLength keeps the recorded value.
      std::memcpy(entry.name.data(), record + dir_record::kName, std::min(nameLength, kMaxStoredNameLength));
      list.push_back(entry);

      if ((entry.flags & kDirectoryFlag) != 0 && !isSelfOrParent(entry)) {
        const std::uint64_t childSector =
            std::uint64_t(std::uint32_t(entry.extent)) + std::uint32_t(entry.extAttrLen);
        if (!parseDirectory(volume, list, childSector, entry.size, list.size() - 1)) return false;
      }
      position += length;
    }
  }
  volume.walking.pop_back();
  return true;
}

}  // namespace bgm::cvm
