#include "io/replacement_file.h"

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

}  // namespace

std::string temporaryPathFor(const std::string& destPath) {
  return folderOf(destPath) + "." + fileNameOf(destPath) + kTemporarySuffix;
}

bool isTemporaryName(const std::string& fileName) {
  const std::size_t suffix = sizeof kTemporarySuffix - 1;
  if (fileName.size() <= suffix + 1 || fileName[0] != '.') return false;
  // In any letter case: on Windows ".A.BGMPATCHER-TMP" is the same file as ".A.bgmpatcher-tmp".
  return asciiLower(fileName.substr(fileName.size() - suffix)) == kTemporarySuffix;
}

bool removeStaleTemporary(const std::string& destPath, std::string& error) {
  const std::string temporary = temporaryPathFor(destPath);
  const std::error_code reason = removeFile(pathFromUtf8(temporary));
  if (!reason) return true;
  error = "Could not remove \"" + temporary + "\", left by an earlier run: " + reason.message();
  return false;
}

bool removeStaleTemporaries(const std::filesystem::path& folder, std::string& error) {
  std::error_code queryError;
  if (!std::filesystem::is_directory(statusOf(folder, queryError))) return true;
  std::vector<std::filesystem::path> entries;
  if (!sortedEntries(folder, entries, error)) return false;
  for (const std::filesystem::path& entry : entries) {
    if (!isTemporaryName(utf8(entry.filename()))) continue;
    if (const std::error_code reason = removePath(entry)) {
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
}

bool ReplacementFile::open() {
  discard();
  position_ = 0;
  finished_ = false;
  const std::filesystem::path temporary = pathFromUtf8(temporaryPathFor(destPath_));
  if (std::error_code error = removeFile(temporary)) return fail("create", error);
  if (std::error_code error = file_.createNew(temporary, permissionsFor(pathFromUtf8(destPath_)))) {
    return fail("create", error);
  }
  tempPath_ = temporary;
  return true;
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
    if (!removeStaleTemporary(toText, error)) return false;
    const std::filesystem::path partial = pathFromUtf8(temporaryPathFor(toText));
    reason = copyToNewFile(from, partial);
    if (!reason) reason = replaceByRename(partial, to);
    if (!reason) return true;
    removeFile(partial);
  }
  error = "Could not copy \"" + utf8(from) + "\" to \"" + toText +
          "\": " + (kind.empty() ? reason.message() : kind);
  return false;
}

}  // namespace bgm
