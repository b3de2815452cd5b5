#pragma once

// The few transcendental functions that decide stored bytes (the prediction coefficients, the
// resampler's filter taps, the Vorbis decoder's tables), written out with a fixed argument
// reduction and fixed series so that every system computes the same doubles: the math
// libraries of Linux and Windows may differ in the last bit, and one bit can move a truncated
// coefficient or a rounded sample.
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

// x * 2^exponent, exact wherever the result is a normal double (the IEEE product rounds it
// once otherwise); for any int exponent.
double scaledByPowerOfTwo(double x, int exponent);

// e^x, within a few units of the last place; 0 below -745.2, infinity above 709.8.
double fixedExp(double x);

// The natural logarithm, within a few units of the last place: -infinity at 0, NaN below.
double fixedLog(double x);

// x^y. An integer y is done by repeated squaring, so a power whose value is an integer below
// 2^53 is exact (5^3 is 125, never 124.99...); any other y as e^(y log x), NaN for x < 0.
double fixedPow(double x, double y);

}  // namespace bgm::audio
