#pragma once

// The checks that `verify` runs on every song in out/: is it an ADX file the game can play?

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// What a song may hold besides what every song must: the game's own files may be enciphered
// (flags 8 or 9), and the scales of an enciphered file read as any value; a song added to a
// track is written by the tool or another encoder, plain, with scales of at most kMaxScale.
struct AdxRules {
  bool mayBeEncrypted = false;
  bool anyScale = false;
};
inline constexpr AdxRules kGameFileRules{true, true};
inline constexpr AdxRules kAddedSongRules{false, false};

// Checks the ADX file at `path` (UTF-8) by `rules`: the signature and "(c)CRI", encoding type
// 3, block size 18, 4 bits a sample, 1 or 2 channels, a flags byte of 0, 8 or 9
// (parseAdxHeader; 8 and 9 only where the rules allow), at least one sample, every frame that
// the sample count needs present, and no end-of-stream mark (a scale with its top bit set) in
// a frame before the last one the samples need, since the game's library stops there. The
// loop, if any, lies inside the song (start before end, end at most the sample count), its
// start byte is where the frame holding its start sample begins, and its end byte lies inside
// the file, not before the frame holding its end sample. The frames are read in pieces, so any
// file takes the same memory. When a check fails, `ok` is false and `reason` names the problem
// (offsets in hexadecimal), e.g.
//   "it holds 0x1234 bytes, its 44100 samples need 0x5678"   "it has no samples"
//   "the loop from sample 100 to 90000 lies outside the song of 44100 samples"
//   "the loop start byte 0x20 is not 0x62, where the frame of its start sample 32 begins"
//   "an end-of-stream mark at 0x80, in frame 3 of the 9 its samples need"
//   "a scale of 0x2400 at 0x62, above 0x1FFF"
// or the reason of the file system ("No such file or directory", "it is a folder", a read error).
AdxCheck checkAdxFile(const std::string& path, const AdxRules& rules = kAddedSongRules);

// The songs of one track as they stand in the output folder: `paths[0]` is the track's own file
// (checked by kGameFileRules), the rest its added songs (kAddedSongRules), each checked as
// checkAdxFile does; a path with nothing there is passed over. `failure` is the first song that
// fails (its index in `paths` and checkAdxFile's reason); `otherFormat`, the added songs in
// another sample rate or channel count than the track's own file, which the game may play
// wrongly; `headers`, each song's header where it could be read.
struct TrackSongsCheck {
  std::optional<std::pair<std::size_t, std::string>> failure;
  std::vector<std::size_t> otherFormat;
  std::vector<std::optional<AdxHeader>> headers;
};
TrackSongsCheck checkTrackSongs(const std::vector<std::string>& paths);

}  // namespace bgm::audio
