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
// Upper-case hexadecimal with the prefix "0x", as messages show offsets and addresses ("0x9ACE10").
std::string hexPrefixed(std::uint64_t value);

// Decimal digits in groups of three, as messages show sizes and rates ("391,234,560").
std::string groupedDigits(std::uint64_t value);

// `text` as a message shows bytes that may be anything (a name read from an archive): printable
// ASCII as it is, every other byte as \xNN.
std::string printableText(const std::string& text);

// `text` with the ASCII letters in upper or lower case and every other byte as it is, whatever
// the locale.
std::string asciiUpper(std::string text);
std::string asciiLower(std::string text);

}  // namespace bgm
