#include "audio/adx_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/adx_check.h"
#include "audio/pcm_stream.h"
#include "audio/song_encoding.h"
#include "audio/wav_reader.h"
#include "audio_fixture.h"
#include "io/replacement_file.h"
#include "support.h"

namespace bgm::audio {
namespace {

using test::TempDir;
using test::WavLayout;

AdxHeader trackHeader(std::uint8_t version, std::uint32_t rate, unsigned channels, bool looped,
                      std::uint16_t copyrightOffset = 0) {
  const std::vector<std::uint8_t> bytes = test::trackFile(version, rate, channels, looped, copyrightOffset);
  return *parseAdxHeader(bytes.data(), bytes.size()).header;
}

SourceInfo wavInfo(std::uint32_t rate, unsigned channels, std::uint64_t length,
                   std::optional<SourceLoop> loop = std::nullopt) {
  SourceInfo info;
  info.formatName = "16-bit PCM";
  info.sampleRate = rate;
  info.channels = channels;
  info.length = length;
  info.loop = loop;
  return info;
}

// Writes the WAV, plans against `track` and encodes into dir/song.adx.
struct Encoded {
  EncodePlan plan;
  std::string path;
};
Encoded encode(const TempDir& dir, const AdxHeader& track, const WavLayout& layout,
               const std::vector<double>& samples, unsigned threads = 2,
               const std::string& name = "song.adx") {
  test::writeBytes(dir / "song.wav", test::wavBytes(layout, samples));
  WavFile wav;
  EXPECT_TRUE(wav.open(dir / "song.wav")) << wav.reason();
  const PlanResult planned = planEncoding(wav.info(), track);
  EXPECT_TRUE(planned.plan) << planned.reason;
  Encoded result{*planned.plan, dir / name};
  ReplacementFile file(result.path);
  EXPECT_TRUE(file.open()) << file.error();
  ReplacementFileSink sink(file);
  std::string reason;
  EncodeOptions options;
  options.threads = threads;
  EXPECT_TRUE(encodeSong(result.plan, wav, sink, reason, options)) << reason;
  EXPECT_TRUE(file.commit()) << file.error();
  return result;
}

TEST(AdxEncoder, PlanTakesTheTracksFormatAndPlacesTheLoop) {
  struct Case {
    const char* name;
    AdxHeader track;
    SourceInfo source;
    std::uint32_t samples, silence;
    std::uint16_t copyrightOffset;
    LoopOrigin origin;
    std::uint32_t loopStart, loopEnd;  // ADX samples, end exclusive
  };
  const Case cases[] = {
      {"no loop, track does not loop", trackHeader(4, 44100, 2, false), wavInfo(44100, 2, 1000), 1000, 0,
       0x22, LoopOrigin::none, 0, 0},
      {"whole song, track loops", trackHeader(4, 44100, 2, true), wavInfo(44100, 1, 1000), 1000, 0, 0x3A,
       LoopOrigin::wholeSong, 0, 1000},
      {"smpl aligned", trackHeader(3, 44100, 1, false, 0x1FC), wavInfo(44100, 2, 1000, SourceLoop{64, 899}),
       1000, 0, 0x1FC, LoopOrigin::smpl, 64, 900},
      {"smpl unaligned: 28 samples of silence", trackHeader(3, 44100, 1, false),
       wavInfo(44100, 1, 1000, SourceLoop{100, 999}), 1028, 28, 0x2E, LoopOrigin::smpl, 128, 1028},
      {"smpl over a rate change", trackHeader(4, 44100, 2, true),
       wavInfo(48000, 2, 48000, SourceLoop{4800, 47999}), 44100 + 6, 6, 0x3A, LoopOrigin::smpl, 4410 + 6,
       44100 + 6},
      {"smpl loop overrides the track's", trackHeader(4, 32000, 2, true),
       wavInfo(32000, 2, 640, SourceLoop{1, 1}), 640 + 31, 31, 0x3A, LoopOrigin::smpl, 32, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlanResult planned = planEncoding(c.source, c.track);
    ASSERT_TRUE(planned.plan) << planned.reason;
    const EncodePlan& plan = *planned.plan;
    const AdxHeader& h = plan.header;
    EXPECT_EQ(h.sampleRate, c.track.sampleRate);
    EXPECT_EQ(h.channels, c.track.channels);
    EXPECT_EQ(h.version, c.track.version);
    EXPECT_EQ(h.cutoff, c.track.cutoff);
    EXPECT_EQ(h.flags, 0);
    EXPECT_EQ(h.totalSamples, c.samples);
    EXPECT_EQ(h.insertedSilence, c.silence);
    EXPECT_EQ(h.copyrightOffset, c.copyrightOffset);
    EXPECT_EQ(plan.loopOrigin, c.origin);
    EXPECT_EQ(plan.resampled(), c.source.sampleRate != c.track.sampleRate);
    EXPECT_EQ(plan.channelsChanged(), c.source.channels != c.track.channels);
    EXPECT_EQ(bool(h.loop), c.origin != LoopOrigin::none);
    if (!h.loop) continue;
    EXPECT_EQ(h.loop->startSample, c.loopStart);
    EXPECT_EQ(h.loop->endSample, c.loopEnd);
    EXPECT_EQ(h.loop->startSample % 32, 0u);
    const std::uint32_t group = 18 * h.channels;
    EXPECT_EQ(h.loop->startByte, h.dataStart() + c.loopStart / 32 * group);
    EXPECT_EQ(h.loop->endByte, h.dataStart() + (c.loopEnd + 31) / 32 * group);
  }
}

TEST(AdxEncoder, PlanRefusesSongsTooLongForTheFormat) {
  const PlanResult planned = planEncoding(wavInfo(8000, 1, 1000000000), trackHeader(4, 48000, 2, false));
  EXPECT_FALSE(planned.plan);
  EXPECT_EQ(planned.reason, "the song is too long for an ADX file (6000000000 samples)");
  const PlanResult big = planEncoding(wavInfo(48000, 2, 4000000000u), trackHeader(4, 48000, 2, false));
  EXPECT_FALSE(big.plan);
  EXPECT_EQ(big.reason, "the song is too long for an ADX file (it would take 4500000074 bytes)");
}

TEST(AdxEncoder, DurationText) {
  EXPECT_EQ(durationText(0, 44100), "0:00.000");
  EXPECT_EQ(durationText(110250, 44100), "0:02.500");
  EXPECT_EQ(durationText(44100 * 723, 44100), "12:03.000");
  EXPECT_EQ(durationText(1, 48000), "0:00.000");
  EXPECT_EQ(durationText(47, 48000), "0:00.001");
}

// Songs in each header version and channel layout, mono and stereo both ways and over a rate
// change: the file is as long as planned, ends in an end-of-stream frame a channel, passes the
// ADX check, decodes with the game's arithmetic close to the source, and ffmpeg decodes it
// whole without complaint while ffprobe reads its rate and channels.
struct SongCase {
  std::uint8_t version;
  unsigned trackChannels;
  std::uint32_t trackRate;
  unsigned wavChannels;
  std::uint32_t wavRate;
};

class EncodedSong : public ::testing::TestWithParam<SongCase> {};

TEST_P(EncodedSong, OutsideToolsReadIt) {
  const SongCase& c = GetParam();
  TempDir dir;
  WavLayout layout;
  layout.channels = c.wavChannels;
  layout.rate = c.wavRate;
  const std::vector<double> samples = test::tone(440, c.wavRate, c.wavRate / 4, c.wavChannels);
  const Encoded e = encode(dir, trackHeader(c.version, c.trackRate, c.trackChannels, false), layout, samples);
  const std::vector<std::uint8_t> bytes = test::readBytes(e.path);
  ASSERT_EQ(bytes.size(), e.plan.fileSize());
  const std::vector<std::uint8_t> tail(bytes.end() - 18, bytes.end());
  EXPECT_EQ(tail,
            (std::vector<std::uint8_t>{0x80, 0x01, 0x00, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  const AdxCheck check = checkAdxFile(e.path);
  EXPECT_TRUE(check.ok) << check.reason;
  EXPECT_TRUE(check.endFrame);
  ASSERT_TRUE(check.header);
  EXPECT_EQ(check.header->channels, c.trackChannels);
  EXPECT_EQ(check.header->sampleRate, c.trackRate);

  // The reference: the source as the encoder hears it.
  WavFile wav;
  ASSERT_TRUE(wav.open(dir / "song.wav"));
  PcmStream pcm(wav, c.trackChannels, c.trackRate);
  std::vector<std::int16_t> channel[2] = {std::vector<std::int16_t>(pcm.length()),
                                          std::vector<std::int16_t>(pcm.length())};
  std::int16_t* out[2] = {channel[0].data(), channel[1].data()};
  ASSERT_EQ(pcm.read(out, pcm.length()), pcm.length());
  std::vector<std::int16_t> reference;
  for (std::size_t i = 0; i < pcm.length(); ++i) {
    for (unsigned ch = 0; ch < c.trackChannels; ++ch) reference.push_back(channel[ch][i]);
  }
  const std::vector<std::int16_t> decoded = test::decodeAll(e.path);
  ASSERT_EQ(decoded.size(), reference.size());
  EXPECT_GT(test::snrDb(reference, decoded), 30);

  ASSERT_TRUE(test::haveFfmpeg()) << "ffmpeg and ffprobe are needed (scripts/lib.sh installs them)";
  const test::OutsideView view = test::outsideView(e.path);
  EXPECT_TRUE(view.decodedCleanly) << view.complaint;
  EXPECT_EQ(view.rate, c.trackRate);
  EXPECT_EQ(view.channels, c.trackChannels);
  // ffmpeg plays every frame: the length rounded up to whole frames.
  EXPECT_EQ(view.decodedSamples, (e.plan.header.totalSamples + 31) / 32 * 32);
}

INSTANTIATE_TEST_SUITE_P(AdxEncoder, EncodedSong,
                         ::testing::Values(SongCase{4, 2, 44100, 2, 44100}, SongCase{3, 1, 48000, 1, 48000},
                                           SongCase{4, 2, 32000, 1, 32000}, SongCase{3, 1, 44100, 2, 44100},
                                           SongCase{4, 2, 44100, 2, 48000}, SongCase{3, 1, 22050, 1, 44100}),
                         [](const ::testing::TestParamInfo<SongCase>& param) {
                           const SongCase& c = param.param;
                           return "v" + std::to_string(c.version) + "_" + std::to_string(c.wavChannels) +
                                  "ch" + std::to_string(c.wavRate) + "_to_" +
                                  std::to_string(c.trackChannels) + "ch" + std::to_string(c.trackRate);
                         });

// The looped section is exactly the user's: the smpl chunk's loop, with the silence inserted
// before the song, in the header; and the decoded samples at the loop points are the source's.
TEST(AdxEncoder, LoopFromSmplMatchesTheChunk) {
  struct Case {
    std::uint8_t version;
    std::uint32_t start, end;  // as written in the smpl chunk, end inclusive
    std::uint32_t silence;
  };
  const Case cases[] = {{4, 320, 7999, 0}, {4, 1000, 5000, 24}, {3, 33, 8999, 31}, {3, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    TempDir dir;
    WavLayout layout;
    layout.rate = 32000;
    layout.loop = std::make_pair(c.start, c.end);
    const std::vector<double> samples = test::tone(300, 32000, 9000, 1);
    const Encoded e = encode(dir, trackHeader(c.version, 32000, 1, false), layout, samples);
    const AdxHeaderResult read = readAdxHeaderFile(e.path);
    ASSERT_TRUE(read.header) << read.reason;
    const AdxHeader& h = *read.header;
    EXPECT_EQ(h.insertedSilence, c.silence);
    EXPECT_EQ(h.totalSamples, 9000 + c.silence);
    ASSERT_TRUE(h.loop);
    EXPECT_EQ(h.loop->startSample, c.start + c.silence);
    EXPECT_EQ(h.loop->endSample, c.end + 1 + c.silence);
    EXPECT_EQ(h.loop->startByte, h.dataStart() + (c.start + c.silence) / 32 * 18);

    const std::vector<std::int16_t> decoded = test::decodeAll(e.path);
    const std::vector<std::int16_t> source = test::as16(samples);
    for (std::uint32_t i = 0; i < c.silence; ++i) EXPECT_EQ(decoded[i], 0) << i;
    // Over the samples played: up to the loop's end (what follows it in its frame is not the song's).
    if (c.end == 0) continue;
    const std::ptrdiff_t played = std::ptrdiff_t(c.end) + 1;
    const std::vector<std::int16_t> song(decoded.begin() + c.silence, decoded.begin() + c.silence + played);
    EXPECT_GT(test::snrDb(std::vector<std::int16_t>(source.begin(), source.begin() + played), song), 30);
  }
}

// Decodes every frame of the ADX file `bytes` in order, channel c's samples in
// samples[c] (every frame whole, the padding after the last sample included).
struct FrameDecode {
  AdxHeader header;
  std::vector<std::int16_t> samples[2];
};
FrameDecode decodeFrames(const std::vector<std::uint8_t>& bytes) {
  FrameDecode d;
  d.header = *parseAdxHeader(bytes.data(), bytes.size()).header;
  const Predictor p = gamePredictor(d.header.cutoff, d.header.sampleRate, d.header.version);
  const std::size_t frames = std::size_t(d.header.framesPerChannel());
  const unsigned channels = d.header.channels;
  for (unsigned c = 0; c < channels; ++c) {
    d.samples[c].resize(frames * 32);
    std::int16_t h1 = 0, h2 = 0;
    for (std::size_t f = 0; f < frames; ++f) {
      decodeFrame(p, bytes.data() + d.header.dataStart() + (f * channels + c) * 18, h1, h2,
                  d.samples[c].data() + f * 32, 1);
    }
  }
  return d;
}

// The worst difference, over the first 64 samples after the jump to the loop start, between
// what a decoder plays there and the loop start as it first sounded, when it carries its
// history over the jump from the last sample played (`fromFrameEnd` false) or from the end of
// the frame that holds it (true).
int seamError(const std::vector<std::uint8_t>& bytes, const FrameDecode& d, bool fromFrameEnd) {
  const AdxHeader& h = d.header;
  const Predictor p = gamePredictor(h.cutoff, h.sampleRate, h.version);
  const std::size_t start = h.loop->startSample;
  const std::size_t end = h.loop->endSample;
  const std::size_t last = fromFrameEnd ? (end + 31) / 32 * 32 : end;
  int worst = 0;
  for (unsigned c = 0; c < h.channels; ++c) {
    std::int16_t h1 = d.samples[c][last - 1];
    std::int16_t h2 = d.samples[c][last - 2];
    std::int16_t after[64];
    for (std::size_t f = 0; f < 2; ++f) {
      decodeFrame(p, bytes.data() + h.dataStart() + ((start / 32 + f) * h.channels + c) * 18, h1, h2,
                  after + f * 32, 1);
    }
    for (std::size_t i = 0; i < 64; ++i)
      worst = std::max(worst, std::abs(after[i] - d.samples[c][start + i]));
  }
  return worst;
}

// A loop that ends inside a frame resumes its start as it first sounded, whichever way the
// decoder carries its history over the jump. The songs are periodic at 1/8 of full scale (a tone
// of 441 or 445 Hz and its third harmonic), each loop a whole number of periods, ending with 1 to
// 28 samples played in its last frame; some songs go on after the loop's end, some end with it.
// (With 30 or 31 played, the frame would have to step back by a sample's slope within one or two
// samples: one step cannot serve both, and the seam is off by up to a few times that slope.)
TEST(AdxEncoder, LoopsEndingInsideAFrameResumeTheirStart) {
  struct Case {
    unsigned channels;
    std::uint8_t version;
    std::uint32_t period, start, periods, length;  // samples; length 0: the loop ends the song
  };
  const Case cases[] = {
      {1, 4, 99, 320, 11, 0}, {1, 4, 98, 320, 18, 0},    {1, 3, 98, 300, 20, 5000},  {2, 4, 98, 1000, 24, 0},
      {2, 4, 98, 320, 14, 0}, {1, 4, 98, 300, 14, 4000}, {2, 3, 99, 1000, 11, 3000},
  };
  for (const Case& c : cases) {
    const std::uint32_t end = c.start + c.period * c.periods;  // exclusive
    const std::uint32_t length = c.length ? c.length : end;
    SCOPED_TRACE(std::to_string(c.channels) + " channels, v" + std::to_string(c.version) + ", period " +
                 std::to_string(c.period) + ", loop " + std::to_string(c.start) + " to " +
                 std::to_string(end) + " of " + std::to_string(length));
    TempDir dir;
    WavLayout layout;
    layout.channels = c.channels;
    layout.rate = 44100;
    layout.loop = std::make_pair(c.start, end - 1);
    std::vector<double> samples;
    for (std::uint32_t i = 0; i < length; ++i) {
      const double phase = 2.0 * M_PI * double(i % c.period) / c.period;
      for (unsigned ch = 0; ch < c.channels; ++ch)
        samples.push_back(0.125 * (0.8 * std::sin(phase + ch) + 0.2 * std::sin(3 * phase)));
    }
    const Encoded e = encode(dir, trackHeader(c.version, 44100, c.channels, false), layout, samples);
    const std::vector<std::uint8_t> bytes = test::readBytes(e.path);
    const FrameDecode d = decodeFrames(bytes);
    ASSERT_TRUE(d.header.loop);
    ASSERT_NE(d.header.loop->endSample % 32, 0u);
    const int lastPlayed = seamError(bytes, d, false);
    const int frameEnd = seamError(bytes, d, true);
    EXPECT_LE(lastPlayed, 128) << "history from the last sample played";
    EXPECT_LE(frameEnd, 128) << "history from the end of the frame";
  }
}

// A song longer than a block of the encoder, in stereo: one thread or two, and every vector
// search, give the same bytes.
TEST(AdxEncoder, SameBytesWhateverTheThreads) {
  TempDir dir;
  WavLayout layout;
  layout.channels = 2;
  layout.rate = 22050;
  std::vector<double> samples = test::tone(1234, 22050, 40000, 2);
  std::mt19937 random(7);
  for (double& s : samples) s += std::uniform_real_distribution<double>(-0.1, 0.1)(random);
  const Encoded one = encode(dir, trackHeader(4, 22050, 2, true), layout, samples, 1, "one.adx");
  const Encoded two = encode(dir, trackHeader(4, 22050, 2, true), layout, samples, 2, "two.adx");
  EXPECT_EQ(test::readBytes(one.path), test::readBytes(two.path));
}

// Every search kernel the processor runs gives the scalar kernel's nibbles and errors, bit for
// bit, for every candidate, on every kind of frame, with both predictors: music-like, noise,
// silence, full-scale extremes and histories far from the target (where the step cannot reach
// and the clip shows in the error).
TEST(AdxEncoder, EverySearchKernelGivesTheSameNibblesAndErrors) {
  const std::vector<SearchKernel> kernels = availableSearches();
  ASSERT_STREQ(kernels.back().name, "scalar");
  EXPECT_EQ(bestSearch(), kernels.front().run);
  std::mt19937 random(15);
  std::uniform_int_distribution<int> any(-32768, 32767);
  const Predictor predictors[] = {gamePredictor(500, 44100, 4), gamePredictor(500, 48000, 3),
                                  gamePredictor(2000, 22050, 4), gamePredictor(0, 8000, 3)};
  for (int round = 0; round < 400; ++round) {
    std::int16_t frame[32];
    const int kind = round % 5;
    for (int j = 0; j < 32; ++j) {
      const double t = j + round;
      switch (kind) {
        case 0:
          frame[j] = std::int16_t(12000 * std::sin(t * 0.07) + 3000 * std::sin(t * 0.9));
          break;
        case 1:
          frame[j] = std::int16_t(any(random));
          break;
        case 2:
          frame[j] = 0;
          break;
        case 3:
          frame[j] = j % 2 ? 32767 : -32768;
          break;
        default:
          frame[j] = std::int16_t(any(random) / 256);
          break;
      }
    }
    ChannelHistory history{std::int16_t(any(random)), std::int16_t(any(random))};
    if (kind == 2 && round % 10 == 2) history = ChannelHistory{};
    for (const Predictor& p : predictors) {
      const Candidates c = candidatesFor(p, frame, history);
      SearchResult scalar;
      kernels.back().run(p, frame, history, c, scalar);
      EXPECT_LE(c.step[bestCandidate(scalar.errors)] - 1, kMaxScale);
      for (const SearchKernel& kernel : kernels) {
        SCOPED_TRACE(std::string(kernel.name) + ", round " + std::to_string(round));
        SearchResult result;
        std::memset(&result, 0x5A, sizeof result);
        kernel.run(p, frame, history, c, result);
        for (std::size_t i = 0; i < kScaleCandidates; ++i) {
          EXPECT_EQ(std::memcmp(&result.errors[i], &scalar.errors[i], sizeof(float)), 0)
              << "candidate " << i << ": " << result.errors[i] << " against " << scalar.errors[i];
          for (std::size_t j = 0; j < 32; ++j) {
            ASSERT_EQ(result.nibbles[j][i], scalar.nibbles[j][i]) << "candidate " << i << ", sample " << j;
          }
        }
      }
    }
  }
}

// The frame written decodes to what the history says, and a residual beyond what any step
// reaches takes the largest scale there is, not one above it.
TEST(AdxEncoder, FramesStayWithinTheFormat) {
  const Predictor p = gamePredictor(500, 44100, 4);
  std::int16_t frame[32];
  for (int j = 0; j < 32; ++j) frame[j] = -32768;
  ChannelHistory history{32767, -32768};  // prediction 84,934: 117,702 from the target
  EXPECT_EQ(chooseScale(p, frame, history, bestSearch()), kMaxScale);
  std::uint8_t bytes[18];
  ChannelHistory after = history;
  encodeFrame(p, bestSearch(), frame, after, bytes);
  EXPECT_EQ(bytes[0] << 8 | bytes[1], kMaxScale);
  std::int16_t h1 = history.h1, h2 = history.h2, decoded[32];
  decodeFrame(p, bytes, h1, h2, decoded, 1);
  EXPECT_EQ(after.h1, decoded[31]);
  EXPECT_EQ(after.h2, decoded[30]);
  EXPECT_EQ(decoded[0], 84934 - 8 * 8192);  // the nearest the largest step comes
}

class MemorySink : public ByteSink {
 public:
  bool write(const std::uint8_t* data, std::size_t length) override {
    bytes.insert(bytes.end(), data, data + length);
    return true;
  }
  std::string error() const override { return ""; }
  std::vector<std::uint8_t> bytes;
};

// The encoder takes the song in blocks of any size, planar or interleaved, and writes the same
// bytes as the song read from its file; it refuses more samples than planned and a song that
// ends early. The progress callback hears every block, the last time at the whole length.
TEST(AdxEncoder, PushedInAnyBlocksGivesTheSameBytes) {
  TempDir dir;
  WavLayout layout;
  layout.channels = 2;
  layout.loop = std::make_pair(100u, 70000u);
  const std::vector<double> samples = test::tone(523, 44100, 70001, 2);
  const AdxHeader track = trackHeader(4, 44100, 2, false);
  test::writeBytes(dir / "song.wav", test::wavBytes(layout, samples));
  WavFile wav;
  ASSERT_TRUE(wav.open(dir / "song.wav")) << wav.reason();
  const EncodePlan plan = *planEncoding(wav.info(), track).plan;
  ASSERT_EQ(plan.leadIn, 28u);
  ASSERT_EQ(plan.tailPadding, (70001 + 28 + 31) / 32 * 32 - (70001 + 28));
  MemorySink read;
  std::vector<std::uint64_t> heard;
  std::string reason;
  ASSERT_TRUE(encodeSong(plan, wav, read, reason, EncodeOptions(),
                         [&](std::uint64_t done, std::uint64_t total) {
                           EXPECT_EQ(total, plan.convertedSamples);
                           heard.push_back(done);
                         }))
      << reason;
  EXPECT_EQ(read.bytes.size(), plan.fileSize());
  EXPECT_EQ(heard, (std::vector<std::uint64_t>{32768, 65536, 70001}));

  const std::vector<std::int16_t> interleaved = test::as16(samples);
  std::vector<std::int16_t> planar[2];
  for (std::size_t i = 0; i < interleaved.size(); ++i) planar[i % 2].push_back(interleaved[i]);
  MemorySink pushed, pushedPlanar;
  AdxEncoder encoder(plan, pushed), planarEncoder(plan, pushedPlanar);
  std::size_t at = 0;
  for (std::size_t n = 1; at < 70001; n = n * 3 + 7) {
    n = std::min<std::size_t>(n, 70001 - at);
    ASSERT_TRUE(encoder.pushInterleaved(interleaved.data() + 2 * at, n)) << encoder.reason();
    const std::int16_t* channels[2] = {planar[0].data() + at, planar[1].data() + at};
    ASSERT_TRUE(planarEncoder.push(channels, n)) << planarEncoder.reason();
    at += n;
  }
  ASSERT_TRUE(encoder.finish()) << encoder.reason();
  ASSERT_TRUE(planarEncoder.finish()) << planarEncoder.reason();
  EXPECT_EQ(pushed.bytes, read.bytes);
  EXPECT_EQ(pushedPlanar.bytes, read.bytes);

  MemorySink ignored;
  AdxEncoder tooMuch(plan, ignored);
  ASSERT_TRUE(tooMuch.pushInterleaved(interleaved.data(), 70000));
  EXPECT_FALSE(tooMuch.pushInterleaved(interleaved.data(), 2));
  EXPECT_EQ(tooMuch.reason(), "more samples than the plan holds");
  AdxEncoder tooFew(plan, ignored);
  ASSERT_TRUE(tooFew.pushInterleaved(interleaved.data(), 70000));
  EXPECT_FALSE(tooFew.finish());
  EXPECT_EQ(tooFew.reason(), "the song ended before its planned length");
}

class FailingSink : public ByteSink {
 public:
  explicit FailingSink(std::size_t room) : room_(room) {}
  bool write(const std::uint8_t*, std::size_t length) override {
    if (length > room_) return false;
    room_ -= length;
    return true;
  }
  std::string error() const override { return "no room left"; }

 private:
  std::size_t room_;
};

// A write that fails, at the header or halfway, ends the encoding with the sink's reason; on a
// full disk the replacement file leaves nothing behind.
TEST(AdxEncoder, FailedWritesAreReported) {
  TempDir dir;
  WavLayout layout;
  test::writeBytes(dir / "song.wav", test::wavBytes(layout, test::tone(440, 44100, 44100, 1)));
  WavFile wav;
  ASSERT_TRUE(wav.open(dir / "song.wav"));
  const EncodePlan plan = *planEncoding(wav.info(), trackHeader(4, 44100, 1, false)).plan;
  for (const std::size_t room : {std::size_t(0), std::size_t(20000)}) {
    FailingSink sink(room);
    std::string reason;
    EXPECT_FALSE(encodeSong(plan, wav, sink, reason));
    EXPECT_EQ(reason, "no room left");
  }

  test::TmpfsMount small(dir / "small", 16384);
  if (!small.mounted()) GTEST_SKIP() << small.why();
  ReplacementFile file(dir / "small/song.adx");
  ASSERT_TRUE(file.open()) << file.error();
  ReplacementFileSink sink(file);
  std::string reason;
  EXPECT_FALSE(encodeSong(plan, wav, sink, reason));
  EXPECT_NE(reason.find("No space left on device"), std::string::npos) << reason;
}

}  // namespace
}  // namespace bgm::audio
