/*
 * Names the fixed project paths, and opens, measures, compares and loads files, refusing to read
 * from whatever is not a regular file. loadFile and getFileSize both get their descriptor from
 * openInputFile, which leaves it to the caller to close. Both limit sizes to what 32 bits hold,
 * and both measure the open descriptor rather than the path, so the size belongs to the very file
 * that was opened.
 */
#include "patch/file_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstring>
#include <ostream>

namespace bgm {

namespace fs = boost::filesystem;

fs::path sourceAsmPath() { return fs::path("source.asm"); }
fs::path songNameTablePath() { return fs::path("patch/songnametable.asm"); }
fs::path trackLookupTablePath() { return fs::path("patch/tracklookuptable.asm"); }
fs::path fileTablePath() { return fs::path("patch/filetable.asm"); }
fs::path patchFolderPath() { return fs::path("patch/"); }

namespace {

// The largest size a 32-bit length can hold: 0xFFFFFFFF bytes pass, one more (4 GiB) does not.
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFu;

std::string kindReason(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISFIFO(mode)) return "it is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  if (S_ISSOCK(mode)) return "it is a socket";
  return "it is not a regular file";
}

}  // namespace

// stat follows links, so when it fails lstat looks at the path itself: a link that is there leads
// nowhere, and any other failure counts as missing.
std::string describeKind(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return "a link that leads nowhere";
    return "missing";
  }
  const std::string reason = kindReason(info.st_mode);
  // Cuts "it is " off the reason, so "it is a FIFO" gives "a FIFO"; every text of kindReason must
  // keep that prefix.
  return S_ISREG(info.st_mode) ? "a regular file" : reason.substr(std::string("it is ").size());
}

// On failure reason says why, and wrongKind tells a refused kind of file from an error of the
// system.
InputFile openInputFile(const std::string& path) {
  InputFile input;
  const auto refuse = [&input](mode_t mode) {
    input.wrongKind = true;
    input.isFolder = S_ISDIR(mode);
    input.reason = kindReason(mode);
    return input;
  };
  // Nothing but a regular file is ever opened; O_NONBLOCK keeps the open from waiting for a
  // writer should a FIFO be swapped in after the first check, which the second one then sees.
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return refuse(info.st_mode);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    input.reason = std::strerror(errno);
    return input;
  }
  if (::fstat(fd, &info) != 0) {
    input.reason = std::strerror(errno);
    ::close(fd);
    return input;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return refuse(info.st_mode);
  }
  // Non-blocking mode was needed only for the open; if it cannot be taken off again, the file is
  // still used.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  input.fd = fd;
  return input;
}

// Device and inode together identify a file, so hard links and different spellings of one path
// match. A path that cannot be examined matches nothing.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::optional<std::vector<std::uint8_t>> loadFile(const std::string& path, std::uint32_t& length,
                                                  std::ostream& out) {
  if (!fs::exists(fs::status(fs::path(path)))) {
    out << "Could not find file for read: \"" << path << "\"!\n";
    return std::nullopt;
  }
  const InputFile input = openInputFile(path);
  // A folder shares the message of a failed open; another wrong kind, such as a FIFO, goes on to
  // the message that gives the reason.
  if (input.fd < 0 && (input.isFolder || !input.wrongKind)) {
    out << "Could not open file for read: \"" << path << "\"!\n";
    return std::nullopt;
  }
  if (input.fd < 0) {
    out << "Could not read file: \"" << path << "\" (" << input.reason << ")!\n";
    return std::nullopt;
  }
  const int fd = input.fd;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    // Saved first because close may change errno.
    const int saved = errno;
    ::close(fd);
    out << "Could not read file: \"" << path << "\" (" << std::strerror(saved) << ")!\n";
    return std::nullopt;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxFileSize) {
    ::close(fd);
    out << "Could not read file: \"" << path << "\" (it is 4 GiB or larger)!\n";
    return std::nullopt;
  }
  std::vector<std::uint8_t> block(static_cast<std::size_t>(size));
  std::size_t done = 0;
  // A read may give fewer bytes than asked, so this goes on until the measured size is reached.
  // Bytes appended since the measurement are left out, and an early end is an error, not a short
  // block.
  while (done < block.size()) {
    const ssize_t got = ::read(fd, block.data() + done, block.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const char* reason = got < 0 ? std::strerror(errno) : "it became shorter while being read";
      ::close(fd);
      out << "Could not read file: \"" << path << "\" (" << reason << ")!\n";
      return std::nullopt;
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  length = static_cast<std::uint32_t>(size);
  return block;
}

std::optional<std::uint32_t> getFileSize(const std::string& path) {
  const int fd = openInputFile(path).fd;
  if (fd < 0) return std::nullopt;
  struct stat info;
  const bool measured = ::fstat(fd, &info) == 0;
  ::close(fd);
  if (!measured || static_cast<std::uint64_t>(info.st_size) > kMaxFileSize) return std::nullopt;
  return static_cast<std::uint32_t>(info.st_size);
}

}  // namespace bgm
