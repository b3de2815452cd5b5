#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bgm {

// Every output is first written under one temporary name beside it: ".NAME.bgmpatcher-tmp" for
// the destination NAME. An interrupted run can leave such a file; the next run removes it.
std::string temporaryPathFor(const std::string& destPath);
// True for a file name of that pattern.
bool isTemporaryName(const std::string& fileName);
// Removes the temporary file of `destPath` that an earlier run left, if any. False, with a
// one-line description in `error`, when it is there and cannot be removed.
bool removeStaleTemporary(const std::string& destPath, std::string& error);

// A file opened for reading byte ranges at given offsets, without moving any shared position.
// Closed when destroyed. Every operation returns false on failure and leaves a one-line
// description that names the file and the reason in error(), e.g.
//   Could not read "BGM.CVM": No such file or directory
class RangeSource {
 public:
  RangeSource() = default;
  ~RangeSource();
  RangeSource(const RangeSource&) = delete;
  RangeSource& operator=(const RangeSource&) = delete;

  bool open(const std::string& path);
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  friend class ReplacementFile;
  bool fail(const std::string& reason);

  std::string path_;
  int fd_ = -1;
  std::string error_;
};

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
  explicit ReplacementFile(std::string destPath);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Creates the temporary file beside the destination.
  bool open();
  // Writes all `length` bytes at the current position.
  bool write(const void* data, std::size_t length);
  // The current write position, counted from the start of the file.
  std::uint64_t position() const { return position_; }
  // Moves the write position; later writes overwrite what stands there.
  bool seek(std::uint64_t position);
  // Appends `length` bytes of `source`, starting at byte `offset` of it. The kernel copies them
  // where it can (no data passes through this process); otherwise they go through a buffer of
  // at most 1 MiB. A source that ends early or cannot be read fails with the source's error.
  bool copyFrom(RangeSource& source, std::uint64_t offset, std::uint64_t length);
  // Closes the temporary file and renames it over the destination.
  bool commit();

  const std::string& destPath() const { return destPath_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(const char* what, int errorNumber);
  void discard();

  std::string destPath_;
  std::string tempPath_;
  int fd_ = -1;
  std::uint64_t position_ = 0;
  std::string error_;
};

// Replaces the file at `path` with `bytes` through a ReplacementFile. On failure returns
// false, sets `error` to the ReplacementFile's one-line description, and the file at `path`
// is as it was.
bool replaceFileContents(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace bgm
