// UTF-8 decoding with the rules every text check here relies on: an invalid sequence (bad
// lead byte, overlong form, surrogate, beyond U+10FFFF, cut short) decodes as U+FFFD with a
// width of one byte, so callers can step over it and report the byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::base::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Rune {
  char32_t value;
  std::size_t width;  // bytes consumed, 1 for an invalid byte
  bool valid;         // false when the bytes were not well-formed UTF-8
};

// Decodes the rune starting at s[pos] (pos < s.size()).
Rune Decode(std::string_view s, std::size_t pos);

// Whole text is well-formed UTF-8.
bool Valid(std::string_view s);

// Appends the UTF-8 encoding of r (invalid code points become U+FFFD).
void Append(std::string& out, char32_t r);

// Replaces every invalid byte with U+FFFD.
std::string Sanitize(std::string_view s);

}  // namespace orvane::base::utf8
