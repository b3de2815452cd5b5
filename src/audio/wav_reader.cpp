#include "audio/wav_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "io/bytes.h"
#include "io/input_file.h"
#include "io/text.h"

namespace bgm::audio {

namespace {

// RIFF header: "RIFF", u32 size, "WAVE"; then chunks of a 4-byte id, a u32 size and the body,
// padded to an even length. Everything little-endian.
constexpr std::size_t kRiffHeaderSize = 12;
constexpr std::size_t kChunkHeaderSize = 8;

// fmt body: u16 format, u16 channels, u32 rate, u32 bytes a second, u16 block align, u16 bits;
// WAVE_FORMAT_EXTENSIBLE goes on with u16 extra size, u16 valid bits, u32 channel mask and a
// 16-byte sub-format GUID whose first two bytes are the format code.
constexpr std::size_t kFmtMinSize = 16;
constexpr std::size_t kFmtFormatAt = 0;
constexpr std::size_t kFmtChannelsAt = 2;
constexpr std::size_t kFmtRateAt = 4;
constexpr std::size_t kFmtBlockAlignAt = 12;
constexpr std::size_t kFmtBitsAt = 14;
constexpr std::size_t kFmtExtensibleSize = 40;
constexpr std::size_t kFmtSubFormatAt = 24;
constexpr std::uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatFloat = 0x0003;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// smpl body: 36 bytes of header whose last two u32 are the loop count and the size of the
// extra data after the loops; then 24-byte loop records: id, type, start, end (inclusive),
// fraction, play count.
constexpr std::size_t kSmplLoopCountAt = 28;
constexpr std::size_t kSmplHeaderSize = 36;
constexpr std::size_t kSmplLoopSize = 24;
constexpr std::size_t kLoopStartAt = 8;
constexpr std::size_t kLoopEndAt = 12;

// The most of each chunk that is read: the extensible fmt body, and the smpl header with its first loop.
constexpr std::size_t kFmtUsedSize = kFmtExtensibleSize;
constexpr std::size_t kSmplUsedSize = kSmplHeaderSize + kSmplLoopSize;

// The first bytes of a Wave64 file: "riff" and the rest of its GUID.
constexpr std::uint8_t kWave64Start[8] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11};

// Samples a channel read from the file at a time.
constexpr std::size_t kReadBlockSamples = 4096;

// The names of the compressed formats an audio editor may save in a WAV.
const char* compressedName(std::uint16_t format) {
  switch (format) {
    case 0x0002:
      return "Microsoft ADPCM";
    case 0x0006:
      return "A-law";
    case 0x0007:
      return "mu-law";
    case 0x0011:
      return "IMA ADPCM";
    case 0x0031:
      return "GSM 6.10";
    case 0x0050:
      return "MPEG";
    case 0x0055:
      return "MPEG Layer 3";
    case 0x00FF:
    case 0x1610:
      return "AAC";
    case 0x0161:
    case 0x0162:
    case 0x0163:
      return "Windows Media Audio";
    case 0x2000:
      return "AC-3";
    case 0xF1AC:
      return "FLAC";
    default:
      return nullptr;
  }
}

std::string compressedText(std::uint16_t format) {
  const char* name = compressedName(format);
  return name ? formatText("compressed WAV (format 0x%04X, %s)", unsigned(format), name)
              : formatText("compressed WAV (format 0x%04X)", unsigned(format));
}

bool sameId(const std::uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// A chunk id is four printable ASCII characters ("fmt ", "LIST"); zero bytes and samples
// seldom are.
bool isChunkId(const std::uint8_t* p) {
  return std::all_of(p, p + 4, [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

float clipped(double value) {
  // Float samples beyond full scale are clipped, never wrapped; NaN carries no level at all.
  if (!(value == value)) return 0.0f;
  return float(value < -1.0 ? -1.0 : value > 1.0 ? 1.0 : value);
}

std::string claimsText(const char* name, std::uint64_t claimed, std::uint64_t room) {
  return formatText("the %s chunk claims %llu bytes, the file holds %llu after its header", name,
                    static_cast<unsigned long long>(claimed), static_cast<unsigned long long>(room));
}

// The bytes of a file seen through one window of a fixed size, so that walking a million
// small chunks takes a few large reads rather than a million small ones.
class Window {
 public:
  Window(const NativeFile& file, std::uint64_t size) : file_(file), size_(size) {}

  // The `length` bytes at `at` (at most kWindowSize), or nullptr when the file ends before
  // them or when a read fails (failure() then says why).
  const std::uint8_t* bytesAt(std::uint64_t at, std::size_t length) {
    if (at > size_ || size_ - at < length) return nullptr;
    if (at < start_ || at - start_ + length > held_) {
      bytes_.resize(kWindowSize);
      const std::size_t want = std::size_t(std::min<std::uint64_t>(kWindowSize, size_ - at));
      std::size_t got = 0;
      const std::error_code error = file_.readAt(at, bytes_.data(), want, got);
      start_ = at;
      held_ = error ? 0 : got;
      if (error) failure_ = error.message();
      if (!error && got < length) failure_ = "the file became shorter while it was read";
      if (held_ < length) return nullptr;
    }
    return bytes_.data() + (at - start_);
  }
  // True when a chunk stands at `at`: an id, a size that the file holds, and after its body
  // (and pad byte, if any) the end of the file or another id. Samples seldom pass for one.
  bool chunkAt(std::uint64_t at) {
    const std::uint8_t* p = bytesAt(at, kChunkHeaderSize);
    if (p == nullptr || !isChunkId(p)) return false;
    const std::uint64_t bodySize = readLE32(p + 4);
    if (bodySize > size_ - at - kChunkHeaderSize) return false;
    const std::uint64_t next = at + kChunkHeaderSize + bodySize;
    return idAt(next) || (bodySize % 2 == 1 && idAt(next + 1));
  }
  // The first position from `at` on, in steps of 8 bytes, where 8 bytes that are not all zero
  // begin or fewer than 8 bytes are left: zero bytes read as nameless empty chunks.
  std::uint64_t pastZeros(std::uint64_t at) {
    while (size_ - at >= kChunkHeaderSize) {
      const std::uint8_t* p = bytesAt(at, kChunkHeaderSize);
      if (p == nullptr) break;  // failure() says why
      const std::size_t held = std::size_t(start_ + held_ - at) / kChunkHeaderSize * kChunkHeaderSize;
      // Whole blocks of 64 bytes first (a loop the compiler vectorizes), then one header at a time.
      std::size_t i = 0;
      for (std::uint8_t any = 0; i + kZeroBlock <= held; i += kZeroBlock) {
        for (std::size_t k = 0; k < kZeroBlock; ++k) any |= p[i + k];
        if (any != 0) break;
      }
      while (i < held &&
             std::all_of(p + i, p + i + kChunkHeaderSize, [](std::uint8_t b) { return b == 0; })) {
        i += kChunkHeaderSize;
      }
      at += i;
      if (i < held) break;
    }
    return at;
  }
  // Where the first of the bytes from `at` on that read `id` (4 bytes) begins, followed by a
  // size that the file holds; nothing when none do (or a read fails: failure() says why).
  std::optional<std::uint64_t> find(std::uint64_t at, const char* id) {
    while (size_ - at >= kChunkHeaderSize) {
      const std::uint8_t* p = bytesAt(at, kChunkHeaderSize);
      if (p == nullptr) break;
      const std::size_t held = std::size_t(start_ + held_ - at) - (kChunkHeaderSize - 1);
      for (std::size_t i = 0; i < held; ++i) {
        if (p[i] == std::uint8_t(id[0]) && sameId(p + i, id) &&
            readLE32(p + i + 4) <= size_ - at - i - kChunkHeaderSize) {
          return at + i;
        }
      }
      at += held;
    }
    return std::nullopt;
  }
  const std::string& failure() const { return failure_; }

 private:
  // True at the end of the file or where a chunk id stands.
  bool idAt(std::uint64_t at) {
    if (at == size_) return true;
    const std::uint8_t* p = bytesAt(at, 4);
    return p != nullptr && isChunkId(p);
  }

  static constexpr std::size_t kWindowSize = 1024 * 1024;
  static constexpr std::size_t kZeroBlock = 64;
  static_assert(kZeroBlock % kChunkHeaderSize == 0);
  const NativeFile& file_;
  std::uint64_t size_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t start_ = 0;
  std::size_t held_ = 0;
  std::string failure_;
};

// What the chunk walk found: the used bytes of the fmt and smpl bodies, where the samples lie,
// and why the walk stopped before the end of the file, when it did.
struct Chunks {
  std::optional<std::vector<std::uint8_t>> fmt;
  std::optional<std::vector<std::uint8_t>> smpl;
  std::optional<std::uint64_t> dataOffset;
  std::uint64_t dataSize = 0;
  std::string stop;
};

// Walks the chunks after the RIFF header of the file of `size` bytes. Returns the reason the
// file is refused, or "" with `chunks` filled.
std::string walkChunks(const NativeFile& file, std::uint64_t size, Chunks& chunks) {
  // The chunks are walked to the end of the file rather than to the RIFF size: writers that
  // stream leave that size at 0 or wrong, while each chunk says where it ends.
  Window window(file, size);
  std::uint64_t at = kRiffHeaderSize;
  while (at <= size && size - at >= kChunkHeaderSize) {
    const std::uint8_t* header = window.bytesAt(at, kChunkHeaderSize);
    if (header == nullptr) return window.failure();
    // Zero bytes (some writers leave them after the song, or a file was grown) are empty chunks
    // without a name; a run of them is passed over a window at a time.
    if (std::all_of(header, header + kChunkHeaderSize, [](std::uint8_t b) { return b == 0; })) {
      at = window.pastZeros(at);
      if (!window.failure().empty()) return window.failure();
      continue;
    }
    const bool isFmt = sameId(header, "fmt ");
    const bool isSmpl = sameId(header, "smpl") && !chunks.smpl;
    const bool isData = sameId(header, "data") && !chunks.dataOffset;
    const std::uint64_t bodyAt = at + kChunkHeaderSize;
    const std::uint64_t bodySize = readLE32(header + 4);
    const std::uint64_t room = size - bodyAt;
    if (isData) {
      // A writer that streams (to a pipe) leaves the size of its last chunk, the data, at 0 or
      // 0xFFFFFFFF: the samples then run to the end of the file, as other readers take them.
      const bool streamed = (bodySize == 0xFFFFFFFFu && bodySize > room) ||
                            (bodySize == 0 && room > 0 && !window.chunkAt(bodyAt));
      if (!window.failure().empty()) return window.failure();
      chunks.dataOffset = bodyAt;
      chunks.dataSize = streamed ? room : bodySize;
      if (streamed) return "";
      if (bodySize > room) return claimsText("data", bodySize, room);
    } else if (isFmt || isSmpl) {
      if (isFmt && chunks.fmt) return "two fmt chunks, the second at " + hexPrefixed(at);
      if (bodySize > room) return claimsText(isFmt ? "fmt" : "smpl", bodySize, room);
      // Only the fields read later are kept: a chunk of any size takes the same memory.
      const std::size_t used =
          std::size_t(std::min<std::uint64_t>(bodySize, isFmt ? kFmtUsedSize : kSmplUsedSize));
      const std::uint8_t* body = window.bytesAt(bodyAt, used);
      if (body == nullptr) return window.failure();
      (isFmt ? chunks.fmt : chunks.smpl) = std::vector<std::uint8_t>(body, body + used);
    } else if (bodySize > room) {
      // An unknown chunk that runs past the end is where the walk stops: trailing bytes that
      // some writers leave say nothing about the audio.
      chunks.stop = formatText("the chunks end at %s, where one claims %llu bytes and the file holds %llu",
                               hexPrefixed(at).c_str(), static_cast<unsigned long long>(bodySize),
                               static_cast<unsigned long long>(room));
      // A loop that stands in those bytes would be lost: the file is refused rather than read
      // without it.
      const std::optional<std::uint64_t> smpl = chunks.smpl ? std::nullopt : window.find(bodyAt, "smpl");
      if (!window.failure().empty()) return window.failure();
      if (smpl)
        return formatText("a smpl chunk at %s cannot be reached: %s", hexPrefixed(*smpl).c_str(),
                          chunks.stop.c_str());
      return "";
    }
    at = bodyAt + bodySize;
    if (bodySize % 2 == 1) {
      // A chunk of odd size is followed by a pad byte. Some writers leave it out, which moves
      // every later chunk a byte back: when no chunk stands after the pad byte but one stands
      // in its place, the walk goes on from there.
      const bool padded = window.chunkAt(at + 1) || !window.chunkAt(at);
      if (!window.failure().empty()) return window.failure();
      if (padded) ++at;
    }
  }
  return "";
}

// Reads the fmt body `fmt` (its first bytes, up to the extensible fields) into `info`.
// Returns the reason the format is refused, or "".
std::string readFormat(const std::vector<std::uint8_t>& fmt, WavInfo& info) {
  if (fmt.size() < kFmtMinSize) return formatText("the fmt chunk is too short (%zu bytes)", fmt.size());
  std::uint16_t format = readLE16(fmt.data() + kFmtFormatAt);
  info.channels = readLE16(fmt.data() + kFmtChannelsAt);
  info.sampleRate = readLE32(fmt.data() + kFmtRateAt);
  info.blockAlign = readLE16(fmt.data() + kFmtBlockAlignAt);
  info.bitsPerSample = readLE16(fmt.data() + kFmtBitsAt);
  const char* extensible = "";
  if (format == kFormatExtensible) {
    if (fmt.size() < kFmtExtensibleSize) {
      return formatText("the extensible fmt chunk is too short (%zu bytes)", fmt.size());
    }
    format = readLE16(fmt.data() + kFmtSubFormatAt);
    if (std::memcmp(fmt.data() + kFmtSubFormatAt + 2, kSubFormatTail, sizeof kSubFormatTail) != 0) {
      return "a format the tool does not read: extensible WAV with an unknown sub-format";
    }
    extensible = " (extensible)";
  }
  const unsigned bits = info.bitsPerSample;
  if (format == kFormatPcm) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
      return formatText("a format the tool does not read: %u-bit PCM", bits);
    }
    info.formatName = formatText("%u-bit PCM%s", bits, extensible);
  } else if (format == kFormatFloat) {
    if (bits != 32 && bits != 64) return formatText("a format the tool does not read: %u-bit float", bits);
    info.isFloat = true;
    info.formatName = formatText("%u-bit float%s", bits, extensible);
  } else {
    return "a format the tool does not read: " + compressedText(format);
  }
  if (info.channels == 0) return "no channels";
  if (info.channels > kMaxSourceChannels) {
    return formatText("%u channels (the tool reads 1 or 2)", info.channels);
  }
  if (info.sampleRate < kMinSampleRate || info.sampleRate > kMaxSampleRate) {
    return formatText("sample rate %u Hz (%s)", unsigned(info.sampleRate), sourceRateRangeText().c_str());
  }
  if (info.blockAlign != info.channels * bits / 8) {
    return formatText("block align %u does not fit %u channels of %u bits", info.blockAlign, info.channels,
                      bits);
  }
  return "";
}

// Reads the loop of the smpl body `smpl` (its header and first loop record, as far as the chunk
// holds them) into `info`, whose length is known. Returns the reason the loop is refused, or "".
std::string readLoop(const std::vector<std::uint8_t>& smpl, WavInfo& info) {
  if (smpl.size() < kSmplHeaderSize)
    return formatText("the smpl chunk is too short (%zu bytes)", smpl.size());
  // A smpl chunk without loops (editors write one for the root note alone) gives no loop.
  const std::uint32_t loops = readLE32(smpl.data() + kSmplLoopCountAt);
  if (loops == 0) return "";
  if (smpl.size() < kSmplHeaderSize + kSmplLoopSize) {
    return formatText("the smpl chunk announces %u loop%s but holds none", unsigned(loops),
                      loops == 1 ? "" : "s");
  }
  // The first loop is the song's; ADX files have one, played forward whatever its type.
  SourceLoop loop;
  loop.start = readLE32(smpl.data() + kSmplHeaderSize + kLoopStartAt);
  loop.end = readLE32(smpl.data() + kSmplHeaderSize + kLoopEndAt);
  if (loop.start > loop.end) {
    return formatText("the loop starts at sample %u, after its end at %u", unsigned(loop.start),
                      unsigned(loop.end));
  }
  if (loop.end >= info.length) {
    return formatText("the loop from sample %u to %u lies outside the song of %llu samples",
                      unsigned(loop.start), unsigned(loop.end), static_cast<unsigned long long>(info.length));
  }
  info.loop = loop;
  return "";
}

}  // namespace

bool WavFile::fail(std::string reason) {
  reason_ = std::move(reason);
  return false;
}

bool WavFile::open(const std::string& path) {
  file_ = NativeFile();
  info_ = WavInfo{};
  reason_.clear();
  position_ = 0;
  failed_ = false;
  InputFile input = openInputFile(path);
  if (!input.file.isOpen()) return fail(input.reason);
  file_ = std::move(input.file);
  return parse(input.size);
}

bool WavFile::parse(std::uint64_t size) {
  std::uint8_t head[kRiffHeaderSize] = {};
  std::size_t got = 0;
  if (const std::error_code error = file_.readAt(0, head, sizeof head, got)) return fail(error.message());
  if (got >= 8 && std::memcmp(head, kWave64Start, 8) == 0)
    return fail("a format the tool does not read: Wave64");
  if (got >= 4 && sameId(head, "RF64")) return fail("a format the tool does not read: RF64");
  if (got >= 4 && sameId(head, "RIFX")) return fail("a format the tool does not read: big-endian RIFX");
  if (got < kRiffHeaderSize || !sameId(head, "RIFF") || !sameId(head + 8, "WAVE")) {
    return fail("not a RIFF WAVE file");
  }

  Chunks chunks;
  std::string reason = walkChunks(file_, size, chunks);
  if (!reason.empty()) return fail(reason);
  // A chunk missing where the walk stopped early may stand in the bytes it could not walk.
  const auto missing = [&](const char* what) {
    return fail(chunks.stop.empty() ? std::string(what) : std::string(what) + " (" + chunks.stop + ")");
  };
  if (!chunks.fmt) return missing("no fmt chunk");
  reason = readFormat(*chunks.fmt, info_);
  if (!reason.empty()) return fail(reason);
  if (!chunks.dataOffset) return missing("no data chunk");
  info_.dataOffset = *chunks.dataOffset;
  // A sample with only some of its channels at the end of the data (seen from writers cut short) is dropped.
  info_.length = chunks.dataSize / info_.blockAlign;
  if (info_.length == 0) return fail("no samples");
  if (chunks.smpl) reason = readLoop(*chunks.smpl, info_);
  return reason.empty() || fail(reason);
}

std::size_t WavFile::read(float* out, std::size_t count) {
  if (failed_ || !file_.isOpen()) return 0;
  std::size_t done = 0;
  const unsigned bytes = info_.bitsPerSample / 8;
  while (done < count && position_ < info_.length) {
    std::size_t block = count - done;
    if (block > kReadBlockSamples) block = kReadBlockSamples;
    if (block > info_.length - position_) block = std::size_t(info_.length - position_);
    raw_.resize(kReadBlockSamples * info_.blockAlign);
    const std::size_t length = block * info_.blockAlign;
    std::size_t got = 0;
    const std::error_code error =
        file_.readAt(info_.dataOffset + position_ * info_.blockAlign, raw_.data(), length, got);
    if (error || got != length) {
      failed_ = true;
      reason_ = error ? error.message() : "the file became shorter while it was read";
      return 0;
    }
    const std::uint8_t* p = raw_.data();
    float* o = out + done * info_.channels;
    const std::size_t values = block * info_.channels;
    for (std::size_t i = 0; i < values; ++i, p += bytes) {
      float value = 0.0f;
      if (info_.isFloat) {
        if (bytes == 4) {
          const std::uint32_t bits32 = readLE32(p);
          float f;
          std::memcpy(&f, &bits32, sizeof f);
          value = clipped(f);
        } else {
          const std::uint64_t bits64 = readLE64(p);
          double d;
          std::memcpy(&d, &bits64, sizeof d);
          value = clipped(d);
        }
      } else if (bytes == 1) {
        value = float(int(p[0]) - 128) * (1.0f / 128.0f);
      } else if (bytes == 2) {
        value = float(std::int16_t(readLE16(p))) * (1.0f / 32768.0f);
      } else if (bytes == 3) {
        const std::int32_t v = std::int32_t(readLE24(p) << 8) >> 8;
        value = float(v) * (1.0f / 8388608.0f);
      } else {
        value = float(std::int32_t(readLE32(p))) * (1.0f / 2147483648.0f);
      }
      o[i] = value;
    }
    done += block;
    position_ += block;
  }
  return done;
}

}  // namespace bgm::audio
