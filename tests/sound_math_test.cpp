#include "audio/sound_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace bgm::audio {
namespace {

// Our series against the system's library: within a few units of the last place over the
// arguments the coefficients and filters use, and past several turns for the reduction.
TEST(SoundMath, CosineAndSineMatchTheLibrary) {
  for (double x = -60.0; x <= 60.0; x += 0.0137) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(fixedCos(x), std::cos(x), 4e-16 * (1 + std::fabs(x)));
    EXPECT_NEAR(fixedSin(x), std::sin(x), 4e-16 * (1 + std::fabs(x)));
  }
  EXPECT_EQ(fixedCos(0.0), 1.0);
  EXPECT_EQ(fixedSin(0.0), 0.0);
  EXPECT_NEAR(fixedCos(kPi / 2), 0.0, 1e-16);
  EXPECT_NEAR(fixedSin(-kPi / 2), -1.0, 1e-16);
}

TEST(SoundMath, SincAndBessel) {
  EXPECT_EQ(fixedSinc(0.0), 1.0);
  for (int k = 1; k < 50; ++k) EXPECT_NEAR(fixedSinc(k), 0.0, 1e-15) << k;
  EXPECT_NEAR(fixedSinc(0.5), 2.0 / kPi, 1e-16);
  // I0 at a few points (Abramowitz and Stegun, table 9.8).
  EXPECT_EQ(besselI0(0.0), 1.0);
  EXPECT_NEAR(besselI0(1.0), 1.2660658777520082, 1e-15);
  EXPECT_NEAR(besselI0(5.0), 27.239871823604442, 1e-13);
  EXPECT_NEAR(besselI0(10.0), 2815.7166284662544, 1e-10);
}

TEST(SoundMath, ExpLogAndPowMatchTheLibrary) {
  for (double x = -700.0; x <= 700.0; x += 0.731) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(fixedExp(x) / std::exp(x), 1.0, 4e-16);
  }
  for (double x = 1e-300; x < 1e300; x *= 1.37) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(fixedLog(x), std::log(x), 4e-16 * std::fabs(std::log(x)) + 1e-300);
  }
  EXPECT_NEAR(fixedLog(0.9999999), std::log(0.9999999), 1e-22);
  EXPECT_NEAR(fixedLog(4.9e-324), std::log(4.9e-324), 1e-12);  // the smallest subnormal
  EXPECT_EQ(fixedExp(0.0), 1.0);
  EXPECT_EQ(fixedLog(1.0), 0.0);
  EXPECT_EQ(fixedExp(-1000.0), 0.0);
  EXPECT_TRUE(std::isinf(fixedExp(710.0)));
  EXPECT_TRUE(std::isinf(fixedLog(0.0)) && fixedLog(0.0) < 0);
  EXPECT_TRUE(std::isnan(fixedLog(-1.0)));
  EXPECT_NEAR(fixedPow(2.0, 0.5), std::sqrt(2.0), 4e-16);
  EXPECT_EQ(fixedPow(2.0, -3.0), 0.125);
  EXPECT_EQ(scaledByPowerOfTwo(std::ldexp(1.5, -1070), 2000), std::ldexp(1.5, 930));
  EXPECT_EQ(scaledByPowerOfTwo(std::ldexp(1.5, 1000), -1100), std::ldexp(1.5, -100));
  EXPECT_TRUE(std::isinf(scaledByPowerOfTwo(1.0, 1024)));
  EXPECT_EQ(scaledByPowerOfTwo(1.0, -1074), 4.9406564584124654e-324);
}

// The Vorbis decoder's codebooks of lookup type 1 take the integer r with r^dim <= entries <
// (r+1)^dim, found from a first guess floor(e^(ln(entries) / dim)) (in float, as the decoder
// writes it) and corrected by one through exact powers. With our functions the result is the
// exact root for every size that encoders write.
TEST(SoundMath, CodebookRootsAreExact) {
  const auto decoderRoot = [](int entries, int dim) {
    int r = int(std::floor(fixedExp(float(fixedLog(float(entries))) / float(dim))));
    if (int(std::floor(fixedPow(float(r) + 1, dim))) <= entries) ++r;
    if (fixedPow(float(r) + 1, dim) <= entries) return -1;
    if (int(std::floor(fixedPow(float(r), dim))) > entries) return -1;
    return r;
  };
  // (r + 1)^dim <= entries, counted in integers.
  const auto fits = [](long long r, int dim, int entries) {
    long long power = 1;
    for (int i = 0; i < dim && power <= entries; ++i) power *= r + 1;
    return power <= entries;
  };
  for (int dim = 1; dim <= 8; ++dim) {
    int root = 1;  // the exact root: the largest r with r^dim <= entries
    for (int entries = 1; entries <= 70000; ++entries) {
      while (fits(root, dim, entries)) ++root;
      ASSERT_EQ(decoderRoot(entries, dim), root) << entries << " entries of " << dim << " dimensions";
    }
  }
  EXPECT_EQ(fixedPow(3.0, 4.0), 81.0);
  EXPECT_EQ(fixedPow(9.0, 16.0), 1853020188851841.0);  // 9^16 < 2^53: exact
}

}  // namespace
}  // namespace bgm::audio
