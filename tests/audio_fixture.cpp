/*
 * Builds sound files as byte vectors and measures what comes back from them. Samples start as
 * doubles, which tone makes and wavBytes quantizes into a WAV layout; trackFile lays out a silent
 * ADX file from a header, and decodeAll turns an ADX file on disk back into 16-bit samples. as16
 * and wavBytes share one rounding, so a source can be compared with its decoded copy through
 * snrDb. outsideView runs ffmpeg and ffprobe on a file for a second opinion.
 */
#include "audio_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "audio/adx_decoder.h"
#include "support.h"

namespace bgm::test {

namespace {

// Appends the low `bytes` bytes of `value`, lowest first: 44100 (0xAC44) in 4 bytes becomes 44 AC
// 00 00. Higher bits are dropped, so a negative sample cast to unsigned keeps its two's complement
// form, and -1 in 2 bytes is FF FF.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

// The size field leaves out the pad byte: a 3-byte body is stored as size 3, the 3 bytes and one
// zero. `id` must have at least four characters, as four are copied from it.
void chunk(std::vector<std::uint8_t>& out, const char* id, const std::vector<std::uint8_t>& body) {
  out.insert(out.end(), id, id + 4);
  put(out, body.size(), 4);
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2) out.push_back(0);
}

std::int64_t quantize(double value, unsigned bits) {
  const double full = std::ldexp(1.0, int(bits) - 1);
  const double scaled = std::nearbyint(value * full);
  return std::int64_t(std::max(-full, std::min(full - 1, scaled)));
}

}  // namespace

std::vector<std::uint8_t> wavBytes(const WavLayout& layout, const std::vector<double>& samples) {
  std::vector<std::uint8_t> fmt;
  // Bytes of one sample across the channels: 2 channels of 16 bits give 2 * 16 / 8 = 4, which at
  // 44100 Hz makes the byte rate below 176400.
  const unsigned blockAlign = layout.channels * layout.bits / 8;
  put(fmt, layout.extensible ? 0xFFFE : layout.format, 2);
  put(fmt, layout.channels, 2);
  put(fmt, layout.rate, 4);
  put(fmt, std::uint64_t(layout.rate) * blockAlign, 4);
  put(fmt, blockAlign, 2);
  put(fmt, layout.bits, 2);
  if (layout.extensible) {
    // 22 bytes follow this field: 2 of valid bits, 4 of channel mask and 16 of sub-format, made of
    // the 2-byte format code and the 14 bytes of `tail`.
    put(fmt, 22, 2);                                // extra size
    put(fmt, layout.bits, 2);                       // valid bits
    put(fmt, layout.channels == 1 ? 0x4 : 0x3, 4);  // channel mask
    put(fmt, layout.format, 2);
    const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt.insert(fmt.end(), tail, tail + 14);
  }

  std::vector<std::uint8_t> data;
  for (const double value : samples) {
    // Floats go out by their bit pattern, neither scaled nor clamped, so values beyond 1 survive.
    // Other format codes, compressed ones included, fall through to the integer branches.
    if (layout.format == 3 && layout.bits == 32) {
      const float f = float(value);
      std::uint32_t bits32;
      std::memcpy(&bits32, &f, 4);
      put(data, bits32, 4);
    } else if (layout.format == 3 && layout.bits == 64) {
      std::uint64_t bits64;
      std::memcpy(&bits64, &value, 8);
      put(data, bits64, 8);
    } else if (layout.bits == 8) {
      // 8-bit samples are stored unsigned around 128: -1.0 becomes 0, silence 128 and 1.0 becomes
      // 255.
      data.push_back(std::uint8_t(quantize(value, 8) + 128));
    } else {
      put(data, std::uint64_t(quantize(value, layout.bits)), layout.bits / 8);
    }
  }

  std::vector<std::uint8_t> smpl;
  if (layout.loop) {
    // Manufacturer, product, period, unity note, pitch fraction, SMPTE format and offset.
    smpl.insert(smpl.end(), 4 * 7, 0);
    put(smpl, 1, 4);  // loops
    put(smpl, 0, 4);  // extra data
    put(smpl, 0, 4);  // id
    put(smpl, 0, 4);  // type: forward
    put(smpl, layout.loop->first, 4);
    put(smpl, layout.loop->second, 4);
    put(smpl, 0, 4);  // fraction
    put(smpl, 0, 4);  // play count: forever
  }

  // The RIFF size counts WAVE and the chunks after it but not its own 8 leading bytes, so the body
  // is finished before its size is written.
  std::vector<std::uint8_t> body;
  body.insert(body.end(), {'W', 'A', 'V', 'E'});
  if (layout.oddChunkFirst) chunk(body, "junk", {1, 2, 3});
  chunk(body, "fmt ", fmt);
  if (layout.loop && layout.smplBeforeData) chunk(body, "smpl", smpl);
  // Written in every layout, so a reader must step over an unrelated chunk between fmt and data.
  chunk(body, "LIST", std::vector<std::uint8_t>{'I', 'N', 'F', 'O'});
  chunk(body, "data", data);
  if (layout.loop && !layout.smplBeforeData) chunk(body, "smpl", smpl);

  std::vector<std::uint8_t> file{'R', 'I', 'F', 'F'};
  put(file, body.size(), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

std::vector<double> tone(double frequency, std::uint32_t rate, std::size_t length, unsigned channels,
                         double level) {
  std::vector<double> samples;
  samples.reserve(length * channels);
  for (std::size_t i = 0; i < length; ++i) {
    const double value = level * std::sin(2.0 * M_PI * frequency * double(i) / rate);
    for (unsigned c = 0; c < channels; ++c) samples.push_back(c == 0 ? value : value * 0.7);
  }
  return samples;
}

std::vector<std::uint8_t> trackFile(std::uint8_t version, std::uint32_t rate, unsigned channels, bool looped,
                                    std::uint16_t copyrightOffset) {
  audio::AdxHeader header;
  header.version = version;
  header.sampleRate = rate;
  header.channels = std::uint8_t(channels);
  header.cutoff = 500;
  header.totalSamples = audio::kSamplesPerFrame;
  // 0 asks for minCopyrightOffset's answer. The offset is settled before the loop, whose byte
  // positions are read back from the header.
  header.copyrightOffset = copyrightOffset ? copyrightOffset : audio::minCopyrightOffset(version, looped);
  if (looped) {
    audio::AdxLoop loop;
    loop.startByte = header.dataStart();
    loop.endSample = header.totalSamples;
    loop.endByte = std::uint32_t(header.dataEnd());
    header.loop = loop;
  }
  std::vector<std::uint8_t> bytes = audio::adxHeaderBytes(header);
  // The zero bytes up to dataEnd are the silent frames; one end frame a channel follows them.
  bytes.resize(std::size_t(header.dataEnd()), 0);
  const auto end = audio::endFrameBytes();
  for (unsigned c = 0; c < header.channels; ++c) bytes.insert(bytes.end(), end.begin(), end.end());
  return bytes;
}

std::vector<std::int16_t> decodeAll(const std::string& path) {
  audio::AdxDecoder decoder;
  if (!decoder.open(path)) {
    // ADD_FAILURE and EXPECT let the function go on and return a vector; the ASSERT macros return
    // void and would not compile here.
    ADD_FAILURE() << path << ": " << decoder.reason();
    return {};
  }
  std::vector<std::int16_t> samples(std::size_t(decoder.header().totalSamples) * decoder.header().channels);
  const std::size_t got = decoder.read(samples.data(), decoder.header().totalSamples);
  EXPECT_EQ(got, decoder.header().totalSamples) << decoder.reason();
  samples.resize(got * decoder.header().channels);
  return samples;
}

// Compares the common length alone, so a caller who cares about length checks it separately. Equal
// samples, or an empty input, give 200 instead of a division by zero. A reference of 1000 decoded
// as 990 gives 10 * log10(1000000 / 100) = 40 dB.
double snrDb(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& decoded) {
  double signal = 0;
  double noise = 0;
  const std::size_t n = std::min(reference.size(), decoded.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double d = double(reference[i]) - decoded[i];
    signal += double(reference[i]) * reference[i];
    noise += d * d;
  }
  return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

std::vector<std::int16_t> as16(const std::vector<double>& samples) {
  std::vector<std::int16_t> out;
  out.reserve(samples.size());
  for (const double value : samples) out.push_back(std::int16_t(quantize(value, 16)));
  return out;
}

bool haveFfmpeg() { return runShell("command -v ffmpeg && command -v ffprobe").exitCode == 0; }

OutsideView outsideView(const std::string& path) {
  OutsideView view;
  const RunResult decode = runProgram(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"}, ".");
  view.decodedCleanly = decode.exitCode == 0 && decode.err.empty();
  view.complaint = decode.err;
  const RunResult probe = runProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                      "stream=sample_rate,channels", "-of", "default=nw=1", path},
                                     ".");
  std::istringstream lines(probe.out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "sample_rate") view.rate = std::uint32_t(std::stoul(value));
    if (key == "channels") view.channels = unsigned(std::stoul(value));
  }
  // Output is 2 bytes a sample: 17640 bytes of stereo are 4410 samples a channel. If ffprobe named
  // no channels, the count stays 0 and nothing is divided.
  if (view.channels > 0) view.decodedSamples = decode.out.size() / (2 * view.channels);
  return view;
}

}  // namespace bgm::test
