/*
 * Two commands share one archive read: runCvmData prints the entries it yields, while
 * runBuildFileTable hands them to writeFileTable. Both return 1 when the listing is not ok, after
 * the reason has been printed. Neither takes anything from its input stream.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/fixed_paths.h"
#include "cvm/file_table.h"
#include "cvm/iso_volume.h"
#include "io/text.h"

namespace bgm::cli {

cvm::CvmListing readArchive(std::ostream& out) {
  cvm::CvmListing listing = cvm::loadCvmEntries(kArchivePath);
  // Tested apart from ok(), so an archive that opens but then fails still has its path printed
  // ahead of the failure lines.
  if (listing.opened) out << "Input file: " << kArchivePath << "\n";
  for (const std::string& line : listing.failure) out << line << "\n";
  return listing;
}

cvm::CvmListing requireCvmEntries(std::ostream& out) {
  cvm::CvmListing listing = readArchive(out);
  if (!listing.ok()) out << "Error reading BGM.CVM!\n";
  return listing;
}

int runCvmData(std::istream&, std::ostream& out) {
  const cvm::CvmListing listing = readArchive(out);
  if (!listing.ok()) return 1;
  for (const cvm::CvmDirEntry& entry : listing.entries) {
    // The name is right-aligned in a field nameLength wide; a self record's empty name shows
    // as one blank.
    out << formatText("%*s - size: 0x%X, extAttrLen: 0x%X, flags: 0x%02X, extent: 0x%X\n",
                      int(entry.nameLength), entry.name.data(), unsigned(entry.size),
                      unsigned(entry.extAttrLen), unsigned(entry.flags), unsigned(entry.extent));
  }
  return 0;
}

int runBuildFileTable(std::istream&, std::ostream& out) {
  const cvm::CvmListing listing = requireCvmEntries(out);
  if (!listing.ok()) return 1;
  out << "Writing BGM.CVM file table to " << kFileTablePath << "...";
  // The line has no newline yet, so it is flushed to show before the write starts.
  out.flush();
  std::string error;
  if (!cvm::writeFileTable(listing.entries, kFileTablePath, error)) {
    // The leading newline ends the unfinished "Writing" line.
    out << "\n" << error << "\n";
    return 1;
  }
  out << "done.\n";
  return 0;
}

}  // namespace bgm::cli
