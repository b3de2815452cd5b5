#pragma once

// XXH64, a fast 64-bit hash of a stream of bytes (the one xxhsum -H64 prints), fed in pieces of
// any size, so that a file of any length is hashed in the same memory. It tells whether a file's
// bytes changed, several GB a second; it is no defence against a file made to collide.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace bgm {

class ContentHash {
 public:
  explicit ContentHash(std::uint64_t seed = 0);
  // Adds `length` bytes to the message.
  void update(const void* data, std::size_t length);
  // The hash of everything added so far.
  std::uint64_t value() const;

 private:
  std::array<std::uint64_t, 4> lanes_;
  std::array<std::uint8_t, 32> pending_{};  // a stripe not yet full
  std::size_t pendingSize_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t seed_;
};

// The hash as 16 lower-case hexadecimal digits, most significant first, as xxhsum prints it.
std::string hashText(std::uint64_t value);

}  // namespace bgm
