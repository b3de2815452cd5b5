#include "tracks/output_folder.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "tracks/song_tables.h"

namespace bgm::tracks {

namespace fs = boost::filesystem;

namespace {

bool createFolder(const fs::path& folder, std::ostream& out) {
  boost::system::error_code error;
  fs::create_directory(folder, error);
  if (error) {
    out << "Could not create folder \"" << folder.string() << "\": " << error.message() << "\n";
    return false;
  }
  return true;
}

// Errors with which copy_file_range(2) declines a pair of files that sendfile(2) can copy:
// recent kernels refuse it between different file systems (EXDEV), older ones lack it.
bool kernelCopyDeclined(int errorNumber) {
  return errorNumber == EXDEV || errorNumber == ENOSYS || errorNumber == EOPNOTSUPP || errorNumber == EINVAL;
}

// Copies the content of `from` to `to` (created or cut to zero length, with the source's
// permission bits) inside the kernel: copy_file_range(2), or sendfile(2) where that is
// declined. Not the library's copy_file: Boost 1.74's forces every copy to disk with
// fdatasync, which made a build several times slower than cp, and gives up on EXDEV.
void kernelCopy(const fs::path& from, const fs::path& to, boost::system::error_code& error) {
  error.clear();
  const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    error.assign(errno, boost::system::system_category());
    return;
  }
  struct stat info;
  int target = -1;
  if (::fstat(source, &info) != 0 ||
      (target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 07777)) < 0) {
    error.assign(errno, boost::system::system_category());
    ::close(source);
    return;
  }
  constexpr std::size_t kChunk = std::size_t(1) << 30;
  bool useSendfile = false;
  bool copiedAny = false;
  for (;;) {
    const ssize_t copied = useSendfile ? ::sendfile(target, source, nullptr, kChunk)
                                       : ::copy_file_range(source, nullptr, target, nullptr, kChunk, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && !useSendfile && !copiedAny && kernelCopyDeclined(errno)) {
      useSendfile = true;  // nothing has moved yet, both file positions are still at 0
      continue;
    }
    if (copied < 0) error.assign(errno, boost::system::system_category());
    if (copied <= 0) break;
    copiedAny = true;
  }
  ::close(source);
  if (::close(target) != 0 && !error) error.assign(errno, boost::system::system_category());
}

// Copies one file into a temporary file beside the destination, renamed over it when complete:
// a failed copy leaves neither a truncated file under a name that the archive will be built
// from nor a damaged earlier file.
bool copyFile(const fs::path& from, const fs::path& to, std::ostream& out) {
  const fs::path partial = to.parent_path() / ("." + to.filename().string() + ".part");
  std::string reason;
  boost::system::error_code error;
  const fs::file_status status = fs::status(from, error);
  if (error) {
    reason = error.message();
  } else if (!fs::is_regular_file(status)) {
    // Checked first: a folder opens for reading, and a FIFO would block the open.
    reason = fs::is_directory(status) ? "it is a folder" : "it is not a regular file";
  } else {
    kernelCopy(from, partial, error);
    if (!error) fs::rename(partial, to, error);
    if (error) reason = error.message();
  }
  if (reason.empty()) return true;
  out << "Could not copy \"" << from.string() << "\" to \"" << to.string() << "\": " << reason << "\n";
  boost::system::error_code ignored;
  fs::remove(partial, ignored);
  return false;
}

// Copies `from` to `to`, a folder with everything in it. `enclosing` holds the canonical paths of
// the folders being copied around this one, so that a link back to one of them is an error
// rather than an endless descent.
bool copyEntry(const fs::path& from, const fs::path& to, std::vector<fs::path>& enclosing,
               std::ostream& out) {
  boost::system::error_code error;
  const fs::file_status status = fs::status(from, error);
  if (error) {
    out << "Could not query \"" << from.string() << "\": " << error.message() << "\n";
    return false;
  }
  if (!fs::is_directory(status)) return copyFile(from, to, out);

  const fs::path canonical = fs::canonical(from, error);
  if (error) {
    out << "Could not query \"" << from.string() << "\": " << error.message() << "\n";
    return false;
  }
  if (std::find(enclosing.begin(), enclosing.end(), canonical) != enclosing.end()) {
    out << "Could not copy \"" << from.string() << "\": it links back to a folder that holds it\n";
    return false;
  }
  if (!fs::is_directory(fs::status(to, error)) && !createFolder(to, out)) return false;
  std::vector<fs::path> entries;
  if (!sortedEntries(from, entries, out)) return false;
  enclosing.push_back(canonical);
  for (const fs::path& entry : entries) {
    if (!copyEntry(entry, to / entry.filename(), enclosing, out)) return false;
  }
  enclosing.pop_back();
  return true;
}

}  // namespace

bool buildOutputFolder(const TrackLibrary& library, std::istream& in, std::ostream& out) {
  const fs::path outFolder(library.outPath());
  out << "Building final directory in \"" << library.outPath() << "\"...\n";

  boost::system::error_code error;
  const fs::file_status status = fs::status(outFolder, error);
  if (error && status.type() != fs::file_not_found) {
    out << "Could not query \"" << library.outPath() << "\": " << error.message() << "\n";
    return false;
  }
  if (fs::is_directory(status)) {
    out << "Warning - folder \"" << library.outPath()
        << "\" already exists. Files within may be overwritten. Ok, Y/N? ";
    out.flush();
    std::string answer;
    std::getline(in, answer);
    if (answer.empty() || (answer[0] != 'Y' && answer[0] != 'y')) {
      out << "Aborting.\n";
      return true;
    }
  } else if (!createFolder(outFolder, out)) {
    return false;
  }

  out << "   Copying non-track files...";
  // The original folder itself counts as enclosing its entries: a link back to it is a loop too.
  std::vector<fs::path> enclosing;
  const fs::path original = fs::canonical(library.originalPath(), error);
  if (!error) enclosing.push_back(original);
  for (const fs::path& entry : library.nonTrackFiles()) {
    if (!copyEntry(entry, outFolder / entry.filename(), enclosing, out)) return false;
  }
  out << "done\n";

  out << "   Copying and naming track files...";
  for (const Track& track : library.tracks()) {
    for (std::size_t j = 0; j < track.songCount(); ++j) {
      const std::string name = songFileName(track, static_cast<std::uint8_t>(j));
      if (!copyFile(track.songPath(j), outFolder / name, out)) return false;
    }
  }
  out << "done\n";
  return true;
}

}  // namespace bgm::tracks
