/*
 * Splits a URL string into its scheme, a has-user flag, the host with any port, the decoded path,
 * the raw query and the fragment. Every failure is reported as "parse <quoted input>: reason".
 * ParseURL first rejects control characters, then cuts off the fragment, the scheme and the query
 * in that order. What remains is either opaque text, or an optional //authority followed by a
 * path. Hostname, HasPort and Port read the stored Host afterwards, and IsIP uses inet_pton.
 */
#include "control/cliprofile/url.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "control/base/quote.h"

namespace orvane::cliprofile::detail {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything that isn't a hex digit, and unescape treats that as an error.
int unhex(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters a host may hold as they are.
bool hostChar(char c) {
  // Besides letters and digits, these are the characters that may appear raw in a host name,
  // including ':' and the brackets of an IPv6 literal. Bytes from 0x80 up are never passed here.
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-': case '_': case '.': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':':
    case '[': case ']': case '<': case '>': case '"':
      return true;
    default:
      return false;
  }
}

// Decodes each %XX to one byte. In host mode it also rejects raw ASCII characters outside
// hostChar. Decoded bytes are not checked, only the raw characters.
base::Result<std::string> unescape(std::string_view s, bool host) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // A '%' needs two more characters: "%2" at the end fails, and the message quotes from the
      // '%' on.
      if (i + 2 >= s.size()) {
        return base::Error(fmt::format("invalid URL escape {}", base::Quote(s.substr(i))));
      }
      int h = unhex(s[i + 1]), l = unhex(s[i + 2]);
      if (h < 0 || l < 0) {
        return base::Error(fmt::format("invalid URL escape {}", base::Quote(s.substr(i, 3))));
      }
      // "%20" gives 2*16+0 = 32, a blank, as in the path test's "/a%20b".
      out.push_back(static_cast<char>(h * 16 + l));
      i += 2;
      continue;
    }
    if (host && static_cast<unsigned char>(c) < 0x80 && !hostChar(c)) {
      return base::Error(fmt::format("invalid character {} in host name", base::Quote(std::string(1, c))));
    }
    out.push_back(c);
  }
  return out;
}

// Accepts nothing at all, or ':' followed only by digits, so ":8443" and a bare ":" pass but
// ":port" fails.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

base::Result<std::string> parseHost(std::string_view host) {
  // For a bracketed literal, only the text after the last ']' is checked as a port, so the colons
  // inside the brackets are not mistaken for one.
  if (!host.empty() && host[0] == '[') {
    auto close = host.rfind(']');
    if (close == std::string_view::npos) return base::Error("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return base::Error(fmt::format("invalid port {} after host", base::Quote(colonPort)));
    }
    return unescape(host, true);
  }
  // Without brackets, everything from the last ':' must be a port. For "host:port" the suffix
  // ":port" fails.
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return base::Error(fmt::format("invalid port {} after host", base::Quote(colonPort)));
    }
  }
  return unescape(host, true);
}

}  // namespace

// "[fe80::1]:80" gives "fe80::1", and "Host.example.com:8443" drops everything from the last
// colon. An unclosed bracket gives the text after '['.
std::string URL::Hostname() const {
  std::string_view h = Host;
  if (!h.empty() && h[0] == '[') {
    auto close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? h.size() - 1 : close - 1));
  }
  if (auto colon = h.rfind(':'); colon != std::string_view::npos) h = h.substr(0, colon);
  return std::string(h);
}

// A bracketed host has a port only if something follows ']'. Otherwise any colon means there is a
// port.
bool URL::HasPort() const {
  std::string_view h = Host;
  if (!h.empty() && h[0] == '[') {
    auto close = h.find(']');
    return close != std::string_view::npos && close + 1 < h.size();
  }
  return h.find(':') != std::string_view::npos;
}

std::string URL::Port() const {
  if (!HasPort()) return "";
  // The port is the text after the last colon, which for "[fe80::1]:80" is "80" and not part of
  // the address.
  return Host.substr(Host.rfind(':') + 1);
}

base::Result<URL> ParseURL(std::string_view raw) {
  // Wraps every failure with the quoted raw input, as the tests' "parse ..." messages show.
  auto fail = [&](const base::Error& e) {
    return base::Error(fmt::format("parse {}: {}", base::Quote(raw), e.Message()));
  };
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail(base::Error("net/url: invalid control character in URL"));
    }
  }
  URL u;
  std::string_view rest = raw;
  // The first '#' splits off the fragment before anything else, so a '#' after a '?' ends the
  // query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    auto frag = unescape(rest.substr(hash + 1), false);
    if (!frag) return fail(frag.error());
    u.Fragment = *frag;
    u.HasFragment = true;
    rest = rest.substr(0, hash);
  }
  // The scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      // A digit or one of "+-." in first place means there is no scheme, and the whole text is
      // left for the path checks.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      // A leading colon, as in ":nothing", is an error, not an empty scheme.
      if (i == 0) return fail(base::Error("missing protocol scheme"));
      u.Scheme = std::string(rest.substr(0, i));
      for (char& s : u.Scheme) s = static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
      rest = rest.substr(i + 1);
    }
    // The first character outside the scheme set, or the ':', ends the scan. With no ':', the
    // scheme stays empty.
    break;
  }
  // A single '?' at the very end sets ForceQuery and carries no query. Otherwise the first '?'
  // splits off RawQuery, which is kept undecoded.
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // With a scheme, text not starting with '/' is stored as Opaque and parsing stops. For
  // "https:a.example.com" that leaves Host empty.
  if (rest.empty() || rest[0] != '/') {
    if (!u.Scheme.empty()) {
      u.Opaque = std::string(rest);
      return u;
    }
    auto colon = rest.find(':'), slash = rest.find('/');
    // Without a scheme, a colon before the first slash would read as a scheme, so "a:b/c" is
    // refused.
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return fail(base::Error("first path segment in URL cannot contain colon"));
    }
  }
  // "//" starts an authority that runs to the next '/'. "///" means an empty authority, and two
  // slashes are dropped so "/path" stays.
  if (rest.substr(0, 2) == "//" && rest.substr(0, 3) != "///") {
    std::string_view authority = rest.substr(2);
    rest = "";
    if (auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    std::string_view hostPart = authority;
    // The last '@' splits off the user part, so an '@' inside it is allowed. The user is decoded
    // only to validate it, and just HasUser is kept.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.HasUser = true;
      auto user = unescape(authority.substr(0, at), false);
      if (!user) return fail(user.error());
      hostPart = authority.substr(at + 1);
    }
    auto host = parseHost(hostPart);
    if (!host) return fail(host.error());
    u.Host = *host;
  } else if (rest.substr(0, 3) == "///") {
    rest = rest.substr(2);
  }
  // The remaining path is decoded, so a bad escape such as "%zz" fails the whole parse.
  auto path = unescape(rest, false);
  if (!path) return fail(path.error());
  u.Path = *path;
  return u;
}

bool IsIP(std::string_view s) {
  // Copied into a std::string for the terminating NUL that inet_pton needs. Sixteen bytes hold
  // either address form.
  std::string z(s);
  unsigned char buf[16];
  return inet_pton(AF_INET, z.c_str(), buf) == 1 || inet_pton(AF_INET6, z.c_str(), buf) == 1;
}

}  // namespace orvane::cliprofile::detail
