/*
 * Computes a 64-bit hash of a message that arrives in pieces. The update step folds whole 32-byte
 * stripes into four running lanes and holds the remainder back, so how the message is cut does not
 * affect the result. Reading the value mixes lanes, total length and remainder in local variables
 * only, so more data may be added afterwards.
 */
#include "io/content_hash.h"

#include <algorithm>
#include <cstring>

namespace bgm {

namespace {

// These constants, like the rotation counts below, are part of XXH64; changing one changes the
// hashes and ends the agreement with xxhsum.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

// `bits` must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined.
std::uint64_t rotateLeft(std::uint64_t value, unsigned bits) { return (value << bits) | (value >> (64 - bits)); }

// Little-endian, whatever the host.
std::uint64_t read64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
  return value;
}
std::uint32_t read32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint64_t round(std::uint64_t lane, std::uint64_t input) {
  return rotateLeft(lane + input * kPrime2, 31) * kPrime1;
}

std::uint64_t mergeRound(std::uint64_t hash, std::uint64_t lane) {
  return (hash ^ round(0, lane)) * kPrime1 + kPrime4;
}

}  // namespace

// The sums wrap modulo 2^64 by intent, as in seed - kPrime1 with seed 0.
ContentHash::ContentHash(std::uint64_t seed)
    : lanes_{seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1}, seed_(seed) {}

void ContentHash::update(const void* data, std::size_t length) {
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
  length_ += length;
  const auto stripe = [this](const std::uint8_t* p) {
    for (int i = 0; i < 4; ++i) lanes_[i] = round(lanes_[i], read64(p + 8 * i));
  };
  // Completes the stripe left by earlier calls first. With 20 bytes pending and 50 new ones, 12
  // fill it, the loop below takes 32 and 6 stay pending.
  if (pendingSize_ > 0) {
    const std::size_t taken = std::min(length, pending_.size() - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, bytes, taken);
    pendingSize_ += taken;
    bytes += taken;
    length -= taken;
    // Must return here: the copy at the end writes to the start of pending_ and would overwrite
    // the bytes still waiting.
    if (pendingSize_ < pending_.size()) return;
    stripe(pending_.data());
    pendingSize_ = 0;
  }
  for (; length >= pending_.size(); bytes += pending_.size(), length -= pending_.size()) stripe(bytes);
  std::memcpy(pending_.data(), bytes, length);
  pendingSize_ = length;
}

std::uint64_t ContentHash::value() const {
  std::uint64_t hash;
  // Below 32 bytes no stripe was ever folded in, so the hash starts from the seed instead of the
  // lanes.
  if (length_ >= pending_.size()) {
    hash = rotateLeft(lanes_[0], 1) + rotateLeft(lanes_[1], 7) + rotateLeft(lanes_[2], 12) +
           rotateLeft(lanes_[3], 18);
    for (const std::uint64_t lane : lanes_) hash = mergeRound(hash, lane);
  } else {
    hash = seed_ + kPrime5;
  }
  hash += length_;
  // The bytes past the last whole stripe: 8 at a time, then 4, then one by one.
  const std::uint8_t* p = pending_.data();
  std::size_t left = pendingSize_;
  // At most 31 bytes are left; 15, for example, go in as 8, then 4, then 3 single bytes.
  for (; left >= 8; p += 8, left -= 8) hash = rotateLeft(hash ^ round(0, read64(p)), 27) * kPrime1 + kPrime4;
  if (left >= 4) {
    hash = rotateLeft(hash ^ (std::uint64_t(read32(p)) * kPrime1), 23) * kPrime2 + kPrime3;
    p += 4;
    left -= 4;
  }
  for (; left > 0; ++p, --left) hash = rotateLeft(hash ^ (*p * kPrime5), 11) * kPrime1;
  // The final mix.
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

std::string hashText(std::uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  // Filled from the last digit backwards, so small values keep their leading zeros: 255 ends in
  // "ff" after 14 zeros.
  for (int i = 15; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 15];
  return text;
}

}  // namespace bgm
