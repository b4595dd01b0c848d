/*
 * Validates, writes and reads the home-approval record one org's control plane sends another about
 * a key. ToJSON writes a HomeApproval as a JSON object, leaving out empty optional strings.
 * HomeApprovalFromJSON reads that object back through the detail field readers, checking only
 * shapes and types. Validate applies the value rules: closed sets, byte limits, a kid that
 * recomputes from its key, and time order. HomeApprovalFromJSON does not call Validate, so a
 * caller that parses must validate before acting on the record.
 */
#include "control/protocol/home_approval.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/protocol/json_fields.h"

namespace orvane::protocol {

namespace {

// Byte limits for the three ids (home, aud, sub).
constexpr std::size_t kMaxID = 128;
constexpr std::size_t kMaxPolicyValue = 64;
// At most 32 ask entries, each a setting key of at most 64 bytes.
constexpr std::size_t kMaxAsk = 32;
constexpr std::size_t kMaxAskName = 64;
// At most 16 SSO issuers; iss and client_id are each capped at 512 bytes.
constexpr std::size_t kMaxIssuers = 16;
constexpr std::size_t kMaxIssuerField = 512;

// Every refusal from Validate goes through here, so callers can match the ErrHomeApproval sentinel
// whatever the reason.
base::Error bad(std::string_view reason) { return base::Detail(ErrHomeApproval, reason); }

template <std::size_t N>
bool oneOf(const std::string& v, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// A kid is exactly 27 bytes: 'k' followed by 26 characters from a-z and 2-7. Any uppercase letter,
// '0', '1', '8' or '9' is refused.
bool validKid(std::string_view kid) {
  if (kid.size() != 27 || kid[0] != 'k') return false;
  return std::all_of(kid.begin() + 1, kid.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'); });
}

// A setting key of 1 to 64 bytes that starts with a lowercase letter and holds only lowercase
// letters, digits and '_'. "write_window" passes; "9x", "Ask" and "" fail.
bool validAskName(std::string_view s) {
  if (s.empty() || s.size() > kMaxAskName || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

// Decodes pub, checks it as a key of Alg, and then requires the kid computed from that key to
// equal Kid. A well-formed key that belongs to a different kid is still refused.
base::Result<protocol::PublicKey> HomeApprovalKey::PublicKey() const {
  auto raw = base::Base64URLDecode(Pub);
  if (!raw) return ErrInvalidPublicKey;
  protocol::PublicKey key{Alg, *raw};
  ORVANE_CHECK(key.Validate());
  if (key.Kid() != Kid)
    return base::Detail(ErrInvalidPublicKey, "key doesn't recompute to kid " + Kid);
  return key;
}

base::Status HomeApproval::Validate() const {
  // Only protocol version 1 is accepted.
  if (PV != 1) return bad(fmt::format("pv {}", PV));
  // home, aud and sub must each be 1 to 128 bytes; the loop reports the first of them that fails
  // by name.
  for (auto [name, value] : {std::pair<std::string_view, const std::string*>{"home", &Home},
                             {"aud", &Aud},
                             {"sub", &Sub}}) {
    if (value->empty() || value->size() > kMaxID)
      return bad(fmt::format("{} is empty or over {} bytes", name, kMaxID));
  }
  // An org cannot be both the key's home and the audience of its approval.
  if (Home == Aud) return bad("home and aud are the same org");
  // req is optional, but when present it must decode from base64url to exactly 32 bytes, the size
  // of a SHA-256 hash.
  if (!Req.empty()) {
    auto h = base::Base64URLDecode(Req);
    if (!h || h->size() != 32) return bad("req isn't a body hash");
  }
  static constexpr std::array<std::string_view, 2> kKinds = {"admin", "tech"};
  static constexpr std::array<std::string_view, 6> kStatuses = {
      "approved", "pending", "revoked", "blocked", "retired", "none"};
  static constexpr std::array<std::string_view, 3> kBy = {"manual", "oidc-auto", "invite"};
  static constexpr std::array<std::string_view, 3> kKeyKinds = {"tpm", "software", "browser"};
  if (!oneOf(Kind, kKinds)) return bad("kind " + base::Quote(Kind));
  if (!oneOf(Status, kStatuses)) return bad("status " + base::Quote(Status));
  // by and key_kind may be left out, but when present they must come from their closed sets.
  if (!By.empty() && !oneOf(By, kBy)) return bad("by " + base::Quote(By));
  if (!KeyKind.empty() && !oneOf(KeyKind, kKeyKinds)) return bad("key_kind " + base::Quote(KeyKind));
  // The kid is always checked, even for a record that carries no alg or pub.
  if (!validKid(Key.Kid)) return bad("key.kid");
  // If either alg or pub is set, the pair must form a valid key that recomputes to the kid.
  if (!Key.Alg.empty() || !Key.Pub.empty()) {
    if (auto k = Key.PublicKey(); !k) return bad("key: " + k.error().Message());
  }
  // A "pending" or "revoked" record may name a key by kid alone, but an "approved" one must carry
  // the public key.
  if (Status == "approved" && Key.Pub.empty())
    return bad("an approval names the key's public key");
  if (Rev < 0) return bad(fmt::format("rev {}", Rev));
  // iat must be at least 1 and strictly before not_after. For example, iat 1000 with not_after
  // 1000 is refused.
  if (Iat < 1 || Iat >= NotAfter)
    return bad("iat and not_after are Unix milliseconds, not_after after iat");
  // The policy strings are only length-checked here; their meaning is not parsed.
  if (Policy) {
    for (const auto* v : {&Policy->SessionLength, &Policy->WriteWindow,
                          &Policy->WriteWindowBrowser, &Policy->SSOMaxAuthAge}) {
      if (v->size() > kMaxPolicyValue)
        return bad(fmt::format("a policy value is over {} bytes", kMaxPolicyValue));
    }
    if (Policy->Ask.size() > kMaxAsk)
      return bad(fmt::format("more than {} window classes", kMaxAsk));
    // Duplicate ask names are refused, so ["x","x"] fails even though each name is valid.
    std::set<std::string> seen;
    for (const auto& a : Policy->Ask) {
      if (!validAskName(a) || !seen.insert(a).second)
        return bad("ask names each window class once, by its setting key");
    }
    if (Policy->SSO.size() > kMaxIssuers)
      return bad(fmt::format("more than {} issuers", kMaxIssuers));
    // Each issuer needs both iss and client_id to be non-empty.
    for (const auto& s : Policy->SSO) {
      if (s.Iss.empty() || s.Iss.size() > kMaxIssuerField || s.ClientID.empty() ||
          s.ClientID.size() > kMaxIssuerField)
        return bad(fmt::format("an issuer names iss and client_id, each at most {} bytes",
                               kMaxIssuerField));
    }
  }
  return {};
}

// kid is always written; alg, pub and the optional top-level strings are written only when
// non-empty.
base::json::Value ToJSON(const HomeApproval& a) {
  using base::json::Value;
  Value key{{"kid", a.Key.Kid}};
  if (!a.Key.Alg.empty()) key["alg"] = a.Key.Alg;
  if (!a.Key.Pub.empty()) key["pub"] = a.Key.Pub;
  Value v{{"pv", a.PV},     {"home", a.Home},     {"aud", a.Aud},   {"sub", a.Sub},
          {"key", key},     {"kind", a.Kind},     {"status", a.Status}, {"rev", a.Rev},
          {"iat", a.Iat},   {"not_after", a.NotAfter}};
  if (!a.Req.empty()) v["req"] = a.Req;
  if (!a.KeyKind.empty()) v["key_kind"] = a.KeyKind;
  if (!a.By.empty()) v["by"] = a.By;
  // A present policy is written even if all its fields are empty (as {}). HomeApprovalFromJSON
  // sets Policy whenever the member exists, so this keeps Policy's presence across a round trip.
  if (a.Policy) {
    const auto& p = *a.Policy;
    Value pol = Value::object();
    if (!p.SessionLength.empty()) pol["session_length"] = p.SessionLength;
    if (!p.WriteWindow.empty()) pol["write_window"] = p.WriteWindow;
    if (!p.WriteWindowBrowser.empty()) pol["write_window_browser"] = p.WriteWindowBrowser;
    if (!p.Ask.empty()) pol["ask"] = p.Ask;
    if (!p.SSO.empty()) {
      Value list = Value::array();
      for (const auto& s : p.SSO) list.push_back(Value{{"iss", s.Iss}, {"client_id", s.ClientID}});
      pol["sso"] = list;
    }
    if (!p.SSOMaxAuthAge.empty()) pol["sso_max_auth_age"] = p.SSOMaxAuthAge;
    v["policy"] = pol;
  }
  return v;
}

// Builds the struct from a parsed JSON value. Shape and type failures come from the detail
// readers; value rules are left to Validate.
base::Result<HomeApproval> HomeApprovalFromJSON(const base::json::Value& v) {
  namespace d = detail;
  HomeApproval a;
  ORVANE_CHECK(d::requireObject(v, "the home approval"));
  ORVANE_CHECK(d::readInt(v, "pv", a.PV));
  ORVANE_CHECK(d::readString(v, "home", a.Home));
  ORVANE_CHECK(d::readString(v, "aud", a.Aud));
  ORVANE_CHECK(d::readString(v, "req", a.Req));
  ORVANE_CHECK(d::readString(v, "sub", a.Sub));
  // The key object is optional here. A record without one reaches Validate with an empty kid and
  // fails there.
  if (const auto* k = d::member(v, "key")) {
    ORVANE_CHECK(d::requireObject(*k, "the key"));
    ORVANE_CHECK(d::readString(*k, "kid", a.Key.Kid));
    ORVANE_CHECK(d::readString(*k, "alg", a.Key.Alg));
    ORVANE_CHECK(d::readString(*k, "pub", a.Key.Pub));
  }
  ORVANE_CHECK(d::readString(v, "key_kind", a.KeyKind));
  ORVANE_CHECK(d::readString(v, "kind", a.Kind));
  ORVANE_CHECK(d::readString(v, "status", a.Status));
  ORVANE_CHECK(d::readString(v, "by", a.By));
  ORVANE_CHECK(d::readInt(v, "rev", a.Rev));
  ORVANE_CHECK(d::readInt(v, "iat", a.Iat));
  ORVANE_CHECK(d::readInt(v, "not_after", a.NotAfter));
  if (const auto* p = d::member(v, "policy")) {
    ORVANE_CHECK(d::requireObject(*p, "the policy"));
    HomeApprovalPolicy pol;
    ORVANE_CHECK(d::readString(*p, "session_length", pol.SessionLength));
    ORVANE_CHECK(d::readString(*p, "write_window", pol.WriteWindow));
    ORVANE_CHECK(d::readString(*p, "write_window_browser", pol.WriteWindowBrowser));
    ORVANE_CHECK(d::readStringList(*p, "ask", pol.Ask));
    ORVANE_CHECK(d::readString(*p, "sso_max_auth_age", pol.SSOMaxAuthAge));
    if (const auto* s = d::member(*p, "sso")) {
      // sso must be a JSON array, and each of its elements must be an object.
      if (!s->is_array()) return base::Error("field \"sso\" isn't a list");
      for (const auto& e : *s) {
        HomeApprovalSSO x;
        ORVANE_CHECK(d::requireObject(e, "an issuer"));
        ORVANE_CHECK(d::readString(e, "iss", x.Iss));
        ORVANE_CHECK(d::readString(e, "client_id", x.ClientID));
        pol.SSO.push_back(std::move(x));
      }
    }
    // Policy is set as soon as the member exists, even when that object is empty.
    a.Policy = std::move(pol);
  }
  return a;
}

}  // namespace orvane::protocol
