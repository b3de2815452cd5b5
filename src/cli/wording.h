#pragma once

// Small helpers that word what the commands print, each once.

#include <cstdint>
#include <string>

#include "audio/adx_format.h"

namespace bgm::cli {

// "1 file", "2 files": the count and the word that fits it.
std::string counted(std::uint64_t count, const char* singular, const char* plural);

// A song's length and loop as the user set them, the silence put before the song for the frame
// boundary aside: "2:05.300, loop 0:12.021 to 2:05.300" or "1:40.000, no loop".
std::string songTimesText(const audio::AdxHeader& header);

}  // namespace bgm::cli
