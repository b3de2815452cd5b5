// The Windows side of native_file.h: wide-character APIs for every path, 64-bit positions,
// the system's own copy, and a rename that replaces the destination.
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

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

// The longest path that the system takes in the \\?\ form, the prefix included, in UTF-16 units.
constexpr std::size_t kMaxSystemPath = 32767;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool startsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The current folder as the system gives it: C:\work, \\server\share\work, or \\?\C:\work.
std::wstring currentFolder() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetCurrentDirectoryW(DWORD(folder.size()), folder.data());
    if (length == 0) return std::wstring();
    if (length < folder.size()) {
      folder.resize(length);
      return folder;
    }
    folder.resize(length);  // the length it needs, with the terminating zero
  }
}

// The full path of `path` by the system's own rules, for the forms that name a drive's current
// folder (C:name) or the current drive's root (\name), which the tool never makes itself.
std::wstring fullPathBySystem(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

// An absolute path split into the part that ".." never climbs above, in the prefixed form
// (\\?\C: or \\?\UNC\server\share), and the rest; empty `root` when `path` is not absolute.
void splitRoot(const std::wstring& path, std::wstring& root, std::wstring& rest) {
  root.clear();
  rest.clear();
  // Names up to the `count`th separator from `from` belong to the root.
  const auto rootUpTo = [&](std::size_t from, int count) {
    std::size_t at = from;
    for (int i = 0; i < count && at <= path.size(); ++i) {
      while (at < path.size() && !isSeparator(path[at])) ++at;
      if (i + 1 < count) ++at;
    }
    at = std::min(at, path.size());
    return at;
  };
  if (startsWith(path, L"\\\\?\\UNC\\")) {
    const std::size_t end = rootUpTo(8, 2);
    root = path.substr(0, end);
    rest = path.substr(end);
  } else if (startsWith(path, L"\\\\?\\")) {
    const std::size_t end = rootUpTo(4, 1);  // "C:" or "Volume{...}"
    root = path.substr(0, end);
    rest = path.substr(end);
  } else if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    const std::size_t end = rootUpTo(2, 2);
    root = L"\\\\?\\UNC\\" + path.substr(2, end - 2);
    std::replace(root.begin(), root.end(), L'/', L'\\');
    rest = path.substr(end);
  } else if (path.size() >= 3 && path[1] == L':' && isSeparator(path[2])) {
    root = L"\\\\?\\" + path.substr(0, 2);
    rest = path.substr(2);
  }
}

// \\?\ and the absolute path: "/" becomes "\", "." and empty names go, ".." takes the name
// before it (never the root's). This is what the system does to a path without the prefix,
// but for two things: names keep their trailing dots and spaces, and no name is taken as a
// device ("NUL", "CON"), so that the name the tool means is the one it gets.
std::wstring systemPathOf(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.empty() || startsWith(given, L"\\\\?\\") || startsWith(given, L"\\\\.\\")) return given;
  std::wstring root, rest;
  splitRoot(given, root, rest);
  if (root.empty()) {
    const bool relative = !isSeparator(given[0]) && !(given.size() >= 2 && given[1] == L':');
    splitRoot(relative ? currentFolder() + L"\\" + given : fullPathBySystem(given), root, rest);
    if (root.empty()) return given;  // a current folder of no known form: left to the system
  }
  std::vector<std::wstring> names;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::wstring name = rest.substr(start, end - start);
    if (name == L"..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != L".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  std::wstring result = root;
  for (const std::wstring& name : names) result += L"\\" + name;
  if (names.empty()) result += L"\\";
  return result;
}

// One path in its system form, kept for the calls of one operation.
class SystemPath {
 public:
  explicit SystemPath(const std::filesystem::path& path) : text_(systemPathOf(path)) {}
  const wchar_t* c_str() const { return text_.c_str(); }
  const std::wstring& text() const { return text_; }

 private:
  std::wstring text_;
};

bool isFolder(const SystemPath& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The errors by which the system says that nothing stands at a path.
bool isNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_INVALID_DRIVE || code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME ||
         code == ERROR_DIRECTORY;
}

// Opens what stands at `path`, after links, to ask about it (no access to its contents; a
// folder too). INVALID_HANDLE_VALUE on failure.
HANDLE openToQuery(const SystemPath& path) {
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// What identifies the file or folder open as `handle`, after links, for comparisons with
// other such keys: its volume's serial number and its path within the volume. (The system's
// own answer, GetFinalPathNameByHandleW, fails under Wine for paths past 260 characters.)
// ERROR_SUCCESS, or the system's error code.
DWORD comparisonKey(HANDLE handle, std::wstring& key) {
  DWORD serial = 0;
  if (!::GetVolumeInformationByHandleW(handle, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
    return ::GetLastError();
  }
  std::vector<char> buffer(sizeof(FILE_NAME_INFO) + kMaxSystemPath * sizeof(wchar_t));
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(), DWORD(buffer.size()))) {
    return ::GetLastError();
  }
  const FILE_NAME_INFO* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  wchar_t volume[16];
  std::swprintf(volume, 16, L"%08lX", static_cast<unsigned long>(serial));
  key = L"\\\\?\\Volume" + std::wstring(volume) +
        std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t));
  return ERROR_SUCCESS;
}

// The attributes of what stands at `path` after links; false with the system's error code.
bool attributesAfterLinks(const SystemPath& path, DWORD& attributes, std::uint64_t& size, DWORD& code) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    code = ::GetLastError();
    return false;
  }
  attributes = data.dwFileAttributes;
  size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link: what it leads to counts.
  const HANDLE handle = openToQuery(path);
  if (handle == INVALID_HANDLE_VALUE) {
    code = ::GetLastError();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information;
  const bool asked = ::GetFileInformationByHandle(handle, &information);
  if (!asked) code = ::GetLastError();
  ::CloseHandle(handle);
  if (!asked) return false;
  attributes = information.dwFileAttributes;
  size = (std::uint64_t(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  return true;
}

std::filesystem::file_status statusFromAttributes(DWORD attributes) {
  return std::filesystem::file_status((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                          ? std::filesystem::file_type::directory
                                          : std::filesystem::file_type::regular);
}

// A missing path has the type not_found, with the error set as the file-system library sets it.
std::filesystem::file_status failedStatus(DWORD code, std::error_code& error) {
  if (isNotFound(code)) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::filesystem::file_status(std::filesystem::file_type::not_found);
  }
  error = fromWindowsError(code);
  return std::filesystem::file_status(std::filesystem::file_type::none);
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
  const SystemPath where(path);
  // A folder cannot be opened this way (that takes FILE_FLAG_BACKUP_SEMANTICS): name its kind.
  if (isFolder(where)) {
    kind = FileKind::folder;
    return std::make_error_code(std::errc::is_a_directory);
  }
  const HANDLE handle =
      ::CreateFileW(where.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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

std::error_code NativeFile::openListedForReading(const std::filesystem::path& path, std::uint64_t& size,
                                                 FileKind& kind) {
  return openForReading(path, size, kind);
}

std::error_code NativeFile::createNew(const std::filesystem::path& path, unsigned) {
  close();
  // Without FILE_SHARE_DELETE no other process can delete or rename the file while it is open:
  // that is the hold (see removeUnlessHeld).
  const HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastError();
  handle_ = handle;
  return {};
}

// The open file is the hold: it ends with close().
void NativeFile::releaseHold() {}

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
  const SystemPath target(to);
  // Linux's rename refuses to put a file over a folder with "Is a directory"; say the same.
  if (isFolder(target)) return std::make_error_code(std::errc::is_a_directory);
  if (!::MoveFileExW(SystemPath(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return lastError();
  return {};
}

std::error_code removeFile(const std::filesystem::path& path) {
  if (::DeleteFileW(SystemPath(path).c_str())) return {};
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return fromWindowsError(code);
}

std::error_code removeUnlessHeld(const std::filesystem::path& path, bool& held) {
  held = false;
  const SystemPath where(path);
  const DWORD attributes = ::GetFileAttributesW(where.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    return isNotFound(code) ? std::error_code() : fromWindowsError(code);
  }
  const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(where.c_str())
                                                                    : ::DeleteFileW(where.c_str());
  if (removed) return {};
  const DWORD code = ::GetLastError();
  // Open in a run that does not share its deletion (createNew): held.
  if (code == ERROR_SHARING_VIOLATION) {
    held = true;
    return {};
  }
  return isNotFound(code) ? std::error_code() : fromWindowsError(code);
}

std::error_code copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to,
                              NativeFile& target) {
  target.close();
  // The same refusals as an input opened for reading: a folder, a device.
  NativeFile source;
  std::uint64_t size = 0;
  FileKind kind = FileKind::other;
  if (std::error_code error = source.openForReading(from, size, kind)) return error;
  source.close();
  if (!::CopyFileW(SystemPath(from).c_str(), SystemPath(to).c_str(), TRUE)) return lastError();
  return {};
}

unsigned permissionsFor(const std::filesystem::path&) { return 0; }

std::optional<PathLengthExcess> pathLengthExcess(const std::string& path) {
  // A name of NTFS (and of the other file systems of Windows) holds at most 255 UTF-16 units.
  constexpr std::size_t kMaxName = 255;
  const std::wstring relative = std::filesystem::u8path(path).native();
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find_first_of(L"/\\", start), relative.size());
    if (end - start > kMaxName) return PathLengthExcess{true, end - start, kMaxName, "characters"};
    start = end + 1;
  }
  const std::size_t length = systemPathOf(std::filesystem::u8path(path)).size();
  if (length > kMaxSystemPath) return PathLengthExcess{false, length, kMaxSystemPath, "characters"};
  return std::nullopt;
}

std::filesystem::file_status statusOf(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  DWORD attributes = 0, code = 0;
  std::uint64_t size = 0;
  if (!attributesAfterLinks(SystemPath(path), attributes, size, code)) return failedStatus(code, error);
  return statusFromAttributes(attributes);
}

std::filesystem::file_status linkStatusOf(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  const SystemPath where(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(where.c_str(), GetFileExInfoStandard, &data)) {
    return failedStatus(::GetLastError(), error);
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // The kind of reparse point is only in what a search finds.
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(where.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      ::FindClose(search);
      if (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT) {
        return std::filesystem::file_status(std::filesystem::file_type::symlink);
      }
    }
  }
  return statusFromAttributes(data.dwFileAttributes);
}

std::error_code changeCurrentFolder(const std::filesystem::path& path) {
  // As given first (Explorer hands over a plain absolute path), then in the prefixed form, which
  // older systems refuse as a current folder but which takes any length.
  if (::SetCurrentDirectoryW(path.c_str()) || ::SetCurrentDirectoryW(systemPathOf(path).c_str())) return {};
  return lastError();
}

std::error_code createFolder(const std::filesystem::path& path) {
  const SystemPath where(path);
  if (::CreateDirectoryW(where.c_str(), nullptr)) return {};
  const DWORD code = ::GetLastError();
  if (code == ERROR_ALREADY_EXISTS) {
    return isFolder(where) ? std::error_code() : std::make_error_code(std::errc::file_exists);
  }
  return fromWindowsError(code);
}

namespace {

// Calls take(found, name) for each entry of `folder` but "." and "..", in the order the system
// finds them. An empty drive has none.
template <class Take>
std::error_code findInFolder(const std::filesystem::path& folder, Take take) {
  const SystemPath where(folder);
  const DWORD attributes = ::GetFileAttributesW(where.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::make_error_code(std::errc::not_a_directory);
  std::wstring pattern = where.text();
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE search =
      ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? std::error_code() : fromWindowsError(code);  // an empty drive
  }
  DWORD code = ERROR_NO_MORE_FILES;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") take(found, name);
  } while (::FindNextFileW(search, &found) || (code = ::GetLastError()) != ERROR_NO_MORE_FILES);
  ::FindClose(search);
  return code != ERROR_NO_MORE_FILES ? fromWindowsError(code) : std::error_code();
}

}  // namespace

std::error_code listFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& entries) {
  entries.clear();
  const std::error_code error = findInFolder(
      folder, [&](const WIN32_FIND_DATAW&, const std::wstring& name) { entries.push_back(folder / name); });
  if (error) entries.clear();
  return error;
}

std::error_code listFolderEntries(const std::filesystem::path& folder, std::vector<FolderEntry>& entries) {
  namespace fs = std::filesystem;
  entries.clear();
  const std::error_code error =
      findInFolder(folder, [&](const WIN32_FIND_DATAW& found, const std::wstring& name) {
        FolderEntry entry;
        entry.path = folder / name;
        // What the search found is what stands there, links not followed: a symbolic link or a
        // junction by its reparse tag, as linkStatusOf tells them.
        const bool link =
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        entry.type = link ? fs::file_type::symlink : statusFromAttributes(found.dwFileAttributes).type();
        if (entry.type == fs::file_type::regular) {
          entry.size = (std::uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        }
        entries.push_back(std::move(entry));
      });
  if (error) entries.clear();
  return error;
}

std::uintmax_t fileSizeOf(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  DWORD attributes = 0, code = 0;
  std::uint64_t size = 0;
  if (!attributesAfterLinks(SystemPath(path), attributes, size, code)) {
    error = fromWindowsError(code);
    return std::uintmax_t(-1);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = std::make_error_code(std::errc::is_a_directory);
    return std::uintmax_t(-1);
  }
  return size;
}

std::int64_t modificationTimeOf(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  // Through a handle, so that a link gives the time of what it leads to.
  const HANDLE handle = openToQuery(SystemPath(path));
  if (handle == INVALID_HANDLE_VALUE) {
    error = fromWindowsError(::GetLastError());
    return 0;
  }
  FILETIME written;
  const bool asked = ::GetFileTime(handle, nullptr, nullptr, &written);
  if (!asked) error = fromWindowsError(::GetLastError());
  ::CloseHandle(handle);
  // 100-nanosecond intervals since 1601.
  return asked ? std::int64_t((std::uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime) : 0;
}

std::error_code removePath(const std::filesystem::path& path) {
  const SystemPath where(path);
  const DWORD attributes = ::GetFileAttributesW(where.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    return isNotFound(code) ? std::error_code() : fromWindowsError(code);
  }
  // A link to a folder is removed as a folder, which removes the link only.
  const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(where.c_str())
                                                                    : ::DeleteFileW(where.c_str());
  return removed ? std::error_code() : lastError();
}

bool equivalentPaths(const std::filesystem::path& a, const std::filesystem::path& b, std::error_code& error) {
  error.clear();
  BY_HANDLE_FILE_INFORMATION information[2];
  const std::filesystem::path* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    const HANDLE handle = openToQuery(SystemPath(*paths[i]));
    if (handle == INVALID_HANDLE_VALUE) {
      error = lastError();
      return false;
    }
    const bool asked = ::GetFileInformationByHandle(handle, &information[i]);
    if (!asked) error = lastError();
    ::CloseHandle(handle);
    if (!asked) return false;
  }
  return information[0].dwVolumeSerialNumber == information[1].dwVolumeSerialNumber &&
         information[0].nFileIndexHigh == information[1].nFileIndexHigh &&
         information[0].nFileIndexLow == information[1].nFileIndexLow;
}

std::filesystem::path realPathOf(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  std::wstring existing = systemPathOf(path);
  std::wstring rest;  // the names past the part that exists, each after a "\\"
  std::wstring root, ignored;
  splitRoot(existing, root, ignored);
  for (;;) {
    const HANDLE handle = openToQuery(SystemPath(std::filesystem::path(existing)));
    if (handle != INVALID_HANDLE_VALUE) {
      std::wstring key;
      const DWORD code = comparisonKey(handle, key);
      ::CloseHandle(handle);
      if (code != ERROR_SUCCESS) {
        error = fromWindowsError(code);
        return {};
      }
      if (!rest.empty() && key.back() == L'\\') key.pop_back();
      key += rest;
      // Windows compares names without letter case.
      std::wstring upper(key.size(), L'\0');
      if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, key.data(), int(key.size()), upper.data(),
                          int(upper.size()), nullptr, nullptr, 0) == int(key.size())) {
        key = upper;
      }
      return std::filesystem::path(key);
    }
    const DWORD code = ::GetLastError();
    const std::size_t slash = existing.find_last_of(L'\\');
    if (!isNotFound(code) || existing.size() <= root.size() + 1 || slash == std::wstring::npos ||
        slash < root.size()) {
      error = fromWindowsError(code);
      return {};
    }
    rest = existing.substr(slash) + rest;
    existing.resize(slash);
    if (existing.size() == root.size()) existing += L'\\';  // the root folder itself
  }
}

WorkingFolderLock::~WorkingFolderLock() {
  if (handle_ != nullptr) ::CloseHandle(asHandle(handle_));
}

bool WorkingFolderLock::acquire() {
  if (handle_ != nullptr) return true;
  // No other process may open the file while this one holds it (no sharing at all), and the
  // system deletes it when its last handle closes, which the end of the process does however it
  // ends. A second run's open fails with a sharing violation: that is the lock being held.
  const HANDLE handle =
      ::CreateFileW(SystemPath(".bgmpatcher-lock").c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError() != ERROR_SHARING_VIOLATION;
  handle_ = handle;
  return true;
}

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
