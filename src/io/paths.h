#pragma once

#include <filesystem>
#include <string>

namespace bgm {

// Paths are UTF-8 text inside the tool on every system. These two are the only conversions
// between that text and the file-system library's paths: on Windows a path holds UTF-16 and a
// plain conversion would go through the ANSI code page, losing every character outside it.

// The path named by the UTF-8 text `text`.
std::filesystem::path pathFromUtf8(const std::string& text);

// The UTF-8 text of `path` with "/" between its parts on every system, as it is printed in
// messages and compared when names are sorted.
std::string utf8(const std::filesystem::path& path);

}  // namespace bgm
