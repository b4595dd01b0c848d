/*
 * Builds short labels for orgs and passkeys from free text. labelPart cleans one piece: it trims
 * Unicode white space, turns each dot-like separator into '-' and drops trailing words that
 * case-fold to "owner". joinLabel joins the non-empty pieces with kJoin. shortenLabel cuts a piece
 * to a byte budget on a UTF-8 boundary and ends it with kEllipsis. PasskeyLabel combines these
 * and, when the full label passes kLabelMax bytes, shortens the org before the person.
 */
#include "control/protocol/labels.h"

#include <unicode/uchar.h>

#include <array>

#include "control/base/utf8.h"

namespace orvane::protocol {

namespace {

// kJoin is 4 bytes in UTF-8 and kEllipsis is 3; the budgets in PasskeyLabel and shortenLabel are
// counted in these bytes.
constexpr std::string_view kJoin = " \u00B7 ";
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::size_t kLabelMax = 64;
constexpr std::array<std::string_view, 5> kSeparators = {"\u00B7", "\u2022", "\u2219", "\u2027",
                                                        "\u22C5"};

// Counts any general-category letter or any decimal digit; labelPart uses this to find the last
// word.
bool isLetterOrDigit(char32_t r) {
  auto c = static_cast<UChar32>(r);
  return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0 || u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

struct Span {
  char32_t rune;
  std::size_t pos;
  std::size_t width;
};

// Decodes s into one span per character, with its byte offset and width. Undecodable bytes get
// kRuneError with the decoder's width, so later code can still cut s on span boundaries.
std::vector<Span> spans(std::string_view s) {
  std::vector<Span> out;
  for (std::size_t i = 0; i < s.size();) {
    auto r = base::utf8::Decode(s, i);
    out.push_back({r.valid ? r.value : base::utf8::kRuneError, i, r.width});
    i += r.width;
  }
  return out;
}

std::string trimSpace(std::string_view s) {
  auto sp = spans(s);
  // A rune-error span stops the trim at either end, so invalid bytes at the edges are kept.
  std::size_t b = 0, e = sp.size();
  while (b < e && sp[b].rune != base::utf8::kRuneError && u_isUWhiteSpace(static_cast<UChar32>(sp[b].rune))) ++b;
  while (e > b && sp[e - 1].rune != base::utf8::kRuneError &&
         u_isUWhiteSpace(static_cast<UChar32>(sp[e - 1].rune)))
    --e;
  if (b == e) return "";
  std::size_t from = sp[b].pos, to = sp[e - 1].pos + sp[e - 1].width;
  return std::string(s.substr(from, to - from));
}

// True only when the range is exactly five characters whose default case folding spells "owner".
// So "OWNER" matches, but "owners" and "Acmeowner" do not.
bool isOwnerWord(const std::vector<Span>& sp, std::size_t from, std::size_t to) {
  static constexpr std::u32string_view kOwner = U"owner";
  if (to - from != kOwner.size()) return false;
  for (std::size_t i = 0; i < kOwner.size(); ++i) {
    auto folded = u_foldCase(static_cast<UChar32>(sp[from + i].rune), U_FOLD_CASE_DEFAULT);
    if (static_cast<char32_t>(folded) != kOwner[i]) return false;
  }
  return true;
}

}  // namespace

namespace detail {

std::string labelPart(std::string_view in) {
  std::string s = trimSpace(in);
  for (auto sep : kSeparators) {
    std::string out;
    std::size_t from = 0;
    // Each pass rebuilds s with every occurrence of one separator replaced by '-'.
    for (std::size_t at = s.find(sep); at != std::string::npos; at = s.find(sep, from)) {
      out.append(s, from, at - from);
      out += '-';
      from = at + sep.size();
    }
    out.append(s, from, std::string::npos);
    s = std::move(out);
  }
  // Each round takes the last run of letters and digits. If that run is an owner word, the round
  // cuts it together with the non-letter run before it, and the loop repeats. So "Acme - Owner
  // owner" ends as "Acme", and "Owner" alone ends empty. A text ending in punctuation has no
  // trailing run and is left whole.
  for (;;) {
    auto sp = spans(s);
    std::size_t end = sp.size();
    std::size_t start = end;
    while (start > 0 && isLetterOrDigit(sp[start - 1].rune)) --start;
    if (start == end || !isOwnerWord(sp, start, end)) break;
    std::size_t cut = start;
    while (cut > 0 && !isLetterOrDigit(sp[cut - 1].rune)) --cut;
    s.resize(cut == 0 ? 0 : sp[cut - 1].pos + sp[cut - 1].width);
  }
  return s;
}

std::string joinLabel(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += kJoin;
    out += p;
  }
  return out;
}

// The cut starts at n-3 to leave room for the 3-byte ellipsis and steps back over continuation
// bytes. For "abcdefgh" and n=6 the result is "abc…", 6 bytes. Spaces before the ellipsis are
// dropped, so the result can be shorter than n.
std::string shortenLabel(std::string_view s, std::size_t n) {
  if (s.size() <= n) return std::string(s);
  if (n < 4) return "";
  // The last character boundary at or before n-3, never 0.
  std::size_t b = n - 3;
  while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
  if (b == 0) return "";
  std::string out(s.substr(0, b));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  out += kEllipsis;
  return out;
}

}  // namespace detail

std::string OrgLabel(std::string_view displayName, std::string_view handle, std::string_view id) {
  for (auto part : {displayName, handle}) {
    std::string l = detail::labelPart(part);
    if (!l.empty()) return l;
  }
  return std::string(id);
}

std::string PasskeyLabel(std::string_view person, std::string_view org, bool owner) {
  std::string p = detail::labelPart(person);
  std::string o = detail::labelPart(org);
  std::string role = owner ? "Owner" : "";
  std::string label = detail::joinLabel({p, o, role});
  if (label.size() <= kLabelMax) return label;
  // The 60 is kLabelMax less one 4-byte kJoin. "p · o' · Owner" totals used + 4 + len(o'), where
  // used already counts p, the other join and the role. Requiring 60 - used > 3 keeps
  // shortenLabel's n at 4 or more.
  if (!o.empty()) {
    std::size_t used = detail::joinLabel({p, role}).size();
    if (used < 60 && 60 - used > 3) {
      return detail::joinLabel({p, detail::shortenLabel(o, 60 - used), role});
    }
  }
  // When the org cannot fit, it is dropped. The 55 is kLabelMax less " · Owner" (9 bytes), so
  // person and role stay within 64 bytes.
  return detail::joinLabel({detail::shortenLabel(p, owner ? 55 : kLabelMax), role});
}

}  // namespace orvane::protocol
