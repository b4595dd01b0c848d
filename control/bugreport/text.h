// Internal text helpers shared by the report's files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "control/base/utf8.h"

namespace orvane::bugreport::detail {

inline bool IsSpaceASCII(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpaceASCII(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceASCII(s.back())) s.remove_suffix(1);
  return s;
}

inline std::string LowerASCII(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Characters as code points; an invalid byte counts as one.
inline std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += base::utf8::Decode(s, i).width;
  return n;
}

}  // namespace orvane::bugreport::detail
