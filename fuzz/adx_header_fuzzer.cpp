// Feeds arbitrary bytes to the ADX header reader and to the check that verify runs, as the
// contents of a file, checked as the game's own file or as an added song by turns. A refused
// header must say why, and the check must refuse it with the same reason. An accepted header
// keeps to the format (one or two channels, version 3 or 4, flags 0, 8 or 9, "(c)CRI" before
// the audio, a loop only where its block has room) and is written back and read again to the
// same fields. When the check passes, the loop bytes are on their frames and inside the file,
// no frame before the last one a channel needs holds an end-of-stream mark, and an added song
// is plain with every scale at most 0x1FFF; on a file that is not encrypted, the decoder then
// plays exactly the header's sample count.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/adx_check.h"
#include "audio/adx_decoder.h"
#include "audio/adx_format.h"
#include "fuzz_support.h"

namespace {

using fuzz::require;
using namespace bgm::audio;

bool sameFields(const AdxHeader& a, const AdxHeader& b) {
  return a.copyrightOffset == b.copyrightOffset && a.channels == b.channels && a.sampleRate == b.sampleRate &&
         a.totalSamples == b.totalSamples && a.cutoff == b.cutoff && a.version == b.version &&
         a.flags == b.flags && a.insertedSilence == b.insertedSilence && bool(a.loop) == bool(b.loop) &&
         (!a.loop || *a.loop == *b.loop);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile file;
  file.assign(data, size);

  const AdxHeaderResult parsed = parseAdxHeader(data, size);
  const bool added = size % 2 == 0;
  const AdxCheck check = checkAdxFile(file.path(), added ? kAddedSongRules : kGameFileRules);
  if (!parsed.header) {
    require(!parsed.reason.empty(), "a refusal says why");
    require(!check.ok && check.reason == parsed.reason, "the check refuses with the header's reason");
    return 0;
  }
  const AdxHeader& h = *parsed.header;
  require(h.channels == 1 || h.channels == 2, "one or two channels");
  require(h.version == 3 || h.version == 4, "version 3 or 4");
  require(h.flags == 0 || h.flags == 8 || h.flags == 9, "flags 0, 8 or 9");
  require(h.dataStart() <= size, "the header lies inside the file");
  require(std::memcmp(data + h.copyrightOffset - 2, "(c)CRI", 6) == 0, "(c)CRI stands before the audio");
  require(!h.loop || hasLoopBlock(h.version, h.copyrightOffset), "a loop only where its block has room");

  const std::vector<std::uint8_t> written = adxHeaderBytes(h);
  const AdxHeaderResult again = parseAdxHeader(written.data(), written.size());
  require(again.header && sameFields(h, *again.header), "the header written reads back to the same fields");

  require(bool(check.header), "the check reads an accepted header");
  if (!check.ok) {
    require(!check.reason.empty(), "a failed check says why");
    return 0;
  }
  require(h.totalSamples > 0 && h.dataEnd() <= size, "a passed song holds every frame");
  require(!h.loop || (h.loop->startSample < h.loop->endSample && h.loop->endSample <= h.totalSamples),
          "a passed song's loop lies inside");
  // The frame layout is restated here on purpose: groups of one 18-byte frame a channel.
  const std::uint64_t group = 18u * h.channels;
  const std::uint64_t groups = (std::uint64_t(h.totalSamples) + 31) / 32;
  if (h.loop) {
    require(h.loop->startByte == h.dataStart() + h.loop->startSample / 32 * group,
            "a passed loop starts on its frame");
    require(h.loop->endByte <= size && h.loop->endByte >= h.dataStart() + h.loop->endSample / 32 * group,
            "a passed loop ends inside the file, not before its frame");
  }
  require(!added || !h.encrypted(), "a passed added song is plain");
  for (std::uint64_t g = 0; g < groups; ++g) {
    for (std::uint64_t c = 0; c < h.channels; ++c) {
      const std::uint8_t* frame = data + h.dataStart() + g * group + c * 18;
      require(g + 1 == groups || (frame[0] & 0x80) == 0, "no end-of-stream mark before the last frame");
      require(!added || (frame[0] << 8 | frame[1]) <= 0x1FFF,
              "a passed added song's scales are at most 0x1FFF");
    }
  }
  if (h.encrypted()) return 0;
  AdxDecoder decoder;
  require(decoder.open(file.path()), "a passed song opens for decoding");
  std::vector<std::int16_t> samples(4096 * h.channels);
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t got = decoder.read(samples.data(), 4096);
    total += got;
    if (got < 4096) break;
  }
  require(!decoder.failed(), "a passed song decodes");
  require(total == h.totalSamples, "the decoder plays the header's sample count");
  return 0;
}
