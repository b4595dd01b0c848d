#include "control/protocol/invite.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/base/utf8.h"
#include "control/protocol/envelope.h"
#include "control/protocol/json_fields.h"
#include "control/protocol/settings.h"

namespace orvane::protocol {

namespace {

// --- Texts ---------------------------------------------------------------------------------

constexpr std::string_view kCopyExactly = ": copy it exactly as it was given";

// The closed set of roles a link may name in r.
constexpr std::array<std::string_view, 4> kInviteRoles = {"owner", "admin", "tech", "viewer"};
// Each letter here is one allowed query key; any other key, or a key longer than one letter, is
// refused.
constexpr std::string_view kKnownKeys = "acdiknoprtu";
// Upper limit on the byte length of the invitee's name in n.
constexpr std::size_t kMaxNameBytes = 200;

// An SSO issuer in compact form: the issuer is prefix + tenant GUID + suffix, and the link carries
// only the tag plus the tenant and client GUIDs.
struct SSOShortcut {
  std::string_view tag;
  std::string prefix;
  std::string_view suffix;
};

// Built on first use because the prefix is assembled at run time from a settings host string.
const std::vector<SSOShortcut>& ssoShortcuts() {
  static const std::vector<SSOShortcut> shortcuts = {
      {"ms", "https://" + std::string(settings::kMicrosoftLoginHost) + "/", "/v2.0"},
  };
  return shortcuts;
}

base::Error linkError(std::string text) { return base::Error(std::move(text)); }

// --- URLs, read the way the control plane's own tools read them ------------------------------

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that isHex has already accepted; any other input gives a meaningless value.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Quotes the escape and up to two bytes after it, or fewer at the end of the string.
base::Error escapeError(std::string_view s, std::size_t i) {
  return base::Error("invalid URL escape " + base::Quote(s.substr(i, std::min<std::size_t>(3, s.size() - i))));
}

enum class Mode { Host, Path, Fragment, Query };

// Characters a host may hold as they are (besides letters, digits and "-._~").
bool hostSafe(unsigned char c) {
  return std::string_view("!$&'()*+,;=:[]<>\"-._~").find(static_cast<char>(c)) !=
             std::string_view::npos ||
         isAlnum(c);
}

// Decodes %XX escapes, with stricter rules for hosts. In Host mode an escape below 0x80 is refused
// unless it is "%25", so "%41" fails while "%C3%A9" passes. Raw ASCII bytes in a host must also
// pass hostSafe. '+' becomes a space only in Query mode.
base::Result<std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // A '%' needs two more bytes after it, so "ab%4" is refused.
      if (i + 2 >= s.size()) return escapeError(s, i);
      if (!isHex(s[i + 1]) || !isHex(s[i + 2])) return escapeError(s, i);
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25")
        return escapeError(s, i);
      out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 2;
    } else if (c == '+' && mode == Mode::Query) {
      out += ' ';
    } else {
      if (mode == Mode::Host && c < 0x80 && !hostSafe(c))
        return base::Error("invalid character " + base::Quote(s.substr(i, 1)) + " in host name");
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Accepts an empty string, or ':' followed only by digits. ":" alone passes; ":x" does not.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct ParsedURL {
  std::string scheme;  // lower case
  bool user = false;
  std::string host;  // host and port, unescaped
};

// For "[v6]:port" the port follows the last ']'. Otherwise the last ':' starts the port, so "a:b"
// is refused as a bad port. The host is then unescaped under the Host rules.
base::Result<std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    auto i = host.rfind(']');
    if (i == std::string_view::npos) return base::Error("missing ']' in host");
    if (!validOptionalPort(host.substr(i + 1)))
      return base::Error("invalid port " + base::Quote(host.substr(i + 1)) + " after host");
  } else if (auto i = host.rfind(':'); i != std::string_view::npos) {
    if (!validOptionalPort(host.substr(i)))
      return base::Error("invalid port " + base::Quote(host.substr(i)) + " after host");
  }
  return unescape(host, Mode::Host);
}

// Reads just enough of a URL to get its scheme, whether it has user info, and its host. The path
// and fragment are unescaped only to refuse bad escapes.
base::Result<ParsedURL> parseURL(std::string_view raw) {
  ParsedURL u;
  std::string_view rest = raw;
  std::string_view frag;
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    frag = rest.substr(h + 1);
    rest = rest.substr(0, h);
  }
  // Control characters are refused in everything before the fragment.
  if (std::any_of(rest.begin(), rest.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return base::Error("invalid control character in URL");
  // Scheme.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A digit, '+', '-' or '.' in the first position means there is no scheme.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return base::Error("missing protocol scheme");
      u.scheme = std::string(rest.substr(0, i));
      std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(),
                     [](unsigned char x) { return static_cast<char>(std::tolower(x)); });
      rest = rest.substr(i + 1);
    }
    // The scan stops at the first character that cannot be part of a scheme, whether or not a ':'
    // ended it.
    break;
  }
  // The query is dropped before the host is looked at.
  if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (!rest.starts_with('/')) {
    // A scheme with no '/' after it, such as "mailto:x", is opaque and returns with an empty host,
    // which linkURL refuses.
    if (!u.scheme.empty()) return u;  // opaque: no host
    auto seg = rest.substr(0, rest.find('/'));
    if (seg.find(':') != std::string_view::npos)
      return base::Error("first path segment in URL cannot contain colon");
  }
  // Without a scheme, "///" is not read as an authority.
  if (rest.starts_with("//") && (!u.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    auto slash = authority.find('/');
    std::string_view path;
    if (slash != std::string_view::npos) {
      path = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    std::string_view hostPart = authority;
    // The last '@' separates the user info, which is only noted so that linkURL can refuse it.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.user = true;
      hostPart = authority.substr(at + 1);
    }
    ORVANE_TRY(u.host, parseHost(hostPart));
    rest = path;
  }
  ORVANE_CHECK(unescape(rest, Mode::Path));
  ORVANE_CHECK(unescape(frag, Mode::Fragment));
  return u;
}

// The host of "host:port" or "[v6]:port" without port and brackets.
std::string hostname(std::string_view host) {
  // Strips a valid port and then the brackets: "[::1]:80" gives "::1" and "localhost:8080" gives
  // "localhost".
  if (auto c = host.rfind(':'); c != std::string_view::npos && validOptionalPort(host.substr(c)))
    host = host.substr(0, c);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return std::string(host);
}

// True for any 127.x.x.x address, for ::1, and for ::ffff:127.x.x.x.
bool isLoopbackIP(const std::string& h) {
  unsigned char b[16];
  if (inet_pton(AF_INET, h.c_str(), b) == 1) return b[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), b) == 1) {
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(b, b + 16, one)) return true;
    return std::equal(b, b + 12, mapped) && b[12] == 127;  // an IPv4 loopback in v6 form
  }
  return false;
}

base::Status linkURL(std::string_view label, std::string_view raw) {
  auto u = parseURL(raw);
  if (!u || u->host.empty())
    return linkError(fmt::format("the invite link's {} {} isn't a URL", label, base::Quote(raw)));
  if (u->user)
    return linkError(
        fmt::format("the invite link's {} {} carries a user name: refused", label, base::Quote(raw)));
  if (u->scheme == "https") return {};
  if (u->scheme == "http") {
    std::string h = hostname(u->host);
    if (h == "localhost" || isLoopbackIP(h)) return {};
  }
  return linkError(fmt::format("the invite link's {} {} isn't https", label, base::Quote(raw)));
}

// --- Query --------------------------------------------------------------------------------

struct QueryPair {
  std::string key;
  std::string value;
};

// Splits on '&' and refuses any pair that contains ';'. Empty pairs, as in "a=1&&b=2", are
// skipped. A key without '=' gets an empty value. Pairs keep their order and duplicates are kept
// for the caller to judge.
base::Result<std::vector<QueryPair>> parseQuery(std::string_view q) {
  std::vector<QueryPair> out;
  while (!q.empty()) {
    std::string_view pair = q.substr(0, q.find('&'));
    // After the last pair, nothing is left to parse.
    q = pair.size() < q.size() ? q.substr(pair.size() + 1) : std::string_view();
    if (pair.find(';') != std::string_view::npos)
      return base::Error("invalid semicolon separator in query");
    if (pair.empty()) continue;
    std::string_view key = pair, value;
    if (auto eq = pair.find('='); eq != std::string_view::npos) {
      key = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    ORVANE_TRY(auto k, detail::queryUnescape(key));
    ORVANE_TRY(auto v, detail::queryUnescape(value));
    out.push_back({std::move(k), std::move(v)});
  }
  return out;
}

// Groups a 12-character code into three blocks of four: "ABCD1234EFGH" becomes "ABCD-1234-EFGH".
std::string dashCode(std::string_view c) {
  return fmt::format("{}-{}-{}", c.substr(0, 4), c.substr(4, 4), c.substr(8, 4));
}

// Trims Unicode white space at both ends. Trimming stops at the first invalid UTF-8 sequence,
// which is kept.
std::string trimSpace(std::string_view s) {
  auto space = [](char32_t r) { return u_isUWhiteSpace(static_cast<UChar32>(r)) != 0; };
  std::size_t b = 0, e = s.size();
  while (b < e) {
    auto r = base::utf8::Decode(s, b);
    if (!r.valid || !space(r.value)) break;
    b += r.width;
  }
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto r = base::utf8::Decode(s, start);
    if (!r.valid || start + r.width != e || !space(r.value)) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

// The name must be valid UTF-8 and every rune must pass base::IsPrint.
bool printableName(std::string_view name) {
  if (!base::utf8::Valid(name)) return false;
  for (std::size_t i = 0; i < name.size();) {
    auto r = base::utf8::Decode(name, i);
    if (!base::IsPrint(r.value)) return false;
    i += r.width;
  }
  return true;
}

// A bare host: the URL's host and port and nothing else.
std::optional<std::string> hostOnly(std::string_view api) {
  constexpr std::string_view kHTTPS = "https://";
  if (!api.starts_with(kHTTPS)) return std::nullopt;
  auto u = parseURL(api);
  if (!u || u->host.empty()) return std::nullopt;
  if (api.substr(kHTTPS.size()) != u->host) return std::nullopt;
  return u->host;
}

}  // namespace

// --- GUIDs and escaping ------------------------------------------------------------------------

namespace detail {

// Turns 16 base64url-encoded bytes into 8-4-4-4-12 GUID text. Any other decoded length is refused.
base::Result<std::string> guidOf(std::string_view b64) {
  auto raw = base::Base64URLDecode(b64);
  if (!raw || raw->size() != 16) return base::Error("not a GUID");
  std::string h = base::HexEncode(*raw);
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4),
                     h.substr(16, 4), h.substr(20));
}

// The reverse of guidOf. It requires 36 characters, dashes exactly at 8, 13, 18 and 23, and
// lowercase hex elsewhere. An uppercase GUID is refused, so String falls back to writing i and k
// in full.
base::Result<std::string> guidB64(std::string_view g) {
  const base::Error bad("not a lowercase GUID");
  if (g.size() != 36) return bad;
  std::string hex;
  for (std::size_t i = 0; i < g.size(); ++i) {
    char c = g[i];
    bool dashAt = i == 8 || i == 13 || i == 18 || i == 23;
    if (dashAt != (c == '-')) return bad;
    if (dashAt) continue;
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return bad;
    hex += c;
  }
  auto raw = base::HexDecode(hex);
  if (!raw) return bad;
  return base::Base64URLEncode(*raw);
}

base::Result<std::string> queryUnescape(std::string_view s) { return unescape(s, Mode::Query); }

// Keeps unreserved characters and writes ':' and '/' literally, which queryUnescape reads back
// unchanged. A space becomes '+', and everything else becomes %XX, including '+' itself, so "a
// b+c" is written as "a+b%2Bc" and reads back as the same text.
std::string queryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else if (c == ':') {
      out += ':';  // "%3A" is written back as ":"
    } else if (c == '/') {
      out += '/';  // "%2F" is written back as "/"
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace detail

// --- Parsing -----------------------------------------------------------------------------------

base::Result<InviteLink> ParseInviteLink(std::string_view text) {
  // Trimming first lets a pasted link carry surrounding white space or line breaks.
  std::string s = trimSpace(text);
  if (!std::string_view(s).starts_with(kInvitePrefix))
    return linkError(
        "not a Orvane invite link (orvane://invite?...): ask whoever invited you for the link "
        "`orvane user invite` showed");
  auto pairs = parseQuery(std::string_view(s).substr(kInvitePrefix.size()));
  if (!pairs) return linkError("the invite link: " + pairs.error().Message());

  // Values are grouped by key, and the order in which keys first appear is kept, so the first
  // offending key in the link is the one reported.
  std::map<std::string, std::vector<std::string>> q;
  std::vector<std::string> order;
  for (auto& p : *pairs) {
    auto [it, fresh] = q.try_emplace(p.key);
    if (fresh) order.push_back(p.key);
    it->second.push_back(std::move(p.value));
  }
  for (const auto& key : order) {
    // A repeated key is refused even when both values are the same.
    if (key.size() != 1 || kKnownKeys.find(key[0]) == std::string_view::npos)
      return linkError(fmt::format("the invite link has an unknown field {}{}", base::Quote(key),
                                   kCopyExactly));
    if (q[key].size() > 1)
      return linkError(
          fmt::format("the invite link names {} twice{}", base::Quote(key), kCopyExactly));
  }
  auto has = [&](const char* k) { return q.count(k) > 0; };
  auto get = [&](const char* k) { return has(k) ? q[k].front() : std::string(); };

  InviteLink l;
  l.API = get("u");
  l.Controller = get("d");
  l.Org = get("o");
  l.Code = get("c");
  l.Issuer = get("i");
  l.ClientID = get("k");
  if (l.API.empty() || l.Controller.empty() || l.Org.empty() || l.Code.empty())
    return linkError("the invite link is incomplete (it needs u, d, o and c): copy it whole");

  // The code is only checked here; it is stored as given, except that a 12-character code with no
  // dash is split into dashed blocks.
  if (auto norm = NormalizeCode(l.Code); !norm)
    return linkError("the invite link's code isn't an invite code: " + norm.error().Message());
  if (l.Code.find('-') == std::string::npos && l.Code.size() == 12) l.Code = dashCode(l.Code);

  if (l.API.find("://") == std::string::npos) {
    std::string withScheme = "https://" + l.API;
    auto u = parseURL(withScheme);
    if (!u || u->host != l.API)
      return linkError(
          fmt::format("the invite link's control URL {} isn't a URL", base::Quote(l.API)));
    l.API = std::move(withScheme);
  }

  std::string tag = get("p");
  // The shortcut p and the full issuer i cannot both be given.
  if (!tag.empty() && has("i"))
    return linkError(
        "the invite link names its SSO provider twice: copy it exactly as it was given");
  if (!tag.empty()) {
    const SSOShortcut* sc = nullptr;
    // If several shortcuts share a tag, the last one wins.
    for (const auto& s2 : ssoShortcuts())
      if (s2.tag == tag) sc = &s2;
    if (sc == nullptr)
      return linkError(fmt::format(
          "the invite link names an SSO provider this orvane doesn't know ({}): update orvane, "
          "or ask whoever invited you for a new link",
          base::Quote(tag)));
    // t and k must each decode to 16 bytes. The issuer is rebuilt from the shortcut's prefix and
    // suffix around the tenant GUID, and k becomes the client GUID text.
    auto tenant = detail::guidOf(get("t"));
    auto client = detail::guidOf(get("k"));
    if (!tenant || !client)
      return linkError("the invite link's SSO tenant or client id is damaged: copy it whole");
    l.Issuer = sc->prefix + *tenant + std::string(sc->suffix);
    l.ClientID = *client;
  } else if (has("t") || has("p")) {
    return linkError("the invite link names an SSO tenant without its provider: copy it whole");
  }

  // n and a are allowed only together with r, and a may only be "1".
  if (has("r")) {
    l.Role = get("r");
    l.Name = get("n");
    if (std::find(kInviteRoles.begin(), kInviteRoles.end(), l.Role) == kInviteRoles.end())
      return linkError(fmt::format(
          "the invite link names a role this orvane doesn't know ({}): update orvane, or ask "
          "whoever invited you for a new link",
          base::Quote(l.Role)));
    if (!has("n"))
      return linkError("the invite link names your role without your name: copy it whole");
    if (l.Name.size() > kMaxNameBytes || !printableName(l.Name))
      return linkError("the invite link's name is damaged: copy it whole");
    if (has("a")) {
      if (get("a") != "1")
        return linkError("the invite link's approval field is damaged: copy it whole");
      l.Approve = true;
    }
  } else if (has("n") || has("a")) {
    return linkError("the invite link names who you'll be without the role: copy it whole");
  }

  // A k given alone, without i or p, leaves a client id with no issuer and is refused here.
  if (l.Issuer.empty() != l.ClientID.empty())
    return linkError(
        "the invite link names an SSO issuer without a client id, or the other way: copy it "
        "whole");
  // The URL checks run last, after all field rules have passed.
  ORVANE_CHECK(linkURL("control URL", l.API));
  if (!l.Issuer.empty()) ORVANE_CHECK(linkURL("SSO issuer", l.Issuer));
  return l;
}

// --- Printing ----------------------------------------------------------------------------------

std::string InviteLink::String() const {
  // Writes c, d, the SSO fields, r/n/a, o and then u. ParseInviteLink looks fields up by key, so
  // the order does not matter when the link is parsed back.
  std::string out(kInvitePrefix);
  bool first = true;
  auto add = [&](std::string_view k, std::string_view v) {
    if (!first) out += '&';
    first = false;
    out += k;
    out += '=';
    out += detail::queryEscape(v);
  };
  std::string code = Code;
  // The code goes back to 12 bare characters only when it equals the dashed form of its canonical
  // code. Any other spelling is written as it is, so parsing the printed link gives the same Code
  // again.
  if (auto norm = NormalizeCode(Code); norm && Code == dashCode(*norm)) code = *norm;
  add("c", code);
  add("d", Controller);
  if (!Issuer.empty()) {
    bool done = false;
    for (const auto& sc : ssoShortcuts()) {
      // The shortcut is used only when the issuer fits its prefix and suffix and both the tenant
      // and the client id are lowercase GUIDs; otherwise i and k are written in full.
      if (Issuer.size() < sc.prefix.size() + sc.suffix.size() || !Issuer.starts_with(sc.prefix) ||
          !Issuer.ends_with(sc.suffix))
        continue;
      auto tenant = detail::guidB64(std::string_view(Issuer).substr(
          sc.prefix.size(), Issuer.size() - sc.prefix.size() - sc.suffix.size()));
      auto client = detail::guidB64(ClientID);
      if (!tenant || !client) continue;
      add("p", sc.tag);
      add("t", *tenant);
      add("k", *client);
      done = true;
      break;
    }
    if (!done) {
      add("i", Issuer);
      add("k", ClientID);
    }
  }
  if (!Role.empty()) {
    add("r", Role);
    add("n", Name);
    if (Approve) add("a", "1");
  }
  add("o", Org);
  add("u", hostOnly(API).value_or(API));
  return out;
}

// --- Challenges --------------------------------------------------------------------------------

JoinShown ShownOf(const InviteLink& link) { return JoinShown{link.Role, link.Name, link.Approve}; }

// Frames the tag and then each field, each with a 4-byte big-endian length, so field boundaries
// cannot shift: ("ab","c") and ("a","bc") give different bytes. The tag "x" is framed as 00 00 00
// 01 'x'.
std::string lp(std::string_view tag, const std::vector<std::string_view>& fields) {
  std::string out;
  auto put = [&](std::string_view s) {
    auto n = static_cast<std::uint32_t>(s.size());
    out += static_cast<char>(n >> 24);
    out += static_cast<char>(n >> 16);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n);
    out += s;
  };
  put(tag);
  for (auto f : fields) put(f);
  return out;
}

// The invite hash and the SSO lock are base64url-encoded and approve is framed as "1" or "0".
// Every party computing the challenge must use this exact field order.
std::string JoinChallenge(const JoinParams& p) {
  std::string invite = base::Base64URLEncode(p.InviteHash);
  std::string lock = base::Base64URLEncode(p.SSOLock);
  return base::Sha256(lp("orvane/1/join",
                         {p.Nonce, invite, p.Org, p.Controller, p.Shown.Role, p.Shown.Name,
                          p.Shown.Approve ? "1" : "0", p.Kid1, p.Kid2, lock}));
}

namespace {

// NFC-normalizes the text, and returns it unchanged if ICU fails at any step.
std::string nfc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size()));
  icu::UnicodeString out = n->normalize(u, status);
  if (U_FAILURE(status)) return std::string(s);
  std::string r;
  out.toUTF8String(r);
  return r;
}

// Lower case rune by rune (simple case mapping); invalid bytes become U+FFFD.
std::string lower(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto r = base::utf8::Decode(s, i);
    char32_t c = r.valid ? r.value : base::utf8::kRuneError;
    base::utf8::Append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    i += r.width;
  }
  return out;
}

}  // namespace

std::string NewOrgRegisterChallenge(std::string_view nonce, std::string_view controller,
                                    std::string_view handle, std::string_view displayName,
                                    std::string_view kid) {
  // NFC makes composed and decomposed spellings of a display name hash the same. An empty name
  // hashes as the handle itself.
  std::string name = nfc(displayName);
  if (name.empty()) name = std::string(handle);
  return base::Sha256(lp("orvane/1/new-org-register", {nonce, controller, handle, name, kid}));
}

std::string SSOLockHash(std::string_view issuer, std::string_view tenant,
                        std::string_view preferredUsername) {
  // Only the preferred username is lowercased, so its case variants give the same lock; the issuer
  // and tenant are hashed as given.
  std::string user = lower(preferredUsername);
  return base::Sha256(lp("orvane/1/sso-lock", {issuer, tenant, user}));
}

std::string JoinProofStatement(std::string_view org, const PublicKey& key,
                               std::string_view nonce) {
  // The kid is recomputed and pub re-encoded from the key's raw bytes, so the statement binds the
  // key itself rather than any text that was sent with it.
  std::string kid = key.Kid();
  std::string pub = base::Base64URLEncode(key.Raw);
  return lp("orvane/1/join-proof", {org, kid, key.Alg, pub, nonce});
}

std::string JoinPoP(std::string_view agentNonce, std::string_view kid) {
  return lp("orvane/1/join-pop", {agentNonce, kid});
}

std::string DefaultAPIScope(std::string_view clientID) {
  return "api://" + std::string(clientID) + "/.default";
}

// --- Wire records ------------------------------------------------------------------------------

base::Result<protocol::PublicKey> JoinProof::PublicKey() const {
  // Same check as HomeApprovalKey::PublicKey: the decoded key must be valid and must recompute to
  // Kid.
  auto raw = base::Base64URLDecode(Pub);
  if (!raw) return ErrInvalidPublicKey;
  protocol::PublicKey key{Alg, *raw};
  ORVANE_CHECK(key.Validate());
  if (key.Kid() != Kid) return ErrInvalidPublicKey;
  return key;
}

namespace {

// An object written in a fixed key order, with raw JSON values spliced in as they are.
class ObjectWriter {
 public:
  // Values passed to raw are spliced in unchanged. The first member opens the object, done closes
  // it, and a writer with no members gives "{}".
  void str(std::string_view k, std::string_view v) { raw(k, base::json::String(v)); }
  void raw(std::string_view k, std::string_view v) {
    out_ += out_.empty() ? "{" : ",";
    out_ += base::json::String(k);
    out_ += ':';
    out_ += v;
  }
  void boolean(std::string_view k, bool v) { raw(k, v ? "true" : "false"); }
  std::string done() { return out_.empty() ? "{}" : out_ + "}"; }

 private:
  std::string out_;
};

}  // namespace

// kid, alg and pub are always written. The other fields are written only when set, home_sso only
// when true, and claims as raw JSON.
std::string JoinProof::Marshal() const {
  ObjectWriter w;
  if (!NonceS.empty()) w.str("nonce_s", NonceS);
  w.str("kid", Kid);
  w.str("alg", Alg);
  w.str("pub", Pub);
  if (!Sig.empty()) w.str("sig", Sig);
  if (!Computer.empty()) w.str("computer", Computer);
  if (!Claims.empty()) w.raw("claims", Claims);
  if (HomeSSO) w.boolean("home_sso", true);
  return w.done();
}

// The claims member is kept as its raw JSON text from the input rather than as a parsed value, so
// Marshal can splice back the same bytes. If rawMembers lists claims more than once, the last one
// is kept.
base::Result<JoinProof> ParseJoinProof(std::string_view json) {
  auto v = base::json::Parse(json);
  if (!v) return v.error();
  ORVANE_CHECK(detail::requireObject(*v, "the join proof"));
  JoinProof p;
  ORVANE_CHECK(detail::readString(*v, "nonce_s", p.NonceS));
  ORVANE_CHECK(detail::readString(*v, "kid", p.Kid));
  ORVANE_CHECK(detail::readString(*v, "alg", p.Alg));
  ORVANE_CHECK(detail::readString(*v, "pub", p.Pub));
  ORVANE_CHECK(detail::readString(*v, "sig", p.Sig));
  ORVANE_CHECK(detail::readString(*v, "computer", p.Computer));
  ORVANE_CHECK(detail::readBool(*v, "home_sso", p.HomeSSO));
  if (detail::member(*v, "claims") != nullptr) {
    ORVANE_TRY(auto members, detail::rawMembers(json));
    for (const auto& [k, raw] : members)
      if (k == "claims") p.Claims = std::string(raw);
  }
  return p;
}

// Unlike JoinProof, sig is always written here, even when empty.
std::string JoinTech::Marshal() const {
  ObjectWriter w;
  w.str("kid", Kid);
  w.str("alg", Alg);
  w.str("pub", Pub);
  w.str("sig", Sig);
  if (!Name.empty()) w.str("name", Name);
  if (!Claims.empty()) w.raw("claims", Claims);
  return w.done();
}

std::string SSOProvider::Marshal() const {
  ObjectWriter w;
  w.str("issuer", Issuer);
  w.str("client_id", ClientID);
  w.str("api_scope", APIScope);
  return w.done();
}

// approve is written whether it is true or false.
std::string Marshal(const JoinShown& s) {
  ObjectWriter w;
  w.str("role", s.Role);
  w.str("name", s.Name);
  w.boolean("approve", s.Approve);
  return w.done();
}

}  // namespace orvane::protocol
