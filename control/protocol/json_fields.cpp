/*
 * Reads typed fields out of parsed JSON objects, and cuts raw JSON text into the exact byte ranges
 * of an object's members or an array's elements. Every reader looks keys up through member, which
 * treats absent and null the same. On a missing key, readString, readInt and readBool leave their
 * output unchanged, while the optional and list readers reset or clear it. A reader fails only
 * when a value is present but has the wrong type. The raw scanners rely on skipSpace, stringEnd
 * and valueEnd, which track only quoting and bracket depth and expect text that is already valid
 * JSON.
 */
#include "control/protocol/json_fields.h"

#include <fmt/format.h>

#include <limits>

#include "control/base/quote.h"

namespace orvane::protocol::detail {

namespace {

base::Error typeError(std::string_view key, std::string_view want) {
  return base::Error(fmt::format("field {} isn't {}", base::Quote(key), want));
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// End of the string literal that opens at s[i] == '"', or npos.
std::size_t stringEnd(std::string_view s, std::size_t i) {
  // A backslash skips the character after it, so an escaped quote never closes the literal. The
  // result is the index one past the closing quote.
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// End of the JSON value that starts at s[i], or npos.
std::size_t valueEnd(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::string_view::npos;
  char c = s[i];
  if (c == '"') return stringEnd(s, i);
  // Braces and brackets share one depth counter, and strings are jumped over whole, so a brace
  // inside a string does not count. Example: for [1,{"b":"}"}] the depth goes 1, 2, back to 1 at
  // the first real }, then 0 at ], which returns the index past ].
  if (c == '{' || c == '[') {
    int depth = 0;
    while (i < s.size()) {
      char d = s[i];
      if (d == '"') {
        i = stringEnd(s, i);
        if (i == std::string_view::npos) return i;
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return std::string_view::npos;
  }
  // Number or literal: up to the next delimiter.
  std::size_t j = i;
  while (j < s.size() && !isSpace(s[j]) && s[j] != ',' && s[j] != '}' && s[j] != ']') ++j;
  // A number or literal must have at least one character, so a run that starts on a comma or a
  // closing bracket gives npos.
  return j == i ? std::string_view::npos : j;
}

// One shared error, built on first use, covers every structural failure in rawMembers and
// rawElements.
const base::Error& errRaw() {
  static const base::Error e("json: malformed container");
  return e;
}

}  // namespace

base::Status requireObject(const Value& v, std::string_view what) {
  if (!v.is_object()) return base::Error(fmt::format("{} isn't an object", what));
  return {};
}

const Value* member(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  // A null member counts as absent, so each reader treats "key": null exactly like a missing key.
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

base::Status readString(const Value& obj, std::string_view key, std::string& out) {
  const Value* v = member(obj, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return typeError(key, "a string");
  out = v->get<std::string>();
  return {};
}

base::Status readOptString(const Value& obj, std::string_view key,
                           std::optional<std::string>& out) {
  const Value* v = member(obj, key);
  // Unlike readString, absence resets out, so the optional can tell a present empty string from a
  // missing key.
  if (v == nullptr) {
    out.reset();
    return {};
  }
  if (!v->is_string()) return typeError(key, "a string");
  out = v->get<std::string>();
  return {};
}

base::Status readInt(const Value& obj, std::string_view key, std::int64_t& out) {
  const Value* v = member(obj, key);
  if (v == nullptr) return {};
  // An unsigned value is range-checked first. 9223372036854775808, one past the int64 maximum,
  // fails as not a 64-bit integer, while negative values fall through to the signed read.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return typeError(key, "a 64-bit integer");
    out = static_cast<std::int64_t>(u);
    return {};
  }
  // A fractional number such as 1.5 is not an integer and fails here.
  if (!v->is_number_integer()) return typeError(key, "an integer");
  out = v->get<std::int64_t>();
  return {};
}

base::Status readBool(const Value& obj, std::string_view key, bool& out) {
  const Value* v = member(obj, key);
  if (v == nullptr) return {};
  if (!v->is_boolean()) return typeError(key, "a boolean");
  out = v->get<bool>();
  return {};
}

base::Status readStringList(const Value& obj, std::string_view key,
                            std::vector<std::string>& out) {
  // The list is cleared first, so a missing key gives an empty list rather than leftover entries.
  out.clear();
  const Value* v = member(obj, key);
  if (v == nullptr) return {};
  if (!v->is_array()) return typeError(key, "a list");
  for (const auto& e : *v) {
    // A null element becomes an empty string instead of an error.
    if (e.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!e.is_string()) return typeError(key, "a list of strings");
    out.push_back(e.get<std::string>());
  }
  return {};
}

base::Status readIntList(const Value& obj, std::string_view key,
                         std::vector<std::int64_t>& out) {
  out.clear();
  const Value* v = member(obj, key);
  if (v == nullptr) return {};
  if (!v->is_array()) return typeError(key, "a list");
  for (const auto& e : *v) {
    // An unsigned element above the int64 maximum matches neither branch and fails the whole read.
    // out then still holds the elements read before it.
    if (e.is_number_unsigned() &&
        e.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out.push_back(static_cast<std::int64_t>(e.get<std::uint64_t>()));
    } else if (e.is_number_integer() && !e.is_number_unsigned()) {
      out.push_back(e.get<std::int64_t>());
    } else {
      return typeError(key, "a list of integers");
    }
  }
  return {};
}

// Keys go through the JSON parser, so their escapes are decoded. Each value is a view into s with
// its original bytes, trimmed of surrounding whitespace, so s must outlive the result. Example:
// {"a": [1,{"b":"}"}], "c":2} gives ("a", [1,{"b":"}"}]) and ("c", 2). Duplicate keys are all
// kept, in order.
base::Result<std::vector<std::pair<std::string, std::string_view>>> rawMembers(
    std::string_view s) {
  std::vector<std::pair<std::string, std::string_view>> out;
  std::size_t i = skipSpace(s, 0);
  if (i >= s.size() || s[i] != '{') return errRaw();
  i = skipSpace(s, i + 1);
  // An empty object gives an empty list. A comma just before } is rejected, because after a comma
  // the loop expects a quote.
  if (i < s.size() && s[i] == '}') return out;
  while (i < s.size()) {
    if (s[i] != '"') return errRaw();
    std::size_t kend = stringEnd(s, i);
    if (kend == std::string_view::npos) return errRaw();
    auto key = base::json::Parse(s.substr(i, kend - i));
    if (!key || !key->is_string()) return errRaw();
    i = skipSpace(s, kend);
    if (i >= s.size() || s[i] != ':') return errRaw();
    i = skipSpace(s, i + 1);
    std::size_t vend = valueEnd(s, i);
    if (vend == std::string_view::npos) return errRaw();
    out.emplace_back(key->get<std::string>(), s.substr(i, vend - i));
    i = skipSpace(s, vend);
    // Text that ends after a value with no closing brace is malformed.
    if (i >= s.size()) return errRaw();
    if (s[i] == '}') return out;
    if (s[i] != ',') return errRaw();
    i = skipSpace(s, i + 1);
  }
  return errRaw();
}

// Same scan as rawMembers but without keys. A comma with no element after it fails, because
// valueEnd returns npos on a delimiter.
base::Result<std::vector<std::string_view>> rawElements(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = skipSpace(s, 0);
  if (i >= s.size() || s[i] != '[') return errRaw();
  i = skipSpace(s, i + 1);
  if (i < s.size() && s[i] == ']') return out;
  while (i < s.size()) {
    std::size_t vend = valueEnd(s, i);
    if (vend == std::string_view::npos) return errRaw();
    out.push_back(s.substr(i, vend - i));
    i = skipSpace(s, vend);
    if (i >= s.size()) return errRaw();
    if (s[i] == ']') return out;
    if (s[i] != ',') return errRaw();
    i = skipSpace(s, i + 1);
  }
  return errRaw();
}

}  // namespace orvane::protocol::detail
