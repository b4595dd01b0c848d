// Internal: one left-to-right scan of a text with a compiled RE2 pattern, letting a callback
// replace each match (and, when it needs to, text after it) or leave it alone.
#pragma once

#include <algorithm>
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

// Where a pass can match: the lines of the text that hold something every one of its matches
// needs (found by a quick byte search before the pass), so the pattern runs only there.
// Each span is a line with the line break before and after it. A single-line pass's matches
// lie inside one span; a multi-line pass's matches start inside one and may run on.
//
// Anchored: each span is instead a place a match can start and the end it must lie within; the
// pattern is tried anchored at each place in turn, and every match must start at one of them or
// (with orAfterMatch) right where the match before it ended.
struct Reach {
  bool all = false;  // scan the whole text
  bool multiLine = false;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // sorted, disjoint [begin, end)
  bool anchored = false;
  bool orAfterMatch = false;

  static Reach Whole() { return Reach{true, true, {}, false, false}; }
};

// The spans of the lines holding the positions in hits (any order; sorted here).
inline Reach LinesOf(std::string_view text, std::vector<std::size_t>& hits, bool multiLine) {
  Reach r;
  r.multiLine = multiLine;
  std::sort(hits.begin(), hits.end());
  for (std::size_t at : hits) {
    if (!r.spans.empty() && at < r.spans.back().second) continue;
    std::size_t b = at == 0 ? 0 : text.rfind('\n', at - 1);
    if (b == std::string_view::npos) b = 0;
    std::size_t e = text.find('\n', at);
    e = e == std::string_view::npos ? text.size() : e + 1;
    if (!r.spans.empty() && b < r.spans.back().second)
      r.spans.back().second = e;
    else
      r.spans.emplace_back(b, e);
  }
  return r;
}

// The places in starts (any order; sorted here) as an anchored reach: a single-line pass's match
// ends within its line, a multi-line pass's within the text.
inline Reach StartsAt(std::string_view text, std::vector<std::size_t>& starts, bool multiLine) {
  Reach r;
  r.anchored = true;
  r.multiLine = multiLine;
  std::sort(starts.begin(), starts.end());
  std::size_t lineEnd = 0;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    std::size_t at = starts[i];
    if (at > text.size() || (i > 0 && at == starts[i - 1])) continue;
    if (multiLine) {
      r.spans.emplace_back(at, text.size());
      continue;
    }
    if (at >= lineEnd) {
      lineEnd = text.find('\n', at);
      lineEnd = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    }
    r.spans.emplace_back(at, lineEnd);
  }
  return r;
}

// One left-to-right scan within reach, in place. fn(const Hit&, std::string& out) appends the
// replacement of text[hit.begin, r) and returns r (at least hit.end), or returns kKeep to leave
// the match as it is; matches never overlap. The same result as a scan of the whole text as
// long as no match starts outside the reach. scratch is a buffer kept between passes so a long text is not
// allocated afresh for each. Only the first `groups` groups are filled (the whole match is group
// 0; -1: all): a pass that can tell its parts from the match itself saves RE2 the slower search
// that finds groups. Returns whether anything changed.
template <class F>
bool RewriteIn(std::string& text, std::string& scratch, const RE2& re, const Reach& reach, F&& fn,
               int groups = -1) {
  if (!reach.all && reach.spans.empty()) return false;
  Hit h;
  h.text = text;
  h.g.resize(re.NumberOfCapturingGroups() + 1);
  const int n = groups < 0 ? static_cast<int>(h.g.size()) : std::min<int>(groups, h.g.size());
  re2::StringPiece in(text.data(), text.size());
  bool changed = false;
  std::size_t pos = 0, copied = 0, k = 0;
  bool afterMatch = false;
  std::string rep;
  const std::size_t size = text.size();
  while (pos <= size) {
    std::size_t from = pos, limit = size;
    if (reach.anchored && afterMatch) {
      // Right where the last match ended: no place before the next one can start a match.
      afterMatch = false;
      if (!reach.multiLine) {
        limit = text.find('\n', pos);
        limit = limit == std::string::npos ? size : limit + 1;
      }
      if (!re.Match(in, from, limit, RE2::ANCHOR_START, h.g.data(), n)) continue;
    } else if (reach.anchored) {
      // The next place at or after the scan's: the same match an unanchored search from pos
      // finds, as long as no match starts anywhere else.
      while (k < reach.spans.size() && reach.spans[k].first < pos) ++k;
      if (k == reach.spans.size()) break;
      from = reach.spans[k].first;
      limit = reach.spans[k].second;
      ++k;
      if (!re.Match(in, from, limit, RE2::ANCHOR_START, h.g.data(), n)) continue;
    } else if (!reach.all) {
      while (k < reach.spans.size() && reach.spans[k].second <= pos) ++k;
      if (k == reach.spans.size()) break;
      from = std::max(pos, reach.spans[k].first);
      if (!reach.multiLine) limit = reach.spans[k].second;
    }
    if (!reach.anchored && !re.Match(in, from, limit, RE2::UNANCHORED, h.g.data(), n)) {
      if (reach.all || reach.multiLine) break;  // nothing further on in the text either
      pos = limit;
      continue;
    }
    h.begin = h.g[0].data() - text.data();
    h.end = h.begin + h.g[0].size();
    afterMatch = reach.orAfterMatch;
    rep.clear();
    std::size_t r = fn(static_cast<const Hit&>(h), rep);
    if (r != kKeep) {
      if (!changed) {
        scratch.clear();
        scratch.reserve(size + 64);
      }
      scratch.append(text, copied, h.begin - copied);
      scratch += rep;
      copied = r;
      pos = r;
      changed = true;
    } else {
      pos = h.end;
    }
    if (pos == h.begin) ++pos;  // an empty match moves on
  }
  if (!changed) return false;
  if (copied < size) scratch.append(text, copied, std::string::npos);
  text.swap(scratch);
  return true;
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
