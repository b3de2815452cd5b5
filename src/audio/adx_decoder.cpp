/*
 * Streams an ADX file as 16-bit samples, decoding a block of frames at a time and handing it out
 * in whatever amounts the caller asks for. A successful open must come first. Reading loads the
 * next block once the current one is used up, and each block starts from the history the previous
 * one left. A jump moves the frame index and rewinds that history, which by then has run ahead to
 * the end of the loaded block. A failed load is final: every later read returns 0.
 */
#include "audio/adx_decoder.h"

#include <algorithm>

#include "io/bytes.h"
#include "io/input_file.h"
#include "io/text.h"

namespace bgm::audio {

namespace {

// Frames a channel decoded at a time.
constexpr std::size_t kBlockFrames = 512;

}  // namespace

bool AdxDecoder::open(const std::string& path) {
  InputFile input = openInputFile(path);
  if (!input.file.isOpen()) {
    reason_ = input.reason;
    return false;
  }
  const AdxHeaderResult read = readAdxHeader(input.file);
  if (!read.header) {
    reason_ = read.reason;
    return false;
  }
  header_ = *read.header;
  if (header_.encrypted()) {
    reason_ = "it is encrypted (flags 8 or 9), which the tool does not decode";
    return false;
  }
  // The file is taken over only once the header is accepted; read() tests it and returns 0 while
  // none is open.
  file_ = std::move(input.file);
  predictor_ = gamePredictor(header_.cutoff, header_.sampleRate, header_.version);
  return true;
}

bool AdxDecoder::loadFrames() {
  const unsigned channels = header_.channels;
  // Needs `nextFrame_` below the frame count, or the unsigned subtraction wraps. read() ensures
  // this by loading only while samples remain, jumpTo() by its limit on `sample`.
  const std::uint64_t frames = std::min<std::uint64_t>(kBlockFrames, header_.framesPerChannel() - nextFrame_);
  const std::size_t length = std::size_t(frames) * channels * kFrameBytes;
  raw_.resize(length);
  std::size_t got = 0;
  const std::uint64_t at = header_.dataStart() + nextFrame_ * channels * kFrameBytes;
  if (const std::error_code error = file_.readAt(at, raw_.data(), length, got)) {
    failed_ = true;
    reason_ = error.message();
    return false;
  }
  if (got < length) {
    // Finds the first incomplete frame: in stereo, 460 bytes hold 460 / 36 = 12 whole groups, and
    // 460 / 18 = 25 is odd, so the file ends in channel 2.
    const std::uint64_t frame = nextFrame_ + got / (channels * kFrameBytes);
    failed_ = true;
    reason_ = formatText("the file ends inside frame %llu of channel %u",
                         static_cast<unsigned long long>(frame), unsigned(got / kFrameBytes % channels + 1));
    return false;
  }
  decoded_.resize(std::size_t(frames) * kSamplesPerFrame * channels);
  std::copy_n(h1_, channels, blockH1_);
  std::copy_n(h2_, channels, blockH2_);
  for (std::size_t f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < channels; ++c) {
      // Frames alternate by channel, samples interleave: in stereo, frame 1 of the second channel
      // is read at byte 54 and fills values 65, 67, 69 and so on.
      decodeFrame(predictor_, raw_.data() + (f * channels + c) * kFrameBytes, h1_[c], h2_[c],
                  decoded_.data() + f * kSamplesPerFrame * channels + c, channels);
    }
  }
  nextFrame_ += frames;
  decodedAt_ = 0;
  decodedCount_ = std::size_t(frames) * kSamplesPerFrame;
  return true;
}

void AdxDecoder::jumpTo(std::uint64_t sample) {
  const unsigned channels = header_.channels;
  if (decodedAt_ > 0) {
    // The last two samples of the frame that holds the last sample handed out.
    const std::size_t frameEnd = ((decodedAt_ - 1) / kSamplesPerFrame + 1) * kSamplesPerFrame;
    for (unsigned c = 0; c < channels; ++c) {
      h1_[c] = decoded_[(frameEnd - 1) * channels + c];
      h2_[c] = decoded_[(frameEnd - 2) * channels + c];
    }
  } else {
    std::copy_n(blockH1_, channels, h1_);
    std::copy_n(blockH2_, channels, h2_);
  }
  nextFrame_ = sample / kSamplesPerFrame;
  position_ = nextFrame_ * kSamplesPerFrame;
  // Equal counters mark the block as used up, so the next read loads from the new frame.
  decodedAt_ = decodedCount_ = 0;
  const std::size_t skip = std::size_t(sample % kSamplesPerFrame);
  // For sample 100, decoding restarts at frame 3, sample 96, and the first 4 samples are passed
  // over. A jump to a frame's first sample loads nothing yet.
  if (skip > 0 && loadFrames()) {
    decodedAt_ = skip;
    position_ += skip;
  }
}

std::size_t AdxDecoder::read(std::int16_t* out, std::size_t count) {
  if (failed_ || !file_.isOpen()) return 0;
  const unsigned channels = header_.channels;
  std::size_t done = 0;
  while (done < count && position_ < header_.totalSamples) {
    // A failure partway returns 0, not the count already copied to `out`.
    if (decodedAt_ == decodedCount_ && !loadFrames()) return 0;
    std::size_t n = std::min(count - done, decodedCount_ - decodedAt_);
    // Cuts off the padding of the last frame: a song of 100 samples decodes to 128, and the final
    // 28 are never handed out.
    n = std::size_t(std::min<std::uint64_t>(n, header_.totalSamples - position_));
    std::copy_n(decoded_.data() + decodedAt_ * channels, n * channels, out + done * channels);
    decodedAt_ += n;
    done += n;
    position_ += n;
  }
  return done;
}

}  // namespace bgm::audio
