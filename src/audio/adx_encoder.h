#pragma once

// Turning a WAV file into an ADX file in the format of a track's own file: the plan (what gets
// converted, the length, the loop), made before anything is written, and the streaming encoder.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "audio/adx_format.h"
#include "audio/sample_source.h"

namespace bgm {
class ReplacementFile;
}

namespace bgm::audio {

// Where a song's loop comes from.
enum class LoopOrigin {
  none,       // no smpl loop, and the track's own file does not loop
  smpl,       // the first loop of the WAV's smpl chunk
  wholeSong,  // no smpl loop, and the track's own file loops: the whole song loops
};

struct EncodePlan {
  // The source, as the WAV file holds it.
  std::string sourceFormat;  // SourceInfo::formatName
  unsigned sourceChannels = 0;
  std::uint32_t sourceRate = 0;
  std::uint64_t sourceLength = 0;  // samples a channel
  // The header the ADX file gets: rate, channels, version and cutoff of the track's own file;
  // its copyright offset, grown only when the loop block needs room; the length with the
  // silence inserted before the song; the loop in the ADX file's own samples and bytes.
  AdxHeader header;
  std::uint64_t convertedSamples = 0;  // the source at the track's rate, before the silence
  LoopOrigin loopOrigin = LoopOrigin::none;

  bool resampled() const { return sourceRate != header.sampleRate; }
  bool channelsChanged() const { return sourceChannels != header.channels; }
  // The whole file's size in bytes: header, frames and an end-of-stream frame a channel.
  std::uint64_t fileSize() const { return header.dataEnd() + std::uint64_t(kFrameBytes) * header.channels; }
};

// Plans the encoding of a WAV file (as WavFile read it) into the format of the track's own file
// `track` (as parseAdxHeader read it). The loop: the WAV's smpl loop, its points scaled to the
// track's rate and rounded to the nearest sample; else the whole song when the track's file
// loops; else none. A loop start off a frame boundary puts as many samples of silence before the
// song as bring it to the next boundary, shifting the start, the end and the length by as many,
// so the looped section is exactly the user's. On failure returns no
// plan and a reason: "the song is too long for an ADX file (N samples)" or "the song is too
// long for an ADX file (it would take N bytes)".
struct PlanResult {
  std::optional<EncodePlan> plan;
  std::string reason;
};
PlanResult planEncoding(const SourceInfo& source, const AdxHeader& track);

// "m:ss.mmm" for `samples` at `sampleRate`, rounded to the millisecond ("0:02.500", "12:03.000").
std::string durationText(std::uint64_t samples, std::uint32_t sampleRate);

// Where the encoder writes the file's bytes, in order.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all `length` bytes; false on failure, with the reason in error().
  virtual bool write(const std::uint8_t* data, std::size_t length) = 0;
  virtual std::string error() const = 0;
};

// A sink that writes into an opened ReplacementFile; its error is the file's one-line
// description (it names the destination and the system's reason).
class ReplacementFileSink : public ByteSink {
 public:
  explicit ReplacementFileSink(ReplacementFile& file) : file_(file) {}
  bool write(const std::uint8_t* data, std::size_t length) override;
  std::string error() const override;

 private:
  ReplacementFile& file_;
};

struct EncodeOptions {
  // Threads that encode: the channels of a stereo song go to two. The bytes written are the same
  // for any count.
  unsigned threads = 2;
  // When set, called after each block is written with the ADX file's samples a channel written so
  // far and in all (the inserted silence included): at most once a block.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// Encodes `source` (opened, and planned by planEncoding) into `sink` as plan.fileSize() bytes:
// the header, the frames, an end-of-stream frame a channel. Streamed in blocks of a fixed size. On failure
// returns false with `reason`: the source's read error, or the sink's error.
bool encodeAdx(const EncodePlan& plan, SampleSource& source, ByteSink& sink, std::string& reason,
               const EncodeOptions& options = EncodeOptions());

// The frame encoder, public for the tests.
//
// Each frame's scale is chosen by trying a fixed set of candidate steps around the step that
// the frame's peak residual needs (from 0.80 to 1.05 times it), each through the whole frame with
// the game's decoding arithmetic and the channel's history, and keeping the one whose decode is
// nearest the target (the least sum of squared errors, summed in single precision; the first
// candidate wins a tie). Candidate steps are limited to 1..kMaxScale + 1, so a residual that
// not even the largest step reaches is clipped in the open: it counts as error in the search.
// The search runs eight candidates at once in AVX2 registers or four in SSE2 registers where the
// processor has them, otherwise one at a time; all make the same operations and choose the same
// nibbles. The chosen frame is then run through the decoder (decodeFrame) to move the history.
constexpr std::size_t kScaleCandidates = 32;
struct ChannelHistory {
  std::int16_t h1 = 0;  // the last decoded sample
  std::int16_t h2 = 0;  // the one before it
};
// `best` takes the widest search the processor has; the others ask for one (a vector search
// the processor lacks gives way to the next narrower one).
enum class SearchKind { best, avx2, sse2, scalar };
// The scale for one frame of 32 target samples.
std::uint16_t chooseScale(const Predictor& predictor, const std::int16_t* samples, ChannelHistory history,
                          SearchKind kind = SearchKind::best);
// Encodes one frame of 32 samples into 18 bytes at `frame` with the scale chooseScale gives,
// and moves the history on by decoding the frame.
void encodeFrame(const Predictor& predictor, const std::int16_t* samples, ChannelHistory& history,
                 std::uint8_t* frame);

}  // namespace bgm::audio
