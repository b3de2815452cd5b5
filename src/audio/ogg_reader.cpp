#include "audio/ogg_reader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "io/bytes.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/text.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

namespace bgm::audio {

namespace {

// An Ogg page: "OggS", u8 version (0), u8 flags, u64 granule position (the samples a channel
// decoded once the last packet that ends on the page is done; all ones when none ends there),
// u32 stream serial number, u32 page sequence number, u32 CRC, u8 segment count, then that many
// lacing values (each a segment's length: a packet ends with the first below 255) and the
// segments. Little-endian.
constexpr std::size_t kPageHeaderSize = 27;
constexpr std::size_t kPageVersionAt = 4;
constexpr std::size_t kPageFlagsAt = 5;
constexpr std::size_t kGranuleAt = 6;
constexpr std::size_t kSerialAt = 14;
constexpr std::size_t kSequenceAt = 18;
constexpr std::size_t kCrcAt = 22;
constexpr std::size_t kSegmentCountAt = 26;
constexpr std::uint8_t kContinuedPacket = 1;
constexpr std::uint8_t kFirstPage = 2;
constexpr std::uint8_t kLastPage = 4;
constexpr std::uint64_t kNoGranule = ~std::uint64_t(0);
constexpr std::size_t kMaxPageSize = kPageHeaderSize + 255 + 255 * 255;

// The decoder keeps file offsets and sample positions in 32 bits, and a file position in a
// C long, which has 32 bits on Windows: files stay below 2 GiB, songs below 2^32 - 1 samples.
constexpr std::uint64_t kMaxOggFileSize = 0x7FFFFFFFu;
constexpr std::uint64_t kMaxOggSamples = 0xFFFFFFFEu;

// The three header packets open a Vorbis stream, each with a type byte and "vorbis":
// identification (type 1, 30 bytes): u32 version (0), u8 channels, u32 rate, three u32
// bitrates, u8 block size exponents, u8 framing flag; comment (type 3): u32 length and the
// vendor's text, u32 count, then each comment as u32 length and "NAME=value" text, u8 framing
// flag; setup (type 5): the codebooks and the rest, which the decoder reads.
constexpr std::size_t kIdentificationSize = 30;
constexpr std::size_t kIdentificationChannelsAt = 11;
constexpr std::size_t kIdentificationRateAt = 12;
constexpr std::size_t kIdentificationBlockSizesAt = 28;
constexpr std::size_t kIdentificationFramingAt = 29;
// Block sizes are powers of two from 2^6 to 2^13, the short one no longer than the long one.
constexpr unsigned kMinBlockSizeBits = 6;
constexpr unsigned kMaxBlockSizeBits = 13;
constexpr std::uint8_t kVorbisMagic[6] = {'v', 'o', 'r', 'b', 'i', 's'};
constexpr std::size_t kPacketHeadSize = 7;  // the type byte and "vorbis"

// The decoder takes all its memory from one block that the reader gives it, so that no file can
// make it take more: what encoders' setup headers and sound need (about 250 KiB) many times
// over, and four times the comment header, which it keeps whole (each comment of 4 bytes or more
// as its text, rounded up to 8 bytes, and a pointer). A file that needs more is refused.
constexpr std::uint64_t kDecoderMemory = 4u << 20;
constexpr std::uint64_t kDecoderMemoryPerCommentByte = 4;
// Comment headers larger than this are refused (a picture in one is a few hundred KiB), and
// setup headers (encoders write 3 to 10 KiB).
constexpr std::uint64_t kMaxCommentHeaderSize = 16u << 20;
constexpr std::uint64_t kMaxSetupHeaderSize = 1u << 20;
// A codebook's entries times its dimensions, at most: 2^24 is the most entries a codebook can
// have at all, and the decoder counts the bytes of its tables (four a value) in an int.
constexpr std::uint64_t kMaxCodebookValues = 1u << 24;
// A loop tag's value is kept up to this many bytes; a longer one is no number the tool takes.
constexpr std::size_t kMaxTagSize = 64;

constexpr const char* kLoopStart = "LOOPSTART";
constexpr const char* kLoopLength = "LOOPLENGTH";
constexpr const char* kLoopEnd = "LOOPEND";
constexpr std::size_t kKeptCommentSize = sizeof "LOOPLENGTH=" - 1 + kMaxTagSize;

// The CRC of Ogg pages: polynomial 0x04C11DB7, the most significant bit first, starting at 0,
// no final inversion; computed over the page with its CRC field as zeros.
const std::array<std::uint32_t, 256>& crcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  return table;
}

std::uint32_t crcUpdate(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  const std::array<std::uint32_t, 256>& table = crcTable();
  for (std::size_t i = 0; i < n; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xFF];
  return crc;
}

// The codecs that other Ogg files hold, by the first bytes of their first packet.
const char* otherCodec(const std::vector<std::uint8_t>& packet) {
  struct Codec {
    const char* start;
    std::size_t size;
    const char* name;
  };
  static const Codec codecs[] = {{"OpusHead", 8, "Opus"},
                                 {"\177FLAC", 5, "FLAC"},
                                 {"Speex   ", 8, "Speex"},
                                 {"\200theora", 7, "Theora"},
                                 {"fishead\0", 8, "Skeleton"}};
  for (const Codec& codec : codecs) {
    if (packet.size() >= codec.size && std::memcmp(packet.data(), codec.start, codec.size) == 0)
      return codec.name;
  }
  return nullptr;
}

// The decoder's errors, in words.
std::string decoderErrorText(int error) {
  switch (error) {
    case VORBIS_outofmem:
      return "there is not enough memory to decode it";
    case VORBIS_feature_not_supported:
      return "it uses floor type 0, which the decoder does not read (an encoding from before 2004)";
    case VORBIS_too_many_channels:
      return "it has more channels than the decoder reads";
    case VORBIS_unexpected_eof:
      return "the stream ends unexpectedly";
    case VORBIS_invalid_setup:
      return "its setup header is invalid";
    case VORBIS_invalid_stream:
      return "its audio data is invalid";
    case VORBIS_missing_capture_pattern:
      return "an Ogg page is missing where the stream goes on";
    case VORBIS_invalid_stream_structure_version:
      return "an Ogg page has an unknown version";
    case VORBIS_continued_packet_flag_invalid:
      return "a page continues a packet that was never begun";
    case VORBIS_incorrect_stream_serial_number:
      return "a page belongs to another stream";
    case VORBIS_invalid_first_page:
      return "its first page does not hold a Vorbis identification header";
    case VORBIS_bad_packet_type:
      return "a packet has an unknown type";
    case VORBIS_cant_find_last_page:
      return "its last page cannot be found";
    case VORBIS_ogg_skeleton_not_supported:
      return "it begins with an Ogg Skeleton stream, which the decoder does not read";
    default:
      return formatText("error %d", error);
  }
}

// A comment as messages show it: control bytes as "?", cut after 40 bytes.
std::string shown(const std::string& text) {
  std::string out;
  for (const char c : text.substr(0, 40))
    out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  if (text.size() > 40) out += "...";
  return out;
}

std::string decimal(std::uint64_t value) {
  return formatText("%llu", static_cast<unsigned long long>(value));
}

// Reads the comment header as its bytes arrive, keeping only the loop tags, so that a header
// with a large picture in it takes no more memory than one without.
class CommentReader {
 public:
  struct Comment {
    std::string name;  // in upper case
    std::string text;  // "NAME=value" as written, its first kMaxTagSize bytes after the name
    std::string value;
    bool whole = true;  // false when the value was longer than kept
  };

  void feed(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n && error_.empty(); ++i) take(p[i]);
  }
  // After the packet's last byte: an empty string, or what is wrong.
  std::string finish() {
    if (!error_.empty()) return error_;
    if (stage_ != kDone) return "its comment header is cut short";
    return "";
  }
  const std::vector<Comment>& loopTags() const { return tags_; }

 private:
  enum Stage { kHead, kVendorLength, kVendor, kCount, kLength, kText, kFraming, kDone };

  void take(std::uint8_t byte) {
    switch (stage_) {
      case kHead:
        if ((got_ == 0 && byte != 3) || (got_ > 0 && byte != kVorbisMagic[got_ - 1])) {
          error_ = "its second packet is not a Vorbis comment header";
          return;
        }
        if (++got_ == kPacketHeadSize) start(kVendorLength);
        return;
      case kVendorLength:
      case kCount:
      case kLength:
        number_ |= std::uint32_t(byte) << (8 * got_);
        if (++got_ < 4) return;
        if (stage_ == kVendorLength) {
          remaining_ = number_;
          start(remaining_ ? kVendor : kCount);
        } else if (stage_ == kCount) {
          comments_ = number_;
          start(comments_ ? kLength : kFraming);
        } else {
          remaining_ = number_;
          commentSize_ = number_;
          text_.clear();
          if (remaining_ == 0) {
            endComment();
          } else {
            start(kText);
          }
        }
        return;
      case kVendor:
        if (--remaining_ == 0) start(kCount);
        return;
      case kText:
        // The longest loop tag's name and kMaxTagSize bytes after it are kept.
        if (text_.size() < kKeptCommentSize) text_ += char(byte);
        if (--remaining_ == 0) endComment();
        return;
      case kFraming:
        if (!(byte & 1)) {
          error_ = "its comment header does not end as Vorbis headers end (no framing bit)";
          return;
        }
        stage_ = kDone;
        return;
      case kDone:
        // Bytes after the framing flag are padding, as other Vorbis decoders take them.
        return;
    }
  }

  void start(Stage stage) {
    stage_ = stage;
    got_ = 0;
    number_ = 0;
  }

  void endComment() {
    const std::size_t equals = text_.find('=');
    if (equals != std::string::npos) {
      const std::string name = asciiUpper(text_.substr(0, equals));
      if (name == kLoopStart || name == kLoopLength || name == kLoopEnd) {
        Comment comment;
        comment.name = name;
        comment.text = text_;
        comment.value = text_.substr(equals + 1);
        comment.whole = text_.size() == commentSize_;
        tags_.push_back(std::move(comment));
      }
    }
    start(--comments_ ? kLength : kFraming);
  }

  Stage stage_ = kHead;
  std::size_t got_ = 0;
  std::uint32_t number_ = 0;
  std::uint64_t remaining_ = 0;
  std::uint32_t comments_ = 0;
  std::uint32_t commentSize_ = 0;
  std::string text_;
  std::vector<Comment> tags_;
  std::string error_;
};

// The bits of a packet, the least significant bit of each byte first.
class BitReader {
 public:
  explicit BitReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  // The next `count` bits (at most 32) as a number; 0 past the packet's end, which sets over().
  std::uint32_t read(unsigned count) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i, ++at_) {
      if (at_ >= bytes_.size() * 8) {
        over_ = true;
        return 0;
      }
      value |= std::uint32_t((bytes_[at_ >> 3] >> (at_ & 7)) & 1) << i;
    }
    return value;
  }
  // Passes over `count` bits.
  void skip(std::uint64_t count) {
    if (count > bytes_.size() * 8 - std::min<std::uint64_t>(at_, bytes_.size() * 8)) over_ = true;
    at_ += count;
  }
  bool over() const { return over_; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::uint64_t at_ = 0;
  bool over_ = false;
};

// The bits needed to write `value`: 0 for 0, 1 for 1, 2 for 2 and 3, ...
unsigned bitsFor(std::uint32_t value) {
  unsigned bits = 0;
  for (; value != 0; value >>= 1) ++bits;
  return bits;
}

// base^exponent, or `limit` when it would pass it.
std::uint64_t powerUpTo(std::uint64_t base, unsigned exponent, std::uint64_t limit) {
  if (base <= 1) return std::min<std::uint64_t>(exponent == 0 ? 1 : base, limit);
  std::uint64_t power = 1;
  for (unsigned i = 0; i < exponent; ++i) {
    if (power > limit / std::max<std::uint64_t>(base, 1)) return limit;
    power *= base;
  }
  return std::min(power, limit);
}

// The values a codebook's lookup table holds: `entries` × `dimensions` for lookup type 2; for
// type 1, the largest r with r^dimensions <= entries, or nothing when (r + 1)^dimensions, which the
// decoder computes too, does not fit in an int.
std::optional<std::uint64_t> lookupValues(unsigned lookup, std::uint32_t entries, std::uint32_t dimensions) {
  if (lookup != 1) return std::uint64_t(entries) * dimensions;
  std::uint64_t root = 0;
  for (std::uint64_t high = entries; root < high;) {  // root^dimensions <= entries < (high + 1)^dimensions
    const std::uint64_t middle = root + (high - root + 1) / 2;
    if (powerUpTo(middle, dimensions, std::uint64_t(entries) + 1) <= entries) {
      root = middle;
    } else {
      high = middle - 1;
    }
  }
  if (powerUpTo(root + 1, dimensions, std::uint64_t(INT_MAX) + 1) > INT_MAX) return std::nullopt;
  return root;
}

// The setup header as the Vorbis format lays it out: codebooks, time domain, floors, residues,
// mappings, modes, each list a count and its items. Checked, every reference to another item in
// range, before the decoder reads it: its own reading of a header made up to harm it is not to be
// trusted. Each list's check returns an empty string, or what is wrong.
class SetupCheck {
 public:
  SetupCheck(const std::vector<std::uint8_t>& packet, unsigned channels)
      : bits_(packet), channels_(channels) {}

  std::string run() {
    bits_.skip(8 * kPacketHeadSize);
    for (const auto list : {&SetupCheck::codebooks, &SetupCheck::timeDomain, &SetupCheck::floors,
                            &SetupCheck::residues, &SetupCheck::mappings, &SetupCheck::modes}) {
      const std::string fault = (this->*list)();
      if (!fault.empty()) return fault;
    }
    if (!(bits_.read(1) & 1) || bits_.over()) return "its setup header is cut short";
    return "";
  }

 private:
  struct Codebook {
    bool hasValues = false;
    std::uint32_t dimensions = 0;
    std::uint32_t entries = 0;
  };

  // What is wrong, or that the header ends early when the reading has passed its end.
  std::string refuse(const std::string& what) const {
    return bits_.over() ? std::string("its setup header is cut short")
                        : "its setup header is invalid: " + what;
  }
  bool badBook(std::uint32_t book) const { return book >= books_.size(); }

  // Each codebook: the sync pattern 0x564342, u16 dimensions, u24 entries, the lengths of the
  // entries' codes (in order of length, or one by one, some maybe unused), then the lookup table.
  std::string codebooks() {
    books_.resize(bits_.read(8) + 1);
    for (unsigned book = 0; book < books_.size() && !bits_.over(); ++book) {
      if (bits_.read(24) != 0x564342) return refuse(formatText("codebook %u has no sync pattern", book));
      const std::uint32_t dimensions = bits_.read(16);
      const std::uint32_t entries = bits_.read(24);
      if (dimensions == 0 || entries == 0) return refuse(formatText("codebook %u is empty", book));
      if (std::uint64_t(dimensions) * entries > kMaxCodebookValues) {
        return refuse(formatText("codebook %u holds %u entries of %u dimensions", book, unsigned(entries),
                                 unsigned(dimensions)));
      }
      if (bits_.read(1)) {  // ordered
        std::uint32_t entry = 0;
        for (std::uint32_t length = bits_.read(5) + 1; entry < entries && !bits_.over(); ++length) {
          if (length > 32) return refuse(formatText("codebook %u has codes longer than 32 bits", book));
          const std::uint32_t count = bits_.read(bitsFor(entries - entry));
          if (count > entries - entry) return refuse(formatText("codebook %u has too many codes", book));
          entry += count;
        }
      } else {
        const bool sparse = bits_.read(1);
        for (std::uint32_t entry = 0; entry < entries && !bits_.over(); ++entry) {
          if (!sparse || bits_.read(1)) bits_.read(5);
        }
      }
      const std::uint32_t lookup = bits_.read(4);
      if (lookup > 2) return refuse(formatText("codebook %u has lookup type %u", book, unsigned(lookup)));
      if (lookup != 0) {
        bits_.skip(64);  // minimum value, delta
        const unsigned valueBits = bits_.read(4) + 1;
        bits_.read(1);  // sequence flag
        const std::optional<std::uint64_t> values = lookupValues(lookup, entries, dimensions);
        if (!values) {
          return refuse(formatText("codebook %u has %u dimensions for %u entries", book, unsigned(dimensions),
                                   unsigned(entries)));
        }
        bits_.skip(*values * valueBits);
      }
      books_[book] = {lookup != 0, dimensions, entries};
    }
    return "";
  }

  // Time domain transforms: placeholders, each 16 bits of 0.
  std::string timeDomain() {
    for (unsigned i = bits_.read(6) + 1; i > 0 && !bits_.over(); --i) {
      if (bits_.read(16) != 0) return refuse("a time domain transform is not 0");
    }
    return "";
  }

  // Floors: type 1 (type 0 is older than the decoder reads): partitions of classes, each class
  // with its dimensions, subclasses and books, then the X positions.
  std::string floors() {
    floors_ = bits_.read(6) + 1;
    for (unsigned floor = 0; floor < floors_ && !bits_.over(); ++floor) {
      const std::uint32_t type = bits_.read(16);
      if (type == 0) {
        return std::string(
            "it uses floor type 0, which the decoder does not read (an encoding from before 2004)");
      }
      if (type != 1) return refuse(formatText("floor %u has type %u", floor, unsigned(type)));
      const unsigned partitions = bits_.read(5);
      std::vector<unsigned> partitionClass(partitions);
      unsigned classes = 0;
      for (unsigned& c : partitionClass) {
        c = bits_.read(4);
        classes = std::max(classes, c + 1);
      }
      std::vector<unsigned> classDimensions(classes);
      for (unsigned c = 0; c < classes; ++c) {
        classDimensions[c] = bits_.read(3) + 1;
        const unsigned subclasses = bits_.read(2);
        if (subclasses != 0 && badBook(bits_.read(8)))
          return refuse(formatText("floor %u names no codebook", floor));
        for (unsigned k = 0; k < (1u << subclasses); ++k) {
          const std::uint32_t book = bits_.read(8);
          if (book != 0 && badBook(book - 1)) return refuse(formatText("floor %u names no codebook", floor));
        }
      }
      bits_.read(2);  // multiplier
      const unsigned rangeBits = bits_.read(4);
      for (const unsigned c : partitionClass) bits_.skip(std::uint64_t(classDimensions[c]) * rangeBits);
    }
    return "";
  }

  // Residues: types 0 to 2, a range, a partition size, classifications with their cascade of
  // books, and the classifying book.
  std::string residues() {
    residues_ = bits_.read(6) + 1;
    for (unsigned residue = 0; residue < residues_ && !bits_.over(); ++residue) {
      const std::uint32_t type = bits_.read(16);
      if (type > 2) return refuse(formatText("residue %u has type %u", residue, unsigned(type)));
      bits_.skip(24 * 3);  // begin, end, partition size
      const unsigned classifications = bits_.read(6) + 1;
      const std::uint32_t classBook = bits_.read(8);
      if (badBook(classBook)) return refuse(formatText("residue %u names no codebook", residue));
      std::vector<unsigned> cascade(classifications);
      for (unsigned& c : cascade) {
        c = bits_.read(3);
        if (bits_.read(1)) c |= bits_.read(5) << 3;
      }
      for (const unsigned c : cascade) {
        for (unsigned j = 0; j < 8; ++j) {
          if (!(c & (1u << j))) continue;
          const std::uint32_t book = bits_.read(8);
          if (badBook(book) || !books_[book].hasValues) {
            return refuse(formatText("residue %u names no codebook with values", residue));
          }
        }
      }
      // The classifying book reads the classifications of `dimensions` partitions at once: each
      // combination must be one of its entries.
      const Codebook& classifying = books_[classBook];
      if (powerUpTo(classifications, classifying.dimensions, std::uint64_t(classifying.entries) + 1) >
          classifying.entries) {
        return refuse(formatText("residue %u has more classifications than its codebook holds", residue));
      }
    }
    return "";
  }

  // Mappings: type 0, submaps, channel coupling, the channels' submaps, each submap's floor and
  // residue.
  std::string mappings() {
    mappings_ = bits_.read(6) + 1;
    const unsigned channelBits = bitsFor(channels_ - 1);
    for (unsigned mapping = 0; mapping < mappings_ && !bits_.over(); ++mapping) {
      if (bits_.read(16) != 0) return refuse(formatText("mapping %u is not of type 0", mapping));
      const unsigned submaps = bits_.read(1) ? bits_.read(4) + 1 : 1;
      if (bits_.read(1)) {
        for (unsigned steps = bits_.read(8) + 1; steps > 0 && !bits_.over(); --steps) {
          const std::uint32_t magnitude = bits_.read(channelBits);
          const std::uint32_t angle = bits_.read(channelBits);
          if (magnitude == angle || magnitude >= channels_ || angle >= channels_) {
            return refuse(formatText("mapping %u couples channels that are not there", mapping));
          }
        }
      }
      if (bits_.read(2) != 0) return refuse(formatText("mapping %u sets reserved bits", mapping));
      if (submaps > 1) {
        for (unsigned channel = 0; channel < channels_; ++channel) {
          if (bits_.read(4) >= submaps) return refuse(formatText("mapping %u names no submap", mapping));
        }
      }
      for (unsigned submap = 0; submap < submaps; ++submap) {
        bits_.read(8);  // unused
        const std::uint32_t floor = bits_.read(8);
        const std::uint32_t residue = bits_.read(8);
        if (floor >= floors_ || residue >= residues_) {
          return refuse(formatText("mapping %u names no floor or residue", mapping));
        }
      }
    }
    return "";
  }

  // Modes: block flag, window and transform types (0), mapping.
  std::string modes() {
    const unsigned modes = bits_.read(6) + 1;
    for (unsigned mode = 0; mode < modes && !bits_.over(); ++mode) {
      bits_.read(1);
      if (bits_.read(16) != 0 || bits_.read(16) != 0)
        return refuse(formatText("mode %u is not of type 0", mode));
      if (bits_.read(8) >= mappings_) return refuse(formatText("mode %u names no mapping", mode));
    }
    return "";
  }

  BitReader bits_;
  unsigned channels_;
  std::vector<Codebook> books_;
  unsigned floors_ = 0;
  unsigned residues_ = 0;
  unsigned mappings_ = 0;
};

// The setup header checked (see SetupCheck): an empty string, or what is wrong.
std::string checkSetup(const std::vector<std::uint8_t>& packet, unsigned channels) {
  if (packet.size() < kPacketHeadSize || packet[0] != 5 ||
      std::memcmp(packet.data() + 1, kVorbisMagic, sizeof kVorbisMagic) != 0) {
    return "its third packet is not a Vorbis setup header";
  }
  return SetupCheck(packet, channels).run();
}

// What the walk over the pages found.
struct Stream {
  unsigned channels = 0;
  std::uint32_t rate = 0;
  std::uint64_t length = 0;  // the last page's granule position
  std::uint64_t bytes = 0;   // up to the end of the last page
  std::uint64_t commentHeaderSize = 0;
  std::vector<CommentReader::Comment> loopTags;
};

// The stream's three header packets (identification, comments, setup), taken segment by segment
// as the pages bring them, each checked when it is complete.
class HeaderPackets {
 public:
  bool done() const { return packet_ >= 3; }

  // Takes the next segment of `length` bytes (a packet ends with a segment shorter than 255), while
  // the headers are not done.
  // An empty string, or what is wrong.
  std::string feed(const std::uint8_t* body, std::size_t length, Stream& stream) {
    packetSize_ += length;
    if (packet_ == 0 && identification_.size() < kIdentificationSize + 1) {
      identification_.insert(identification_.end(), body,
                             body + std::min<std::size_t>(length, kIdentificationSize + 1));
    } else if (packet_ == 1) {
      if (packetSize_ > kMaxCommentHeaderSize) {
        return formatText("its comment header holds more than %llu MiB, more than the tool reads",
                          static_cast<unsigned long long>(kMaxCommentHeaderSize >> 20));
      }
      comments_.feed(body, length);
    } else if (packet_ == 2) {
      if (packetSize_ > kMaxSetupHeaderSize) {
        return formatText("its setup header holds more than %llu MiB, more than the tool reads",
                          static_cast<unsigned long long>(kMaxSetupHeaderSize >> 20));
      }
      setup_.insert(setup_.end(), body, body + length);
    }
    if (length == 255) return "";
    const std::string problem = finishPacket(stream);
    ++packet_;
    packetSize_ = 0;
    return problem;
  }

  std::vector<CommentReader::Comment> loopTags() const { return comments_.loopTags(); }

 private:
  std::string finishPacket(Stream& stream) {
    if (packet_ == 0) return readIdentification(stream);
    if (packet_ == 1) {
      const std::string problem = comments_.finish();
      stream.commentHeaderSize = packetSize_;
      return problem;
    }
    // Other channel counts are refused after the walk.
    if (stream.channels < 1 || stream.channels > kMaxSourceChannels) return "";
    return checkSetup(setup_, stream.channels);
  }

  // The identification header: "\x01vorbis", version 0, channels, rate, bitrates, block sizes.
  std::string readIdentification(Stream& stream) const {
    const std::vector<std::uint8_t>& id = identification_;
    if (id.size() != kIdentificationSize || id[0] != 1 ||
        std::memcmp(id.data() + 1, kVorbisMagic, sizeof kVorbisMagic) != 0) {
      const char* codec = otherCodec(id);
      return codec ? std::string("an Ogg ") + codec + " stream (the tool reads Ogg Vorbis)"
                   : "not an Ogg Vorbis stream";
    }
    stream.channels = id[kIdentificationChannelsAt];
    stream.rate = readLE32(id.data() + kIdentificationRateAt);
    const unsigned shortBits = id[kIdentificationBlockSizesAt] & 0x0F;
    const unsigned longBits = id[kIdentificationBlockSizesAt] >> 4;
    if (shortBits < kMinBlockSizeBits || longBits > kMaxBlockSizeBits || shortBits > longBits) {
      return formatText(
          "its identification header gives block sizes of %u and %u samples (Vorbis has 64 to 8192)",
          1u << shortBits, 1u << longBits);
    }
    if (!(id[kIdentificationFramingAt] & 1)) {
      return "its identification header does not end as Vorbis headers end (no framing bit)";
    }
    return "";
  }

  int packet_ = 0;  // the header packet being read: 0 to 2, then 3 once all are done
  std::uint64_t packetSize_ = 0;
  std::vector<std::uint8_t> identification_;
  CommentReader comments_;
  std::vector<std::uint8_t> setup_;
};

// Reads the page at `at` whole into `page` (kMaxPageSize bytes) and checks its capture pattern,
// its version and its checksum; `pageSize` is its length. `index` counts the pages before it and
// `ended` tells whether the stream's last page is behind, for the wording. An empty string, or
// what is wrong.
std::string readPage(const NativeFile& file, std::uint64_t size, std::uint64_t at, std::uint64_t index,
                     bool ended, std::vector<std::uint8_t>& page, std::size_t& pageSize) {
  std::size_t got = 0;
  const std::size_t headWant = std::size_t(std::min<std::uint64_t>(kPageHeaderSize + 255, size - at));
  if (const std::error_code error = file.readAt(at, page.data(), headWant, got)) return error.message();
  if (got < headWant) return "the file became shorter while it was read";
  const bool capture = got >= 4 && std::memcmp(page.data(), "OggS", 4) == 0;
  if (!capture) {
    if (index == 0) return "not an Ogg file";
    return ended ? "bytes that are no Ogg page follow the stream's last page, at offset " + hexPrefixed(at)
                 : "no Ogg page at offset " + hexPrefixed(at) +
                       ", where the stream goes on (the file is damaged)";
  }
  if (got < kPageHeaderSize || got < kPageHeaderSize + page[kSegmentCountAt]) {
    return "the file is cut short inside the page at offset " + hexPrefixed(at);
  }
  const std::size_t segments = page[kSegmentCountAt];
  std::size_t bodySize = 0;
  for (std::size_t i = 0; i < segments; ++i) bodySize += page[kPageHeaderSize + i];
  pageSize = kPageHeaderSize + segments + bodySize;
  if (pageSize > size - at) return "the file is cut short inside the page at offset " + hexPrefixed(at);
  if (pageSize > got) {
    std::size_t more = 0;
    if (const std::error_code error = file.readAt(at + got, page.data() + got, pageSize - got, more))
      return error.message();
    if (more < pageSize - got) return "the file became shorter while it was read";
  }
  if (page[kPageVersionAt] != 0) {
    return formatText("the page at offset %s has version %u (Ogg pages have version 0)",
                      hexPrefixed(at).c_str(), unsigned(page[kPageVersionAt]));
  }
  const std::uint32_t crc = readLE32(page.data() + kCrcAt);
  std::memset(page.data() + kCrcAt, 0, 4);
  if (crcUpdate(0, page.data(), pageSize) != crc) {
    return "the page at offset " + hexPrefixed(at) + " is damaged (its checksum does not match)";
  }
  return "";
}

// Walks every page of the file from its start: each must be whole, carry its own checksum,
// belong to the one stream and follow the page before it; the stream must end with its last
// page where the file ends. The three header packets are read on the way. An empty string, or
// what is wrong.
std::string walkPages(const NativeFile& file, std::uint64_t size, Stream& stream) {
  std::vector<std::uint8_t> page(kMaxPageSize);
  std::uint64_t at = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  bool ended = false;       // the page with the last-page flag is behind
  bool packetOpen = false;  // the page before ended inside a packet
  HeaderPackets headers;
  std::uint64_t granule = kNoGranule;
  for (std::uint64_t index = 0; at < size; ++index) {
    std::size_t pageSize = 0;
    if (std::string problem = readPage(file, size, at, index, ended, page, pageSize); !problem.empty()) {
      return problem;
    }
    const std::uint8_t flags = page[kPageFlagsAt];
    const std::uint32_t pageSerial = readLE32(page.data() + kSerialAt);
    const std::uint32_t pageSequence = readLE32(page.data() + kSequenceAt);
    if (index == 0) {
      if (!(flags & kFirstPage))
        return "its first page does not begin a stream (the file is cut at its start)";
      serial = pageSerial;
    } else if ((flags & kFirstPage) || pageSerial != serial) {
      return "it holds more than one stream (the tool reads Ogg files of one Vorbis stream)";
    } else if (ended) {
      return "a page follows the stream's last page, at offset " + hexPrefixed(at);
    } else if (pageSequence != sequence + 1) {
      return formatText("pages are missing before offset %s (page %u follows page %u)",
                        hexPrefixed(at).c_str(), unsigned(pageSequence), unsigned(sequence));
    }
    sequence = pageSequence;
    if (bool(flags & kContinuedPacket) != packetOpen) {
      return "the page at offset " + hexPrefixed(at) +
             (packetOpen ? " does not go on with the packet that the page before leaves open"
                         : " goes on with a packet that no page before begins");
    }
    const std::uint64_t pageGranule = readLE64(page.data() + kGranuleAt);
    if (pageGranule != kNoGranule) granule = pageGranule;
    if (flags & kLastPage) ended = true;

    const std::size_t segments = page[kSegmentCountAt];
    const std::uint8_t* body = page.data() + kPageHeaderSize + segments;
    for (std::size_t i = 0; i < segments && !headers.done(); ++i) {
      const std::size_t length = page[kPageHeaderSize + i];
      if (std::string problem = headers.feed(body, length, stream); !problem.empty()) return problem;
      body += length;
    }
    packetOpen = segments > 0 ? page[kPageHeaderSize + segments - 1] == 255 : packetOpen;
    at += pageSize;
  }
  if (at == 0) return "not an Ogg file";
  if (!headers.done()) return "the stream ends inside its headers";
  if (!ended) return "the file ends before the stream's last page: it is cut short";
  if (packetOpen) return "the stream's last page leaves a packet unfinished";
  if (granule == kNoGranule) return "its pages give no length";
  stream.length = granule;
  stream.bytes = at;
  stream.loopTags = headers.loopTags();
  return "";
}

// The loop tag `name` among `tags`: nothing when absent, else its value; `problem` says why
// the tag cannot be taken (not a number, given twice with different values).
struct LoopTag {
  bool present = false;
  std::uint64_t value = 0;
  std::string shown;  // "LOOPSTART=100" as written
};

LoopTag findTag(const std::vector<CommentReader::Comment>& tags, const char* name, std::string& problem) {
  LoopTag found;
  for (const CommentReader::Comment& tag : tags) {
    if (tag.name != name || !problem.empty()) continue;
    // Blanks around the digits are taken: tag editors show none of them.
    const std::size_t first = tag.value.find_first_not_of(" \t");
    const std::size_t last = tag.value.find_last_not_of(" \t");
    const std::string digits = first == std::string::npos ? "" : tag.value.substr(first, last - first + 1);
    const bool number =
        tag.whole && !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    if (!number) {
      problem = "the tag " + shown(tag.text) + " is not a number";
      break;
    }
    // Numbers past the largest song saturate: they lie outside any song all the same.
    std::uint64_t value = 0;
    for (const char c : digits) {
      const std::uint64_t digit = std::uint64_t(c - '0');
      value = value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10
                  ? std::numeric_limits<std::uint64_t>::max()
                  : value * 10 + digit;
    }
    if (found.present && found.value != value) {
      problem =
          "the tag " + std::string(name) + " is given twice, as " + found.shown + " and " + shown(tag.text);
      break;
    }
    found.present = true;
    found.value = value;
    found.shown = shown(tag.text);
  }
  return found;
}

// The loop that the tags give, or nothing; `problem` says why they cannot be taken.
std::optional<SourceLoop> loopOf(const std::vector<CommentReader::Comment>& tags, std::uint64_t length,
                                 std::string& problem) {
  const LoopTag start = findTag(tags, kLoopStart, problem);
  const LoopTag count = findTag(tags, kLoopLength, problem);
  const LoopTag end = findTag(tags, kLoopEnd, problem);
  if (!problem.empty() || (!start.present && !count.present && !end.present)) return std::nullopt;
  const std::string from = start.present ? start.shown : "the song's start";
  SourceLoop loop;
  loop.start = start.value;
  std::string to;  // how the loop's end is given, for the messages
  if (count.present) {
    if (count.value == 0) {
      problem = "the tag " + count.shown + " gives a loop of no samples";
      return std::nullopt;
    }
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - loop.start;
    loop.end =
        count.value - 1 > room ? std::numeric_limits<std::uint64_t>::max() : loop.start + (count.value - 1);
    to = "sample " + decimal(loop.end) + " (" + count.shown + ")";
    if (end.present && end.value != loop.end) {
      problem = "the tags " + count.shown + " and " + end.shown + " disagree: from " + from +
                " the loop's length ends it at sample " + decimal(loop.end);
      return std::nullopt;
    }
  } else if (end.present) {
    loop.end = end.value;
    to = end.shown;
    if (loop.end < loop.start) {
      problem = "the loop from " + from + " to " + to + " ends before it starts";
      return std::nullopt;
    }
  } else {
    loop.end = length - 1;  // LOOPSTART alone: to the song's end
    if (loop.start > loop.end) {
      problem = "the loop from " + from + " lies outside the song of " + decimal(length) + " samples";
      return std::nullopt;
    }
  }
  if (loop.end >= length) {
    problem =
        "the loop from " + from + " to " + to + " lies outside the song of " + decimal(length) + " samples";
    return std::nullopt;
  }
  return loop;
}

float clipped(float value) {
  // A decoded wave may overshoot full scale a little; a damaged one may hold anything.
  if (!(value == value)) return 0.0f;
  return value < -1.0f ? -1.0f : value > 1.0f ? 1.0f : value;
}

}  // namespace

OggFile::~OggFile() {
  stopDecoder();
  if (file_ != nullptr) std::fclose(file_);
}

bool OggFile::fail(std::string reason) {
  reason_ = std::move(reason);
  return false;
}

bool OggFile::readFailed(std::string reason) {
  failed_ = true;
  reason_ = std::move(reason);
  stopDecoder();
  return false;
}

bool OggFile::open(const std::string& path) {
  stopDecoder();
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  info_ = SourceInfo{};
  reason_.clear();
  position_ = 0;
  failed_ = false;
  InputFile input = openInputFile(path);
  if (!input.file.isOpen()) return fail(input.reason);
  if (input.size > kMaxOggFileSize)
    return fail("it is 2 GiB or larger (the tool reads Ogg files below 2 GiB)");

  Stream stream;
  const std::string problem = walkPages(input.file, input.size, stream);
  if (!problem.empty()) return fail(problem);
  info_.formatName = "Ogg Vorbis";
  info_.channels = stream.channels;
  info_.sampleRate = stream.rate;
  info_.length = stream.length;
  if (info_.channels == 0) return fail("no channels");
  if (info_.channels > kMaxSourceChannels) {
    return fail(formatText("%u channels (the tool reads 1 or 2)", info_.channels));
  }
  if (info_.sampleRate < kMinSampleRate || info_.sampleRate > kMaxSampleRate) {
    return fail(
        formatText("sample rate %u Hz (%s)", unsigned(info_.sampleRate), sourceRateRangeText().c_str()));
  }
  if (info_.length == 0) return fail("no samples");
  if (info_.length > kMaxOggSamples) {
    return fail(formatText("its last page gives %s samples, more than the decoder counts (%s)",
                           decimal(info_.length).c_str(), decimal(kMaxOggSamples).c_str()));
  }
  std::string loopProblem;
  info_.loop = loopOf(stream.loopTags, info_.length, loopProblem);
  if (!loopProblem.empty()) return fail(loopProblem);

  // The decoder reads the file through a buffered stream from here on; it is set up once now,
  // so that a setup header it cannot read is refused here, and again at the first read.
  file_ = input.file.releaseToBuffered();
  if (file_ == nullptr) return fail("the file could not be read after its check");
  streamBytes_ = stream.bytes;
  decoderMemorySize_ = kDecoderMemory + kDecoderMemoryPerCommentByte * stream.commentHeaderSize;
  if (!startDecoder()) return false;
  stopDecoder();
  return true;
}

bool OggFile::startDecoder() {
  if (!seekBuffered(file_, 0)) return fail("the file could not be read again from its start");
  int error = 0;
  // Left uninitialised: the pages that the decoder never touches take no memory.
  decoderMemory_.reset(new char[std::size_t(decoderMemorySize_)]);
  stb_vorbis_alloc memory;
  memory.alloc_buffer = decoderMemory_.get();
  memory.alloc_buffer_length_in_bytes = int(decoderMemorySize_);
  decoder_ = stb_vorbis_open_file_section(file_, 0, &error, &memory, unsigned(streamBytes_));
  if (decoder_ == nullptr) return fail("the Vorbis decoder refuses it: " + decoderErrorText(error));
  const stb_vorbis_info decoded = stb_vorbis_get_info(decoder_);
  if (unsigned(decoded.channels) != info_.channels || decoded.sample_rate != info_.sampleRate) {
    stopDecoder();
    return fail("the Vorbis decoder reads its headers differently");
  }
  return true;
}

void OggFile::stopDecoder() {
  if (decoder_ != nullptr) stb_vorbis_close(decoder_);
  decoder_ = nullptr;
  decoderMemory_.reset();
}

bool OggFile::rewind() {
  stopDecoder();
  position_ = 0;
  return true;
}

std::size_t OggFile::read(float* out, std::size_t count) {
  if (failed_ || file_ == nullptr) return 0;
  if (decoder_ == nullptr && !startDecoder()) {
    readFailed(reason_);
    return 0;
  }
  const unsigned channels = info_.channels;
  // The decoder counts the floats it is given in an int.
  const std::size_t maxBlock = std::size_t(INT_MAX) / channels;
  std::size_t done = 0;
  while (done < count && position_ < info_.length) {
    std::size_t block = std::min<std::uint64_t>(count - done, info_.length - position_);
    block = std::min(block, maxBlock);
    float* o = out + done * channels;
    const int got =
        stb_vorbis_get_samples_float_interleaved(decoder_, int(channels), o, int(block * channels));
    if (got <= 0) {
      const int error = stb_vorbis_get_error(decoder_);
      readFailed(error != VORBIS__no_error
                     ? "the Vorbis decoder stopped at sample " + decimal(position_) + ": " +
                           decoderErrorText(error)
                     : "the stream ends at sample " + decimal(position_) + ", before the " +
                           decimal(info_.length) + " samples its last page gives");
      return 0;
    }
    for (std::size_t i = 0; i < std::size_t(got) * channels; ++i) o[i] = clipped(o[i]);
    done += std::size_t(got);
    position_ += std::uint64_t(got);
  }
  return done;
}

}  // namespace bgm::audio
