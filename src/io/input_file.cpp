/*
 * Opens files for reading, names what stands at a path, and loads, measures, compares or searches
 * file contents. Loading and measuring share one opening step that sorts failures into missing,
 * not opened and unreadable, while the plain size query drops the reason. The scans work in pieces
 * of bounded size, so their memory does not grow with the range, and they return offsets counted
 * from the start position, not from the start of the file. An empty result from a scan can also
 * mean a read error, so callers must look at `error` too.
 */
#include "io/input_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "io/paths.h"

namespace bgm {

namespace fs = std::filesystem;

const char* describe(FileKind kind) {
  switch (kind) {
    case FileKind::regular:
      return "a regular file";
    case FileKind::folder:
      return "a folder";
    case FileKind::fifo:
      return "a FIFO";
    case FileKind::device:
      return "a device";
    case FileKind::socket:
      return "a socket";
    case FileKind::danglingLink:
      return "a link that leads nowhere";
    case FileKind::missing:
      return "missing";
    default:
      return "not a regular file";
  }
}

// For a type where a link may still show as itself; regular files, folders and the types not named
// here get the caller's own wording, `otherwise`.
const char* describeListed(fs::file_type type, const char* otherwise) {
  switch (type) {
    case fs::file_type::symlink:
      return "a link";
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return otherwise;
  }
}

// Has no way to report an error: a path whose status could not be determined comes out as missing,
// unless the path itself is a link.
FileKind kindOf(const std::string& path) {
  const fs::path where = pathFromUtf8(path);
  std::error_code error;
  const fs::file_status status = statusOf(where, error);
  switch (status.type()) {
    case fs::file_type::regular:
      return FileKind::regular;
    case fs::file_type::directory:
      return FileKind::folder;
    case fs::file_type::fifo:
      return FileKind::fifo;
    case fs::file_type::character:
    case fs::file_type::block:
      return FileKind::device;
    case fs::file_type::socket:
      return FileKind::socket;
    case fs::file_type::not_found:
    case fs::file_type::none:
      // The second query asks about the path itself rather than its target, which tells a link
      // with a lost target from a name that does not exist.
      return fs::is_symlink(linkStatusOf(where, error)) ? FileKind::danglingLink : FileKind::missing;
    default:
      return FileKind::other;
  }
}

// Failure shows as a file that is not open, with the cause in `reason`; callers test isOpen()
// before they use the size.
InputFile openInputFile(const std::string& path) {
  InputFile input;
  FileKind kind = FileKind::regular;  // changed only when something else stands there
  const std::error_code error = input.file.openForReading(pathFromUtf8(path), input.size, kind);
  // When something other than a regular file stands there, its kind explains more than the
  // system's message: a FIFO gives "it is a FIFO".
  if (error && kind != FileKind::regular) {
    input.kind = kind;
    input.reason = std::string("it is ") + describe(kind);
  } else if (error) {
    input.reason = error.message();
  }
  return input;
}

// A failed comparison counts as not the same file, so false does not prove that the two differ.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return equivalentPaths(pathFromUtf8(a), pathFromUtf8(b), error) && !error;
}

namespace {

// Opens `path` as measureFile and loadFile take it, or sets `failure`.
std::optional<InputFile> openMeasured(const std::string& path, FileFailure& failure) {
  std::error_code queryError;
  const fs::file_status status = statusOf(pathFromUtf8(path), queryError);
  // The command layer's backstop reports a path that cannot be queried.
  if (status.type() == fs::file_type::none)
    throw fs::filesystem_error("status", pathFromUtf8(path), queryError);
  // Comes after the check for type none, because exists() is false for that type as well and would
  // report a path that cannot be queried as missing.
  if (!fs::exists(status)) {
    failure = {FileFailure::kMissing, ""};
    return std::nullopt;
  }
  InputFile input = openInputFile(path);
  if (!input.file.isOpen()) {
    // A folder, or a regular file that the system refuses, counts as not opened; a FIFO, device or
    // socket counts as unreadable. The reason goes along in both cases.
    const bool opens = input.kind == FileKind::regular || input.kind == FileKind::folder;
    failure = {opens ? FileFailure::kNotOpened : FileFailure::kUnreadable, input.reason};
    return std::nullopt;
  }
  // Checked here, before measureFile narrows the size to 32 bits and before loadFile allocates a
  // block of that size.
  if (input.size > kMaxFileSize) {
    failure = {FileFailure::kUnreadable, "it is 4 GiB or larger"};
    return std::nullopt;
  }
  return input;
}

}  // namespace

std::optional<std::uint32_t> measureFile(const std::string& path, FileFailure& failure) {
  const std::optional<InputFile> input = openMeasured(path, failure);
  if (!input) return std::nullopt;
  return static_cast<std::uint32_t>(input->size);
}

std::optional<std::vector<std::uint8_t>> loadFile(const std::string& path, FileFailure& failure) {
  const std::optional<InputFile> input = openMeasured(path, failure);
  if (!input) return std::nullopt;
  // The size found at opening fixes how much is read: bytes appended since then are left out, and
  // a file that has shrunk is a failure rather than a shorter block.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(input->size));
  std::size_t got = 0;
  const std::error_code error = input->file.readAt(0, block.data(), block.size(), got);
  if (error || got < block.size()) {
    failure = {FileFailure::kUnreadable, error ? error.message() : "it became shorter while being read"};
    return std::nullopt;
  }
  return block;
}

// Folds every failure into nullopt, whether the file is missing, cannot be opened or is too large;
// measureFile tells these apart.
std::optional<std::uint32_t> getFileSize(const std::string& path) {
  const InputFile input = openInputFile(path);
  if (!input.file.isOpen() || input.size > kMaxFileSize) return std::nullopt;
  return static_cast<std::uint32_t>(input.size);
}

// Reaching the end of the file is no error here: 16 bytes asked for at position 90 of a 100-byte
// file give 10. The whole `length` is allocated before the read, so it should be a bounded amount.
std::vector<std::uint8_t> readUpTo(const NativeFile& file, std::uint64_t position, std::size_t length,
                                   std::error_code& error) {
  std::vector<std::uint8_t> bytes(length);
  std::size_t got = 0;
  error = file.readAt(position, bytes.data(), length, got);
  bytes.resize(error ? 0 : got);
  return bytes;
}

namespace {

// Reads the `length` bytes at `position` in pieces of at most kPieceSize and hands each to
// visit(piece, size, done) (`done` bytes came before it) until the file ends or visit returns
// an offset, which is returned. Nothing when every piece was visited or on a read error.
template <typename Visit>
std::optional<std::uint64_t> scanPieces(const NativeFile& file, std::uint64_t position, std::uint64_t length,
                                        std::error_code& error, Visit visit) {
  // With length 0 the loop never runs and `error` keeps whatever the caller had in it.
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(length, kPieceSize)));
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, piece.size()));
    std::size_t got = 0;
    error = file.readAt(position + done, piece.data(), want, got);
    if (error) return std::nullopt;
    // A short piece is visited before the scan stops, so that visit can see got < want and treat
    // the file's end as it needs to.
    if (const std::optional<std::uint64_t> found = visit(piece.data(), got, want, done)) return found;
    // Without this stop, reads at the file's end that yield 0 bytes would repeat forever, as
    // `done` would no longer grow.
    if (got < want) break;
    done += got;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> firstDifference(const NativeFile& file, std::uint64_t position,
                                             const std::uint8_t* expected, std::uint64_t length,
                                             std::error_code& error) {
  // `expected` must hold `length` bytes. If the file ends after 5 matching bytes of 8, memcmp is
  // skipped, mismatch runs to the end of the piece and the result is 5.
  return scanPieces(file, position, length, error,
                    [&](const std::uint8_t* piece, std::size_t got, std::size_t want,
                        std::uint64_t done) -> std::optional<std::uint64_t> {
                      // memcmp first: the byte-wise search only runs on the piece that differs.
                      if (got == want && std::memcmp(piece, expected + done, got) == 0) return std::nullopt;
                      // A byte missing at the file's end differs too.
                      return done +
                             std::uint64_t(std::mismatch(piece, piece + got, expected + done).first - piece);
                    });
}

// Walks two ranges in step, each from its own position, with one buffer per file; the offset
// returned applies to both ranges.
std::optional<std::uint64_t> firstDifferenceBetween(const NativeFile& file, std::uint64_t position,
                                                    const NativeFile& other, std::uint64_t otherPosition,
                                                    std::uint64_t length, std::error_code& error) {
  std::vector<std::uint8_t> x(std::size_t(std::min<std::uint64_t>(length, kPieceSize)));
  std::vector<std::uint8_t> y(x.size());
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(length - done, x.size()));
    std::size_t gotX = 0, gotY = 0;
    if ((error = file.readAt(position + done, x.data(), want, gotX))) return std::nullopt;
    if ((error = other.readAt(otherPosition + done, y.data(), want, gotY))) return std::nullopt;
    // Only bytes that both reads delivered can be compared. With 100 wanted, 100 and 60 read and
    // those 60 equal, the difference is at done + 60. Two files that end together before `length`
    // also differ at that point.
    const std::size_t both = std::min(gotX, gotY);
    const auto mismatch = std::mismatch(x.begin(), x.begin() + std::ptrdiff_t(both), y.begin());
    if (mismatch.first != x.begin() + std::ptrdiff_t(both))
      return done + std::uint64_t(mismatch.first - x.begin());
    // A byte missing at either file's end differs.
    if (both < want) return done + both;
    done += want;
  }
  return std::nullopt;
}

// The file's end is not a match, so a range that reaches past it just yields nothing. A match at
// file position 103 in a scan from 100 returns 3.
std::optional<std::uint64_t> findByte(const NativeFile& file, std::uint64_t position, std::uint64_t length,
                                      std::uint8_t value, std::error_code& error) {
  return scanPieces(file, position, length, error,
                    [&](const std::uint8_t* piece, std::size_t got, std::size_t,
                        std::uint64_t done) -> std::optional<std::uint64_t> {
                      const std::uint8_t* found = std::find(piece, piece + got, value);
                      if (found == piece + got) return std::nullopt;
                      return done + std::uint64_t(found - piece);
                    });
}

}  // namespace bgm
