#pragma once

// Turning a song into an ADX file in the format of a track's own file: the plan (what gets
// converted, the length, the loop, the silence around the song), made before anything is
// written, and the encoder, which takes the converted samples in blocks and knows nothing of the
// file they came from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/adx_format.h"
#include "audio/sample_source.h"
#include "audio/scale_search.h"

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
  // The source, as its file holds it.
  std::string sourceFormat;  // SourceInfo::formatName
  unsigned sourceChannels = 0;
  std::uint32_t sourceRate = 0;
  std::uint64_t sourceLength = 0;  // samples a channel
  // The header the ADX file gets: rate, channels, version and cutoff of the track's own file;
  // its copyright offset, grown only when the loop block needs room; the length with the
  // silence inserted before the song; the loop in the ADX file's own samples and bytes.
  AdxHeader header;
  std::uint64_t convertedSamples = 0;  // the source at the track's rate, before the silence
  // The silence around the song: the lead-in that puts the loop start on a frame boundary (the
  // header's inserted silence), and the tail that fills the last frame.
  std::uint32_t leadIn = 0;
  std::uint32_t tailPadding = 0;
  LoopOrigin loopOrigin = LoopOrigin::none;

  bool resampled() const { return sourceRate != header.sampleRate; }
  bool channelsChanged() const { return sourceChannels != header.channels; }
  // The whole file's size in bytes: header, frames and an end-of-stream frame a channel.
  std::uint64_t fileSize() const { return header.dataEnd() + std::uint64_t(kFrameBytes) * header.channels; }
};

// Plans the encoding of a song (as its reader describes it) into the format of the track's own file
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
};

// The streaming encoder of one song: made from its plan and the sink, fed the converted song
// (plan.convertedSamples samples a channel, in the plan's channels, 16-bit) in blocks of any
// size, then finished. It writes plan.fileSize() bytes: the header, the frames (the plan's
// lead-in, the song, the plan's tail padding) and an end-of-stream frame a channel. The scale
// search kernel is chosen when it is made.
class AdxEncoder {
 public:
  AdxEncoder(const EncodePlan& plan, ByteSink& sink, const EncodeOptions& options = EncodeOptions());

  // Takes the next `count` samples of each channel, channel c from channels[c]. False when the
  // sink failed, or the samples go past the planned length; reason() says why.
  bool push(const std::int16_t* const* channels, std::size_t count);
  // The same, the channels interleaved.
  bool pushInterleaved(const std::int16_t* samples, std::size_t count);
  // Ends the song: the tail padding, the last frames, the end-of-stream frames. False when the
  // song pushed is shorter than planned or the sink failed.
  bool finish();
  const std::string& reason() const { return reason_; }

 private:
  bool start();
  bool append(const std::int16_t* const* channels, std::size_t stride, std::size_t count);
  bool appendSilence(std::uint64_t count);
  bool encodeBlock();
  void encodeChannel(unsigned c, std::size_t frames, std::uint8_t* out, std::size_t stride);
  bool fail(std::string reason);

  // A loop that ends inside a frame: that frame's samples after the loop's end are never
  // played, and are encoded as the samples that lead into the loop start (see encodeSeamFrame).
  struct Seam {
    bool active = false;
    std::uint64_t startFrame = 0;  // the loop start's frame
    std::uint64_t endFrame = 0;    // the frame that holds the loop's last sample
    std::size_t played = 0;        // its samples played before the jump, 1 to 31
  };

  const EncodePlan& plan_;
  ByteSink& sink_;
  EncodeOptions options_;
  Predictor predictor_;
  ScaleSearch search_;
  bool started_ = false;
  bool failed_ = false;
  std::string reason_;
  std::uint64_t pushed_ = 0;            // samples a channel of the song
  std::vector<std::int16_t> block_[2];  // samples a channel waiting for their frames
  std::size_t blockFill_ = 0;
  std::vector<std::uint8_t> bytes_;
  ChannelHistory history_[2];
  std::uint64_t framesDone_ = 0;  // frames a channel encoded before the block
  Seam seam_;
  std::int16_t leadInto_[2][kSamplesPerFrame] = {};   // the frame before the loop start's (zeros at 0)
  ChannelHistory loopHistory_[2];                     // the history the loop start's frame begins with
  std::int16_t loopStart_[2][kSamplesPerFrame] = {};  // the loop start's frame
};

// The frame encoder, public for the tests.
//
// Each frame's scale is chosen by the scale search (scale_search.h) with the channel's history:
// the candidate whose decode is nearest the target (the least sum of squared errors; the first
// candidate wins a tie). The chosen frame is then run through decodeFrame to move the history.
//
// The scale for one frame of 32 target samples, by `search`.
std::uint16_t chooseScale(const Predictor& predictor, const std::int16_t* samples, ChannelHistory history,
                          ScaleSearch search);
// Encodes one frame of 32 samples into 18 bytes at `frame` with the scale chooseScale gives,
// and moves the history on by decoding the frame.
void encodeFrame(const Predictor& predictor, ScaleSearch search, const std::int16_t* samples,
                 ChannelHistory& history, std::uint8_t* frame);
// Encodes the frame that holds a loop's end, when the loop ends inside it, into 18 bytes at
// `frame`, and moves the history on. Its first `played` samples are the song's, played before the
// jump; the rest never are, and are encoded as the samples that lead into the loop start, so that
// the frame leaves about the history that the loop start's frame was encoded with (`aim`): a
// decoder that carries its history over the jump from the end of the frame then resumes the loop
// start as encoded, as one does that carries it from the last sample played. The search serves
// both aims. The candidate steps: those the target needs, those the played samples followed by
// the loop start need, and 32 spaced evenly from the least to the largest of them. For each, the
// nibbles are chosen sample by sample towards the target, and the frame's last two are tried in
// all 256 pairs. The candidate kept has the least cost: the squared error of the played samples
// (kSeamHistoryWeight times for the last two played, from which a decoder may take its history)
// plus kSeamHistoryWeight times the squared distance of the frame's last two samples from `aim`.
constexpr std::int64_t kSeamHistoryWeight = 16;
struct SeamTarget {
  std::size_t played = 0;                 // 1 to 31
  std::int16_t target[kSamplesPerFrame];  // the played samples, then those that lead into the loop start
  std::int16_t smooth[kSamplesPerFrame];  // the played samples, then the loop start's first ones
};
void encodeSeamFrame(const Predictor& predictor, const SeamTarget& seam, ChannelHistory aim,
                     ChannelHistory& history, std::uint8_t* frame);

}  // namespace bgm::audio
