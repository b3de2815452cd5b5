#pragma once

// SHA-256 of a stream of bytes, fed in pieces of any size, so that a file of any length is
// hashed in the same memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace bgm {

class Sha256 {
 public:
  static constexpr std::size_t kDigestSize = 32;
  using Digest = std::array<std::uint8_t, kDigestSize>;

  Sha256();
  // Adds `length` bytes to the message.
  void update(const void* data, std::size_t length);
  // The digest of everything added; the object is spent afterwards.
  Digest finish();

 private:
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};  // a block not yet full
  std::size_t pendingSize_ = 0;
  std::uint64_t messageBytes_ = 0;
};

// The digest as 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string hexDigest(const Sha256::Digest& digest);

}  // namespace bgm
