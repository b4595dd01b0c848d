// Small text and JSON-field helpers shared by the sign-in, sign-up and join code (the console's
// and the command-line tool's).
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "control/base/json.h"

namespace orvane::cliprofile::text {

// s without leading and trailing white space.
inline std::string Trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// ASCII lower case (host names, file stems).
inline std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// o[k] when it is a string, else "".
inline std::string Str(const base::json::Value& o, const char* k) {
  if (!o.is_object()) return "";
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A command-line value: as it is, or double-quoted when empty or holding a blank or a quote.
inline std::string Arg(const std::string& v) {
  if (!v.empty() && v.find_first_of(" \t\"'") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace orvane::cliprofile::text
