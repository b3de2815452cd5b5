#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace bgm::tracks {

// The game's music track IDs run from 0 to kTrackCount - 1.
constexpr std::size_t kTrackCount = 116;

// The music file that belongs to each track ID, by ID; nullptr where the ID has no file (3, 7,
// 9, 11, 13, 15, 17). Several IDs share a file: "26.ADX" serves 13 IDs, "THEME.ADX" 16, and
// "01.ADX" the IDs 0 and 1. The 83 distinct names are all upper case and end in ".ADX".
extern const std::array<const char*, kTrackCount> trackFileTable;

// True when `fileName` equals, byte for byte, one of the names in trackFileTable (so "01.adx"
// is not a track file).
bool isTrackFile(const std::string& fileName);

// The stem of a file name: everything before its last dot, or the whole name without a dot.
std::string stemOf(const std::string& fileName);
// The extension of a file name: from its last dot on, dot included, or empty without a dot.
std::string extensionOf(const std::string& fileName);

}  // namespace bgm::tracks
