// The Vorbis decoder: the one header that Debian's libstb-dev ships (it holds the implementation
// too), compiled into the tool. It builds its tables with cos, sin, exp, log, pow and ldexp,
// which the math libraries of Linux and Windows compute differently in the last bit; here those
// names lead to the tool's own functions, so that both systems decode a file to the same
// samples. floor, the one other function it calls, is exact everywhere. Its code is not ours:
// CMake compiles this file with warnings off.

// The decoder's own assertions are left out in every build, as in a release build: what it meets
// in a damaged file is a refusal, never a reason to stop the tool (the reader checks the headers
// before it, and the fuzz target runs it so).
#ifndef NDEBUG
#define NDEBUG
#endif

// The headers the decoder includes that could declare the names bound below come first, so that
// the names bind only in its own code.
#include <assert.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/sound_math.h"

// pi as a double on both systems: mingw's math.h has no M_PI in strict C++, and the decoder
// would then fall back to a float of its own.
#undef M_PI
#define M_PI bgm::audio::kPi

#define cos(x) bgm::audio::fixedCos(x)
#define sin(x) bgm::audio::fixedSin(x)
#define exp(x) bgm::audio::fixedExp(x)
#define log(x) bgm::audio::fixedLog(x)
#define pow(x, y) bgm::audio::fixedPow(x, y)
// C++ would call ldexp's float overload here; the exact double is rounded once, by the cast.
#define ldexp(x, e) bgm::audio::scaledByPowerOfTwo(x, e)

#define STB_VORBIS_NO_PUSHDATA_API
#define STB_VORBIS_NO_INTEGER_CONVERSION
#include <stb_vorbis.h>
