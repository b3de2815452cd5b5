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

constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFu;

// Opens `path` for reading as a file: a folder, which Linux would open, counts as not openable.
int openRegular(const std::string& path, std::uint64_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return fd;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> loadFile(const std::string& path, std::uint32_t& length,
                                                  std::ostream& out) {
  if (!fs::exists(fs::status(fs::path(path)))) {
    out << "Could not find file for read: \"" << path << "\"!\n";
    return std::nullopt;
  }
  std::uint64_t size = 0;
  const int fd = openRegular(path, size);
  if (fd < 0) {
    out << "Could not open file for read: \"" << path << "\"!\n";
    return std::nullopt;
  }
  if (size > kMaxFileSize) {
    ::close(fd);
    out << "Could not read file: \"" << path << "\" (it is 4 GiB or larger)!\n";
    return std::nullopt;
  }
  std::vector<std::uint8_t> block(static_cast<std::size_t>(size));
  std::size_t done = 0;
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
  std::uint64_t size = 0;
  const int fd = openRegular(path, size);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  if (size > kMaxFileSize) return std::nullopt;
  return static_cast<std::uint32_t>(size);
}

}  // namespace bgm
