/*
 * Builds paths from UTF-8 text and renders them back with forward slashes.
 */
#include "io/paths.h"

namespace bgm {

std::filesystem::path pathFromUtf8(const std::string& text) { return std::filesystem::u8path(text); }

std::string utf8(const std::filesystem::path& path) { return path.generic_u8string(); }

}  // namespace bgm
