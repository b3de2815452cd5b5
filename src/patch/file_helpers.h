#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace bgm {

// The fixed paths that the commands check, relative to the current folder.
boost::filesystem::path sourceAsmPath();         // "source.asm"
boost::filesystem::path songNameTablePath();     // "patch/songnametable.asm"
boost::filesystem::path trackLookupTablePath();  // "patch/tracklookuptable.asm"
boost::filesystem::path fileTablePath();         // "patch/filetable.asm"
boost::filesystem::path patchFolderPath();       // "patch/"

// Loads the whole file at `path`. On success returns its bytes (an empty file gives an empty,
// but present, block) and sets `length`. On failure prints one message to `out`, returns no
// block and leaves `length` as it was:
//   Could not find file for read: "PATH"!      the path does not exist
//   Could not open file for read: "PATH"!      it exists but cannot be opened as a file (a folder)
//   Could not read file: "PATH" (REASON)!      reading it failed, or it is 4 GiB or larger
// A status query that fails for another reason than a missing path throws the file-system
// library's error.
std::optional<std::vector<std::uint8_t>> loadFile(const std::string& path, std::uint32_t& length,
                                                  std::ostream& out);

// The size of the file at `path` in bytes, or nothing when it cannot be opened as a file or is
// 4 GiB or larger. Prints nothing.
std::optional<std::uint32_t> getFileSize(const std::string& path);

}  // namespace bgm
