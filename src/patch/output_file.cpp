#include "patch/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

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

// Errors with which copy_file_range(2) declines a pair of files that plain reads and writes can
// copy: between file systems that do not allow it (EXDEV), or a kernel or file system without it.
bool kernelCopyDeclined(int errorNumber) {
  return errorNumber == EXDEV || errorNumber == ENOSYS || errorNumber == EOPNOTSUPP || errorNumber == EINVAL;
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

RangeSource::~RangeSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool RangeSource::fail(const std::string& reason) {
  error_ = "Could not read \"" + path_ + "\": " + reason;
  return false;
}

bool RangeSource::open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return fail(std::strerror(errno));
  return true;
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

bool ReplacementFile::copyFrom(RangeSource& source, std::uint64_t offset, std::uint64_t length) {
  if (fd_ < 0) return fail("write", EBADF);
  if (source.fd_ < 0) {
    error_ = source.error();
    return false;
  }
  const auto sourceFailed = [&](const std::string& reason) {
    error_ = "Could not write \"" + destPath_ + "\": " + reason;
    return false;
  };
  constexpr std::uint64_t kKernelChunk = std::uint64_t(1) << 30;
  constexpr std::uint64_t kBufferSize = std::uint64_t(1) << 20;
  bool kernel = true;
  std::vector<char> buffer;
  while (length > 0) {
    ssize_t moved;
    if (kernel) {
      // The input offset is passed in, so the source's own position never matters; the
      // output goes to this file's position, which the call advances.
      off_t input = off_t(offset);
      moved =
          ::copy_file_range(source.fd_, &input, fd_, nullptr, std::size_t(std::min(length, kKernelChunk)), 0);
      if (moved < 0 && errno == EINTR) continue;
      if (moved < 0 && kernelCopyDeclined(errno)) {
        kernel = false;  // nothing of this call was copied; both positions are unchanged
        continue;
      }
      if (moved < 0) return fail("write", errno);
      position_ += std::uint64_t(moved);
    } else {
      if (buffer.empty()) buffer.resize(std::size_t(std::min(length, kBufferSize)));
      moved = ::pread(source.fd_, buffer.data(), std::size_t(std::min<std::uint64_t>(length, buffer.size())),
                      off_t(offset));
      if (moved < 0 && errno == EINTR) continue;
      if (moved < 0) return sourceFailed("reading \"" + source.path() + "\" failed: " + std::strerror(errno));
      if (moved > 0 && !write(buffer.data(), std::size_t(moved))) return false;
    }
    if (moved == 0) {
      return sourceFailed("\"" + source.path() + "\" ends before byte " + std::to_string(offset + length));
    }
    offset += std::uint64_t(moved);
    length -= std::uint64_t(moved);
  }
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
