#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/native_file.h"

namespace bgm {

class ReplacementFile;

}  // namespace bgm

namespace bgm::patch {

// The source of one patch pass, read front to back. Its read position follows the
// destination's write position. Reading past its end delivers zero bytes and marks it
// exhausted; reading or skipping exactly up to the end does not.
class PatchSource {
 public:
  PatchSource() = default;
  PatchSource(const PatchSource&) = delete;
  PatchSource& operator=(const PatchSource&) = delete;

  // Opens `path`. False, with a one-line message in error(), when it cannot be opened as a
  // file or is 4 GiB or larger.
  bool open(const std::string& path);
  // Fills `length` bytes from the read position; bytes past the end are zero. False on a read
  // error (message in error()).
  bool read(std::uint8_t* data, std::size_t length);
  // Writes the next `length` bytes to `output` as read() would deliver them (zeros past the
  // end), the bytes present copied by the kernel where the system can. False on a read or write
  // error (message in error() or output.error()).
  bool copyTo(ReplacementFile& output, std::uint64_t length);
  void skip(std::uint64_t length);
  // Moves the read position; the source can be read again from there.
  void seek(std::uint32_t position);

  std::uint32_t size() const { return size_; }
  bool exhausted() const { return exhausted_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  NativeFile file_;
  std::uint32_t size_ = 0;
  std::uint64_t position_ = 0;
  bool exhausted_ = false;
  std::string error_;
};

// What a pass meets on its way, reported as it happens so that the command can say so in order
// with its own lines. The engine words nothing itself.
class PatchReport {
 public:
  virtual ~PatchReport() = default;
  // An edit lies behind what has been written: both positions go back to it.
  virtual void goingBackwards() = 0;
  // A write of no bytes.
  virtual void zeroLengthWrite() = 0;
  // A word of the source has been increased: `before` is the source's, `after` the sum written.
  virtual void incremented(std::uint32_t before, std::uint32_t after) = 0;
};

// Copies the source to the destination until the destination's write position reaches
// `target`. A target behind the write position moves both positions back to it (reported as
// goingBackwards) and copies nothing. False on a read or write error.
bool copyUpTo(PatchSource& input, ReplacementFile& output, std::uint32_t target, PatchReport& report);

// One edit of a patch pass, acting at `offset` of the destination (which is also the offset
// of the source, since the two advance together).
class PatchAction {
 public:
  explicit PatchAction(std::uint32_t offsetValue) : offset(offsetValue) {}
  virtual ~PatchAction() = default;
  // Performs the edit on the open streams. False on a read or write error.
  virtual bool apply(PatchSource& input, ReplacementFile& output, PatchReport& report) const = 0;

  const std::uint32_t offset;
};

// Replaces `length` bytes at `offset` by the bytes at `data` (borrowed, not copied).
class WriteAction : public PatchAction {
 public:
  WriteAction(std::uint32_t offsetValue, const std::uint8_t* dataValue, std::uint32_t lengthValue);
  bool apply(PatchSource& input, ReplacementFile& output, PatchReport& report) const override;

  const std::uint8_t* const data;
  const std::uint32_t length;

 protected:
  // For actions that own their bytes: `data` points into `owned`.
  WriteAction(std::uint32_t offsetValue, std::vector<std::uint8_t> owned);

 private:
  std::vector<std::uint8_t> owned_;
};

// Adds `addend` (modulo 2^32) to the source's little-endian 32-bit word at `offset`.
class IncUInt32Action : public PatchAction {
 public:
  IncUInt32Action(std::uint32_t offsetValue, std::uint32_t addendValue)
      : PatchAction(offsetValue), addend(addendValue) {}
  bool apply(PatchSource& input, ReplacementFile& output, PatchReport& report) const override;

  const std::uint32_t addend;
};

// One streaming pass from `sourcePath` to `destPath` with an ordered list of edits.
class FilePatch {
 public:
  FilePatch(std::string sourcePathValue, std::string destPathValue)
      : sourcePath(std::move(sourcePathValue)), destPath(std::move(destPathValue)) {}

  // Writes `length` bytes at `data`; the caller keeps them alive until the last apply().
  void addWrite(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length);
  // Writes `value` as 4 little-endian bytes held by the action itself.
  void addWriteUInt32(std::uint32_t offset, std::uint32_t value);
  void addIncUInt32(std::uint32_t offset, std::uint32_t addend);

  // Streams the source to a new destination, performing the actions in the order added and
  // reporting each warning and increment to `report` as it happens. The destination is replaced
  // only when the whole pass succeeded; otherwise `error` names the file and the reason, e.g.
  //   Could not write "source_final.asm": No space left on device
  // false is returned and an earlier file at `destPath` is left as it was.
  bool apply(PatchReport& report, std::string& error) const;

  std::string sourcePath;
  std::string destPath;
  std::vector<std::unique_ptr<PatchAction>> actions;
};

}  // namespace bgm::patch
