#include "patch/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace bgm {

namespace {

std::string folderOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

std::string fileNameOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permission bits a newly created file would get: those of the file being replaced,
// or 0666 less the umask.
mode_t permissionsFor(const std::string& destPath) {
  struct stat existing;
  if (::stat(destPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    return existing.st_mode & 07777;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

constexpr char kTemporarySuffix[] = ".bgmpatcher-tmp";

}  // namespace

std::string temporaryPathFor(const std::string& destPath) {
  return folderOf(destPath) + "." + fileNameOf(destPath) + kTemporarySuffix;
}

bool isTemporaryName(const std::string& fileName) {
  const std::size_t suffix = sizeof kTemporarySuffix - 1;
  return fileName.size() > suffix + 1 && fileName[0] == '.' &&
         fileName.compare(fileName.size() - suffix, suffix, kTemporarySuffix) == 0;
}

bool removeStaleTemporary(const std::string& destPath, std::string& error) {
  const std::string temporary = temporaryPathFor(destPath);
  if (::unlink(temporary.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return true;
  error = "Could not remove \"" + temporary + "\", left by an earlier run: " + std::strerror(errno);
  return false;
}

ReplacementFile::ReplacementFile(std::string destPath) : destPath_(std::move(destPath)) {}

ReplacementFile::~ReplacementFile() { discard(); }

bool ReplacementFile::fail(const char* what, int errorNumber) {
  error_ = std::string("Could not ") + what + " \"" + destPath_ + "\": " + std::strerror(errorNumber);
  return false;
}

void ReplacementFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

bool ReplacementFile::open() {
  discard();
  position_ = 0;
  // A temporary file an earlier run left behind is removed; the new one is created afresh, never
  // through whatever might stand under its name.
  const std::string temporary = temporaryPathFor(destPath_);
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return fail("create", errno);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("create", errno);
  fd_ = fd;
  tempPath_ = temporary;
  if (::fchmod(fd_, permissionsFor(destPath_)) != 0) {
    const int saved = errno;
    discard();
    return fail("create", saved);
  }
  return true;
}

bool ReplacementFile::write(const void* data, std::size_t length) {
  if (fd_ < 0) return fail("write", EBADF);
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = ::write(fd_, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    if (written == 0) return fail("write", EIO);
    bytes += written;
    length -= static_cast<std::size_t>(written);
    position_ += static_cast<std::uint64_t>(written);
  }
  return true;
}

bool ReplacementFile::seek(std::uint64_t position) {
  if (fd_ < 0) return fail("write", EBADF);
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return fail("write", errno);
  position_ = position;
  return true;
}

bool ReplacementFile::commit() {
  if (fd_ < 0) return fail("write", EBADF);
  // No fsync: the rename alone keeps an interrupted run from leaving a partial file under
  // the real name, and syncing would double the patch command's run time.
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) {
    const int saved = errno;
    discard();
    return fail("write", saved);
  }
  if (::rename(tempPath_.c_str(), destPath_.c_str()) != 0) {
    const int saved = errno;
    discard();
    return fail("replace", saved);
  }
  tempPath_.clear();
  return true;
}

bool replaceFileContents(const std::string& path, const std::vector<std::uint8_t>& bytes,
                         std::string& error) {
  ReplacementFile file(path);
  const bool written = file.open() && file.write(bytes.data(), bytes.size()) && file.commit();
  if (!written) error = file.error();
  return written;
}

}  // namespace bgm
