// SHA-256 against sha256sum: messages around the block and padding boundaries, fed in pieces of
// several sizes.

#include "io/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace bgm {
namespace {

TEST(Sha256, AgreesWithSha256sum) {
  test::TempDir dir;
  // Padding needs a 1 byte and an 8-byte length, so 55 bytes still fit one 64-byte block and 56
  // need a second; 119 and 120 straddle the next such edge.
  for (const std::size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 1u << 20}) {
    std::vector<std::uint8_t> message(size);
    // Without i / 7 the bytes would repeat every 256.
    for (std::size_t i = 0; i < size; ++i) message[i] = std::uint8_t(i * 131 + i / 7);
    test::writeBytes(dir / "message", message);
    const test::RunResult outside = test::runShell("sha256sum message | cut -c 1-64", dir.path());
    ASSERT_EQ(outside.exitCode, 0) << outside.err;
    for (const std::size_t piece : {1u, 7u, 64u, 4096u}) {
      SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(piece));
      Sha256 hash;
      // A size of 0 never calls update, so finish alone must give the empty message's digest.
      for (std::size_t at = 0; at < size; at += piece)
        hash.update(message.data() + at, std::min(piece, size - at));
      EXPECT_EQ(hexDigest(hash.finish()) + "\n", outside.out);
    }
  }
}

}  // namespace
}  // namespace bgm
