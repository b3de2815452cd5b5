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

// The game's track table written out independently of the tool's own literal list, from the
// way the game groups its IDs: the oracle that the tests check the tool's table and tables
// against. The file of track `id`, or "" for the seven IDs without one.
inline std::string oracleTrackFile(int id) {
  for (int shared : {2, 4, 5, 6, 8, 10, 12, 14, 16, 18, 26, 33, 34}) {
    if (id == shared) return "26.ADX";
  }
  for (int none : {3, 7, 9, 11, 13, 15, 17}) {
    if (id == none) return "";
  }
  for (int theme : {41, 42, 47, 48, 49, 57, 58, 59, 64, 65, 66, 67, 68, 69}) {
    if (id == theme) return "THEME.ADX";
  }
  if (id == 0 || id == 1) return "01.ADX";
  return std::to_string(id) + ".ADX";
}

}  // namespace bgm::test
