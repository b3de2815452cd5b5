// The content hash against xxhsum: messages around the stripe and tail boundaries, fed in pieces
// of several sizes.

#include "io/content_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace bgm {
namespace {

TEST(ContentHash, AgreesWithXxhsum) {
  test::TempDir dir;
  for (const std::size_t size : {0u, 1u, 3u, 4u, 7u, 8u, 31u, 32u, 33u, 63u, 64u, 100u, 1000u, 1u << 20}) {
    std::vector<std::uint8_t> message(size);
    // The i / 7 term keeps the pattern from repeating every 256 bytes, as i * 131 alone would once
    // cut to a byte.
    for (std::size_t i = 0; i < size; ++i) message[i] = std::uint8_t(i * 131 + i / 7);
    test::writeBytes(dir / "message", message);
    const test::RunResult outside = test::runShell("xxhsum -H64 message | cut -c 1-16", dir.path());
    ASSERT_EQ(outside.exitCode, 0) << "xxhsum is needed (scripts/lib.sh installs it): " << outside.err;
    for (const std::size_t piece : {1u, 5u, 32u, 4096u}) {
      SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(piece));
      ContentHash hash;
      // The last piece is cut to what is left: size 33 in pieces of 32 gives 32 and then 1. Size 0
      // never enters the loop, so the hash is then read without any update.
      for (std::size_t at = 0; at < size; at += piece) hash.update(message.data() + at, std::min(piece, size - at));
      EXPECT_EQ(hashText(hash.value()) + "\n", outside.out);
    }
  }
}

}  // namespace
}  // namespace bgm
