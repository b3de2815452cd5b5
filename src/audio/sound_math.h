#pragma once

// The few transcendental functions that decide stored bytes (the prediction coefficients and
// the resampler's filter taps), written out with a fixed argument reduction and fixed series so
// that every system computes the same doubles: the math libraries of Linux and Windows may
// differ in the last bit, and one bit can move a truncated coefficient or a rounded sample.
// Only IEEE operations (+ - * / and std::sqrt, which IEEE rounds correctly) are used.

namespace bgm::audio {

constexpr double kPi = 3.14159265358979323846;

// cos(x) and sin(x) for x in radians, |x| < 1e6, within a few units of the last place.
double fixedCos(double x);
double fixedSin(double x);

// sin(pi x) / (pi x), 1 at x = 0.
double fixedSinc(double x);

// The modified Bessel function of the first kind and order zero, I0(x), for 0 <= x <= 50
// (Kaiser windows use it with x up to about 15).
double besselI0(double x);

}  // namespace bgm::audio
