// The Windows side of native_file.h: wide-character APIs for every path, 64-bit positions,
// the system's own copy, and a rename that replaces the destination.
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "io/native_file.h"

namespace bgm {

namespace {

// The system's error as the same reason Linux gives for it, where there is one, so that a
// message reads the same on both systems; the system's own text otherwise.
std::error_code fromWindowsError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_WRITE_PROTECT:
      return std::make_error_code(std::errc::read_only_file_system);
    case ERROR_NOT_SAME_DEVICE:
      return std::make_error_code(std::errc::cross_device_link);
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::not_a_directory);
    case ERROR_DIR_NOT_EMPTY:
      return std::make_error_code(std::errc::directory_not_empty);
    case ERROR_FILENAME_EXCED_RANGE:
      return std::make_error_code(std::errc::filename_too_long);
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return std::make_error_code(std::errc::invalid_argument);
    case ERROR_TOO_MANY_OPEN_FILES:
      return std::make_error_code(std::errc::too_many_files_open);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::make_error_code(std::errc::not_enough_memory);
    default:
      return std::error_code(int(code), std::system_category());
  }
}

std::error_code lastError() { return fromWindowsError(::GetLastError()); }

HANDLE asHandle(void* handle) { return static_cast<HANDLE>(handle); }

bool isFolder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

NativeFile::~NativeFile() { close(); }

NativeFile::NativeFile(NativeFile&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

bool NativeFile::isOpen() const { return handle_ != nullptr; }

std::error_code wrongKind() { return std::make_error_code(std::errc::invalid_argument); }

std::error_code NativeFile::openForReading(const std::filesystem::path& path, std::uint64_t& size,
                                           FileKind& kind) {
  close();
  // A folder cannot be opened this way (that takes FILE_FLAG_BACKUP_SEMANTICS): name its kind.
  if (isFolder(path)) {
    kind = FileKind::folder;
    return std::make_error_code(std::errc::is_a_directory);
  }
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastError();
  handle_ = handle;
  // Pipes, consoles and devices ("CON", "NUL") are not files to read.
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    close();
    kind = type == FILE_TYPE_PIPE   ? FileKind::fifo
           : type == FILE_TYPE_CHAR ? FileKind::device
                                    : FileKind::other;
    return wrongKind();
  }
  LARGE_INTEGER length;
  if (!::GetFileSizeEx(handle, &length)) {
    const std::error_code error = lastError();
    close();
    return error;
  }
  kind = FileKind::regular;
  size = static_cast<std::uint64_t>(length.QuadPart);
  return {};
}

std::error_code NativeFile::createNew(const std::filesystem::path& path, unsigned) {
  close();
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastError();
  handle_ = handle;
  return {};
}

std::error_code NativeFile::readAt(std::uint64_t position, void* data, std::size_t length,
                                   std::size_t& got) const {
  got = 0;
  if (handle_ == nullptr) return std::make_error_code(std::errc::bad_file_descriptor);
  char* bytes = static_cast<char*>(data);
  while (got < length) {
    const std::uint64_t at = position + got;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length - got, 1u << 30));
    DWORD read = 0;
    if (!::ReadFile(asHandle(handle_), bytes + got, piece, &read, &where)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return lastError();
    }
    if (read == 0) break;
    got += read;
  }
  return {};
}

std::error_code NativeFile::write(const void* data, std::size_t length) {
  if (handle_ == nullptr) return std::make_error_code(std::errc::bad_file_descriptor);
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(asHandle(handle_), bytes, piece, &written, nullptr)) return lastError();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes += written;
    length -= written;
  }
  return {};
}

std::error_code NativeFile::seek(std::uint64_t position) {
  if (handle_ == nullptr) return std::make_error_code(std::errc::bad_file_descriptor);
  if (position > std::uint64_t(std::numeric_limits<LONGLONG>::max())) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(position);
  if (!::SetFilePointerEx(asHandle(handle_), to, nullptr, FILE_BEGIN)) return lastError();
  return {};
}

std::error_code NativeFile::copyFrom(const NativeFile& source, std::uint64_t position, std::uint64_t length,
                                     std::uint64_t& copied) {
  copied = 0;
  if (handle_ == nullptr || source.handle_ == nullptr)
    return std::make_error_code(std::errc::bad_file_descriptor);
  return copyThroughBuffer(source, position, length, copied);
}

std::error_code NativeFile::close() {
  if (handle_ == nullptr) return {};
  const BOOL closed = ::CloseHandle(asHandle(handle_));
  handle_ = nullptr;
  return closed ? std::error_code() : lastError();
}

std::FILE* NativeFile::releaseToBuffered() {
  if (handle_ == nullptr) return nullptr;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle_), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    close();
    return nullptr;
  }
  handle_ = nullptr;  // the descriptor owns the handle now
  std::FILE* file = ::_fdopen(fd, "rb");
  if (file == nullptr) ::_close(fd);
  return file;
}

std::error_code replaceByRename(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Linux's rename refuses to put a file over a folder with "Is a directory"; say the same.
  if (isFolder(to)) return std::make_error_code(std::errc::is_a_directory);
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return lastError();
  return {};
}

std::error_code removeFile(const std::filesystem::path& path) {
  if (::DeleteFileW(path.c_str())) return {};
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return fromWindowsError(code);
}

std::error_code copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The same refusals as an input opened for reading: a folder, a device.
  NativeFile source;
  std::uint64_t size = 0;
  FileKind kind = FileKind::other;
  if (std::error_code error = source.openForReading(from, size, kind)) return error;
  source.close();
  if (!::CopyFileW(from.c_str(), to.c_str(), TRUE)) return lastError();
  return {};
}

unsigned permissionsFor(const std::filesystem::path&) { return 0; }

std::optional<PathLengthExcess> pathLengthExcess(const std::string& path) {
  // Without long paths, Windows takes MAX_PATH (260) characters with the terminating zero.
  constexpr std::size_t kMaxPath = 259;
  constexpr std::size_t kMaxName = 255;
  const std::wstring wide = std::filesystem::absolute(std::filesystem::u8path(path)).wstring();
  std::size_t start = 0;
  const std::wstring relative = std::filesystem::u8path(path).wstring();
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find_first_of(L"/\\", start), relative.size());
    if (end - start > kMaxName) return PathLengthExcess{true, end - start, kMaxName, "characters"};
    start = end + 1;
  }
  if (wide.size() > kMaxPath) return PathLengthExcess{false, wide.size(), kMaxPath, "characters"};
  return std::nullopt;
}

WorkingFolderLock::~WorkingFolderLock() {
  if (handle_ != nullptr) ::CloseHandle(asHandle(handle_));
}

bool WorkingFolderLock::acquire() { return true; }

bool seekBuffered(std::FILE* file, std::uint64_t position) {
  if (position > std::uint64_t(std::numeric_limits<long long>::max())) return false;
  return ::_fseeki64(file, static_cast<long long>(position), SEEK_SET) == 0;
}

std::optional<std::uint64_t> lengthOfBuffered(std::FILE* file) {
  if (::_fseeki64(file, 0, SEEK_END) != 0) return std::nullopt;
  const long long end = ::_ftelli64(file);
  if (end < 0) return std::nullopt;
  return std::uint64_t(end);
}

}  // namespace bgm

#endif  // _WIN32
