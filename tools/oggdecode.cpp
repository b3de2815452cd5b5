// oggdecode: decodes Ogg Vorbis songs as the tool reads them and prints, for each, one line:
//
//   oggdecode FILE...
//       FILE: RATE Hz, CHANNELS channels, LENGTH samples, loop START-END (or no loop), pcm HASH
//
// HASH is the 64-bit FNV-1a of every decoded sample's float bits (little-endian, channels
// interleaved), so that two systems' decodes compare by one line. Exit code 0 when every file
// decodes, 1 when one cannot be read, 2 on a usage error.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/ogg_reader.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: oggdecode FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    bgm::audio::OggFile ogg;
    if (!ogg.open(argv[i])) {
      std::printf("%s: %s\n", argv[i], ogg.reason().c_str());
      status = 1;
      continue;
    }
    const bgm::audio::SourceInfo& info = ogg.info();
    std::uint64_t hash = 0xCBF29CE484222325u;
    std::vector<float> block(8192 * info.channels);
    for (;;) {
      const std::size_t got = ogg.read(block.data(), 8192);
      for (std::size_t k = 0; k < got * info.channels; ++k) {
        std::uint32_t bits;
        std::memcpy(&bits, &block[k], sizeof bits);
        for (int b = 0; b < 4; ++b) hash = (hash ^ ((bits >> (8 * b)) & 0xFF)) * 0x100000001B3u;
      }
      if (got < 8192) break;
    }
    if (ogg.failed()) {
      std::printf("%s: %s\n", argv[i], ogg.reason().c_str());
      status = 1;
      continue;
    }
    std::printf("%s: %u Hz, %u channels, %llu samples, ", argv[i], unsigned(info.sampleRate), info.channels,
                static_cast<unsigned long long>(info.length));
    if (info.loop) {
      std::printf("loop %llu-%llu", static_cast<unsigned long long>(info.loop->start),
                  static_cast<unsigned long long>(info.loop->end));
    } else {
      std::printf("no loop");
    }
    std::printf(", pcm %016llx\n", static_cast<unsigned long long>(hash));
  }
  return status;
}
