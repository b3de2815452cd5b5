#pragma once

// Packing: a new archive from a folder, behind the head of the game's own archive.

#include <cstdint>
#include <string>
#include <vector>

namespace bgm::cvm {

// The files pack works on, relative to the current folder, as printed.
struct PackPaths {
  std::string folder;    // the folder packed ("out")
  std::string archive;   // the archive replaced ("BGM.CVM")
  std::string original;  // where the game's own archive is kept ("BGM.original.CVM")
};

// What a pack did, or how far it came and why it stopped.
struct PackResult {
  bool ok = false;
  // The archive whose head and volume descriptor were used (paths.original or paths.archive),
  // once one was found.
  std::string base;
  // The game's own archive was renamed from paths.archive to paths.original in this run.
  bool baseKept = false;
  // The base image's volume descriptors other than the primary one, which the new image does not
  // carry: "a boot record", "a supplementary volume descriptor", ...
  std::vector<std::string> notCarried;
  std::uint64_t fileCount = 0;
  std::uint64_t folderCount = 0;  // below the folder packed
  std::uint64_t byteCount = 0;    // of the files
  std::uint64_t archiveLength = 0;
  // Why it stopped: one line without newline, e.g.
  //   Missing out path!
  //   Cannot pack: BGM.CVM is missing (copy the game's own BGM.CVM here first)
  //   Cannot pack: BGM.CVM's header field at 0x1C holds 391243776, not the archive's length
  //     391245824; pack keeps only archives whose header it understands
  //   Cannot pack "out/SUB/A;B": its name holds ";", which stands before a file's version in a record
  //   Could not write "BGM.CVM": No space left on device
  std::string failure;
};

// Writes a new archive at paths.archive: the head of the game's own archive, kept byte for byte
// but for its three size fields (checkContainerHead), and behind it an ISO 9660 image of the
// folder (writeImage) whose system area and primary volume descriptor come from the game's own
// image.
//
// The game's own archive is paths.original when that exists, and paths.archive otherwise; then it
// is renamed to paths.original (a rename, no copy) before the new archive takes its name, so it is
// never lost. Everything that can refuse the run is checked before a byte is written: the base's
// head and descriptor, every name, kind and size in the folder, the image's size. The new archive
// is written under a temporary name, read back through the archive reader and compared with the
// folder (names and sizes), and only then renamed into place; a run stopped at any moment leaves
// the old archive or the new one (or, stopped between the two renames, the old one as
// paths.original, which the next run takes up). The files are copied by the kernel where it can,
// and memory follows the number of records, not the files' sizes.
PackResult packFolder(const PackPaths& paths);

}  // namespace bgm::cvm
