#include "control/redact/redact.h"

#include "control/base/json.h"

#include <arpa/inet.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <re2/re2.h>

#include "control/base/quote.h"
#include "control/base/utf8.h"
#include "control/redact/kept_hosts.h"
#include "control/redact/rewrite.h"
#include "control/redact/vendor_tokens.h"

namespace orvane::redact {

using detail::Hit;
using detail::kKeep;

namespace {

constexpr std::size_t kMaxText = 1 << 20;
constexpr std::string_view kTruncated = " [truncated]";
constexpr std::string_view kRemovedPrefix = "[removed:";

// Keys whose value is a secret, as RE2 alternatives (matched as whole words, any case).
constexpr std::string_view kSecretKeys =
    "password|passwd|pwd|passphrase|secret|client[_-]?secret|api[_-]?key|apikey|"
    "access[_-]?key|secret[_-]?key|private[_-]?key|token|auth[_-]?token|access[_-]?token|"
    "refresh[_-]?token|id[_-]?token|psk|pre[_-]?shared[_-]?key|account[_-]?key|accountkey|"
    "shared[_-]?access[_-]?key|sharedaccesskey|connection[_-]?string";

// A secret key may close a longer name whose words are joined by "_", "-" or "." (DB_PASSWORD,
// MY_API_KEY, spring.datasource.password): environment files and shell histories write them so.
constexpr std::string_view kKeyWords = "(?:[A-Za-z0-9]*[_.-])*";

// Flag names that take a secret on a command line besides the secret keys (openssl's -passin).
constexpr std::string_view kFlagOnlyKeys = "pass|passin|passout|pw";

// Database clients that take a password glued to "-p" (mysql -pS3cret).
constexpr std::string_view kGluedPasswordTools =
    "mysql|mysqldump|mysqladmin|mysqlimport|mysqlcheck|mysqlshow|mysqlpump|mysqlslap|mariadb|"
    "mariadb-dump|mariadb-admin|mariadb-import|mariadb-check";

constexpr std::string_view kSessionKeys = "session[_-]?(?:id|token|key)|sessionid";
constexpr std::string_view kPasskeyKeys =
    "(?:credential|cred|raw|passkey)[_-]?id|allow[_-]?credentials?";
constexpr std::string_view kSasParams =
    "sv|ss|srt|sp|se|st|spr|sr|sig|skoid|sktid|skt|ske|sks|skv|sdd|sip";
// The name of a user's profile folder: up to four words before a separator, or one last name.
constexpr std::string_view kProfileName =
    R"((?:((?:[^\\/\s"',;)\]]+ ){0,3}[^\\/\s"',;)\]]+)(?:\\|/)|([^\\/\s"',;)\]]+)))";

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s += p;
  return s;
}

std::unique_ptr<RE2> compile(const std::string& pattern,
                             RE2::Options::Encoding enc = RE2::Options::EncodingUTF8) {
  RE2::Options o;
  o.set_encoding(enc);
  o.set_log_errors(false);
  o.set_max_mem(8 << 20);
  auto re = std::make_unique<RE2>(pattern, o);
  if (!re->ok()) std::abort();  // a fixed pattern that doesn't compile is a build fault
  return re;
}

struct Patterns {
  std::unique_ptr<RE2> quoted, pemFull, pemCut, header, bearer, bearerKey, jwt, github, aws,
      slack, apiKey, url, sas, structured, sessionKey, sessionSid, passkey, kvQuoted, kvBare, kvSpaced,
      enrol, entropy, vendors, flagSecret, toolSecret, curlUser, secretKeyLast, jsonPair, keyEq, spaced, email, userPath, unc, mac, ipv6, ipv4, dotted,
      markerSplit, token, secretKeyWhole, sessionWhole, passkeyWhole, invitePath;

  Patterns() {
    const std::string keys = cat({"(?:", kSecretKeys, ")"});
    const std::string lastKeys = cat({kKeyWords, keys});
    const std::string sep = R"(\\?["']?[ \t]*[:=][ \t]*)";
    // Quotes pair byte by byte: read as characters, a stray byte that isn't UTF-8 shifts the
    // pairing and a secret in the string after it went unseen.
    quoted = compile(R"re((?s)"(?:[^"\\]|\\.)*")re", RE2::Options::EncodingLatin1);
    pemFull = compile(R"((?is)-----BEGIN [A-Z0-9 ]{1,64}-----.*?-----END [A-Z0-9 ]{1,64}-----)");
    pemCut = compile(R"((?i)-----BEGIN [A-Z0-9 ]{1,64}-----(?:[A-Za-z0-9+/=\s]|\\[rn])*)");
    header = compile(
        R"((?i)\b(proxy-authorization|authorization|set-cookie|cookie)\b(\\?["']?[ \t]*[:=][ \t]*\[?\\?["']?)([^"'\\\r\n\]]+))");
    bearer = compile(R"((?i)\bbearer\s+([A-Za-z0-9._~+/-]{8,}=*))");
    bearerKey = compile(cat({R"((?i)\bbearer)", sep, R"(\\?["']?([^\s"'\\,;&}\]]+))"}));
    jwt = compile(R"(eyJ[A-Za-z0-9_-]{8,}=*((?:\.[A-Za-z0-9_-]*=*){1,4}))");
    github = compile(R"(\b(?:gh[pousr]_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{30,}))");
    aws = compile(R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)");
    slack = compile(R"(\bxox[abprs]-[A-Za-z0-9-]{10,})");
    apiKey = compile(R"(\bsk-[A-Za-z0-9_-]{20,})");
    url = compile(R"([A-Za-z][A-Za-z0-9+.-]{1,15}://[^\s"'<>`\\]*)");
    sas = compile(cat({R"(\b(?:)", kSasParams, R"()=[^&\s"'<>\\]*(?:&(?:)", kSasParams,
                       R"()=[^&\s"'<>\\]*)*)"}));
    structured = compile(cat({R"((?i)\b)", lastKeys,
                              R"(\b\\?["']?:[ \t]*(?:([\[{])|([|>][-+0-9]*[ \t]*\r?\n)))"}));
    sessionKey = compile(cat({"(?i)\\b(?:", kSessionKeys, ")", sep,
                              R"(\\?["']?([^\s"'\\,;&}\]]{6,}))"}));
    sessionSid = compile(
        R"((?i)\b(?:session|sid)(?:=|\\?"[ \t]*:[ \t]*\\?")([^\s"'\\,;&}\]]{6,}))");
    passkey = compile(cat({"(?i)\\b(?:", kPasskeyKeys, ")", sep,
                           R"(\[?[ \t]*\\?["']?([A-Za-z0-9+/_=-]{8,}))"}));
    kvQuoted = compile(cat({R"((?i)\b)", lastKeys, R"(\b)", sep,
                            R"re((?:"((?:[^"\\\n]|\\.)*)"|'([^'\n]*)'))re"}));
    kvBare = compile(cat({R"((?i)\b)", lastKeys, R"(\b)", sep, R"(([^\s"'\\,;&}\]]+))"}));
    // A key and its value with only blanks between ("password hunter2secret").
    kvSpaced = compile(cat({R"((?i)\b)", lastKeys, R"(\b[ \t]+([^\s"'\\,;&}\]=:]{6,}))"}));
    {
      // One alternative a row, each its own group, so a match names its row.
      std::string alt;
      for (const auto& row : kVendorTokens) {
        if (!alt.empty()) alt += '|';
        alt += cat({"(", RE2::QuoteMeta(re2::StringPiece(row.prefix.data(), row.prefix.size())),
                    "[", row.alphabet, "]{", std::to_string(row.min), ",",
                    row.max ? std::to_string(row.max) : std::string(), "})"});
      }
      vendors = compile(cat({R"(\b(?:)", alt, ")"}));
    }
    // A value on a command line: quoted (the quotes stay) or up to white space or a shell
    // operator.
    const std::string argValue = R"re(("(?:[^"\\\n]|\\.)*"|'[^'\n]*'|[^\s"'`;&|)]+))re";
    flagSecret = compile(cat({R"((?i)(?:^|[\s"'(;|&])--?)", kKeyWords, "(?:", kSecretKeys, "|",
                              kFlagOnlyKeys, R"()(?:[ \t]+|=))", argValue}));
    toolSecret = compile(cat({R"(\b(?:(?:)", kGluedPasswordTools,
                              R"()\b[^\n;|&]*?[ \t]-p|(?:7z|7za|7zr)\b[^\n;|&]*?[ \t]-p|)",
                              R"(sshpass\b[^\n;|&]*?[ \t]-p[ \t]*|redis-cli\b[^\n;|&]*?[ \t]-a[ \t]+|)",
                              R"((?:zip|unzip)\b[^\n;|&]*?[ \t]-P[ \t]+|)",
                              R"((?:docker|podman|buildah|skopeo|helm registry)[ \t]+login\b[^\n;|&]*?[ \t]-p[ \t]+))",
                              argValue}));
    curlUser = compile(cat({R"(\bcurl\b[^\n;|&]*?[ \t](?:-[uU][ \t]*|--(?:proxy-)?user(?:[ \t]+|=)))",
                            argValue}));
    secretKeyLast = compile(cat({"(?i)", lastKeys}));
    enrol = compile(R"(\b[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}\b)");
    entropy = compile(R"([A-Za-z0-9+/_-]{32,}={0,2})");

    jsonPair = compile(R"re("([A-Za-z_-]{2,24})"(\s*:\s*)"((?:[^"\\\n]|\\.)+)")re");
    keyEq = compile(
        R"((?i)\b(hostname|host|computer|computername|machine|device_name|certname|workstation|org|org_name|org_handle|orgname|organization|organisation|tenant_name|user|username|user_name|upn|account)=("?)([^\s"'&,;\]]+))");
    spaced = compile(
        R"((?i)\b(account name|user name|workstation name|computer name|computer|hostname|organization|organisation|org|account domain):[ \t]*([^\s,;()\[\]{}]+))");
    email = compile(R"([A-Za-z0-9._%+-]+@(?:[A-Za-z0-9-]+\.)+[A-Za-z]{2,63})");
    userPath = compile(cat(
        {R"((?i)(\b[A-Z]:(?:\\\\|\\|/)users(?:\\\\|\\|/)|\\{2,4}[A-Za-z0-9._-]+(?:\\\\|\\|/)users(?:\\\\|\\|/)|(?:^|[\s"'=:(/])/(?:home|users)/))",
         kProfileName}));
    unc = compile(R"((?:^|[\s"'=(])\\{2,4}([A-Za-z0-9][A-Za-z0-9._-]{0,62})\\)");
    mac = compile(
        R"(\b(?:[0-9A-Fa-f]{2}(?::[0-9A-Fa-f]{2}){5}|[0-9A-Fa-f]{2}(?:-[0-9A-Fa-f]{2}){5}|[0-9A-Fa-f]{4}\.[0-9A-Fa-f]{4}\.[0-9A-Fa-f]{4})\b)");
    ipv6 = compile(R"([0-9A-Fa-f.]*:[0-9A-Fa-f.]*:[0-9A-Fa-f:.]*)");
    ipv4 = compile(R"(\b[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\b)");
    dotted = compile(
        R"(\b((?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+)([A-Za-z]{2,63})(\.?))");
    markerSplit = compile(R"(\[removed:[a-z_-]+\])");
    token = compile(R"(\b(host|ip|user|org|mac)-([0-9]+)\b)");
    secretKeyWhole = compile(keys);
    sessionWhole = compile(cat({"(?:", kSessionKeys, "|session|sid)"}));
    passkeyWhole = compile(cat({"(?:", kPasskeyKeys, ")"}));
    invitePath = compile(
        R"((?i)/(?:join|invite|invites|enrol|enroll|enrolment|enrollment|claim|redeem)(?:[/?#]|$))");
  }

  // A pass's name in timings (detail::TimePasses).
  std::string_view name(const RE2* re) const {
    const std::pair<const RE2*, std::string_view> names[] = {
        {quoted.get(), "escaped strings"}, {pemFull.get(), "pem"}, {pemCut.get(), "pem cut"},
        {header.get(), "header"}, {bearer.get(), "bearer"}, {bearerKey.get(), "bearer key"},
        {jwt.get(), "jwt"}, {github.get(), "github"}, {aws.get(), "aws"}, {slack.get(), "slack"},
        {apiKey.get(), "api-key"}, {vendors.get(), "vendors"}, {url.get(), "url"},
        {sas.get(), "sas"}, {structured.get(), "structured"}, {sessionKey.get(), "session key"},
        {sessionSid.get(), "session sid"}, {passkey.get(), "passkey"},
        {kvQuoted.get(), "key quoted"}, {kvBare.get(), "key bare"}, {kvSpaced.get(), "key spaced"},
        {flagSecret.get(), "flag"}, {toolSecret.get(), "tool"}, {curlUser.get(), "curl"},
        {enrol.get(), "enrol"}, {entropy.get(), "entropy"}, {jsonPair.get(), "json pair"},
        {keyEq.get(), "key=value"}, {spaced.get(), "spaced key"}, {email.get(), "email"},
        {userPath.get(), "user path"}, {unc.get(), "unc"}, {mac.get(), "mac"},
        {ipv6.get(), "ipv6"}, {ipv4.get(), "ipv4"}, {dotted.get(), "dotted"}};
    for (const auto& [r, n] : names)
      if (r == re) return n;
    return "other";
  }
};

const Patterns& pat() {
  static const Patterns p;
  return p;
}

const std::unordered_map<std::string_view, Kind>& identKeys() {
  static const std::unordered_map<std::string_view, Kind> m = [] {
    std::unordered_map<std::string_view, Kind> r;
    for (auto k : {"hostname", "host", "host_name", "computer", "computer_name", "computername",
                   "machine", "machine_name", "device_name", "devicename", "certname",
                   "cert_name", "node_name", "workstation", "workstation_name", "fqdn"})
      r[k] = Kind::kHost;
    for (auto k : {"org", "org_name", "orgname", "org_handle", "org_slug", "organization",
                   "organisation", "client", "client_name", "tenant_name", "customer"})
      r[k] = Kind::kOrg;
    for (auto k : {"user", "username", "user_name", "account", "account_name", "upn", "owner",
                   "sam_account_name"})
      r[k] = Kind::kUser;
    return r;
  }();
  return m;
}

const std::unordered_set<std::string_view>& topLevel() {
  static const std::unordered_set<std::string_view> s = {
      "com", "net", "org", "edu", "gov", "mil", "int", "info", "biz", "pro", "mobi", "app",
      "dev", "cloud", "online", "site", "tech", "xyz", "shop", "store", "blog", "news",
      "email", "club", "network", "systems", "solutions", "services", "support", "company",
      "agency", "digital", "studio", "design", "media", "consulting", "website", "space",
      "software", "security", "internal", "local", "lan", "corp", "home", "intranet",
      "localdomain", "example", "test", "invalid", "localhost", "arpa", "onion", "ninja",
      "expert", "partners", "management", "technology", "computer", "engineering", "health",
      "law", "legal", "finance", "financial", "bank", "insurance", "capital", "church",
      "school", "academy", "university", "institute", "foundation", "charity", "energy",
      "solar", "construction", "properties", "realty", "estate", "london", "nyc", "berlin",
      "paris", "tokyo", "africa", "asia", "eco", "farm", "inc", "llc", "ltd", "gmbh"};
  return s;
}

// Two-letter endings that are file extensions or words more often than country domains.
const std::unordered_set<std::string_view>& twoLetterExceptions() {
  static const std::unordered_set<std::string_view> s = {
      "md", "sh", "py", "rs", "js", "cs", "ts", "go", "rb", "pm", "so", "db", "ko", "mo", "po",
      "gz", "xz", "bz", "ps", "pl", "in", "hh", "cc", "el", "id", "ms", "to", "at", "is", "it",
      "do", "no", "am"};
  return s;
}

bool isWordish(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_';
}

std::string lowerASCII(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string_view trimSpace(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool fullMatch(std::string_view s, const RE2& re) {
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), re);
}

// Whether c is in an RE2 class body such as "A-Za-z0-9_-" (ranges and single characters).
bool inAlphabet(std::string_view cls, char c) {
  for (std::size_t i = 0; i < cls.size(); ++i) {
    if (i + 2 < cls.size() && cls[i + 1] == '-') {
      if (c >= cls[i] && c <= cls[i + 2]) return true;
      i += 2;
    } else if (cls[i] == c) {
      return true;
    }
  }
  return false;
}

// ---- where a pass can match ----
//
// Before each pass a quick byte search finds the lines holding something every match of the
// pass needs (a literal, a separator in its place); the pattern then runs on those lines only.
// Every finder must be a necessary condition for a match starting on the line, or a secret
// would be left in place.

using detail::Reach;
using Hits = std::vector<std::size_t>;

template <class F>
void eachByte(std::string_view t, char c, F&& f) {
  const char* base = t.data();
  std::size_t n = t.size(), i = 0;
  while (i < n) {
    const void* q = std::memchr(base + i, c, n - i);
    if (!q) break;
    i = static_cast<const char*>(q) - base;
    f(i);
    ++i;
  }
}

char lowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalCI(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerChar(a[i]) != lower[i]) return false;
  return true;
}

// Literals a pass's matches hold, found in any case: each through its least common letter, and
// the literals sharing that letter in one sweep of the text. (A literal found in any case is
// still found; a line too many costs only a scan.) Built once per pass.
class Literals {
 public:
  Literals(std::initializer_list<std::string_view> lits) {
    static constexpr std::string_view kByRarity = "zqxjkvbpgwyfmculdhrsnioate";
    for (std::string_view l : lits) {
      std::string lower = lowerASCII(l);
      std::size_t anchor = 0, best = std::string_view::npos;
      for (std::size_t i = 0; i < lower.size(); ++i) {
        std::size_t r = kByRarity.find(lower[i]);
        if (r == std::string_view::npos) r = 10;  // digits and signs: about as common as "y"
        if (best == std::string_view::npos || r < best) best = r, anchor = i;
      }
      char c = lower[anchor];
      auto g = std::find_if(groups_.begin(), groups_.end(), [&](const Group& x) { return x.lo == c; });
      if (g == groups_.end()) {
        groups_.push_back({c, c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c, {}});
        g = groups_.end() - 1;
      }
      g->lits.push_back({std::move(lower), anchor});
    }
  }

  void find(std::string_view t, Hits& h) const {
    for (const Group& g : groups_) {
      auto visit = [&](std::size_t i) {
        for (const Lit& l : g.lits) {
          if (i < l.anchor || i - l.anchor + l.s.size() > t.size()) continue;
          if (equalCI(t.substr(i - l.anchor, l.s.size()), l.s)) h.push_back(i - l.anchor);
        }
      };
      eachByte(t, g.lo, visit);
      if (g.up != g.lo) eachByte(t, g.up, visit);
    }
  }

  Reach reach(std::string_view t, bool multiLine) const {
    Hits h;
    find(t, h);
    return detail::LinesOf(t, h, multiLine);
  }

 private:
  struct Lit {
    std::string s;
    std::size_t anchor;
  };
  struct Group {
    char lo, up;
    std::vector<Lit> lits;
  };
  std::vector<Group> groups_;
};

// The strings the escaped strings pass can change: those the pattern "(?:[^"\\]|\\.)*"
// finds scanning left to right (a backslash takes the next byte, line breaks included) that hold
// a backslash, each as a span of its opening quote. Once a string never closes, every later
// quote was taken by a backslash in the same pairing, so no later string closes either. The
// pattern reads bytes, as this does, so the pairing holds on text that isn't UTF-8 too.
Reach escapedStrings(std::string_view t) {
  Reach r;
  r.multiLine = true;
  const char* d = t.data();
  const std::size_t n = t.size();
  auto next = [&](char c, std::size_t from) {
    const void* q = from < n ? std::memchr(d + from, c, n - from) : nullptr;
    return q ? static_cast<std::size_t>(static_cast<const char*>(q) - d) : n;
  };
  // The next backslash and quote at or after the scan's place, each found once (the scan only
  // moves on, so the whole text is read once).
  std::size_t slash = next('\\', 0), quote = next('"', 0);
  for (std::size_t i = quote; i < n;) {
    const std::size_t open = i;
    bool escaped = false;
    std::size_t j = open + 1;
    for (;;) {
      if (slash < j) slash = next('\\', j);
      if (quote < j) quote = next('"', j);
      if (quote == n) return r;  // never closes
      if (slash > quote) {
        j = quote;
        break;
      }
      if (slash + 1 >= n) return r;  // a backslash with nothing after it: never closes
      escaped = true;
      j = slash + 2;
    }
    if (escaped) r.spans.emplace_back(open, open + 1);
    quote = next('"', j + 1);
    i = quote;
  }
  return r;
}

// Every secret key holds one of these.
const Literals& secretKeyParts() {
  static const Literals k{"pass", "pwd", "secret", "key", "token", "psk", "connection"};
  return k;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A key from keys (lower case) ends just before text[at].
bool keyBefore(std::string_view t, std::size_t at, std::initializer_list<std::string_view> keys) {
  if (at == 0 || !isLetter(t[at - 1])) return false;
  char last = lowerChar(t[at - 1]);
  for (auto k : keys)
    if (k.back() == last && at >= k.size() && equalCI(t.substr(at - k.size(), k.size()), k))
      return true;
  return false;
}

// Where an unquoted secret value ends. It stops at "&" only when a parameter ("name=") follows,
// as in a query string; an "&" inside the value (Tr0ub4dor&3) belongs to the secret.
std::size_t bareValueEnd(std::string_view t, std::size_t end) {
  auto valueChar = [](char c) {
    return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '"' ||
             c == '\'' || c == '\\' || c == ',' || c == ';' || c == '&' || c == '}' || c == ']');
  };
  while (end + 1 < t.size() && t[end] == '&' && valueChar(t[end + 1])) {
    std::size_t i = end + 1;
    while (i < t.size() && (isLetter(t[i]) || isDigit(t[i]) || t[i] == '_' || t[i] == '.' || t[i] == '-')) ++i;
    if (i > end + 1 && i < t.size() && t[i] == '=') break;  // the next parameter
    i = end + 1;
    while (i < t.size() && valueChar(t[i])) ++i;
    end = i;
  }
  return end;
}

// Shannon entropy in bits per byte.
double entropy(std::string_view s) {
  if (s.empty()) return 0;
  std::array<int, 256> counts{};
  for (unsigned char c : s) ++counts[c];
  double h = 0;
  for (int c : counts) {
    if (!c) continue;
    double p = static_cast<double>(c) / s.size();
    h -= p * std::log2(p);
  }
  return h;
}

// A JSON string without HTML escaping (an escaped log line written back as it was written).
// A JSON string literal without the HTML escapes, as the surrounding text had it.
std::string jsonStringPlain(std::string_view s) {
  std::string out;
  base::json::AppendString(out, s, false);
  return out;
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A double-quoted string with the usual backslash escapes (\n, \x41, \101, \u00e9, ...).
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size(); ++i) {
    char c = q[i];
    if (c == '\n') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= q.size()) return std::nullopt;
    char e = q[i];
    auto hexN = [&](int n) -> std::optional<unsigned long> {
      if (i + n >= q.size()) return std::nullopt;
      unsigned long v = 0;
      for (int k = 1; k <= n; ++k) {
        int h = hexVal(q[i + k]);
        if (h < 0) return std::nullopt;
        v = v * 16 + h;
      }
      i += n;
      return v;
    };
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '\\': case '"': case '\'': out.push_back(e); break;
      case 'x': {
        auto v = hexN(2);
        if (!v) return std::nullopt;
        out.push_back(static_cast<char>(*v));
        break;
      }
      case 'u': case 'U': {
        auto v = hexN(e == 'u' ? 4 : 8);
        if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
        base::utf8::Append(out, static_cast<char32_t>(*v));
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          if (i + 2 >= q.size()) return std::nullopt;
          int v = 0;
          for (int k = 0; k < 3; ++k) {
            char d = q[i + k];
            if (d < '0' || d > '7') return std::nullopt;
            v = v * 8 + (d - '0');
          }
          if (v > 255) return std::nullopt;
          i += 2;
          out.push_back(static_cast<char>(v));
          break;
        }
        return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> decodeQuoted(std::string_view q) {
  try {
    auto v = base::json::Value::parse(q.begin(), q.end());
    if (v.is_string()) return v.get<std::string>();
  } catch (const std::exception&) {
  }
  return unquote(q);
}

// The end of a bracketed value opened at text[open]: through its balanced closing bracket,
// skipping double-quoted strings, or the end of the text when it never closes.
std::size_t balancedEnd(std::string_view text, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      continue;
    }
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') {
      if (--depth == 0) return i + 1;
    }
  }
  return text.size();
}

std::size_t lineStart(std::string_view text, std::size_t pos) {
  auto nl = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  if (pos == 0 || nl == std::string_view::npos) return 0;
  return nl + 1;
}

std::size_t indentOf(std::string_view text, std::size_t start) {
  std::size_t n = 0;
  while (start + n < text.size() && (text[start + n] == ' ' || text[start + n] == '\t')) ++n;
  return n;
}

}  // namespace

// ---- IP addresses ----

struct Addr {
  bool v4 = true;
  std::array<std::uint8_t, 16> b{};
};

namespace {

std::optional<Addr> parseV4(std::string_view s) {
  Addr a;
  int part = 0;
  std::size_t i = 0;
  while (part < 4) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
    std::size_t start = i;
    int v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 4) v = v * 10 + (s[i++] - '0');
    std::size_t len = i - start;
    if (len > 3 || v > 255 || (len > 1 && s[start] == '0')) return std::nullopt;
    a.b[part++] = static_cast<std::uint8_t>(v);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return a;
}

std::optional<Addr> parseIP(std::string_view s) {
  if (auto a = parseV4(s)) return a;
  if (s.size() > 45 || s.find(':') == std::string_view::npos) return std::nullopt;
  std::string z(s);
  Addr a;
  a.v4 = false;
  if (inet_pton(AF_INET6, z.c_str(), a.b.data()) != 1) return std::nullopt;
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.b.data(), kMapped, 12) == 0) {
    Addr v4;
    std::memcpy(v4.b.data(), a.b.data() + 12, 4);
    return v4;
  }
  return a;
}

std::string canonical(const Addr& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(a.v4 ? AF_INET : AF_INET6, a.b.data(), buf, sizeof buf);
  return buf;
}

bool inPrefix(const Addr& a, const Prefix& p) {
  if (a.v4 != p.v4) return false;
  int full = p.bits / 8, rest = p.bits % 8;
  if (std::memcmp(a.b.data(), p.addr.data(), full) != 0) return false;
  if (rest == 0) return true;
  std::uint8_t m = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a.b[full] & m) == (p.addr[full] & m);
}

}  // namespace

base::Result<Prefix> ParsePrefix(std::string_view text) {
  auto slash = text.find('/');
  auto bad = [&] { return base::Error("redact: bad network " + base::Quote(text)); };
  if (slash == std::string_view::npos) return bad();
  auto a = parseIP(text.substr(0, slash));
  if (!a) return bad();
  // An IPv4-mapped prefix is taken as the IPv4 prefix it spells.
  std::string_view bitsText = text.substr(slash + 1);
  if (bitsText.empty() || bitsText.size() > 3) return bad();
  int bits = 0;
  for (char c : bitsText) {
    if (c < '0' || c > '9') return bad();
    bits = bits * 10 + (c - '0');
  }
  bool wasMapped = a->v4 && text.substr(0, slash).find(':') != std::string_view::npos;
  if (wasMapped) bits -= 96;
  if (bits < 0 || bits > (a->v4 ? 32 : 128)) return bad();
  Prefix p;
  p.v4 = a->v4;
  p.addr = a->b;
  p.bits = bits;
  return p;
}

// ---- kinds ----

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kHost: return "host";
    case Kind::kIP: return "ip";
    case Kind::kUser: return "user";
    case Kind::kOrg: return "org";
    case Kind::kMac: return "mac";
  }
  return "";
}

base::Result<std::vector<Kind>> ParseKinds(std::string_view text) {
  std::vector<Kind> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string part = lowerASCII(trimSpace(text.substr(start, comma - start)));
    start = comma + 1;
    if (part.empty()) continue;
    std::optional<Kind> found;
    for (Kind k : kKinds)
      if (KindName(k) == part) found = k;
    if (!found)
      return base::Error("redact: unknown kind " + base::Quote(part) +
                         " (want host, ip, user, org or mac; secrets can never be unmasked)");
    if (std::find(out.begin(), out.end(), *found) == out.end()) out.push_back(*found);
  }
  return out;
}

bool IsMarker(std::string_view v) {
  if (startsWith(v, kRemovedPrefix)) return true;
  auto dash = v.find('-');
  if (dash == std::string_view::npos || dash + 1 >= v.size()) return false;
  bool kind = false;
  for (Kind k : kKinds)
    if (v.substr(0, dash) == KindName(k)) kind = true;
  if (!kind) return false;
  for (char c : v.substr(dash + 1))
    if (c < '0' || c > '9') return false;
  return true;
}

base::json::Value Summary::ToJSON() const {
  base::json::Value j = base::json::Value::object();
  j["removed"] = base::json::Value::object();
  for (auto& [k, v] : Removed) j["removed"][k] = v;
  j["masked"] = base::json::Value::object();
  for (auto& [k, v] : Masked) j["masked"][k] = v;
  j["unmasked"] = base::json::Value::array();
  for (auto& k : Unmasked) j["unmasked"].push_back(k);
  return j;
}

// ---- the redactor ----

// Adds the CPU time from its making to its end to the redactor's timings under name, when they
// are kept and no outer pass is already being timed.
class PassClock {
 public:
  PassClock(Redactor& r, std::string_view name) : r_(r), name_(name) {
    if (!r_.times_ || r_.timing_++ > 0) return;
    on_ = true;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0_);
  }
  ~PassClock() {
    if (!r_.times_) return;
    --r_.timing_;
    if (!on_) return;
    timespec t1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    (*r_.times_)[std::string(name_)] += (t1.tv_sec - t0_.tv_sec) * 1e9 + (t1.tv_nsec - t0_.tv_nsec);
  }
  PassClock(const PassClock&) = delete;
  PassClock& operator=(const PassClock&) = delete;

 private:
  Redactor& r_;
  std::string_view name_;
  bool on_ = false;
  timespec t0_{};
};

Redactor::Redactor(const Options& opts) {
  for (Kind k : opts.Unmask) unmask_[static_cast<int>(k)] = true;
  for (auto& [kind, names] : opts.Known) {
    for (auto& n : names) {
      std::string_view t = trimSpace(n);
      if (t.size() <= 2) continue;
      known_.emplace_back(kind, lowerASCII(t));
    }
  }
  std::stable_sort(known_.begin(), known_.end(), [](const auto& a, const auto& b) {
    return a.second.size() > b.second.size();
  });
  overlay_ = opts.Networks;
}

Redactor New(const Options& opts) { return Redactor(opts); }

std::string Redactor::marker(std::string_view rule) {
  ++removed_[std::string(rule)];
  return cat({kRemovedPrefix, rule, "]"});
}

std::string Redactor::mask(Kind kind, std::string_view found, const std::string& key) {
  int k = static_cast<int>(kind);
  if (unmask_[k] || IsMarker(found)) return std::string(found);
  auto& tok = tokens_[k];
  auto it = tok.find(key);
  if (it == tok.end()) {
    ++next_[k];
    it = tok.emplace(key, cat({KindName(kind), "-", std::to_string(next_[k])})).first;
  }
  ++masked_[k];
  return it->second;
}

bool Redactor::maskableIP(const Addr& a) const {
  for (const auto& p : overlay_)
    if (inPrefix(a, p)) return true;
  const auto& b = a.b;
  if (a.v4) {
    if (b[0] == 127 || b[0] == 0 || b[0] >= 224) return false;  // loopback, this net, multicast, reserved
    if (b[0] == 169 && b[1] == 254) return false;                // link-local
    if (b[0] == 10) return false;
    if (b[0] == 172 && (b[1] & 0xF0) == 16) return false;
    if (b[0] == 192 && b[1] == 168) return false;
    return true;
  }
  static constexpr std::array<std::uint8_t, 16> kZero{};
  std::array<std::uint8_t, 16> loop{};
  loop[15] = 1;
  if (b == kZero || b == loop) return false;
  if (b[0] == 0xfe && (b[1] & 0xC0) == 0x80) return false;  // link-local unicast
  if (b[0] == 0xff) return false;                           // every multicast scope
  return true;
}

std::string Redactor::maskIdent(Kind kind, std::string_view value) {
  if (IsMarker(value)) return std::string(value);
  // Split around whole markers only: a piece holding a marker's start without its end (or one
  // with other letters) is masked as it is; splitting it again would never end.
  re2::StringPiece in(value.data(), value.size()), m;
  if (value.find(kRemovedPrefix) != std::string_view::npos &&
      pat().markerSplit->Match(in, 0, value.size(), RE2::UNANCHORED, nullptr, 0)) {
    std::string out;
    std::size_t pos = 0;
    auto piece = [&](std::string_view p) {
      if (trimSpace(p).empty()) out += p;
      else out += maskIdent(kind, p);
    };
    while (pos < value.size() &&
           pat().markerSplit->Match(in, pos, value.size(), RE2::UNANCHORED, &m, 1)) {
      std::size_t b = m.data() - value.data();
      piece(value.substr(pos, b - pos));
      out.append(m.data(), m.size());
      pos = b + m.size();
    }
    piece(value.substr(pos));
    return out;
  }
  if (auto a = parseIP(value)) {
    if (maskableIP(*a)) return mask(Kind::kIP, value, canonical(*a));
    return std::string(value);
  }
  std::string key = lowerASCII(trimSpace(value));
  if (!key.empty() && key.back() == '.') key.pop_back();
  return mask(kind, value, key);
}

// ---- secrets ----

std::string Redactor::secrets(std::string_view input, int depth) {
  const Patterns& p = pat();
  std::string text;
  if (input.size() > kMaxText) {
    std::size_t cut = kMaxText;
    while (cut > 0 && (static_cast<unsigned char>(input[cut]) & 0xC0) == 0x80) --cut;
    text = cat({input.substr(0, cut), kTruncated});
  } else {
    text = std::string(input);
  }

  std::string scratch;
  // Where the secret keys are: several passes share it until one of them changes the text.
  std::optional<Reach> keyReach;
  auto rw = [&](const RE2& re, auto&& where, auto&& fn, int groups = -1) {
    PassClock clock(*this, p.name(&re));
    if (detail::RewriteIn(text, scratch, re, full_ ? Reach::Whole() : where(), fn, full_ ? -1 : groups))
      keyReach.reset();
  };
  const auto everywhere = [] { return Reach::Whole(); };

  // Escaped strings: JSON inside JSON, or escaped log lines, hide secrets behind backslashes.
  if (depth <= 2 && text.find('\\') != std::string::npos) {
    rw(*p.quoted, [&] { return escapedStrings(text); }, [&](const Hit& h, std::string& out) -> std::size_t {
      std::string_view q = h.group(0);
      if (q.find('\\') == std::string_view::npos) return kKeep;
      auto decoded = decodeQuoted(q);
      if (!decoded) return kKeep;
      std::string inner = secrets(*decoded, depth + 1);
      if (inner == *decoded) return kKeep;
      out = jsonStringPlain(inner);
      return h.end;
    });
  }

  // A whole match becomes the marker of rule.
  auto whole = [&](const RE2& re, auto&& where, std::string_view rule) {
    rw(re, where, [&](const Hit& h, std::string& out) {
      out = marker(rule);
      return h.end;
    });
  };
  // Group g becomes the marker of rule, unless it is already removed.
  auto group = [&](const RE2& re, auto&& where, int g, std::string_view rule) {
    rw(re, where, [&](const Hit& h, std::string& out) -> std::size_t {
      if (!h.has(g) || startsWith(h.group(g), kRemovedPrefix)) return kKeep;
      if (h.off(g) > 0 && h.text[h.off(g) - 1] == '[' &&
          startsWith(h.group(g), kRemovedPrefix.substr(1)))
        return kKeep;
      out.assign(h.text.substr(h.begin, h.off(g) - h.begin));
      out += marker(rule);
      out.append(h.text.substr(h.offEnd(g), h.end - h.offEnd(g)));
      return h.end;
    });
  };

  // 1. PEM blocks, whole and cut off.
  const auto pemStart = [&] { static const Literals k{"-----"}; return k.reach(text, true); };
  whole(*p.pemFull, pemStart, "pem");
  whole(*p.pemCut, pemStart, "pem");

  // 2. Header values.
  // A header match starts at its key word, or at "proxy-" or "set-" before it.
  const auto headerKeys = [&] {
    static const Literals k{"authorization", "cookie"};
    Hits h;
    k.find(text, h);
    for (std::size_t i = 0, n = h.size(); i < n; ++i) {
      if (h[i] >= 6) h.push_back(h[i] - 6);
      if (h[i] >= 4) h.push_back(h[i] - 4);
    }
    return detail::StartsAt(text, h, false);
  };
  rw(*p.header, headerKeys, [&](const Hit& h, std::string& out) -> std::size_t {
    std::string_view m = h.group(0);
    // The match alone tells where its value starts: the pattern's choices taken in its order of
    // preference (the most blanks after the separator first, then each optional "[", backslash
    // and quote taken before left out); the first that leaves a value character is RE2's.
    const bool auth = lowerChar(m[0]) == 'p' || lowerChar(m[0]) == 'a';
    std::size_t p = lowerChar(m[0]) == 'p' ? 19 : lowerChar(m[0]) == 'a' ? 13 : lowerChar(m[0]) == 's' ? 10 : 6;
    auto at = [&](std::size_t i) { return i < m.size() ? m[i] : '\0'; };
    auto valueChar = [&](std::size_t i) {
      char c = at(i);
      return i < m.size() && c != '"' && c != '\'' && c != '\\' && c != '\r' && c != '\n' && c != ']';
    };
    if (at(p) == '\\') ++p;
    if (at(p) == '"' || at(p) == '\'') ++p;
    while (at(p) == ' ' || at(p) == '\t') ++p;
    ++p;  // ":" or "="
    std::size_t blanks = 0;
    while (at(p + blanks) == ' ' || at(p + blanks) == '\t') ++blanks;
    std::size_t valueAt = m.size();
    bool bracket = false;
    for (std::size_t k = blanks + 1; k-- > 0 && valueAt == m.size();)
      for (int b = 1; b >= 0 && valueAt == m.size(); --b)
        for (int s = 1; s >= 0 && valueAt == m.size(); --s)
          for (int q = 1; q >= 0 && valueAt == m.size(); --q) {
            std::size_t i = p + k;
            if (b && at(i++) != '[') continue;
            if (s && at(i++) != '\\') continue;
            if (q && at(i) != '"' && at(i) != '\'') continue;
            if (q) ++i;
            if (valueChar(i)) valueAt = i, bracket = b && !s && !q;  // "[" ends the separator
          }
    if (full_) {  // the plain form reads the groups RE2 finds, so the two are compared
      valueAt = h.off(3) - h.begin;
      bracket = h.group(2).ends_with('[');
    }
    std::string_view value = m.substr(valueAt);
    if (startsWith(value, kRemovedPrefix)) return kKeep;
    if (bracket && startsWith(value, kRemovedPrefix.substr(1))) return kKeep;
    out.assign(m.substr(0, valueAt));
    out += marker(auth ? "authorization" : "cookie");
    return h.end;
  }, 1);

  // 3. Bearer tokens.
  group(*p.bearer, [&] { static const Literals k{"bearer"}; return k.reach(text, true); }, 1, "bearer");
  group(*p.bearerKey, [&] { static const Literals k{"bearer"}; return k.reach(text, false); }, 1, "bearer");

  // 4. JSON web tokens.
  rw(*p.jwt, [&] { static const Literals k{"eyJ"}; return k.reach(text, false); }, [&](const Hit& h, std::string& out) -> std::size_t {
    std::string_view rest = h.group(1);
    std::size_t end = h.end;
    while (end > h.off(1) && h.text[end - 1] == '.') --end;  // a sentence's full stop stays
    rest = h.text.substr(h.off(1), end - h.off(1));
    std::size_t chars = 0;
    for (char c : rest)
      if (c != '.') ++chars;
    if (chars < 4) return kKeep;
    out = marker("jwt");
    return end;
  });

  // 5. Vendor tokens.
  whole(*p.github, [&] { static const Literals k{"gh", "github_pat_"}; return k.reach(text, false); }, "github-token");
  whole(*p.aws, [&] { static const Literals k{"AKIA", "ASIA"}; return k.reach(text, false); }, "aws-key");
  whole(*p.slack, [&] { static const Literals k{"xox"}; return k.reach(text, false); }, "slack-token");
  whole(*p.apiKey, [&] { static const Literals k{"sk-"}; return k.reach(text, false); }, "api-key");
  rw(*p.vendors, everywhere, [&](const Hit& h, std::string& out) -> std::size_t {
    std::size_t row = 0;
    while (row + 1 < h.g.size() - 1 && !h.has(static_cast<int>(row) + 1)) ++row;
    const VendorToken& t = kVendorTokens[row];
    // A bounded body must be the whole run: forty hex digits are not a 32-digit key.
    if (t.max && h.end < h.text.size() && inAlphabet(t.alphabet, h.text[h.end])) return kKeep;
    out = marker(t.rule);
    return h.end;
  });

  // 6. URLs.
  // A URL starts at a letter up to 16 characters before "://", with only scheme characters
  // between.
  const auto schemes = [&] {
    Hits h;
    eachByte(text, ':', [&](std::size_t i) {
      if (i + 2 >= text.size() || text[i + 1] != '/' || text[i + 2] != '/') return;
      for (std::size_t j = i; j > 0 && i - (j - 1) <= 16; --j) {
        char c = text[j - 1];
        if (!(isLetter(c) || isDigit(c) || c == '+' || c == '.' || c == '-')) break;
        if (isLetter(c) && i - (j - 1) >= 2) h.push_back(j - 1);
      }
    });
    return detail::StartsAt(text, h, false);
  };
  rw(*p.url, schemes, [&](const Hit& h, std::string& out) -> std::size_t {
    std::string_view url = h.group(0);
    std::size_t keepEnd = url.size();
    while (keepEnd > 0 && std::string_view(".,;:!)]}").find(url[keepEnd - 1]) != std::string_view::npos)
      --keepEnd;
    std::string_view trail = url.substr(keepEnd);
    url = url.substr(0, keepEnd);
    std::size_t schemeEnd = url.find("://");
    std::size_t authStart = schemeEnd + 3;
    std::size_t authEnd = url.find_first_of("/?#", authStart);
    if (authEnd == std::string_view::npos) authEnd = url.size();
    std::string_view authority = url.substr(authStart, authEnd - authStart);
    std::size_t at = authority.rfind('@');
    std::string_view hostPart = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string u(url.substr(0, authStart));
    bool changed = false;
    if (at != std::string_view::npos) {
      // User information: the name is an identifier, the password a secret.
      std::string_view info = authority.substr(0, at);
      std::size_t colon = info.find(':');
      std::string_view user = info.substr(0, colon);
      std::string userOut = IsMarker(user) || user.empty()
                                ? std::string(user)
                                : mask(Kind::kUser, user, lowerASCII(user));
      changed |= userOut != user;
      u += userOut;
      if (colon != std::string_view::npos) {
        std::string_view pw = info.substr(colon + 1);
        u += ':';
        if (!pw.empty() && !IsMarker(pw)) {
          u += marker("url-password");
          changed = true;
        } else {
          u += pw;
        }
      }
      u += '@';
    }
    u += hostPart;
    const std::size_t pathStart = u.size();
    u += url.substr(authEnd);
    const std::string host = lowerASCII(hostPart);
    const std::string scheme = lowerASCII(url.substr(0, schemeEnd));
    std::string_view uv(u);

    auto cutAfter = [&](std::size_t from) -> bool {
      if (from >= uv.size()) return false;
      if (startsWith(uv.substr(from), kRemovedPrefix)) return true;
      u = cat({uv.substr(0, from), marker("invite-link")});
      changed = true;
      return true;
    };
    bool inviteDone = false;
    bool joinHost = (scheme == "http" || scheme == "https") && startsWith(host, "join.");
    if (scheme == "orvane") {
      std::size_t d = uv.find_first_of("/?#", authStart);
      if (d != std::string_view::npos) inviteDone = cutAfter(d + 1);
    } else if (startsWith(host, "join.")) {
      std::size_t slash = uv.find('/', pathStart);
      if (slash == pathStart && slash + 1 < uv.size() && uv[slash + 1] != '?' && uv[slash + 1] != '#')
        inviteDone = cutAfter(slash + 1);
    }
    bool invitePath = false;
    if (!inviteDone && scheme != "orvane" && pathStart < uv.size()) {
      // An invite path segment, looked for in the path only.
      std::size_t q = uv.find_first_of("?#", pathStart);
      std::size_t endpos = q == std::string_view::npos ? uv.size() : q + 1;
      re2::StringPiece in(uv.data(), uv.size()), m;
      if (p.invitePath->Match(in, pathStart, endpos, RE2::UNANCHORED, &m, 1)) {
        invitePath = true;
        inviteDone = cutAfter(m.data() - uv.data() + m.size());
      }
    }
    if (!inviteDone) {
      uv = u;
      std::size_t q = uv.find_first_of("?#", authStart);
      if (q != std::string_view::npos && q + 1 < uv.size() &&
          !startsWith(uv.substr(q + 1), kRemovedPrefix)) {
        std::string_view query = uv.substr(q);
        bool invite = scheme == "orvane" || joinHost || invitePath;
        bool sig = false;
        for (std::size_t i = query.find("sig="); i != std::string_view::npos;
             i = query.find("sig=", i + 1)) {
          if (i == 0 || query[i - 1] == '&' || query[i - 1] == '?' || query[i - 1] == '#')
            sig = true;
        }
        std::string rule = invite ? "invite-link" : sig ? "sas" : "url-query";
        u = cat({uv.substr(0, q + 1), marker(rule)});
        changed = true;
      }
    }
    if (!changed) return kKeep;
    out = u;
    out += trail;
    return h.end;
  });

  // 7. Bare signed-access query strings.
  rw(*p.sas, [&] { static const Literals k{"sig="}; return k.reach(text, false); }, [&](const Hit& h, std::string& out) -> std::size_t {
    std::string_view run = h.group(0);
    bool sig = startsWith(run, "sig=") || run.find("&sig=") != std::string_view::npos;
    if (!sig) return kKeep;
    out = marker("sas");
    return h.end;
  });

  // 8. Structured secrets: bracketed values and YAML block scalars.
  const auto secretKeys = [&] {
    if (!keyReach) keyReach = secretKeyParts().reach(text, false);
    return *keyReach;
  };
  rw(*p.structured, secretKeys, [&](const Hit& h, std::string& out) -> std::size_t {
    if (h.has(1)) {
      std::size_t open = h.off(1);
      if (startsWith(h.text.substr(open), kRemovedPrefix)) return kKeep;
      std::size_t end = balancedEnd(h.text, open);
      out.assign(h.text.substr(h.begin, open - h.begin));
      out += '"';
      out += marker("secret-kv");
      out += '"';
      return end;
    }
    std::size_t keyIndent = indentOf(h.text, lineStart(h.text, h.begin));
    std::size_t end = h.end;  // just after the indicator's line break
    while (end < h.text.size()) {
      std::size_t nl = h.text.find('\n', end);
      std::size_t lineEnd = nl == std::string_view::npos ? h.text.size() : nl + 1;
      std::string_view line = h.text.substr(end, lineEnd - end);
      bool blank = trimSpace(line).empty();
      if (!blank && indentOf(h.text, end) <= keyIndent) break;
      end = lineEnd;
    }
    out.assign(h.text.substr(h.begin, h.off(2) - h.begin));
    out += marker("secret-kv");
    out += '\n';
    return end;
  });

  // 9. Keyed secrets.
  group(*p.sessionKey, [&] { static const Literals k{"session"}; return k.reach(text, false); }, 1, "session");
  group(*p.sessionSid, [&] { static const Literals k{"session", "sid"}; return k.reach(text, false); }, 1, "session");
  group(*p.passkey, [&] { static const Literals k{"cred", "raw", "passkey"}; return k.reach(text, false); }, 1,
        "passkey-id");
  rw(*p.kvQuoted, secretKeys, [&](const Hit& h, std::string& out) -> std::size_t {
    int g = h.has(1) ? 1 : 2;
    std::string_view v = h.group(g);
    if (v.empty() || startsWith(v, kRemovedPrefix)) return kKeep;
    out.assign(h.text.substr(h.begin, h.off(g) - h.begin));
    out += marker("secret-kv");
    out.append(h.text.substr(h.offEnd(g), h.end - h.offEnd(g)));
    return h.end;
  });
  rw(*p.kvBare, secretKeys, [&](const Hit& h, std::string& out) -> std::size_t {
    if (startsWith(h.group(1), kRemovedPrefix)) return kKeep;
    if (h.off(1) > 0 && h.text[h.off(1) - 1] == '[' && startsWith(h.group(1), kRemovedPrefix.substr(1)))
      return kKeep;
    out.assign(h.text.substr(h.begin, h.off(1) - h.begin));
    out += marker("secret-kv");
    return bareValueEnd(h.text, h.end);
  });
  // Only blanks between key and value: prose says "password reset" or "token expired", so the
  // value must look made up (a letter and a digit) and not like a path or a flag.
  rw(*p.kvSpaced, secretKeys, [&](const Hit& h, std::string& out) -> std::size_t {
    std::string_view v = h.group(1);
    if (h.before() == '-') return kKeep;  // a command-line flag: its own pass below
    if (IsMarker(v) || startsWith(v, "[") || std::string_view("/.~-$%{<(").find(v.front()) != std::string_view::npos)
      return kKeep;
    if (!std::any_of(v.begin(), v.end(), isLetter) || !std::any_of(v.begin(), v.end(), isDigit))
      return kKeep;
    out.assign(h.text.substr(h.begin, h.off(1) - h.begin));
    out += marker("secret-kv");
    return bareValueEnd(h.text, h.end);
  });

  // Secrets given on command lines: --password x, mysql -pS3cret, sshpass -p x, curl -u a:b.
  auto argument = [&](const Hit& h, std::string& out, int g) -> std::size_t {
    std::string_view v = h.group(g);
    std::size_t b = h.off(g), e = h.offEnd(g);
    if (v.front() == '"' || v.front() == '\'') ++b, --e;  // the quotes stay
    std::string_view inside = h.text.substr(b, e - b);
    if (inside.empty() || startsWith(inside, kRemovedPrefix) || inside.front() == '-') return kKeep;
    out.assign(h.text.substr(h.begin, b - h.begin));
    out += marker("secret-flag");
    out.append(h.text.substr(e, h.end - e));
    return h.end;
  };
  // A flag's dash stands first or after a blank, a quote or a shell sign.
  const auto flagDashes = [&] {
    Hits h;
    eachByte(text, '-', [&](std::size_t i) {
      if (i == 0 || std::string_view(" \t\n\r\f\v\"'(;|&").find(text[i - 1]) != std::string_view::npos)
        h.push_back(i);
    });
    return detail::LinesOf(text, h, false);
  };
  rw(*p.flagSecret, flagDashes,
     [&](const Hit& h, std::string& out) { return argument(h, out, 1); });
  rw(*p.toolSecret,
     [&] {
       static const Literals k{"mysql", "mariadb", "7z", "sshpass", "redis-cli", "zip", "login"};
       return k.reach(text, false);
     },
     [&](const Hit& h, std::string& out) { return argument(h, out, 1); });
  // curl's user:password: the name is an identifier, as in a URL; the password a secret.
  rw(*p.curlUser, [&] { static const Literals k{"curl"}; return k.reach(text, false); }, [&](const Hit& h, std::string& out) -> std::size_t {
    std::string_view v = h.group(1);
    std::size_t b = h.off(1), e = h.offEnd(1);
    if (v.front() == '"' || v.front() == '\'') ++b, --e;
    std::string_view inside = h.text.substr(b, e - b);
    std::size_t colon = inside.find(':');
    if (colon == std::string_view::npos || colon + 1 == inside.size() ||
        startsWith(inside.substr(colon + 1), kRemovedPrefix))
      return kKeep;
    std::string_view user = inside.substr(0, colon);
    out.assign(h.text.substr(h.begin, b - h.begin));
    out += user.empty() || IsMarker(user) ? std::string(user)
                                          : mask(Kind::kUser, user, lowerASCII(user));
    out += ':';
    out += marker("secret-flag");
    out.append(h.text.substr(e, h.end - e));
    return h.end;
  });

  // 10. Enrolment codes: a digit and a letter in a whole three-part word.
  // Enrolment codes have their dashes five apart.
  const auto enrolDashes = [&] {
    Hits h;
    eachByte(text, '-', [&](std::size_t i) {
      if (i + 5 < text.size() && text[i + 5] == '-') h.push_back(i);
    });
    return detail::LinesOf(text, h, false);
  };
  rw(*p.enrol, enrolDashes, [&](const Hit& h, std::string& out) -> std::size_t {
    if (h.before() == '-' || h.after() == '-') return kKeep;
    std::string_view c = h.group(0);
    bool digit = std::any_of(c.begin(), c.end(), [](char x) { return x >= '0' && x <= '9'; });
    bool letter = std::any_of(c.begin(), c.end(), [](char x) { return x >= 'A' && x <= 'Z'; });
    if (!digit || !letter) return kKeep;
    out = marker("enrol-code");
    return h.end;
  });

  // 11. Long random-looking runs.
  // Long runs of the run's characters.
  const auto longRuns = [&] {
    Hits h;
    static const std::array<bool, 256> kRun = [] {
      std::array<bool, 256> t{};
      for (int c = 0; c < 256; ++c)
        t[c] = isLetter(static_cast<char>(c)) || isDigit(static_cast<char>(c)) || c == '+' ||
               c == '/' || c == '_' || c == '-';
      return t;
    }();
    // A run of 32 holds the last byte of any 32-byte window it covers: read each window from
    // its end, and move past the first byte that isn't a run's (most windows: one byte read).
    const unsigned char* u = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i + 32 <= n) {
      std::size_t j = i + 32;
      while (j > i && kRun[u[j - 1]]) --j;
      if (j > i) {
        i = j;
        continue;
      }
      h.push_back(i);  // [i, i + 32) is a run: its line is a candidate
      i += 32;
      while (i < n && kRun[u[i]]) ++i;
    }
    return detail::LinesOf(text, h, false);
  };
  rw(*p.entropy, longRuns, [&](const Hit& h, std::string& out) -> std::size_t {
    std::string_view run = h.group(0);
    bool upper = false, lower = false, digit = false;
    for (char c : run) {
      upper |= c >= 'A' && c <= 'Z';
      lower |= c >= 'a' && c <= 'z';
      digit |= c >= '0' && c <= '9';
    }
    if (!upper || !lower || !digit) return kKeep;
    if (std::count(run.begin(), run.end(), '/') > 1) {
      bool longPart = false;
      std::size_t start = 0;
      while (start <= run.size()) {
        std::size_t s = run.find('/', start);
        if (s == std::string_view::npos) s = run.size();
        if (s - start >= 20) longPart = true;
        start = s + 1;
      }
      if (!longPart) return kKeep;
    }
    std::string_view body = run;
    while (!body.empty() && body.back() == '=') body.remove_suffix(1);
    if (entropy(body) < 4.3) return kKeep;
    out = marker("high-entropy");
    return h.end;
  });

  return text;
}

// ---- identifiers ----

std::string Redactor::identifiers(std::string input) {
  const Patterns& p = pat();
  std::string text = std::move(input);
  std::string scratch;
  auto rw = [&](const RE2& re, auto&& where, auto&& fn, int groups = -1) {
    PassClock clock(*this, p.name(&re));
    detail::RewriteIn(text, scratch, re, full_ ? Reach::Whole() : where(), fn, full_ ? -1 : groups);
  };

  // 1. Keyed identifiers: JSON pairs, key=value and the spaced keys of event logs.
  // A quoted key of letters right after a quote.
  const auto quotedKeys = [&] {
    Hits h;
    eachByte(text, '"', [&](std::size_t i) {
      std::size_t j = i + 1;
      while (j < text.size() && j - i <= 25 && (isLetter(text[j]) || text[j] == '_' || text[j] == '-'))
        ++j;
      if (j < text.size() && text[j] == '"' && j - i - 1 >= 2 && j - i - 1 <= 24) h.push_back(i);
    });
    return detail::StartsAt(text, h, true);
  };
  // The match alone tells its parts: the key runs to the next quote, the value from the first
  // quote after the colon (only blanks lie between) to the closing one.
  rw(*p.jsonPair, quotedKeys, [&](const Hit& h, std::string& out) -> std::size_t {
    std::string_view match = h.group(0);
    std::size_t keyEnd = match.find('"', 1);
    std::size_t valueAt = match.find('"', match.find(':', keyEnd + 1)) + 1;
    std::string_view k = match.substr(1, keyEnd - 1);
    std::string_view v = match.substr(valueAt, match.size() - 1 - valueAt);
    if (full_) {  // the plain form reads the groups RE2 finds, so the two are compared
      k = h.group(1);
      v = h.group(3);
      valueAt = h.off(3) - h.begin;
    }
    std::string key = lowerASCII(k);
    std::replace(key.begin(), key.end(), '-', '_');
    auto it = identKeys().find(key);
    if (it == identKeys().end()) return kKeep;
    std::string m = maskIdent(it->second, v);
    if (m == v) return kKeep;
    out.assign(match.substr(0, valueAt));
    out += m;
    out += '"';
    return h.end;
  }, 1);
  const auto keyEquals = [&] {
    Hits h;
    eachByte(text, '=', [&](std::size_t i) {
      if (keyBefore(text, i, {"hostname", "host", "computer", "computername", "machine",
                              "device_name", "certname", "workstation", "org", "org_name",
                              "org_handle", "orgname", "organization", "organisation",
                              "tenant_name", "user", "username", "user_name", "upn", "account"}))
        h.push_back(i);
    });
    return detail::LinesOf(text, h, false);
  };
  rw(*p.keyEq, keyEquals, [&](const Hit& h, std::string& out) -> std::size_t {
    std::string key = lowerASCII(h.group(1));
    auto it = identKeys().find(key);
    if (it == identKeys().end()) return kKeep;
    std::string_view v = h.group(3);
    std::string m = maskIdent(it->second, v);
    if (m == v) return kKeep;
    out.assign(h.text.substr(h.begin, h.off(3) - h.begin));
    out += m;
    return h.end;
  });
  const auto spacedKeys = [&] {
    Hits h;
    eachByte(text, ':', [&](std::size_t i) {
      if (keyBefore(text, i, {"account name", "user name", "workstation name", "computer name",
                              "computer", "hostname", "organization", "organisation", "org",
                              "account domain"}))
        h.push_back(i);
    });
    return detail::LinesOf(text, h, false);
  };
  rw(*p.spaced, spacedKeys, [&](const Hit& h, std::string& out) -> std::size_t {
    std::string key = lowerASCII(h.group(1));
    std::string_view v = h.group(2);
    if (v == "-") return kKeep;
    Kind kind = Kind::kOrg;
    if (key == "account name" || key == "user name") kind = Kind::kUser;
    else if (key == "workstation name" || key == "computer name" || key == "computer" ||
             key == "hostname")
      kind = Kind::kHost;
    std::string m = maskIdent(kind, v);
    if (m == v) return kKeep;
    out.assign(h.text.substr(h.begin, h.off(2) - h.begin));
    out += m;
    return h.end;
  });

  // 2. E-mail addresses (a token before the at sign is a masked URL user, not a mailbox).
  // An address starts where the run of local-part characters before an "@" starts, or inside
  // one right after the match before it.
  const auto atSigns = [&] {
    Hits h;
    auto local = [](char c) {
      return isLetter(c) || isDigit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
    };
    std::size_t seen = 0;
    eachByte(text, '@', [&](std::size_t i) {
      std::size_t b = i;
      while (b > seen && local(text[b - 1])) --b;
      if (b < i) h.push_back(b);
      seen = i + 1;
    });
    Reach r = detail::StartsAt(text, h, false);
    r.orAfterMatch = true;
    return r;
  };
  rw(*p.email, atSigns, [&](const Hit& h, std::string& out) -> std::size_t {
    std::string_view e = h.group(0);
    if (IsMarker(e.substr(0, e.find('@')))) return kKeep;
    out = mask(Kind::kUser, e, lowerASCII(e));
    return h.end;
  });

  // 3. User profile folders.
  // The users or home folder comes right after a separator.
  const auto userFolders = [&] {
    Hits h;
    auto after = [&](std::size_t i) {
      std::string_view rest = std::string_view(text).substr(i + 1);
      if (equalCI(rest.substr(0, 5), "users") || equalCI(rest.substr(0, 4), "home")) h.push_back(i);
    };
    eachByte(text, '/', after);
    eachByte(text, '\\', after);
    return detail::LinesOf(text, h, false);
  };
  rw(*p.userPath, userFolders, [&](const Hit& h, std::string& out) -> std::size_t {
    int g = h.has(2) ? 2 : 3;
    std::string_view name = h.group(g);
    std::string low = lowerASCII(name);
    if (low == "public" || low == "default" || low == "default user" || low == "all users")
      return kKeep;
    std::string m = mask(Kind::kUser, name, low);
    if (m == name) return kKeep;
    out.assign(h.text.substr(h.begin, h.off(g) - h.begin));
    out += m;
    out.append(h.text.substr(h.offEnd(g), h.end - h.offEnd(g)));
    return h.end;
  });

  // 4. UNC host names.
  rw(*p.unc, [&] { static const Literals k{"\\\\"}; return k.reach(text, false); }, [&](const Hit& h, std::string& out) -> std::size_t {
    std::string_view name = h.group(1);
    std::string m = maskIdent(Kind::kHost, name);
    if (m == name) return kKeep;
    out.assign(h.text.substr(h.begin, h.off(1) - h.begin));
    out += m;
    out += '\\';
    return h.end;
  });

  // 5. MAC addresses.
  // Separators three apart (aa:bb:), or dots five apart (aabb.ccdd.): the address starts two
  // or four digits before the first.
  const auto macSeparators = [&] {
    Hits h;
    auto at = [&](char c, std::size_t gap, std::size_t back) {
      eachByte(text, c, [&](std::size_t i) {
        if (i >= back && i + gap < text.size() && text[i + gap] == c) h.push_back(i - back);
      });
    };
    at(':', 3, 2);
    at('-', 3, 2);
    at('.', 5, 4);
    return detail::StartsAt(text, h, false);
  };
  rw(*p.mac, macSeparators, [&](const Hit& h, std::string& out) -> std::size_t {
    std::string key;
    for (char c : h.group(0))
      if (hexVal(c) >= 0) key += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    if (key == std::string(12, '0') || key == std::string(12, 'f')) return kKeep;
    out = mask(Kind::kMac, h.group(0), key);
    return h.end;
  });

  // 6. IPv6 addresses.
  // A candidate starts where a run of hex digits, dots and colons holding two colons starts (the
  // pattern takes the whole run), or inside one right after a shorter address was taken from it.
  const auto colonPairs = [&] {
    Hits h;
    auto inRun = [](char c) { return isHex(c) || c == '.' || c == ':'; };
    std::size_t runEnd = 0;  // runs before here are read
    eachByte(text, ':', [&](std::size_t i) {
      if (i < runEnd) return;
      std::size_t b = i, e = i + 1;
      while (b > 0 && inRun(text[b - 1])) --b;
      int colons = 1;
      while (e < text.size() && inRun(text[e])) colons += text[e++] == ':';
      if (colons >= 2) h.push_back(b);
      runEnd = e;
    });
    Reach r = detail::StartsAt(text, h, false);
    r.orAfterMatch = true;
    return r;
  };
  rw(*p.ipv6, colonPairs, [&](const Hit& h, std::string& out) -> std::size_t {
    if (isWordish(h.before())) return kKeep;
    std::string_view cand = h.group(0);
    for (int tries = 0; tries < 3; ++tries) {
      std::optional<Addr> a;
      if (cand.size() <= 45) a = parseIP(cand);
      if (a && cand.find(':') != std::string_view::npos) {
        std::size_t end = h.begin + cand.size();
        if (end < h.text.size() && isWordish(h.text[end])) return kKeep;
        if (!maskableIP(*a)) return kKeep;
        out = mask(Kind::kIP, cand, canonical(*a));
        return end;
      }
      if (cand.empty() || (cand.back() != ':' && cand.back() != '.')) return kKeep;
      cand.remove_suffix(1);
    }
    return kKeep;
  });

  // 7. IPv4 addresses, but not version numbers.
  // An address starts at a word's start, with one to three digits before its first dot.
  const auto digitDots = [&] {
    Hits h;
    eachByte(text, '.', [&](std::size_t i) {
      if (i == 0 || i + 1 >= text.size() || !isDigit(text[i - 1]) || !isDigit(text[i + 1])) return;
      std::size_t b = i - 1;
      while (b > 0 && i - b < 4 && isDigit(text[b - 1])) --b;
      if (b == 0 || !isWordish(text[b - 1])) h.push_back(b);
    });
    return detail::StartsAt(text, h, false);
  };
  rw(*p.ipv4, digitDots, [&](const Hit& h, std::string& out) -> std::size_t {
    char b = h.before();
    if (b == '.' || b == 'v' || b == 'V') return kKeep;
    if (h.after() == '.' && h.end + 1 < h.text.size() && h.text[h.end + 1] >= '0' &&
        h.text[h.end + 1] <= '9')
      return kKeep;
    auto a = parseV4(h.group(0));
    if (!a || !maskableIP(*a)) return kKeep;
    out = mask(Kind::kIP, h.group(0), canonical(*a));
    return h.end;
  });

  // 8. Dotted host names.
  // A name's last dot has a letter or digit before it and a letter after it; the name starts at
  // a word's start in the run of letters, digits, dots and dashes before that dot.
  const auto dottedNames = [&] {
    Hits h;
    std::size_t seen = 0;  // the run before here is already read
    auto nameChar = [](char c) { return isLetter(c) || isDigit(c) || c == '.' || c == '-'; };
    eachByte(text, '.', [&](std::size_t i) {
      if (i == 0 || i + 1 >= text.size() || !(isLetter(text[i - 1]) || isDigit(text[i - 1])) ||
          !isLetter(text[i + 1]))
        return;
      for (std::size_t j = i; j > seen && nameChar(text[j - 1]); --j) {
        std::size_t at = j - 1;
        if ((isLetter(text[at]) || isDigit(text[at])) && (at == 0 || !isWordish(text[at - 1])))
          h.push_back(at);
      }
      seen = i;
    });
    return detail::StartsAt(text, h, false);
  };
  // The match alone tells its parts (asking RE2 for them costs more than the rest of the pass):
  // a trailing dot, the letters of the last label before it, the labels before those.
  rw(*p.dotted, dottedNames, [&](const Hit& h, std::string& out) -> std::size_t {
    std::string_view match = h.group(0);
    std::string_view trail = match.ends_with('.') ? match.substr(match.size() - 1) : std::string_view();
    std::string_view name = match.substr(0, match.size() - trail.size());
    std::string_view labels = name.substr(0, name.rfind('.') + 1);
    std::string_view last = name.substr(labels.size());
    if (full_) {  // the plain form reads the groups RE2 finds, so the two are compared
      labels = h.group(1);
      last = h.group(2);
      trail = h.group(3);
      name = match.substr(0, labels.size() + last.size());
    }
    std::size_t nameEnd = h.begin + name.size();
    if (nameEnd < h.text.size()) {
      char c = h.text[nameEnd];
      if (isWordish(c) || c == '-') return kKeep;
    }
    std::string lastLow = lowerASCII(last);
    std::size_t count = std::count(labels.begin(), labels.end(), '.') + 1;
    bool host = topLevel().count(lastLow) > 0;
    if (!host && last.size() == 2)
      host = !twoLetterExceptions().count(lastLow) || count > 2;
    if (!host) return kKeep;
    // A program symbol (fmt.Println): an all-lower-case start, then a mixed-case last part.
    bool lowerStart = std::none_of(labels.begin(), labels.end(),
                                   [](char c) { return c >= 'A' && c <= 'Z'; });
    bool hasUpper = std::any_of(last.begin(), last.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    bool hasLower = std::any_of(last.begin(), last.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (lowerStart && hasUpper && hasLower) return kKeep;
    std::string key = lowerASCII(name);
    if (std::find(kKeptHostNames.begin(), kKeptHostNames.end(), key) != kKeptHostNames.end())
      return kKeep;
    out = mask(Kind::kHost, name, key);
    out.append(trail);
    return h.end;
  }, 1);

  // 9. Names known to be this administrator's, longest first, never inside a marker.
  PassClock clock(*this, "known names");
  for (const auto& [kind, name] : known_) {
    if (unmask_[static_cast<int>(kind)]) continue;
    std::string low = lowerASCII(text);
    std::vector<std::pair<std::size_t, std::size_t>> markers;
    for (std::size_t m = low.find(kRemovedPrefix); m != std::string::npos;
         m = low.find(kRemovedPrefix, m + 1)) {
      std::size_t close = low.find(']', m);
      markers.emplace_back(m, close == std::string::npos ? low.size() : close);
    }
    auto inMarker = [&](std::size_t pos) {
      auto it = std::upper_bound(markers.begin(), markers.end(), std::make_pair(pos, low.size()));
      return it != markers.begin() && std::prev(it)->second > pos;
    };
    auto alone = [&](std::size_t i) { return !(isWordish(low[i]) || low[i] == '-'); };
    std::string out;
    std::size_t copied = 0;
    bool any = false;
    for (std::size_t pos = low.find(name); pos != std::string::npos; pos = low.find(name, pos + 1)) {
      std::size_t end = pos + name.size();
      if ((pos > 0 && !alone(pos - 1)) || (end < low.size() && !alone(end))) continue;
      if (inMarker(pos)) continue;
      out.append(text, copied, pos - copied);
      out += mask(kind, std::string_view(text).substr(pos, name.size()), name);
      copied = end;
      pos = end - 1;
      any = true;
    }
    if (!any) continue;
    out.append(text, copied);
    text = std::move(out);
  }
  return text;
}

// ---- public operations ----

std::string Redactor::String(std::string_view text) { return identifiers(secrets(text, 0)); }

void detail::ScanWholeText(Redactor& r) { r.full_ = true; }

void detail::TimePasses(Redactor& r, std::map<std::string, double>* into) { r.times_ = into; }

std::string Redactor::Field(std::string_view key, std::string_view value) {
  if (value.empty()) return std::string(value);
  const Patterns& p = pat();
  std::string k = lowerASCII(key);
  std::string_view rule;
  if (fullMatch(k, *p.secretKeyWhole)) rule = "secret-kv";
  else if (fullMatch(k, *p.sessionWhole)) rule = "session";
  else if (fullMatch(k, *p.passkeyWhole)) rule = "passkey-id";
  else if (k == "cookie" || k == "set-cookie") rule = "cookie";
  else if (k == "authorization" || k == "proxy-authorization") rule = "authorization";
  else if (fullMatch(k, *p.secretKeyLast)) rule = "secret-kv";  // DB_PASSWORD, app.api-key
  if (!rule.empty()) return marker(rule);
  std::string norm = k;
  std::replace(norm.begin(), norm.end(), '-', '_');
  auto it = identKeys().find(norm);
  if (it != identKeys().end()) return maskIdent(it->second, secrets(value, 0));
  return String(value);
}

base::json::Value Redactor::Any(const base::json::Value& v) {
  if (v.is_string()) return String(v.get_ref<const std::string&>());
  if (v.is_array()) {
    base::json::Value out = base::json::Value::array();
    for (const auto& e : v) out.push_back(Any(e));
    return out;
  }
  if (v.is_object()) {
    base::json::Value out = base::json::Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::string key = String(it.key());
      if (it.value().is_string())
        out[key] = Field(it.key(), it.value().get_ref<const std::string&>());
      else
        out[key] = Any(it.value());
    }
    return out;
  }
  return v;
}

void Redactor::Reserve(std::string_view text) {
  re2::StringPiece in(text.data(), text.size());
  re2::StringPiece g[3];
  std::size_t pos = 0;
  while (pos < text.size() && pat().token->Match(in, pos, text.size(), RE2::UNANCHORED, g, 3)) {
    pos = g[0].data() - text.data() + g[0].size();
    if (g[2].size() > 9) continue;
    int n = std::stoi(std::string(g[2].data(), g[2].size()));
    for (Kind k : kKinds) {
      if (KindName(k) == std::string_view(g[1].data(), g[1].size()))
        next_[static_cast<int>(k)] = std::max(next_[static_cast<int>(k)], n);
    }
  }
}

Summary Redactor::Summary() const {
  redact::Summary s;
  s.Removed = removed_;
  for (Kind k : kKinds) {
    s.Masked.emplace_back(std::string(KindName(k)), masked_[static_cast<int>(k)]);
    if (unmask_[static_cast<int>(k)]) s.Unmasked.emplace_back(KindName(k));
  }
  return s;
}

}  // namespace orvane::redact
