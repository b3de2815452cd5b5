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

}  // namespace
}  // namespace bgm::audio
