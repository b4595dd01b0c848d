// Internal: one left-to-right scan of a text with a compiled RE2 pattern, letting a callback
// replace each match (and, when it needs to, text after it) or leave it alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

namespace orvane::redact::detail {

inline constexpr std::size_t kKeep = std::string_view::npos;

struct Hit {
  std::string_view text;  // the whole input
  std::vector<re2::StringPiece> g;
  std::size_t begin = 0, end = 0;

  bool has(int i) const { return g[i].data() != nullptr; }
  std::string_view group(int i) const {
    return has(i) ? std::string_view(g[i].data(), g[i].size()) : std::string_view();
  }
  std::size_t off(int i) const { return has(i) ? g[i].data() - text.data() : kKeep; }
  std::size_t offEnd(int i) const { return has(i) ? off(i) + g[i].size() : kKeep; }
  char before() const { return begin > 0 ? text[begin - 1] : '\0'; }
  char after() const { return end < text.size() ? text[end] : '\0'; }
};

// fn(const Hit&, std::string& out) appends the replacement of text[hit.begin, r) and returns r
// (at least hit.end), or returns kKeep to leave the match as it is. Matches never overlap.
template <class F>
std::string Rewrite(std::string_view text, const RE2& re, F&& fn) {
  Hit h;
  h.text = text;
  const int n = re.NumberOfCapturingGroups() + 1;
  h.g.resize(n);
  re2::StringPiece in(text.data(), text.size());
  std::string out;
  bool changed = false;
  std::size_t pos = 0, copied = 0;
  std::string rep;
  while (pos <= text.size() &&
         re.Match(in, pos, text.size(), RE2::UNANCHORED, h.g.data(), n)) {
    h.begin = h.g[0].data() - text.data();
    h.end = h.begin + h.g[0].size();
    rep.clear();
    std::size_t r = fn(static_cast<const Hit&>(h), rep);
    if (r != kKeep) {
      if (!changed) out.reserve(text.size() + 64);
      out.append(text.substr(copied, h.begin - copied));
      out += rep;
      copied = r;
      pos = r;
      changed = true;
    } else {
      pos = h.end;
    }
    if (pos == h.begin) ++pos;  // an empty match moves on
  }
  if (!changed) return std::string(text);
  if (copied < text.size()) out.append(text.substr(copied));
  return out;
}

// Counts non-overlapping matches.
inline int CountMatches(std::string_view text, const RE2& re) {
  re2::StringPiece in(text.data(), text.size());
  re2::StringPiece m;
  int count = 0;
  std::size_t pos = 0;
  while (pos <= text.size() && re.Match(in, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    ++count;
    std::size_t b = m.data() - text.data();
    pos = b + m.size();
    if (m.empty()) ++pos;
  }
  return count;
}

}  // namespace orvane::redact::detail
