/*
 * Maps music track IDs to file names and answers questions about such names by string work alone,
 * without touching the disk. A name's position in the table is its ID, so dropping an entry would
 * shift the later IDs and still compile, with nullptr filling the end. The two splitting functions
 * don't use the table; both cut at the last dot, so stem plus extension gives the name back.
 */
#include "tracks/track_table.h"

namespace bgm::tracks {

// Four IDs per line; most IDs from 19 on own the file named after them.
const std::array<const char*, kTrackCount> trackFileTable = {
    "01.ADX",    "01.ADX",    "26.ADX",    nullptr,      // 0-3
    "26.ADX",    "26.ADX",    "26.ADX",    nullptr,      // 4-7
    "26.ADX",    nullptr,     "26.ADX",    nullptr,      // 8-11
    "26.ADX",    nullptr,     "26.ADX",    nullptr,      // 12-15
    "26.ADX",    nullptr,     "26.ADX",    "19.ADX",     // 16-19
    "20.ADX",    "21.ADX",    "22.ADX",    "23.ADX",     // 20-23
    "24.ADX",    "25.ADX",    "26.ADX",    "27.ADX",     // 24-27
    "28.ADX",    "29.ADX",    "30.ADX",    "31.ADX",     // 28-31
    "32.ADX",    "26.ADX",    "26.ADX",    "35.ADX",     // 32-35
    "36.ADX",    "37.ADX",    "38.ADX",    "39.ADX",     // 36-39
    "40.ADX",    "THEME.ADX", "THEME.ADX", "43.ADX",     // 40-43
    "44.ADX",    "45.ADX",    "46.ADX",    "THEME.ADX",  // 44-47
    "THEME.ADX", "THEME.ADX", "50.ADX",    "51.ADX",     // 48-51
    "52.ADX",    "53.ADX",    "54.ADX",    "55.ADX",     // 52-55
    "56.ADX",    "THEME.ADX", "THEME.ADX", "THEME.ADX",  // 56-59
    "60.ADX",    "61.ADX",    "62.ADX",    "63.ADX",     // 60-63
    "THEME.ADX", "THEME.ADX", "THEME.ADX", "THEME.ADX",  // 64-67
    "THEME.ADX", "THEME.ADX", "70.ADX",    "71.ADX",     // 68-71
    "72.ADX",    "73.ADX",    "74.ADX",    "75.ADX",     // 72-75
    "76.ADX",    "77.ADX",    "78.ADX",    "79.ADX",     // 76-79
    "80.ADX",    "81.ADX",    "82.ADX",    "83.ADX",     // 80-83
    "84.ADX",    "85.ADX",    "86.ADX",    "87.ADX",     // 84-87
    "88.ADX",    "89.ADX",    "90.ADX",    "91.ADX",     // 88-91
    "92.ADX",    "93.ADX",    "94.ADX",    "95.ADX",     // 92-95
    "96.ADX",    "97.ADX",    "98.ADX",    "99.ADX",     // 96-99
    "100.ADX",   "101.ADX",   "102.ADX",   "103.ADX",    // 100-103
    "104.ADX",   "105.ADX",   "106.ADX",   "107.ADX",    // 104-107
    "108.ADX",   "109.ADX",   "110.ADX",   "111.ADX",    // 108-111
    "112.ADX",   "113.ADX",   "114.ADX",   "115.ADX",    // 112-115
};

// Searches the table linearly from ID 0, so a shared name such as "26.ADX" matches at its first
// entry, ID 2. An empty name matches nothing.
bool isTrackFile(const std::string& fileName) {
  for (const char* entry : trackFileTable) {
    // The null test must come first: comparing a std::string with a null pointer is undefined
    // behaviour.
    if (entry != nullptr && fileName == entry) return true;
  }
  return false;
}

// "a.b.wav" gives "a.b", and ".wav" gives an empty stem. Pass a bare name: in a path, a folder's
// dot could be the last one.
std::string stemOf(const std::string& fileName) {
  const std::string::size_type dot = fileName.rfind('.');
  return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

std::string extensionOf(const std::string& fileName) {
  const std::string::size_type dot = fileName.rfind('.');
  // Without the npos case, substr would throw std::out_of_range for a name that has no dot. "a."
  // gives ".".
  return dot == std::string::npos ? std::string() : fileName.substr(dot);
}

}  // namespace bgm::tracks
