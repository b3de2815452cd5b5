#pragma once

// A song's loop seam made audible before the game plays it: the last seconds before the loop's
// end followed by the first seconds from its start, decoded with the game's arithmetic, as a
// 16-bit WAV file; and how big the jump at the seam is against the song's usual step there.

#include <cstdint>
#include <optional>
#include <string>

#include "audio/adx_encoder.h"
#include "audio/adx_format.h"

namespace bgm::audio {

// Each side of the seam lasts this long.
constexpr std::uint32_t kPreviewSeconds = 4;

// The jump at the seam, the most of any channel: how far the step from the last sample before the
// loop's end to the first sample after the jump differs from the step the song itself takes into
// its loop start (from the sample before it, silence at the song's start), or how far the first
// 20 ms after the jump stray from the loop start as it first sounded (the decoder resumes with
// the history of the loop's end), whichever is more; against the usual step, the root mean
// square of the steps within 20 ms on either side. A clean loop jumps by a few per cent of the
// usual step; a jump of several usual steps, and of more than a quiet passage's noise, is heard
// as a click.
struct SeamMeasure {
  std::uint32_t jump = 0;
  double usualStep = 0;
  std::uint32_t percent = 0;  // jump against the usual step (at least 1), rounded
  bool clicks = false;
};

struct LoopPreview {
  AdxHeader header;
  bool looped = false;              // else the preview is the song's last seconds, played once
  std::uint64_t samples = 0;        // a channel, in the WAV file
  std::optional<SeamMeasure> seam;  // when looped
};

// Writes the preview of the ADX file at `adxPath` (UTF-8) into `sink` as a WAV file at the
// song's rate and channels. Looped: kPreviewSeconds of what plays up to the loop's end (silence
// first where the song is shorter), then kPreviewSeconds from the loop start on as the game
// plays it (jumping again at the loop's end when the loop is shorter), so that the seam sits at
// kPreviewSeconds; the decoder carries its history across the jump from the end of the frame
// that holds the last sample played. Not looped: the song's last kPreviewSeconds. Streamed: only
// the seconds before the seam are held. On failure returns no preview, with the reason: the
// file's ("it is encrypted (flags 8 or 9), which the tool does not decode", "the file ends inside
// frame 12 of channel 1", "the loop from sample A to B lies outside the song of N samples") or
// the sink's error.
struct LoopPreviewResult {
  std::optional<LoopPreview> preview;
  std::string reason;
};
LoopPreviewResult writeLoopPreview(const std::string& adxPath, ByteSink& sink);

}  // namespace bgm::audio
