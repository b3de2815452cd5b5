#pragma once

// The checks that `verify` runs on every song in out/: is it an ADX file the game can play?

#include <cstdint>
#include <optional>
#include <string>

#include "audio/adx_format.h"

namespace bgm::audio {

struct AdxCheck {
  bool ok = false;
  std::string reason;  // the first problem found, when !ok
  // Filled whenever the header could be read, also when a later check failed; the caller
  // compares its rate and channels with the track's own file.
  std::optional<AdxHeader> header;
  // The end-of-stream frame (0x8001) follows the last audio frame. Not required: the game's
  // library stops at the header's sample count, and files cut at their last frame (as archives
  // store some) play the same; verify may still ask it of the songs the tool wrote.
  bool endFrame = false;
};

// Checks the ADX file at `path` (UTF-8): the signature and "(c)CRI", encoding type 3, block
// size 18, 4 bits a sample, 1 or 2 channels, a flags byte of 0, 8 or 9 (parseAdxHeader), at
// least one sample, every frame that the sample count needs present, and the loop, if any,
// inside the song: start before end, end at most the sample count, the start byte inside the
// audio. When a check fails, `ok` is false and `reason` names the problem, e.g.
//   "it holds 0x1234 bytes, its 44100 samples need 0x5678"   "it has no samples"
//   "the loop from sample 100 to 90000 lies outside the song of 44100 samples"
//   "the loop start byte 0x20 lies outside the audio (0x800 to 0x5678)"
// or the reason of the file system ("No such file or directory", "it is a folder").
AdxCheck checkAdxFile(const std::string& path);

}  // namespace bgm::audio
