#include "audio/sound_math.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace bgm::audio {

namespace {

// pi/2 split in two: the high part has 33 bits, so k * kHalfPiHigh is exact for |k| < 2^20
// and the reduction keeps its precision (Cody and Waite).
constexpr double kHalfPiHigh = 1.57079632673412561417e+00;
constexpr double kHalfPiLow = 6.07710050650619224932e-11;
constexpr double kTwoOverPi = 6.36619772367581382433e-01;

// Taylor series on |r| <= pi/4, Horner's scheme; the first term left out is below 1e-18.
double sinSeries(double r) {
  const double r2 = r * r;
  double sum = 1.0 / 355687428096000.0;    // 1/17!
  sum = sum * r2 - 1.0 / 1307674368000.0;  // 1/15!
  sum = sum * r2 + 1.0 / 6227020800.0;     // 1/13!
  sum = sum * r2 - 1.0 / 39916800.0;       // 1/11!
  sum = sum * r2 + 1.0 / 362880.0;         // 1/9!
  sum = sum * r2 - 1.0 / 5040.0;           // 1/7!
  sum = sum * r2 + 1.0 / 120.0;            // 1/5!
  sum = sum * r2 - 1.0 / 6.0;              // 1/3!
  return r + r * r2 * sum;
}

double cosSeries(double r) {
  const double r2 = r * r;
  double sum = 1.0 / 6402373705728000.0;    // 1/18!
  sum = sum * r2 - 1.0 / 20922789888000.0;  // 1/16!
  sum = sum * r2 + 1.0 / 87178291200.0;     // 1/14!
  sum = sum * r2 - 1.0 / 479001600.0;       // 1/12!
  sum = sum * r2 + 1.0 / 3628800.0;         // 1/10!
  sum = sum * r2 - 1.0 / 40320.0;           // 1/8!
  sum = sum * r2 + 1.0 / 720.0;             // 1/6!
  sum = sum * r2 - 1.0 / 24.0;              // 1/4!
  sum = sum * r2 + 0.5;                     // 1/2!
  return 1.0 - r2 * sum;
}

// x = k * pi/2 + r with |r| <= pi/4 (about); returns r and the quadrant k mod 4.
double reduce(double x, int& quadrant) {
  const double scaled = x * kTwoOverPi;
  // Round half away from zero by hand: no library rounding call, no dependence on the mode.
  const long long k = static_cast<long long>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
  const double kd = static_cast<double>(k);
  quadrant = static_cast<int>(k & 3);
  return (x - kd * kHalfPiHigh) - kd * kHalfPiLow;
}

// ln 2 split in two as for pi/2: the high part has 32 bits, so k * kLn2High is exact for the
// |k| < 2^21 that exp and log meet.
constexpr double kLn2High = 6.93147180369123816490e-01;
constexpr double kLn2Low = 1.90821492927058770002e-10;
constexpr double kOneOverLn2 = 1.44269504088896338700e+00;
constexpr double kSqrtHalf = 0.70710678118654752440;

// 2^exponent for -1022 <= exponent <= 1023, made from its bits.
double powerOfTwo(int exponent) {
  const std::uint64_t bits = std::uint64_t(exponent + 1023) << 52;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

long long roundedToInteger(double x) { return static_cast<long long>(x < 0 ? x - 0.5 : x + 0.5); }

}  // namespace

double scaledByPowerOfTwo(double x, int exponent) {
  // Past +-2200 every finite non-zero x has already overflowed or underflowed.
  if (exponent > 2200) exponent = 2200;
  if (exponent < -2200) exponent = -2200;
  // Steps of 2^1000 keep every factor a normal double; going up a step is exact, and going
  // down one cannot leave the normal range while the final result stays inside it.
  while (exponent > 1000) {
    x *= powerOfTwo(1000);
    exponent -= 1000;
  }
  while (exponent < -1000) {
    x *= powerOfTwo(-1000);
    exponent += 1000;
  }
  return x * powerOfTwo(exponent);
}

double fixedExp(double x) {
  if (x != x) return x;
  if (x > 710.0) return std::numeric_limits<double>::infinity();
  if (x < -746.0) return 0.0;
  // x = k ln 2 + r with |r| <= ln 2 / 2; e^r by its Taylor series to r^15 / 15!, whose first
  // term left out is below 1e-19.
  const long long k = roundedToInteger(x * kOneOverLn2);
  const double kd = static_cast<double>(k);
  const double r = (x - kd * kLn2High) - kd * kLn2Low;
  double sum = 1.0 / 1307674368000.0;   // 1/15!
  sum = sum * r + 1.0 / 87178291200.0;  // 1/14!
  sum = sum * r + 1.0 / 6227020800.0;   // 1/13!
  sum = sum * r + 1.0 / 479001600.0;    // 1/12!
  sum = sum * r + 1.0 / 39916800.0;     // 1/11!
  sum = sum * r + 1.0 / 3628800.0;      // 1/10!
  sum = sum * r + 1.0 / 362880.0;       // 1/9!
  sum = sum * r + 1.0 / 40320.0;        // 1/8!
  sum = sum * r + 1.0 / 5040.0;         // 1/7!
  sum = sum * r + 1.0 / 720.0;          // 1/6!
  sum = sum * r + 1.0 / 120.0;          // 1/5!
  sum = sum * r + 1.0 / 24.0;           // 1/4!
  sum = sum * r + 1.0 / 6.0;            // 1/3!
  sum = sum * r + 0.5;                  // 1/2!
  const double value = 1.0 + (r + r * r * sum);
  return scaledByPowerOfTwo(value, static_cast<int>(k));
}

double fixedLog(double x) {
  if (x != x || x < 0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0) return -std::numeric_limits<double>::infinity();
  if (x == std::numeric_limits<double>::infinity()) return x;
  // x = m 2^e with m in [sqrt(1/2), sqrt(2)), taken from the bits (a subnormal x is brought
  // into the normal range first).
  int e = 0;
  if (x < powerOfTwo(-1022)) {
    x *= powerOfTwo(54);
    e = -54;
  }
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  e += int((bits >> 52) & 0x7FF) - 1022;
  bits = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1022) << 52);  // m in [1/2, 1)
  double m;
  std::memcpy(&m, &bits, sizeof m);
  if (m < kSqrtHalf) {
    m *= 2.0;
    --e;
  }
  // ln m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172: 2 (s + s^3/3 + s^5/5 + ...),
  // to s^25 / 25, whose first term left out is below 1e-20.
  const double f = m - 1.0;
  const double s = f / (2.0 + f);
  const double s2 = s * s;
  double sum = 1.0 / 25.0;
  for (int odd = 23; odd >= 3; odd -= 2) sum = sum * s2 + 1.0 / odd;
  const double logM = 2.0 * s + 2.0 * s * s2 * sum;
  const double ed = static_cast<double>(e);
  return ed * kLn2High + (logM + ed * kLn2Low);
}

double fixedPow(double x, double y) {
  constexpr double kLargestSquaredPower = 2147483648.0;  // 2^31
  if (y >= -kLargestSquaredPower && y <= kLargestSquaredPower &&
      static_cast<double>(static_cast<long long>(y)) == y) {
    long long n = static_cast<long long>(y);
    const bool inverse = n < 0;
    if (inverse) n = -n;
    double result = 1.0;
    double base = x;
    while (n != 0) {
      if (n & 1) result *= base;
      n >>= 1;
      if (n != 0) base *= base;
    }
    return inverse ? 1.0 / result : result;
  }
  if (x != x || y != y || x < 0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0) return y > 0 ? 0.0 : std::numeric_limits<double>::infinity();
  return fixedExp(y * fixedLog(x));
}

double fixedCos(double x) {
  int quadrant = 0;
  const double r = reduce(x, quadrant);
  switch (quadrant) {
    case 0:
      return cosSeries(r);
    case 1:
      return -sinSeries(r);
    case 2:
      return -cosSeries(r);
    default:
      return sinSeries(r);
  }
}

double fixedSin(double x) {
  int quadrant = 0;
  const double r = reduce(x, quadrant);
  switch (quadrant) {
    case 0:
      return sinSeries(r);
    case 1:
      return cosSeries(r);
    case 2:
      return -sinSeries(r);
    default:
      return -cosSeries(r);
  }
}

double fixedSinc(double x) {
  if (x == 0.0) return 1.0;
  const double angle = kPi * x;
  return fixedSin(angle) / angle;
}

double besselI0(double x) {
  // I0(x) = sum over k of ((x/2)^k / k!)^2; every term is positive, so the sum stops once a
  // term no longer changes it (at most 200 terms for x <= 50).
  const double half = x * 0.5;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 200; ++k) {
    const double factor = half / k;
    term *= factor * factor;
    const double next = sum + term;
    if (next == sum) break;
    sum = next;
  }
  return sum;
}

}  // namespace bgm::audio
