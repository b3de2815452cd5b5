#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/native_file.h"

namespace bgm {

// Files read whole are at most this long: sizes and offsets in the tool's files are 32-bit.
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFu;

// Paths here are UTF-8 text, as they are printed.

// What stands at `path` (after links). A path that cannot be queried for another reason than its
// absence is FileKind::other.
FileKind kindOf(const std::string& path);

// The kind as messages name it: "a regular file", "a folder", "a FIFO", "a device", "a socket",
// "a link that leads nowhere", "missing" or "not a regular file".
const char* describe(FileKind kind);

// An entry of a folder's listing that is no file or folder, as messages name it: "a link",
// "a FIFO", "a device", "a socket"; `otherwise` for any other type.
const char* describeListed(std::filesystem::file_type type, const char* otherwise);

// An input opened by openInputFile: `file` is open, or closed with `reason` saying why. `kind`
// is what stands at the path when that is why it was refused (a folder, FIFO, device, socket:
// `reason` is then "it is a folder", ...), and regular otherwise (`reason` is then the system's
// error text).
struct InputFile {
  NativeFile file;
  std::uint64_t size = 0;
  FileKind kind = FileKind::regular;
  std::string reason;
};

// Opens `path` for reading if it is a regular file (after links), without ever blocking on a
// FIFO: the kind is checked before opening and again on the open file.
InputFile openInputFile(const std::string& path);

// True when `a` and `b` both exist and are the same file, as through a link.
bool sameFile(const std::string& a, const std::string& b);

// Why a file could not be measured or loaded whole.
struct FileFailure {
  enum Kind {
    kNone,
    kMissing,     // the path does not exist
    kNotOpened,   // it exists but cannot be opened as a file (a folder, no permission)
    kUnreadable,  // a FIFO, device or socket, 4 GiB or larger, or a read that failed
  } kind = kNone;
  std::string reason;  // for kUnreadable: "it is a FIFO", "it is 4 GiB or larger", the system's text
};

// The size of the file at `path`, which must be a regular file below 4 GiB. On failure returns
// nothing and sets `failure`. A status query that fails for another reason than a missing path
// throws the file-system library's error.
std::optional<std::uint32_t> measureFile(const std::string& path, FileFailure& failure);

// The whole file at `path` (an empty file gives an empty, but present, block), with the checks
// of measureFile; also kUnreadable when the file became shorter while it was read.
std::optional<std::vector<std::uint8_t>> loadFile(const std::string& path, FileFailure& failure);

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

// The first of the `length` bytes of `file` at `position` that differs from the byte of `other` at
// `otherPosition` onward, counted from `position`; a byte missing at either file's end differs.
// Nothing when all are equal. Both are read in pieces.
std::optional<std::uint64_t> firstDifferenceBetween(const NativeFile& file, std::uint64_t position,
                                                    const NativeFile& other, std::uint64_t otherPosition,
                                                    std::uint64_t length, std::error_code& error);

// The first byte equal to `value` among the `length` bytes at `position`, counted from
// `position`; nothing when there is none.
std::optional<std::uint64_t> findByte(const NativeFile& file, std::uint64_t position, std::uint64_t length,
                                      std::uint8_t value, std::error_code& error);

}  // namespace bgm
