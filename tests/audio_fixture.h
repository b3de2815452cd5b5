#pragma once

// Helpers for the sound tests: WAV files built in memory (every format, chunk order and loop),
// tones, ADX files encoded and decoded through the library, and the outside tools' view of
// them (ffmpeg, ffprobe).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/adx_format.h"

namespace bgm::test {

// What a WAV file built by wavBytes looks like. The layout is written out here on purpose,
// independently of the reader.
struct WavLayout {
  std::uint16_t format = 1;  // 1 PCM, 3 IEEE float, or a compressed code
  bool extensible = false;   // WAVE_FORMAT_EXTENSIBLE with `format` as its sub-format
  unsigned bits = 16;
  unsigned channels = 1;
  std::uint32_t rate = 44100;
  // The first loop of a smpl chunk: start and end, both inclusive.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;
  bool smplBeforeData = false;
  bool oddChunkFirst = false;  // an unknown chunk of odd size (padded) before fmt
};

// A WAV file holding `samples` (channels interleaved, each in [-1, 1] or beyond for float),
// quantized to the format: integers rounded to nearest.
std::vector<std::uint8_t> wavBytes(const WavLayout& layout, const std::vector<double>& samples);

// `length` samples a channel of a tone of `frequency` Hz at `rate`, amplitude `level` (of full scale),
// copied to every channel; the second channel of a stereo tone is a third lower in level.
std::vector<double> tone(double frequency, std::uint32_t rate, std::size_t length, unsigned channels,
                         double level = 0.5);

// A track's own file as extract leaves it: a header of `version`, rate, channels and
// copyright offset, looping the whole song or not, and one silent frame a channel.
std::vector<std::uint8_t> trackFile(std::uint8_t version, std::uint32_t rate, unsigned channels, bool looped,
                                    std::uint16_t copyrightOffset = 0);

// Every sample of the ADX file at `path`, decoded with the game's arithmetic, interleaved.
// Fails the calling test (and returns what it has) when the file cannot be decoded.
std::vector<std::int16_t> decodeAll(const std::string& path);

// Signal-to-noise ratio of `decoded` against `reference` (both interleaved 16-bit), in dB.
double snrDb(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& decoded);

// `samples` as a 16-bit WAV file holds them, in the same order.
std::vector<std::int16_t> as16(const std::vector<double>& samples);

// True when ffmpeg and ffprobe can be run (scripts/lib.sh installs them for the tests).
bool haveFfmpeg();

// The outside tools' view of an audio file: whether ffmpeg decodes it whole without a word on
// its error output, how many samples a channel that decode gives, and the sample rate and
// channels that ffprobe reads.
struct OutsideView {
  bool decodedCleanly = false;
  std::string complaint;  // what ffmpeg said, if anything
  std::uint64_t decodedSamples = 0;
  std::uint32_t rate = 0;
  unsigned channels = 0;
};
OutsideView outsideView(const std::string& path);

}  // namespace bgm::test
