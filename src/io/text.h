#pragma once

#include <cstdint>
#include <string>

namespace bgm {

// printf-style formatting into a string, so that every message goes through one
// ordered output stream. Never truncates.
#if defined(__MINGW32__)
// MinGW's own printf family, which knows the same conversions as Linux's (%zu, %llX, ...).
std::string formatText(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

// Upper-case hexadecimal without prefix or leading zeros ("1AC").
std::string hexUpper(std::uint32_t value);
// Lower-case hexadecimal without prefix or leading zeros ("9ace10").
std::string hexLower(std::uint32_t value);

}  // namespace bgm
