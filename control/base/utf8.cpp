/*
 * Decodes, validates, encodes and repairs UTF-8. Valid and Sanitize walk the text with Decode,
 * which turns each malformed byte into one invalid rune of width one.
 */
#include "control/base/utf8.h"

#include <cstdint>
#include <cstring>

namespace orvane::base::utf8 {

Rune Decode(std::string_view s, std::size_t pos) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Counts the bytes left after pos. cont checks against this count, so a sequence cut off by the
  // end of s is invalid rather than read past.
  const std::size_t n = s.size() - pos;
  const unsigned char c0 = b(pos);
  if (c0 < 0x80) return {c0, 1, true};
  const Rune bad{kRuneError, 1, false};
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && b(pos + i) >= lo && b(pos + i) <= hi;
  };
  // C0 and C1 would only start overlong forms, so two-byte leads begin at C2.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return bad;
    return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(pos + 1) & 0x3F)), 2, true};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    // After E0 the second byte must be at least A0, which refuses overlong forms.
    unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (!cont(1, lo, hi) || !cont(2)) return bad;
    return {static_cast<char32_t>(((c0 & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) |
                                  (b(pos + 2) & 0x3F)),
            3, true};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    // After F0 the second byte must be at least 90 (overlong). After F4 it must be at most 8F,
    // which keeps the rune at or below U+10FFFF. Leads of F5 and above fall through to bad.
    unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return bad;
    return {static_cast<char32_t>(((c0 & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) |
                                  ((b(pos + 2) & 0x3F) << 6) | (b(pos + 3) & 0x3F)),
            4, true};
  }
  return bad;
}

bool Valid(std::string_view s) {
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    // Runs of ASCII, eight bytes at a time: most of a JSON answer.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      // A byte with its high bit set ends the fast path. The byte loop below then finds that byte.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    if (i >= n) break;
    Rune r = Decode(s, i);
    if (!r.valid) return false;
    i += r.width;
  }
  return true;
}

void Append(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string Sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Each invalid byte gets its own U+FFFD: a three-byte lead followed by one continuation byte at
  // the end of the text gives two.
  for (std::size_t i = 0; i < s.size();) {
    Rune r = Decode(s, i);
    if (r.valid) {
      out.append(s.substr(i, r.width));
    } else {
      Append(out, kRuneError);
    }
    i += r.width;
  }
  return out;
}

}  // namespace orvane::base::utf8
