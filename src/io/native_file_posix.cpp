// The Linux (POSIX) side of native_file.h.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "io/native_file.h"

namespace bgm {

namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Errors with which copy_file_range(2) declines a pair of files that sendfile(2) or a buffer
// can copy: recent kernels refuse it between different file systems (EXDEV), older ones lack it.
bool kernelCopyDeclined(int errorNumber) {
  return errorNumber == EXDEV || errorNumber == ENOSYS || errorNumber == EOPNOTSUPP || errorNumber == EINVAL;
}

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::folder;
  if (S_ISFIFO(mode)) return FileKind::fifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::device;
  if (S_ISSOCK(mode)) return FileKind::socket;
  return FileKind::other;
}

}  // namespace

NativeFile::~NativeFile() {
  if (fd_ >= 0) ::close(fd_);
  releaseHold();
}

NativeFile::NativeFile(NativeFile&& other) noexcept : fd_(other.fd_), holdFd_(other.holdFd_) {
  other.fd_ = -1;
  other.holdFd_ = -1;
}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    releaseHold();
    fd_ = other.fd_;
    holdFd_ = other.holdFd_;
    other.fd_ = -1;
    other.holdFd_ = -1;
  }
  return *this;
}

void NativeFile::releaseHold() {
  if (holdFd_ >= 0) ::close(holdFd_);
  holdFd_ = -1;
}

std::error_code NativeFile::holdNew(const std::filesystem::path& path) {
  // The lock belongs to the open file, which a second descriptor keeps open past close(). A run
  // that removes stale files takes the lock before it removes one (removeUnlessHeld), so the file
  // must still be at `path` once the lock is ours: otherwise such a run removed it in between.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return {};  // a file system without locks: the file is not held, as before there were holds
  }
  struct stat mine, there;
  if (::fstat(fd_, &mine) != 0) return lastError();
  if (::stat(path.c_str(), &there) != 0 || mine.st_ino != there.st_ino || mine.st_dev != there.st_dev) {
    return std::make_error_code(std::errc::file_exists);
  }
  holdFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (holdFd_ < 0) return lastError();
  return {};
}

bool NativeFile::isOpen() const { return fd_ >= 0; }

std::error_code wrongKind() { return std::make_error_code(std::errc::invalid_argument); }

namespace {

// Keeps the open descriptor `fd` when it is a regular file, its status in `info`; otherwise, or
// when it cannot be queried, closes it and says why (`kind` then tells what stands there).
std::error_code keepIfRegular(int fd, struct stat& info, FileKind& kind) {
  std::error_code error;
  if (::fstat(fd, &info) != 0) {
    error = lastError();
  } else if (!S_ISREG(info.st_mode)) {
    kind = kindOf(info.st_mode);
    error = kind == FileKind::folder ? std::make_error_code(std::errc::is_a_directory) : wrongKind();
  }
  if (error) ::close(fd);
  return error;
}

}  // namespace

std::error_code NativeFile::openForReading(const std::filesystem::path& path, std::uint64_t& size,
                                           FileKind& kind) {
  close();
  // Nothing but a regular file is ever opened for reading: the kind is checked before the open
  // and again on the open descriptor. O_NONBLOCK keeps the open from waiting for a writer should
  // a FIFO be swapped in between; it is cleared again for the regular file.
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    kind = kindOf(info.st_mode);
    return kind == FileKind::folder ? std::make_error_code(std::errc::is_a_directory) : wrongKind();
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return lastError();
  if (const std::error_code error = keepIfRegular(fd, info, kind)) return error;
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const std::error_code error = lastError();
    ::close(fd);
    return error;
  }
  fd_ = fd;
  kind = FileKind::regular;
  size = static_cast<std::uint64_t>(info.st_size);
  return {};
}

std::error_code NativeFile::openListedForReading(const std::filesystem::path& path, std::uint64_t& size,
                                                 FileKind& kind) {
  close();
  // O_NOFOLLOW: a link swapped in since the listing is refused. O_NONBLOCK keeps a FIFO swapped in
  // from blocking the open; for a regular file it changes nothing, so it stays.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return lastError();
  struct stat info;
  if (const std::error_code error = keepIfRegular(fd, info, kind)) return error;
  fd_ = fd;
  kind = FileKind::regular;
  size = static_cast<std::uint64_t>(info.st_size);
  return {};
}

std::error_code NativeFile::createNew(const std::filesystem::path& path, unsigned mode) {
  close();
  releaseHold();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return lastError();
  fd_ = fd;
  if (const std::error_code error = holdNew(path)) {
    close();
    if (error != std::errc::file_exists) ::unlink(path.c_str());  // else no longer ours
    return error;
  }
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
    const std::error_code error = lastError();
    close();
    ::unlink(path.c_str());
    releaseHold();
    return error;
  }
  return {};
}

std::error_code NativeFile::readAt(std::uint64_t position, void* data, std::size_t length,
                                   std::size_t& got) const {
  got = 0;
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  char* bytes = static_cast<char*>(data);
  while (got < length) {
    if (position + got > std::uint64_t(std::numeric_limits<off_t>::max())) break;
    const ssize_t read = ::pread(fd_, bytes + got, length - got, static_cast<off_t>(position + got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return lastError();
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  return {};
}

std::error_code NativeFile::write(const void* data, std::size_t length) {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = ::write(fd_, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return lastError();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return {};
}

std::error_code NativeFile::seek(std::uint64_t position) {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  if (position > std::uint64_t(std::numeric_limits<off_t>::max())) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return lastError();
  return {};
}

std::error_code NativeFile::copyFrom(const NativeFile& source, std::uint64_t position, std::uint64_t length,
                                     std::uint64_t& copied) {
  copied = 0;
  if (fd_ < 0 || source.fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  while (copied < length) {
    loff_t from = static_cast<loff_t>(position + copied);
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, std::size_t(1) << 30));
    const ssize_t moved = ::copy_file_range(source.fd_, &from, fd_, nullptr, piece, 0);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0 && kernelCopyDeclined(errno)) {
      // Nothing of this piece has moved; the buffer takes over from here.
      std::uint64_t rest = 0;
      const std::error_code error = copyThroughBuffer(source, position + copied, length - copied, rest);
      copied += rest;
      return error;
    }
    if (moved < 0) return lastError();
    if (moved == 0) break;
    copied += static_cast<std::uint64_t>(moved);
  }
  return {};
}

std::error_code NativeFile::close() {
  if (fd_ < 0) return {};
  const int result = ::close(fd_);
  fd_ = -1;
  return result == 0 ? std::error_code() : lastError();
}

std::FILE* NativeFile::releaseToBuffered() {
  if (fd_ < 0) return nullptr;
  std::FILE* file = ::fdopen(fd_, "rb");
  if (file == nullptr) ::close(fd_);
  fd_ = -1;
  return file;
}

std::error_code replaceByRename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return lastError();
  return {};
}

std::error_code removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
  return lastError();
}

std::error_code removeUnlessHeld(const std::filesystem::path& path, bool& held) {
  held = false;
  // Opened to ask for its lock: never waiting for a FIFO's writer, never through a link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return removePath(path);  // a link, or a file this user may not read: nobody's to hold
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      held = true;
      ::close(fd);
      return {};
    }
    break;  // a file system without locks
  }
  // Removed while the lock is ours: a run that creates it anew finds it gone (createNew).
  const std::error_code error = removePath(path);
  ::close(fd);
  return error;
}

std::error_code copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to,
                              NativeFile& target) {
  target.close();
  target.releaseHold();
  NativeFile source;
  std::uint64_t size = 0;
  FileKind kind = FileKind::other;
  if (std::error_code error = source.openForReading(from, size, kind)) return error;
  struct stat info;
  if (::fstat(source.fd_, &info) != 0) return lastError();
  // Created anew with the source's permission bits, less the umask.
  target.fd_ = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
  if (target.fd_ < 0) return lastError();
  if (const std::error_code error = target.holdNew(to)) {
    target.close();
    if (error != std::errc::file_exists) ::unlink(to.c_str());  // else no longer ours
    return error;
  }
  // copy_file_range, then sendfile where it is declined (both move the data inside the kernel).
  constexpr std::size_t kChunk = std::size_t(1) << 30;
  bool useSendfile = false;
  bool copiedAny = false;
  for (;;) {
    const ssize_t copied = useSendfile
                               ? ::sendfile(target.fd_, source.fd_, nullptr, kChunk)
                               : ::copy_file_range(source.fd_, nullptr, target.fd_, nullptr, kChunk, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && !useSendfile && !copiedAny && kernelCopyDeclined(errno)) {
      useSendfile = true;  // nothing has moved yet, both file positions are still at 0
      continue;
    }
    if (copied < 0) return lastError();
    if (copied == 0) break;
    copiedAny = true;
  }
  return {};
}

unsigned permissionsFor(const std::filesystem::path& path) {
  struct stat existing;
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  return 0666 & ~currentUmask();
}

std::optional<PathLengthExcess> pathLengthExcess(const std::string& path) {
  // PATH_MAX (4096) counts the terminating zero byte; NAME_MAX is 255.
  constexpr std::size_t kMaxPath = 4095;
  constexpr std::size_t kMaxName = 255;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end - start > kMaxName) return PathLengthExcess{true, end - start, kMaxName, "bytes"};
    start = end + 1;
  }
  if (path.size() > kMaxPath) return PathLengthExcess{false, path.size(), kMaxPath, "bytes"};
  return std::nullopt;
}

WorkingFolderLock::~WorkingFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool WorkingFolderLock::acquire() {
  if (fd_ >= 0) return true;
  // flock on the folder itself: no lock file is left behind, and the kernel releases the lock
  // with the descriptor when the process ends.
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return !busy;
  }
  fd_ = fd;
  return true;
}

// Linux takes every path as the file-system library passes it: these are its own calls.
std::filesystem::file_status statusOf(const std::filesystem::path& path, std::error_code& error) {
  return std::filesystem::status(path, error);
}

std::filesystem::file_status linkStatusOf(const std::filesystem::path& path, std::error_code& error) {
  return std::filesystem::symlink_status(path, error);
}

std::error_code changeCurrentFolder(const std::filesystem::path& path) {
  if (::chdir(path.c_str()) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

std::error_code createFolder(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directory(path, error);
  return error;
}

std::error_code listFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& entries) {
  entries.clear();
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  while (!error && it != std::filesystem::directory_iterator()) {
    entries.push_back(it->path());
    it.increment(error);
  }
  if (error) entries.clear();
  return error;
}

std::error_code listFolderEntries(const std::filesystem::path& folder, std::vector<FolderEntry>& entries) {
  namespace fs = std::filesystem;
  entries.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return lastError();
  std::error_code error;
  for (;;) {
    errno = 0;
    const dirent* found = ::readdir(dir);
    if (found == nullptr) {
      if (errno != 0) error = lastError();
      break;
    }
    const char* name = found->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    FolderEntry entry;
    entry.path = folder / name;
    struct stat info;
    if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        error = lastError();
        break;
      }
      entry.type = fs::file_type::not_found;
    } else if (S_ISREG(info.st_mode)) {
      entry.type = fs::file_type::regular;
      entry.size = static_cast<std::uint64_t>(info.st_size);
    } else {
      entry.type = S_ISDIR(info.st_mode)    ? fs::file_type::directory
                   : S_ISLNK(info.st_mode)  ? fs::file_type::symlink
                   : S_ISFIFO(info.st_mode) ? fs::file_type::fifo
                   : S_ISBLK(info.st_mode)  ? fs::file_type::block
                   : S_ISCHR(info.st_mode)  ? fs::file_type::character
                   : S_ISSOCK(info.st_mode) ? fs::file_type::socket
                                            : fs::file_type::unknown;
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  if (error) entries.clear();
  return error;
}

std::uintmax_t fileSizeOf(const std::filesystem::path& path, std::error_code& error) {
  return std::filesystem::file_size(path, error);
}

std::int64_t modificationTimeOf(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    error = lastError();
    return 0;
  }
  return std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

std::error_code removePath(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  return error;
}

bool equivalentPaths(const std::filesystem::path& a, const std::filesystem::path& b, std::error_code& error) {
  return std::filesystem::equivalent(a, b, error);
}

std::filesystem::path realPathOf(const std::filesystem::path& path, std::error_code& error) {
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return {};
  return std::filesystem::weakly_canonical(absolute, error);
}

bool seekBuffered(std::FILE* file, std::uint64_t position) {
  // fseeko takes a signed offset: a position it cannot express is not in the file.
  if (position > std::uint64_t(std::numeric_limits<off_t>::max())) return false;
  return ::fseeko(file, off_t(position), SEEK_SET) == 0;
}

std::optional<std::uint64_t> lengthOfBuffered(std::FILE* file) {
  if (::fseeko(file, 0, SEEK_END) != 0) return std::nullopt;
  const off_t end = ::ftello(file);
  if (end < 0) return std::nullopt;
  return std::uint64_t(end);
}

}  // namespace bgm

#endif  // !_WIN32
