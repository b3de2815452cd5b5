/*
 * Builds the strings that messages are made of: printf-style formatting, hexadecimal, grouped
 * decimals, escaped bytes and ASCII case changes. The hexadecimal helpers and the escapes go
 * through formatText; the others work on the characters directly.
 */
#include "io/text.h"

#include <cstdarg>
#include <cstdio>

namespace bgm {

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring uses up its va_list, so it gets a copy and args stays fresh for the printing call.
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  if (length > 0) {
    // One byte extra for the NUL that vsnprintf writes; the second resize drops it.
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(args);
  return text;
}

std::string hexUpper(std::uint32_t value) { return formatText("%X", static_cast<unsigned>(value)); }
std::string hexLower(std::uint32_t value) { return formatText("%x", static_cast<unsigned>(value)); }
std::string hexPrefixed(std::uint64_t value) {
  return formatText("0x%llX", static_cast<unsigned long long>(value));
}

std::string groupedDigits(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Going from the right, 1234567 becomes 1234,567 and then 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string printableText(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    shown += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : formatText("\\x%02X", unsigned(byte));
  }
  return shown;
}

std::string asciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return text;
}

std::string asciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

}  // namespace bgm
