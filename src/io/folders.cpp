#include "io/folders.h"

#include <algorithm>

#include "io/native_file.h"
#include "io/paths.h"

namespace bgm {

bool queryStatus(const std::filesystem::path& path, std::filesystem::file_status& status,
                 std::string& error) {
  std::error_code reason;
  status = statusOf(path, reason);
  if (reason && status.type() != std::filesystem::file_type::not_found) {
    error = "Could not query \"" + utf8(path) + "\": " + reason.message();
    return false;
  }
  return true;
}

bool makeFolder(const std::filesystem::path& folder, std::string& error) {
  const std::error_code reason = createFolder(folder);
  if (reason) {
    error = "Could not create folder \"" + utf8(folder) + "\": " + reason.message();
    return false;
  }
  return true;
}

bool sortedEntries(const std::filesystem::path& folder, std::vector<std::filesystem::path>& entries,
                   std::string& error) {
  const std::error_code reason = listFolder(folder, entries);
  if (reason) {
    error = "Could not read folder \"" + utf8(folder) + "\": " + reason.message();
    return false;
  }
  // std::string compares as unsigned bytes, so this is the order of the UTF-8 bytes (on Windows
  // the names themselves are UTF-16, whose order differs beyond U+FFFF).
  std::sort(entries.begin(), entries.end(),
            [](const std::filesystem::path& a, const std::filesystem::path& b) {
              return utf8(a.filename()) < utf8(b.filename());
            });
  return true;
}

}  // namespace bgm
