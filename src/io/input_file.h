#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "io/native_file.h"

namespace bgm {

// Files read whole are at most this long: sizes and offsets in the tool's files are 32-bit.
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFu;

// Paths here are UTF-8 text, as they are printed.

// What kind of thing stands at a path, as messages name it: "a regular file", "a folder",
// "a FIFO", "a device", "a socket", "a link that leads nowhere", "missing" or "not a regular file".
std::string describeKind(const std::string& path);

// Why something of `kind` is not read: "it is a folder", "it is a FIFO", "it is a device",
// "it is a socket" or "it is not a regular file".
std::string kindReason(FileKind kind);

// An input opened by openInputFile: `file` is open, or closed with `reason` saying why: the
// system's error text, or, when something other than a regular file stands at the path
// (`wrongKind`), "it is a folder", "it is a FIFO", "it is a device" or "it is a socket".
struct InputFile {
  NativeFile file;
  std::uint64_t size = 0;
  bool wrongKind = false;
  bool isFolder = false;
  std::string reason;
};

// Opens `path` for reading if it is a regular file (after links), without ever blocking on a
// FIFO: the kind is checked before opening and again on the open file.
InputFile openInputFile(const std::string& path);

// True when `a` and `b` both exist and are the same file, as through a link. Prints nothing.
bool sameFile(const std::string& a, const std::string& b);

// Loads the whole file at `path`. On success returns its bytes (an empty file gives an empty,
// but present, block) and sets `length`. On failure prints one message to `out`, returns no
// block and leaves `length` as it was:
//   Could not find file for read: "PATH"!      the path does not exist
//   Could not open file for read: "PATH"!      it exists but cannot be opened as a file (a folder)
//   Could not read file: "PATH" (REASON)!      it is a FIFO, device or socket, reading it failed,
//                                              or it is 4 GiB or larger
// A status query that fails for another reason than a missing path throws the file-system
// library's error.
std::optional<std::vector<std::uint8_t>> loadFile(const std::string& path, std::uint32_t& length,
                                                  std::ostream& out);

// The size of the file at `path` in bytes, or nothing when it cannot be opened as a file or is
// 4 GiB or larger. Prints nothing.
std::optional<std::uint32_t> getFileSize(const std::string& path);

// Reads of an open file in pieces of at most kPieceSize bytes, so that comparing or searching a
// file of any size takes the same memory. Each sets `error` on a read error (and then returns
// nothing); a file that ends early is not an error, its missing bytes are simply not there.
constexpr std::size_t kPieceSize = 64 * 1024;

// Up to `length` bytes at `position`: fewer where the file ends.
std::vector<std::uint8_t> readUpTo(const NativeFile& file, std::uint64_t position, std::size_t length,
                                   std::error_code& error);

// The first of the `length` bytes at `position` that differs from `expected` (which holds
// `length` bytes), counted from `position`; a byte missing at the file's end differs. Nothing
// when all are equal.
std::optional<std::uint64_t> firstDifference(const NativeFile& file, std::uint64_t position,
                                             const std::uint8_t* expected, std::uint64_t length,
                                             std::error_code& error);

// The first byte equal to `value` among the `length` bytes at `position`, counted from
// `position`; nothing when there is none.
std::optional<std::uint64_t> findByte(const NativeFile& file, std::uint64_t position, std::uint64_t length,
                                      std::uint8_t value, std::error_code& error);

}  // namespace bgm
