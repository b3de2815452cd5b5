#pragma once

// Catalogue fixtures for the track tests: small original/ and additional/ folders whose files
// hold their own relative path, so that every copy can be traced back to its source.

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace bgm::test {

// Writes `root`/`relative` with its relative path as content (or `content`), making folders.
inline void putFile(const std::string& root, const std::string& relative,
                    const std::string& content = std::string()) {
  const std::string path = root + "/" + relative;
  makeDirs(std::filesystem::path(path).parent_path().string());
  writeText(path, content.empty() ? relative : content);
}

// The catalogue of the worked example: track files 01.ADX and 19.ADX, and the added songs
// a.adx and b.ADX for 01.ADX.
inline void putExampleCatalogue(const std::string& root) {
  for (const char* relative :
       {"original/01.ADX", "original/19.ADX", "additional/01/a.adx", "additional/01/b.ADX"}) {
    putFile(root, relative);
  }
}

}  // namespace bgm::test
