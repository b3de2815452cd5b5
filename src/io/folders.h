#pragma once

#include <filesystem>
#include <string>

namespace bgm {

// The status of `path`; a missing path is not an error (its type is then not_found). On
// failure returns false and sets `error` to
//   Could not query "PATH": REASON
bool queryStatus(const std::filesystem::path& path, std::filesystem::file_status& status, std::string& error);

// Makes the folder `folder`, one level: its parent must exist. An existing folder is fine. On
// failure returns false and sets `error` to
//   Could not create folder "PATH": REASON       ("File exists" when a file has that name)
bool makeFolder(const std::filesystem::path& folder, std::string& error);

}  // namespace bgm
