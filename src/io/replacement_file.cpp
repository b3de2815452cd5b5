#include "io/replacement_file.h"

#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "io/folders.h"
#include "io/paths.h"
#include "io/text.h"

namespace bgm {

namespace {

constexpr char kTemporarySuffix[] = ".bgmpatcher-tmp";

std::string folderOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string fileNameOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A part of a temporary name that no other file of this run, nor likely of any other run, has:
// random letters and digits (a clash is still harmless: the file is created exclusively, and a
// clash only means another draw).
std::string uniquePart() {
  static std::mutex guard;
  static std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       unsigned(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seed);
  }();
  static const char kSymbols[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  const std::lock_guard<std::mutex> lock(guard);
  std::string part;
  for (std::size_t i = 0; i < kTemporaryUniqueSize; ++i)
    part += kSymbols[generator() % (sizeof kSymbols - 1)];
  return part;
}

// The folders this run has swept of stale temporary files, as their paths were given, each
// ending in "/".
std::set<std::string>& sweptFolders() {
  static std::set<std::string> folders;
  return folders;
}

std::string folderKey(std::string folder) {
  if (folder.empty()) return "./";
  if (folder.back() != '/') folder += '/';
  return folder;
}

// Sweeps the folder of `destPath` unless this run has already.
bool sweepFolderOf(const std::string& destPath, std::string& error) {
  const std::string folder = folderKey(folderOf(destPath));
  if (sweptFolders().count(folder) != 0) return true;
  return removeStaleTemporaries(pathFromUtf8(folder), error);
}

// The times a temporary name is drawn again when another file has it.
constexpr int kNameDraws = 16;

}  // namespace

std::string temporaryPathFor(const std::string& destPath) {
  return folderOf(destPath) + "." + fileNameOf(destPath) + "." + uniquePart() + kTemporarySuffix;
}

bool isTemporaryName(const std::string& fileName) {
  const std::size_t suffix = sizeof kTemporarySuffix - 1;
  if (fileName.size() <= suffix + 1 || fileName[0] != '.') return false;
  // In any letter case: on Windows ".A.BGMPATCHER-TMP" is the same file as ".A.bgmpatcher-tmp".
  return asciiLower(fileName.substr(fileName.size() - suffix)) == kTemporarySuffix;
}

bool removeStaleTemporary(const std::string& destPath, std::string& error) {
  return removeStaleTemporaries(pathFromUtf8(folderKey(folderOf(destPath))), error);
}

bool removeStaleTemporaries(const std::filesystem::path& folder, std::string& error) {
  sweptFolders().insert(folderKey(utf8(folder)));
  std::error_code queryError;
  if (!std::filesystem::is_directory(statusOf(folder, queryError))) return true;
  std::vector<std::filesystem::path> entries;
  if (!sortedEntries(folder, entries, error)) return false;
  for (const std::filesystem::path& entry : entries) {
    if (!isTemporaryName(utf8(entry.filename()))) continue;
    bool held = false;
    if (const std::error_code reason = removeUnlessHeld(entry, held)) {
      error = "Could not remove \"" + utf8(entry) + "\", left by an earlier run: " + reason.message();
      return false;
    }
  }
  return true;
}

ReplacementFile::ReplacementFile(std::string destPath) : destPath_(std::move(destPath)) {}

ReplacementFile::~ReplacementFile() { discard(); }

bool ReplacementFile::fail(const char* what, const std::error_code& reason) {
  error_ = std::string("Could not ") + what + " \"" + destPath_ + "\": " + reason.message();
  return false;
}

void ReplacementFile::discard() {
  file_.close();
  if (!tempPath_.empty()) {
    removeFile(tempPath_);
    tempPath_.clear();
  }
  file_.releaseHold();
}

bool ReplacementFile::open() {
  discard();
  position_ = 0;
  finished_ = false;
  if (!sweepFolderOf(destPath_, error_)) return false;
  const unsigned mode = permissionsFor(pathFromUtf8(destPath_));
  for (int draw = 1;; ++draw) {
    const std::filesystem::path temporary = pathFromUtf8(temporaryPathFor(destPath_));
    const std::error_code error = file_.createNew(temporary, mode);
    if (!error) {
      tempPath_ = temporary;
      return true;
    }
    if (error != std::errc::file_exists || draw == kNameDraws) return fail("create", error);
  }
}

bool ReplacementFile::write(const void* data, std::size_t length) {
  if (std::error_code error = file_.write(data, length)) return fail("write", error);
  position_ += length;
  return true;
}

bool ReplacementFile::copyFrom(const NativeFile& source, std::uint64_t position, std::uint64_t length,
                               std::uint64_t& copied) {
  const std::error_code error = file_.copyFrom(source, position, length, copied);
  position_ += copied;
  if (error) return fail("write", error);
  return true;
}

bool ReplacementFile::seek(std::uint64_t position) {
  if (std::error_code error = file_.seek(position)) return fail("write", error);
  position_ = position;
  return true;
}

bool ReplacementFile::finish() {
  if (!file_.isOpen()) return fail("write", std::make_error_code(std::errc::bad_file_descriptor));
  // No fsync: the rename alone keeps an interrupted run from leaving a partial file under
  // the real name, and syncing would double the patch command's run time.
  if (std::error_code error = file_.close()) {
    discard();
    return fail("write", error);
  }
  finished_ = true;
  return true;
}

bool ReplacementFile::commit() {
  if (!finished_ && !finish()) return false;
  if (tempPath_.empty()) return fail("write", std::make_error_code(std::errc::bad_file_descriptor));
  if (std::error_code error = replaceByRename(tempPath_, pathFromUtf8(destPath_))) {
    discard();
    return fail("replace", error);
  }
  tempPath_.clear();
  file_.releaseHold();
  return true;
}

bool replaceFileContents(const std::string& path, const std::vector<std::uint8_t>& bytes,
                         std::string& error) {
  ReplacementFile file(path);
  const bool written = file.open() && file.write(bytes.data(), bytes.size()) && file.commit();
  if (!written) error = file.error();
  return written;
}

bool copyFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::string& error) {
  const std::string toText = utf8(to);
  std::error_code reason;
  std::string kind;
  const std::filesystem::file_status status = statusOf(from, reason);
  if (!reason && !std::filesystem::is_regular_file(status)) {
    // Checked first: a folder opens for reading, and a FIFO would block the open.
    kind = std::filesystem::is_directory(status) ? "it is a folder" : "it is not a regular file";
  }
  if (!reason && kind.empty()) {
    if (!sweepFolderOf(toText, error)) return false;
    NativeFile partial;
    std::filesystem::path partialPath;
    for (int draw = 1;; ++draw) {
      partialPath = pathFromUtf8(temporaryPathFor(toText));
      reason = copyToNewFile(from, partialPath, partial);
      if (reason != std::errc::file_exists || draw == kNameDraws) break;
    }
    if (reason != std::errc::file_exists) {
      if (!reason) reason = partial.close();
      if (!reason) reason = replaceByRename(partialPath, to);
      if (!reason) return true;
      partial.close();
      removeFile(partialPath);
    }
  }
  error = "Could not copy \"" + utf8(from) + "\" to \"" + toText +
          "\": " + (kind.empty() ? reason.message() : kind);
  return false;
}

}  // namespace bgm
