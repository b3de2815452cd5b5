#include "audio/sound_math.h"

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

}  // namespace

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
