#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace bgm {

// Everything in this header is the part of the tool that differs between Linux and Windows.
// Paths are the file-system library's (wide-character APIs underneath on Windows); failures
// come back as error codes whose message is the reason printed to the user, worded the same on
// both systems for the usual errors ("No such file or directory", "Permission denied", ...).
//
// On Windows every path goes to the system in its "\\?\" form (absolute, "\" between names,
// "." and ".." resolved), which takes paths of up to 32,767 characters whatever the system's
// long-path setting. The file-system library cannot carry that form nor long paths on Windows:
// its status goes through the C runtime's _wstat64, which refuses a path holding "?" as a
// wildcard (Wine's does not); its folder listing is mingw-w64's _wopendir, which makes the full
// path in a buffer of 260 characters; its weakly_canonical misreads the prefix. So every query
// and change of a path that may lie deep in original/, additional/ or out/ goes through the
// functions below that mirror the file-system library's calls.

// What stands at a path (after links): a regular file, a folder, something else that cannot be
// read as a file, a link that leads nowhere, or nothing.
enum class FileKind { regular, folder, fifo, device, socket, other, danglingLink, missing };

// One open file of the system, closed when destroyed. Positions are 64-bit everywhere.
class NativeFile {
 public:
  NativeFile() = default;
  ~NativeFile();
  NativeFile(NativeFile&& other) noexcept;
  NativeFile& operator=(NativeFile&& other) noexcept;
  NativeFile(const NativeFile&) = delete;
  NativeFile& operator=(const NativeFile&) = delete;

  // Opens `path` for reading when it is a regular file (after links) and sets `size`. For
  // anything else sets `kind` to what stands there and returns "Is a directory" for a folder,
  // wrongKind() for the rest; other failures leave `kind` as it was. A FIFO is never waited on: the kind is
  // checked before the open and on the open file, which was opened without waiting for a writer.
  std::error_code openForReading(const std::filesystem::path& path, std::uint64_t& size, FileKind& kind);
  // The same for a path that a folder's listing has just shown to be a regular file, for reading
  // many files quickly: the kind is checked on the open file only, and a link that has taken the
  // file's place is refused, not followed. On Windows it is openForReading.
  std::error_code openListedForReading(const std::filesystem::path& path, std::uint64_t& size,
                                       FileKind& kind);

  // Creates the file `path`, which must not exist yet (not even as a dangling link), for
  // writing, and holds it: until releaseHold() (or the object's end), removeUnlessHeld leaves it
  // in place, in any process. On Linux the hold is a lock (flock) that outlasts close(), so a
  // file closed, then renamed, is held through the rename; on Windows it is the open file
  // itself, which no other process may delete (no FILE_SHARE_DELETE), and ends with close().
  // "File exists" also when another run removed the new file before it was held: the caller
  // takes another name. On Linux its permission bits are `mode` (umask not applied); Windows has
  // none.
  std::error_code createNew(const std::filesystem::path& path, unsigned mode);

  // Reads up to `length` bytes at `position` without moving the write position; `got` is less
  // than `length` only at the end of the file.
  std::error_code readAt(std::uint64_t position, void* data, std::size_t length, std::size_t& got) const;
  // Writes all `length` bytes at the current position and advances it.
  std::error_code write(const void* data, std::size_t length);
  // Moves the current position.
  std::error_code seek(std::uint64_t position);
  // Appends `length` bytes of `source`, read from `position`, at the current position and
  // advances it; inside the kernel where the system can (copy_file_range), else through a
  // buffer. `copied` counts what was written; less than `length` only at the source's end.
  std::error_code copyFrom(const NativeFile& source, std::uint64_t position, std::uint64_t length,
                           std::uint64_t& copied);
  // Closes the file; the error is the one that a late write reported, if any. A hold that
  // createNew took stays until releaseHold().
  std::error_code close();
  // Ends the hold that createNew or copyToNewFile took, if any.
  void releaseHold();
  // Hands the open file over to a buffered stream for reading ("rb"), which the caller closes
  // with std::fclose; nullptr (and the file closed) on failure.
  std::FILE* releaseToBuffered();

  bool isOpen() const;

 private:
  // copyFrom through a buffer of at most 1 MiB: where the kernel cannot copy.
  std::error_code copyThroughBuffer(const NativeFile& source, std::uint64_t position, std::uint64_t length,
                                    std::uint64_t& copied);

  friend std::error_code copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to,
                                       NativeFile& target);
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  // Takes the hold on the file just created at `path` as the open file (see createNew).
  std::error_code holdNew(const std::filesystem::path& path);

  int fd_ = -1;
  int holdFd_ = -1;  // the same open file, kept for its lock
#endif
};

// The error of openForReading for something that is neither a regular file nor a folder.
std::error_code wrongKind();

// Renames `from` over `to`, replacing a file of that name (on Windows too). A folder at `to`
// is refused with "Is a directory" on both systems.
std::error_code replaceByRename(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the file `path`. A path that does not exist, or leads through a file, is no error.
std::error_code removeFile(const std::filesystem::path& path);

// Removes the file or empty folder `path` unless a run holds it (createNew): then `held` is set
// and it stays. A path that does not exist is no error. Where the file system keeps no locks,
// or the file cannot be opened to ask, it is removed as removePath removes it.
std::error_code removeUnlessHeld(const std::filesystem::path& path, bool& held);

// Copies the regular file `from` to the new file `to` (which must not exist yet) by the
// system's own copy: copy_file_range (or sendfile) on Linux, CopyFileW on Windows. On Linux
// `to` gets the permission bits of `from` less the umask, as a file that cp creates, and on
// success `target` is that file, open and held as createNew holds it (the caller closes it,
// renames it and releases it); on Windows the system holds it while it copies.
std::error_code copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to,
                              NativeFile& target);

// The permission bits that a new file at `path` gets: those of the regular file there, or
// 0666 less the umask. Windows has none (0).
unsigned permissionsFor(const std::filesystem::path& path);

// A path that passes one of the system's length limits, as the tool hands paths to the system.
struct PathLengthExcess {
  bool ofName = false;     // a single name passes the limit, not the whole path
  std::size_t length = 0;  // in `unit`s
  std::size_t limit = 0;   // the most the system takes
  const char* unit = "";   // "bytes" on Linux, "characters" (UTF-16 units) on Windows
};

// Measures `path` (UTF-8, relative to the current folder, "/" between names) as the tool hands
// it to the system and returns the first limit it passes, its names first; nothing when it
// fits. Linux takes 4095 bytes a path and 255 bytes a name. Windows takes 255 UTF-16 units a
// name and 32,767 a path, measured in the "\\?\" form that the tool passes.
std::optional<PathLengthExcess> pathLengthExcess(const std::string& path);

// A lock on the current folder, held by this process while the object lives. The system drops
// it when the process ends, however it ends, so a killed run leaves nothing behind.
class WorkingFolderLock {
 public:
  WorkingFolderLock() = default;
  ~WorkingFolderLock();
  WorkingFolderLock(const WorkingFolderLock&) = delete;
  WorkingFolderLock& operator=(const WorkingFolderLock&) = delete;

  // False only when another process holds the lock. Where the file system keeps no locks, or
  // the folder cannot be opened for one, the run goes on without it. On Windows the lock is a
  // hidden file ".bgmpatcher-lock" that no other process may open and that the system deletes
  // when the last handle to it closes (at the latest when the process ends).
  bool acquire();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// The file-system library's calls, as the platform layer makes them (see the top of this file).
// Each returns what its namesake in std::filesystem returns, with the same errors.

// std::filesystem::status: what stands at `path` after links. A missing path (or one that leads
// through a file) is type not_found, with `error` set all the same; any other failure is type
// none.
std::filesystem::file_status statusOf(const std::filesystem::path& path, std::error_code& error);
// std::filesystem::symlink_status: the same, but a link is reported as a link (on Windows a
// symbolic link or a junction).
std::filesystem::file_status linkStatusOf(const std::filesystem::path& path, std::error_code& error);
// std::filesystem::current_path(path): makes `path` the current folder.
std::error_code changeCurrentFolder(const std::filesystem::path& path);
// std::filesystem::create_directory: makes one folder; an existing folder is no error, a file
// of that name is "File exists".
std::error_code createFolder(const std::filesystem::path& path);
// std::filesystem::directory_iterator: the entries of `folder` (not "." and ".."), each as
// `folder / name`, in the order the system gives them.
std::error_code listFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& entries);
// An entry of a folder: its path (`folder / name`), what stands there without following a link
// (as linkStatusOf says; not_found for one removed since the folder was read), and a regular
// file's size.
struct FolderEntry {
  std::filesystem::path path;
  std::filesystem::file_type type = std::filesystem::file_type::none;
  std::uint64_t size = 0;
};
// The entries of `folder` as listFolder lists them, each with its type and size: one query of the
// system per entry on Linux (fstatat), none beyond the listing on Windows.
std::error_code listFolderEntries(const std::filesystem::path& folder, std::vector<FolderEntry>& entries);
// std::filesystem::file_size: the size of the regular file at `path` (after links).
std::uintmax_t fileSizeOf(const std::filesystem::path& path, std::error_code& error);
// When the file or folder at `path` (after links) was last written, in a unit of the system's
// own: only for comparing with other results of this call. Sets `error` on failure.
std::int64_t modificationTimeOf(const std::filesystem::path& path, std::error_code& error);
// std::filesystem::remove: removes the file or empty folder `path`; a missing path is no error.
std::error_code removePath(const std::filesystem::path& path);
// std::filesystem::equivalent: whether `a` and `b` are the same file or folder.
bool equivalentPaths(const std::filesystem::path& a, const std::filesystem::path& b, std::error_code& error);
// std::filesystem::weakly_canonical of the absolute path: links and dots resolved in the part
// of `path` that exists, the rest appended. Only for comparing with other results of this call:
// on Windows it is a key (the volume's serial number and the path within the volume, in upper
// case, as Windows compares names), not a path to open.
std::filesystem::path realPathOf(const std::filesystem::path& path, std::error_code& error);

// Buffered reading with 64-bit positions, for the archive reader.
bool seekBuffered(std::FILE* file, std::uint64_t position);
// The length of the file, found by seeking to its end; nothing on failure.
std::optional<std::uint64_t> lengthOfBuffered(std::FILE* file);

}  // namespace bgm
