/*
 * Converts integers of 16 to 64 bits to and from their stored bytes, one function per width and
 * byte order. Each works at the pointer it is given and checks nothing, so the caller must ensure
 * that the full width lies inside the buffer; no alignment is needed, since bytes are accessed
 * singly. The 64-bit functions are put together from two 32-bit halves.
 */
#pragma once

#include <cstdint>

namespace bgm {

// Little-endian and big-endian fixed-width integers on byte buffers, built from shifts so that
// the host's byte order never matters.
inline std::uint16_t readLE16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline std::uint16_t readBE16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
// Touches exactly three bytes and leaves the top 8 bits zero: 01 02 03 gives 0x030201.
inline std::uint32_t readLE24(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
}
inline std::uint32_t readLE32(const std::uint8_t* p) {
  // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
inline std::uint32_t readBE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
         std::uint32_t(p[3]);
}
inline std::uint64_t readBE64(const std::uint8_t* p) {
  return std::uint64_t(readBE32(p)) << 32 | readBE32(p + 4);
}
inline std::uint64_t readLE64(const std::uint8_t* p) {
  return std::uint64_t(readLE32(p)) | std::uint64_t(readLE32(p + 4)) << 32;
}
inline void writeBE16(std::uint8_t* p, std::uint16_t value) {
  p[0] = std::uint8_t(value >> 8);
  p[1] = std::uint8_t(value);
}
inline void writeLE32(std::uint8_t* p, std::uint32_t value) {
  p[0] = std::uint8_t(value);
  p[1] = std::uint8_t(value >> 8);
  p[2] = std::uint8_t(value >> 16);
  p[3] = std::uint8_t(value >> 24);
}
inline void writeBE32(std::uint8_t* p, std::uint32_t value) {
  p[0] = std::uint8_t(value >> 24);
  p[1] = std::uint8_t(value >> 16);
  p[2] = std::uint8_t(value >> 8);
  p[3] = std::uint8_t(value);
}
inline void writeBE64(std::uint8_t* p, std::uint64_t value) {
  writeBE32(p, std::uint32_t(value >> 32));
  writeBE32(p + 4, std::uint32_t(value));
}

}  // namespace bgm
