#include <cstdint>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/dialogue.h"
#include "cli/wording.h"
#include "cvm/extract.h"
#include "cvm/iso_volume.h"
#include "io/fixed_paths.h"
#include "io/folders.h"
#include "io/paths.h"

namespace bgm::cli {

namespace fs = std::filesystem;

namespace {

// Everything goes into the folder that build catalogues.
constexpr const char* kDestination = kOriginalFolder;

}  // namespace

// Writes every file and folder of BGM.CVM's image into original/. Every record is checked, and
// what stands in original/ already, before the first byte is written. Returns 0 when everything
// is written or the user declines to write into an existing original/, 1 when the archive cannot
// be read, a record or the destination is refused, or a write fails.
int runExtract(std::istream& in, std::ostream& out) {
  const cvm::CvmListing listing = readArchive(out);
  if (!listing.ok()) {
    out << "Error reading BGM.CVM!\n";
    return 1;
  }
  const cvm::ExtractPlanResult planned = cvm::planExtraction(listing.entries, listing.location, kDestination);
  if (!planned.plan) {
    out << "Cannot extract \"" << planned.record << "\" from BGM.CVM: " << planned.reason << "\n";
    return 1;
  }
  const cvm::ExtractPlan& plan = *planned.plan;

  // original/ itself may be a link to a folder elsewhere: that is the user's own arrangement.
  // Inside it, nothing is written through a link (checkDestination).
  const fs::path destination = pathFromUtf8(kDestination);
  fs::file_status status;
  std::string problem;
  if (!queryStatus(destination, status, problem)) {
    out << problem << "\n";
    return 1;
  }
  const bool exists = fs::is_directory(status);
  if (!exists && status.type() != fs::file_type::not_found) {
    out << "Could not create folder \"" << kDestination << "\": a file is in the way\n";
    return 1;
  }
  if (exists) {
    if (const std::optional<std::string> inTheWay = cvm::checkDestination(plan, kDestination)) {
      out << *inTheWay << "\n";
      return 1;
    }
    if (!confirmOverwrite(kDestination, in, out)) return 0;
  } else if (!makeFolder(destination, problem)) {
    out << problem << "\n";
    return 1;
  }

  std::string failure;
  if (!cvm::writeExtraction(plan, kArchivePath, kDestination, failure)) {
    out << failure << "\n";
    return 1;
  }
  out << "Extracted " << counted(plan.fileCount, "file", "files") << " and "
      << counted(plan.folderCount, "folder", "folders") << " (" << counted(plan.byteCount, "byte", "bytes")
      << ") into ./" << kDestination << "/\n";
  return 0;
}

}  // namespace bgm::cli
