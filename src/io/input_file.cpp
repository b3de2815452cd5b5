#include "io/input_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "io/paths.h"

namespace bgm {

namespace fs = std::filesystem;

std::string kindReason(FileKind kind) {
  switch (kind) {
    case FileKind::folder:
      return "it is a folder";
    case FileKind::fifo:
      return "it is a FIFO";
    case FileKind::device:
      return "it is a device";
    case FileKind::socket:
      return "it is a socket";
    default:
      return "it is not a regular file";
  }
}

std::string describeKind(const std::string& path) {
  const fs::path where = pathFromUtf8(path);
  std::error_code error;
  const fs::file_status status = statusOf(where, error);
  switch (status.type()) {
    case fs::file_type::regular:
      return "a regular file";
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::character:
    case fs::file_type::block:
      return "a device";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::not_found:
    case fs::file_type::none:
      return fs::is_symlink(linkStatusOf(where, error)) ? "a link that leads nowhere" : "missing";
    default:
      return "not a regular file";
  }
}

InputFile openInputFile(const std::string& path) {
  InputFile input;
  FileKind kind = FileKind::regular;  // changed only when something else stands there
  const std::error_code error = input.file.openForReading(pathFromUtf8(path), input.size, kind);
  if (error && kind != FileKind::regular) {
    input.wrongKind = true;
    input.isFolder = kind == FileKind::folder;
    input.reason = kindReason(kind);
  } else if (error) {
    input.reason = error.message();
  }
  return input;
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return equivalentPaths(pathFromUtf8(a), pathFromUtf8(b), error) && !error;
}

std::optional<std::vector<std::uint8_t>> loadFile(const std::string& path, std::uint32_t& length,
                                                  std::ostream& out) {
  std::error_code queryError;
  const fs::file_status status = statusOf(pathFromUtf8(path), queryError);
  // The command layer's backstop reports a path that cannot be queried.
  if (status.type() == fs::file_type::none)
    throw fs::filesystem_error("status", pathFromUtf8(path), queryError);
  if (!fs::exists(status)) {
    out << "Could not find file for read: \"" << path << "\"!\n";
    return std::nullopt;
  }
  InputFile input = openInputFile(path);
  if (!input.file.isOpen() && (input.isFolder || !input.wrongKind)) {
    out << "Could not open file for read: \"" << path << "\"!\n";
    return std::nullopt;
  }
  if (!input.file.isOpen()) {
    out << "Could not read file: \"" << path << "\" (" << input.reason << ")!\n";
    return std::nullopt;
  }
  if (input.size > kMaxFileSize) {
    out << "Could not read file: \"" << path << "\" (it is 4 GiB or larger)!\n";
    return std::nullopt;
  }
  std::vector<std::uint8_t> block(static_cast<std::size_t>(input.size));
  std::size_t got = 0;
  const std::error_code error = input.file.readAt(0, block.data(), block.size(), got);
  if (error || got < block.size()) {
    const std::string reason = error ? error.message() : "it became shorter while being read";
    out << "Could not read file: \"" << path << "\" (" << reason << ")!\n";
    return std::nullopt;
  }
  length = static_cast<std::uint32_t>(input.size);
  return block;
}

std::optional<std::uint32_t> getFileSize(const std::string& path) {
  const InputFile input = openInputFile(path);
  if (!input.file.isOpen() || input.size > kMaxFileSize) return std::nullopt;
  return static_cast<std::uint32_t>(input.size);
}

std::vector<std::uint8_t> readUpTo(const NativeFile& file, std::uint64_t position, std::size_t length,
                                   std::error_code& error) {
  std::vector<std::uint8_t> bytes(length);
  std::size_t got = 0;
  error = file.readAt(position, bytes.data(), length, got);
  bytes.resize(error ? 0 : got);
  return bytes;
}

std::optional<std::uint64_t> firstDifference(const NativeFile& file, std::uint64_t position,
                                             const std::uint8_t* expected, std::uint64_t length,
                                             std::error_code& error) {
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(length, kPieceSize)));
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, piece.size()));
    std::size_t got = 0;
    error = file.readAt(position + done, piece.data(), want, got);
    if (error) return std::nullopt;
    // memcmp first: the byte-wise search only runs on the piece that differs.
    if (got < want || std::memcmp(piece.data(), expected + done, got) != 0) {
      const auto mismatch =
          std::mismatch(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got), expected + done);
      return done + std::uint64_t(mismatch.first - piece.begin());
    }
    done += got;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> findByte(const NativeFile& file, std::uint64_t position, std::uint64_t length,
                                      std::uint8_t value, std::error_code& error) {
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(length, kPieceSize)));
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, piece.size()));
    std::size_t got = 0;
    error = file.readAt(position + done, piece.data(), want, got);
    if (error) return std::nullopt;
    const auto found = std::find(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got), value);
    if (found != piece.begin() + static_cast<std::ptrdiff_t>(got))
      return done + std::uint64_t(found - piece.begin());
    if (got < want) break;
    done += got;
  }
  return std::nullopt;
}

}  // namespace bgm
