// adxsnr: measurements of ADX songs for the demo, the benchmark and the tests.
//
//   adxsnr SOURCE.wav SONG.adx
//       Decodes SONG with the game's arithmetic and compares it, after the silence its header
//       says was inserted, with SOURCE as the encoder hears it (in SONG's channels and rate,
//       16-bit). Prints rate, channels, samples, length, silence, loop and the SNR in dB, over
//       the samples played: up to the loop's end when the song loops (the rest of the frame that
//       holds it, and what follows, are never played).
//   adxsnr --decoded SOURCE.wav DECODED.wav [SKIP]
//       The same comparison for a decode made elsewhere (ffmpeg's, say), after its first SKIP
//       samples.
//   adxsnr --encode TRACK.adx SOURCE.wav OUT.adx [THREADS]
//       Encodes SOURCE in the format of TRACK, as the encode command does.
//   adxsnr --track RATE CHANNELS VERSION LOOPED OUT.adx
//       Writes a short silent ADX file to stand in for a track's own file (LOOPED: 0 or 1).
//   adxsnr --tone FREQUENCY MILLISECONDS RATE CHANNELS OUT.wav [LOOP_START LOOP_END]
//       Writes a 16-bit WAV file of a tone (a chord of FREQUENCY and its fifth, fading in), with
//       a smpl chunk looping from sample LOOP_START to LOOP_END (inclusive) when given.
//
// Exit code 0 on success, 1 when a file cannot be read or written, 2 on a usage error.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/adx_decoder.h"
#include "audio/adx_encoder.h"
#include "audio/adx_format.h"
#include "audio/pcm_stream.h"
#include "audio/song_encoding.h"
#include "audio/wav_reader.h"
#include "io/replacement_file.h"

namespace {

using namespace bgm::audio;

constexpr std::size_t kBlock = 8192;

int usage() {
  std::fprintf(stderr,
               "usage: adxsnr SOURCE.wav SONG.adx\n"
               "       adxsnr --decoded SOURCE.wav DECODED.wav [SKIP]\n"
               "       adxsnr --encode TRACK.adx SOURCE.wav OUT.adx [THREADS]\n"
               "       adxsnr --track RATE CHANNELS VERSION LOOPED OUT.adx\n"
               "       adxsnr --tone FREQUENCY MILLISECONDS RATE CHANNELS OUT.wav [LOOP_START LOOP_END]\n");
  return 2;
}

int failure(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "adxsnr: %s: %s\n", path.c_str(), reason.c_str());
  return 1;
}

bool number(const char* text, unsigned long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoul(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

// Signal and error energies over the samples both sides have.
struct Energies {
  double signal = 0;
  double noise = 0;
  std::uint64_t compared = 0;
};

void printSnr(const Energies& e) {
  std::printf("compared: %llu\n", static_cast<unsigned long long>(e.compared));
  if (e.noise == 0) {
    std::printf("snr: inf\n");
  } else {
    std::printf("snr: %.2f\n", 10.0 * std::log10(e.signal / e.noise));
  }
}

// Reads interleaved 16-bit samples of the song under test; false at its end.
template <typename Read>
Energies compare(WavFile& source, unsigned channels, std::uint32_t rate, Read readTest) {
  PcmStream reference(source, channels, rate);
  std::vector<std::int16_t> ref[2] = {std::vector<std::int16_t>(kBlock), std::vector<std::int16_t>(kBlock)};
  std::vector<std::int16_t> test(kBlock * channels);
  Energies e;
  for (;;) {
    std::int16_t* out[2] = {ref[0].data(), ref[1].data()};
    const std::size_t want = reference.read(out, kBlock);
    if (want == 0) break;
    const std::size_t got = readTest(test.data(), want);
    for (std::size_t i = 0; i < got; ++i) {
      for (unsigned c = 0; c < channels; ++c) {
        const double r = ref[c][i];
        const double d = r - test[i * channels + c];
        e.signal += r * r;
        e.noise += d * d;
      }
    }
    e.compared += got;
    if (got < want) break;
  }
  return e;
}

int measure(const std::string& wavPath, const std::string& adxPath) {
  WavFile source;
  if (!source.open(wavPath)) return failure(wavPath, source.reason());
  AdxDecoder decoder;
  if (!decoder.open(adxPath)) return failure(adxPath, decoder.reason());
  const AdxHeader& h = decoder.header();
  std::printf("rate: %u\nchannels: %u\nsamples: %u\n", unsigned(h.sampleRate), unsigned(h.channels),
              unsigned(h.totalSamples));
  std::printf("length: %s\nsilence: %u\n",
              durationText(h.totalSamples - h.insertedSilence, h.sampleRate).c_str(),
              unsigned(h.insertedSilence));
  if (h.loop) {
    std::printf("loop: %u %u\n", unsigned(h.loop->startSample), unsigned(h.loop->endSample));
  } else {
    std::printf("loop: none\n");
  }
  std::vector<std::int16_t> skip(std::size_t(h.insertedSilence) * h.channels + 1);
  if (h.insertedSilence > 0 && decoder.read(skip.data(), h.insertedSilence) != h.insertedSilence) {
    return failure(adxPath, decoder.reason());
  }
  std::uint64_t left = h.loop ? h.loop->endSample - h.insertedSilence : h.totalSamples;
  const Energies e = compare(source, h.channels, h.sampleRate, [&](std::int16_t* out, std::size_t n) {
    const std::size_t got = decoder.read(out, std::size_t(std::min<std::uint64_t>(n, left)));
    left -= got;
    return got;
  });
  if (decoder.failed()) return failure(adxPath, decoder.reason());
  if (source.failed()) return failure(wavPath, source.reason());
  printSnr(e);
  return 0;
}

int measureDecoded(const std::string& wavPath, const std::string& decodedPath, unsigned long skip) {
  WavFile source;
  if (!source.open(wavPath)) return failure(wavPath, source.reason());
  WavFile decoded;
  if (!decoded.open(decodedPath)) return failure(decodedPath, decoded.reason());
  const unsigned channels = decoded.info().channels;
  std::vector<float> block(kBlock * channels);
  for (unsigned long left = skip; left > 0;) {
    const std::size_t n = decoded.read(block.data(), left < kBlock ? left : kBlock);
    if (n == 0) break;
    left -= n;
  }
  const Energies e =
      compare(source, channels, decoded.info().sampleRate, [&](std::int16_t* out, std::size_t n) {
        const std::size_t got = decoded.read(block.data(), n);
        for (std::size_t i = 0; i < got * channels; ++i) out[i] = toSample16(block[i]);
        return got;
      });
  if (decoded.failed()) return failure(decodedPath, decoded.reason());
  printSnr(e);
  return 0;
}

int encode(const std::string& trackPath, const std::string& wavPath, const std::string& outPath,
           unsigned threads) {
  const AdxHeaderResult track = readAdxHeaderFile(trackPath);
  if (!track.header) return failure(trackPath, track.reason);
  WavFile source;
  if (!source.open(wavPath)) return failure(wavPath, source.reason());
  const PlanResult planned = planEncoding(source.info(), *track.header);
  if (!planned.plan) return failure(wavPath, planned.reason);
  bgm::ReplacementFile file(outPath);
  if (!file.open()) return failure(outPath, file.error());
  ReplacementFileSink sink(file);
  std::string reason;
  EncodeOptions options;
  options.threads = threads;
  if (!encodeSong(*planned.plan, source, sink, reason, options)) return failure(wavPath, reason);
  if (!file.commit()) return failure(outPath, file.error());
  return 0;
}

int writeTrack(unsigned long rate, unsigned long channels, unsigned long version, bool looped,
               const std::string& outPath) {
  AdxHeader header;
  header.channels = std::uint8_t(channels);
  header.sampleRate = std::uint32_t(rate);
  header.totalSamples = kSamplesPerFrame;
  header.cutoff = 500;
  header.version = std::uint8_t(version);
  header.copyrightOffset = minCopyrightOffset(header.version, true);
  if (looped) {
    AdxLoop loop;
    loop.startByte = header.dataStart();
    loop.endSample = header.totalSamples;
    loop.endByte = std::uint32_t(header.dataEnd());
    header.loop = loop;
  }
  std::vector<std::uint8_t> bytes = adxHeaderBytes(header);
  bytes.resize(std::size_t(header.dataEnd()), 0);  // silent frames: scale 0, every nibble 0
  const auto end = endFrameBytes();
  for (unsigned c = 0; c < header.channels; ++c) bytes.insert(bytes.end(), end.begin(), end.end());
  std::string error;
  if (!bgm::replaceFileContents(outPath, bytes, error)) return failure(outPath, error);
  return 0;
}

void putLE16(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  bytes.push_back(std::uint8_t(value));
  bytes.push_back(std::uint8_t(value >> 8));
}
void putLE32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  putLE16(bytes, value & 0xFFFF);
  putLE16(bytes, value >> 16);
}
void putChunk(std::vector<std::uint8_t>& bytes, const char* id, const std::vector<std::uint8_t>& body) {
  bytes.insert(bytes.end(), id, id + 4);
  putLE32(bytes, std::uint32_t(body.size()));
  bytes.insert(bytes.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) bytes.push_back(0);
}

// A WAV file as an audio editor saves one (RIFF, fmt of 16-bit PCM, data, then smpl), written
// out here for the demo and the tests' sample songs.
int writeTone(unsigned long frequency, unsigned long milliseconds, unsigned long rate, unsigned long channels,
              const std::string& outPath, const std::vector<unsigned long>& loop) {
  const std::uint64_t length = std::uint64_t(rate) * milliseconds / 1000;  // samples a channel
  std::vector<std::uint8_t> fmt, data, smpl;
  putLE16(fmt, 1);
  putLE16(fmt, std::uint32_t(channels));
  putLE32(fmt, std::uint32_t(rate));
  putLE32(fmt, std::uint32_t(rate * channels * 2));
  putLE16(fmt, std::uint32_t(channels * 2));
  putLE16(fmt, 16);
  const double pi = 3.14159265358979323846;
  for (std::uint64_t i = 0; i < length; ++i) {
    const double t = double(i) / double(rate);
    const double fade = std::min(1.0, t * 20.0);
    for (unsigned long c = 0; c < channels; ++c) {
      const double root = std::sin(2 * pi * double(frequency) * t);
      const double fifth = std::sin(2 * pi * double(frequency) * 1.5 * t + double(c));
      putLE16(data, std::uint32_t(std::int16_t(std::lround(fade * (0.35 * root + 0.2 * fifth) * 32767.0))) &
                        0xFFFF);
    }
  }
  if (!loop.empty()) {
    for (int i = 0; i < 7; ++i) putLE32(smpl, i == 2 ? std::uint32_t(1000000000.0 / double(rate)) : 0);
    putLE32(smpl, 1);  // one loop
    putLE32(smpl, 0);  // no extra data
    for (std::uint32_t field : {0u, 0u, std::uint32_t(loop[0]), std::uint32_t(loop[1]), 0u, 0u}) {
      putLE32(smpl, field);
    }
  }
  std::vector<std::uint8_t> wave = {'W', 'A', 'V', 'E'};
  putChunk(wave, "fmt ", fmt);
  putChunk(wave, "data", data);
  if (!smpl.empty()) putChunk(wave, "smpl", smpl);
  std::vector<std::uint8_t> bytes;
  putChunk(bytes, "RIFF", wave);
  std::string error;
  if (!bgm::replaceFileContents(outPath, bytes, error)) return failure(outPath, error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0].rfind("--", 0) != 0) return measure(args[0], args[1]);
  if (args.empty()) return usage();
  unsigned long a = 0, b = 0, c = 0, d = 0;
  if (args[0] == "--decoded" && (args.size() == 3 || args.size() == 4)) {
    if (args.size() == 4 && !number(args[3].c_str(), a)) return usage();
    return measureDecoded(args[1], args[2], a);
  }
  if (args[0] == "--encode" && (args.size() == 4 || args.size() == 5)) {
    a = 2;
    if (args.size() == 5 && !number(args[4].c_str(), a)) return usage();
    return encode(args[1], args[2], args[3], unsigned(a));
  }
  if (args[0] == "--track" && args.size() == 6 && number(args[1].c_str(), a) && number(args[2].c_str(), b) &&
      number(args[3].c_str(), c) && number(args[4].c_str(), d) && a >= kMinSampleRate &&
      a <= kMaxSampleRate && (b == 1 || b == 2) && (c == 3 || c == 4) && d <= 1) {
    return writeTrack(a, b, c, d == 1, args[5]);
  }
  if (args[0] == "--tone" && (args.size() == 6 || args.size() == 8) && number(args[1].c_str(), a) &&
      number(args[2].c_str(), b) && number(args[3].c_str(), c) && number(args[4].c_str(), d) &&
      c >= kMinSampleRate && c <= kMaxSampleRate && (d == 1 || d == 2)) {
    std::vector<unsigned long> loop(args.size() == 8 ? 2 : 0);
    for (std::size_t i = 0; i < loop.size(); ++i) {
      if (!number(args[6 + i].c_str(), loop[i])) return usage();
    }
    return writeTone(a, b, c, d, args[5], loop);
  }
  return usage();
}
