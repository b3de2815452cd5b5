#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bgm {

// The status of `path`; a missing path is not an error (its type is then not_found). On
// failure returns false and sets `error` to
//   Could not query "PATH": REASON
bool queryStatus(const std::filesystem::path& path, std::filesystem::file_status& status, std::string& error);

// Makes the folder `folder`, one level: its parent must exist. An existing folder is fine. On
// failure returns false and sets `error` to
//   Could not create folder "PATH": REASON       ("File exists" when a file has that name)
bool makeFolder(const std::filesystem::path& folder, std::string& error);

// The entries of `folder` in ascending byte order of their file names in UTF-8, so that an order
// built on them depends neither on the file system nor on the system. On failure returns false
// and sets `error` to
//   Could not read folder "PATH": REASON
bool sortedEntries(const std::filesystem::path& folder, std::vector<std::filesystem::path>& entries,
                   std::string& error);

}  // namespace bgm
