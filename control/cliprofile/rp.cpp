#include "control/cliprofile/rp.h"

#include <libpsl.h>

#include <fmt/format.h>

#include "control/base/quote.h"
#include "control/cliprofile/profile.h"
#include "control/cliprofile/url.h"

namespace orvane::cliprofile {

namespace {

// Only ASCII letters change, so bytes of multi-byte UTF-8 characters pass through as they are.
std::string lowerASCII(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Only one dot goes: "example.com." becomes "example.com", and "a.." becomes "a.".
std::string dropDot(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The name itself or a name under it.
bool atOrUnder(std::string_view name, std::string_view domain) {
  // An empty domain matches nothing, so a failed registrable-domain lookup refuses every id.
  if (domain.empty()) return false;
  // The leading dot stops "badexample.com" from counting as a name under "example.com".
  return name == domain || endsWith(name, "." + std::string(domain));
}

std::string registrableDomain(const std::string& host) {
  const psl_ctx_t* psl = psl_builtin();
  if (psl == nullptr) return "";
  // For "admin.orvane.example.com" this gives "example.com"; a null result becomes "".
  const char* reg = psl_registrable_domain(psl, host.c_str());
  return reg == nullptr ? "" : std::string(reg);
}

base::Error rpError(const std::string& detail) { return base::Detail(ErrRP, detail); }

}  // namespace

base::Result<RP> CheckRP(const std::string& api, const std::string& rpID,
                         const std::string& rpOrigin) {
  auto u = detail::ParseURL(api);
  if (!u || u->Hostname().empty()) {
    return rpError(fmt::format("the profile's API {} has no host", base::Quote(api)));
  }
  const std::string host = dropDot(lowerASCII(u->Hostname()));
  // An rpID given in any letter case, or with a trailing dot, is compared in the same normalised
  // form as the host.
  const std::string id = rpID.empty() ? host : dropDot(lowerASCII(rpID));
  if (detail::IsIP(id)) {
    return rpError(fmt::format("{} is an IP address, and a passkey needs a domain", base::Quote(id)));
  }
  // For the host "admin.orvane.example.com", the id "orvane.example.com" passes and "example.org"
  // is refused.
  if (host != id && !endsWith(host, "." + id)) {
    return rpError(fmt::format("{} is neither the controller's host ({}) nor a parent of it",
                               base::Quote(id), host));
  }
  if (id != "localhost") {
    std::string reg = registrableDomain(host);
    // For the host "a.example.com", the id "com" is not at or under "example.com", so it is
    // refused.
    if (!atOrUnder(id, reg)) {
      return rpError(fmt::format("{} is at or above a public suffix (the registrable domain is {})",
                                 base::Quote(id), base::Quote(reg)));
    }
  }
  const std::string origin = rpOrigin.empty() ? "https://" + id : rpOrigin;
  auto o = detail::ParseURL(origin);
  // The text checks for a trailing "?" or "#" also refuse an origin that ends in an empty query or
  // fragment marker.
  bool exact = o && o->Scheme == "https" && !o->HasUser && !o->HasPort() && o->Path.empty() &&
               o->RawQuery.empty() && !o->ForceQuery && !o->HasFragment && o->Opaque.empty() &&
               !endsWith(origin, "?") && !endsWith(origin, "#");
  if (!exact) {
    return rpError(fmt::format(
        "origin {} must be exactly https://<host> (no user, port, path, query or fragment)",
        base::Quote(origin)));
  }
  if (!atOrUnder(lowerASCII(o->Hostname()), id)) {
    return rpError(fmt::format("origin {} isn't on the rpId {} or a name under it",
                               base::Quote(origin), id));
  }
  return RP{id, origin, "Orvane"};
}

base::Result<RP> Profile::RP() const { return CheckRP(API, RPID, RPOrigin); }

bool SameAPI(const std::string& a, const std::string& b) {
  auto ua = detail::ParseURL(a);
  auto ub = detail::ParseURL(b);
  // If either text doesn't parse, only an exact textual match counts.
  if (!ua || !ub) return a == b;
  auto trim = [](std::string p) {
    if (!p.empty() && p.back() == '/') p.pop_back();
    return p;
  };
  return ua->Scheme == ub->Scheme && lowerASCII(ua->Host) == lowerASCII(ub->Host) &&
         trim(ua->Path) == trim(ub->Path);
}

}  // namespace orvane::cliprofile
