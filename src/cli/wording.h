#pragma once

// Small helpers that word what the commands print, each once.

#include <cstdint>
#include <string>
#include <vector>

#include "audio/adx_format.h"

namespace bgm::cli {

// How the tool names a song's channel count: "mono" for 1, "stereo" for 2.
const char* channelWord(unsigned channels);

// "1 file", "2 files": the count and the word that fits it.
std::string counted(std::uint64_t count, const char* singular, const char* plural);
// The same with the count's digits grouped: "100,000 files".
std::string countedGrouped(std::uint64_t count, const char* singular, const char* plural);

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items);

// The first few of `names` and how many more there are: "a, b, c, d, e and 3 more".
std::string firstFew(const std::vector<std::string>& names);

// A song's length and loop as the user set them, the silence put before the song for the frame
// boundary aside: "2:05.300, loop 0:12.021 to 2:05.300" or "1:40.000, no loop".
std::string songTimesText(const audio::AdxHeader& header);

}  // namespace bgm::cli
