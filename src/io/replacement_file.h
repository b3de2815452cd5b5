#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "io/native_file.h"

namespace bgm {

// Every output is first written under a temporary name beside it, ".NAME.UNIQUE.bgmpatcher-tmp"
// for the destination NAME, where UNIQUE is kTemporaryUniqueSize lower-case letters and digits
// drawn afresh for each file: two runs that write one destination (in a folder that two working
// folders share) never write, or rename, each other's file. Each call gives another name; all
// those of one destination have the same length, so any of them measures the path's length.
constexpr std::size_t kTemporaryUniqueSize = 8;
std::string temporaryPathFor(const std::string& destPath);
// True for a file name of the pattern ".NAME.bgmpatcher-tmp", NAME being anything (the names
// above, and those of earlier versions, which had no UNIQUE part), in any letter case.
bool isTemporaryName(const std::string& fileName);
// Removes the temporary files that runs which ended left in the folder of `destPath` (or
// beside it: the folder is the same), as removeStaleTemporaries does.
bool removeStaleTemporary(const std::string& destPath, std::string& error);
// Removes every file of that pattern in `folder` (nothing when the folder does not exist) but
// those that a run still writes: each is held while it is written (NativeFile::createNew), and
// a held one stays. False, with a one-line description in `error`, when one that is not held
// cannot be removed, or the folder cannot be listed:
//   Could not remove "PATH", left by an earlier run: REASON
//   Could not read folder "PATH": REASON
// Each folder is swept once a run: ReplacementFile::open and copyFileReplacing sweep the folder
// of their destination first, unless this run has swept it already.
bool removeStaleTemporaries(const std::filesystem::path& folder, std::string& error);

// An output file that is written under a temporary name in its destination's folder and
// renamed over the destination by commit() once every byte has been written. Destroying
// it uncommitted removes the temporary file, so a failed or interrupted write never leaves a
// partial file under the real name and never disturbs an earlier file of that name.
//
// Every operation returns false on failure and leaves a one-line description that names the
// destination and the reason in error(), e.g.
//   Could not write "patch/filetable.asm": No space left on device
class ReplacementFile {
 public:
  // `destPath` is UTF-8, as it is printed.
  explicit ReplacementFile(std::string destPath);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Creates the temporary file beside the destination under a name of its own, held while it
  // is written; temporary files that ended runs left in that folder are removed first, once a
  // run (removeStaleTemporaries).
  bool open();
  // Writes all `length` bytes at the current position.
  bool write(const void* data, std::size_t length);
  // Writes `length` bytes of `source` from `position` at the current position, inside the
  // kernel where the system can; `copied` is less than `length` only when the source ends first.
  bool copyFrom(const NativeFile& source, std::uint64_t position, std::uint64_t length,
                std::uint64_t& copied);
  // The current write position, counted from the start of the file.
  std::uint64_t position() const { return position_; }
  // Moves the write position; later writes overwrite what stands there.
  bool seek(std::uint64_t position);
  // Closes the temporary file, complete, without renaming it yet: until commit() it can be read
  // back at temporaryPath().
  bool finish();
  // Closes the temporary file (unless finish() has), renames it over the destination, then
  // lets go of it.
  bool commit();

  const std::filesystem::path& temporaryPath() const { return tempPath_; }

  const std::string& destPath() const { return destPath_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(const char* what, const std::error_code& reason);
  void discard();

  std::string destPath_;
  std::filesystem::path tempPath_;
  NativeFile file_;
  std::uint64_t position_ = 0;
  bool finished_ = false;
  std::string error_;
};

// Replaces the file at `path` with `bytes` through a ReplacementFile. On failure returns
// false, sets `error` to the ReplacementFile's one-line description, and the file at `path`
// is as it was.
bool replaceFileContents(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// Copies the regular file `from` to `to` by the system's own copy (inside the kernel on Linux),
// into a temporary file beside `to` that is renamed over it when complete: a failed copy leaves
// neither a truncated file under the destination's name nor a damaged earlier file. On failure
// returns false with the reason in `reason` ("it is a folder" or "it is not a regular file" for
// such a source, else the system's).
bool copyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::string& reason);

}  // namespace bgm
