#pragma once

#include <optional>
#include <string>

#include "cvm/iso_volume.h"

namespace bgm::cvm {

// What to compare between an archive and a folder.
enum class Compare { kNamesAndSizes, kBytes };

// Compares the directory of an archive, read into `listing` from the file at `archivePath`, with
// the folder `folder` (a path relative to the current folder, as printed): every file and folder
// of `folder` must be a record of the same kind under its name in the same folder of the image
// (a file's record named as the reader strips it: "README.;1" for README), a file of the same
// size and, with Compare::kBytes, the same bytes; and the image must hold nothing else. The
// tool's temporary files in `folder` are passed over. `shownArchive` names the archive in the
// lines ("BGM.CVM"). Files are read in pieces, so memory follows the records, not the files.
//
// Nothing when they agree; otherwise the first difference, one line without newline, e.g.
//   out/SUB/B.ADX is not in BGM.CVM
//   out/A.ADX is 1234 bytes, BGM.CVM's A.ADX;1 1230 bytes
//   out/A.ADX differs from BGM.CVM's A.ADX;1 at byte 0x1F
//   BGM.CVM holds SUB/C.ADX;1, which out/ does not
//   out/LINK is a link, not a file or folder
// or why something could not be read ("Could not read folder "out/SUB": REASON").
std::optional<std::string> folderDifference(const CvmListing& listing, const std::string& archivePath,
                                            const std::string& shownArchive, const std::string& folder,
                                            Compare compare);

}  // namespace bgm::cvm
