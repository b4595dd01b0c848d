/*
 * Implements base64 with the standard and URL alphabets, base32 and hex by shifting bits through
 * an accumulator. Both base64 variants share one encoder and one decoder that differ only in
 * alphabet and padding. Each public decoder builds its reverse table once in a function-local
 * static.
 */
#include "control/base/encoding.h"

#include <array>
#include <cstdint>

namespace orvane::base {
namespace {

constexpr std::string_view kStd =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURL =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kB32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Maps each byte value to its index in the alphabet and every other byte to -1, so decoders reject
// foreign characters with one lookup.
std::array<int, 256> reverse(std::string_view alphabet) {
  std::array<int, 256> t;
  t.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return t;
}

std::string encode64(std::string_view in, std::string_view alpha, bool pad) {
  std::string out;
  // Every 3 input bytes become 4 characters, and rounding up covers the tail, e.g. 5 bytes reserve
  // 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out.push_back(alpha[(v >> 18) & 63]);
    out.push_back(alpha[(v >> 12) & 63]);
    out.push_back(alpha[(v >> 6) & 63]);
    out.push_back(alpha[v & 63]);
  }
  std::size_t rest = in.size() - i;
  // A 1-byte tail needs 2 characters and a 2-byte tail 3, with the unused low bits zero; e.g. "M"
  // (0x4D) gives v=0x4D0000, indices 19 and 16, so "TQ", then "==" when padded.
  if (rest == 1) {
    std::uint32_t v = b(i) << 16;
    out.push_back(alpha[(v >> 18) & 63]);
    out.push_back(alpha[(v >> 12) & 63]);
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out.push_back(alpha[(v >> 18) & 63]);
    out.push_back(alpha[(v >> 12) & 63]);
    out.push_back(alpha[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

Result<std::string> decode64(std::string_view text, const std::array<int, 256>& rev, bool pad) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    // Only line breaks are dropped; any other whitespace fails the alphabet lookup.
    if (c == '\r' || c == '\n') continue;
    clean.push_back(c);
  }
  std::size_t n = clean.size();
  std::size_t padCount = 0;
  if (pad) {
    if (n % 4 != 0) return Error("illegal base64 data: bad length");
    while (padCount < 2 && n > 0 && clean[n - 1 - padCount] == '=') ++padCount;
    n -= padCount;
  } else {
    // Unpadded input may end with 2 or 3 characters but never 1, since 6 bits cannot form a byte.
    if (n % 4 == 1) return Error("illegal base64 data: bad length");
  }
  std::string out;
  out.reserve(n * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    int v = rev[static_cast<unsigned char>(clean[i])];
    if (v < 0) return Error("illegal base64 data at input byte " + std::to_string(i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // Once 8 bits are held the top byte is emitted, and the remaining low bits wait in acc for the
    // next character.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero so each byte string has one accepted encoding; e.g. "TR" leaves
  // 0001 and is refused, while "TQ" decodes to "M".
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return Error("illegal base64 data: non-zero trailing bits");
  // The kept characters plus the pads must fill a whole 4-character group, and a full group may
  // carry no pad.
  if (pad && ((n % 4 == 0 && padCount != 0) || (n % 4 != 0 && (n % 4) + padCount != 4)))
    return Error("illegal base64 data: bad padding");
  return out;
}

}  // namespace

std::string Base64URLEncode(std::string_view bytes) { return encode64(bytes, kURL, false); }
Result<std::string> Base64URLDecode(std::string_view text) {
  static const auto rev = reverse(kURL);
  return decode64(text, rev, false);
}
std::string Base64Encode(std::string_view bytes) { return encode64(bytes, kStd, true); }
Result<std::string> Base64Decode(std::string_view text) {
  static const auto rev = reverse(kStd);
  return decode64(text, rev, true);
}

std::string Base32Encode(std::string_view bytes) {
  std::string out;
  std::uint64_t acc = 0;
  int bits = 0;
  for (char ch : bytes) {
    acc = (acc << 8) | static_cast<unsigned char>(ch);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kB32[(acc >> bits) & 31]);
    }
  }
  // Leftover bits are shifted up into a final 5-bit group padded with zeros; e.g. one byte makes
  // one full character plus 3 bits for a second.
  if (bits > 0) out.push_back(kB32[(acc << (5 - bits)) & 31]);
  return out;
}

Result<std::string> Base32Decode(std::string_view text) {
  static const auto rev = reverse(kB32);
  std::string out;
  std::uint64_t acc = 0;
  int bits = 0;
  std::size_t n = text.size() % 8;
  // Within a group of 8, the encoder only ends on 2, 4, 5 or 7 characters, so 1, 3 or 6 are
  // refused.
  if (n == 1 || n == 3 || n == 6) return Error("illegal base32 data: bad length");
  for (std::size_t i = 0; i < text.size(); ++i) {
    int v = rev[static_cast<unsigned char>(text[i])];
    if (v < 0) return Error("illegal base32 data at input byte " + std::to_string(i));
    acc = (acc << 5) | static_cast<std::uint64_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return Error("encoding/hex: odd length hex string");
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = val(text[i]), lo = val(text[i + 1]);
    if (hi < 0 || lo < 0) return Error("encoding/hex: invalid byte");
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

}  // namespace orvane::base
