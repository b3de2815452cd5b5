#include "io/input_file.h"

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

}  // namespace bgm
