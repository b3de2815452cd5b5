#include "io/folders.h"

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

}  // namespace bgm
