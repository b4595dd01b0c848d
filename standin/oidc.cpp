/*
 * Implements a development OpenID Connect provider that keeps all of its state in memory behind
 * mu_. Authorize checks the client, the loopback redirect and the PKCE request, then stores a
 * one-use code and redirects the browser back with it. Token trades that code, or a refresh token,
 * for an id token signed with ES256. VerifyIDToken checks such a token against the same key.
 * Configure must run first, because Authorize accepts no client until the client list is filled,
 * and a code only works at the issuer it was issued under.
 */
#include "standin/oidc.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"

namespace orvane::standin {

namespace {

// A code must be redeemed within a minute of Authorize; Token rejects it once Expires < now().
constexpr std::int64_t kCodeLifetime = 60;       // seconds
// Used both as the id token's exp offset and as expires_in in the token response.
constexpr std::int64_t kTokenLifetime = 3600;    // seconds

// Called once from the constructor, so every token an instance signs and JWKS publishes comes from
// this one key; a new instance invalidates the id tokens of an earlier one.
signin::ES256Key newKey() {
  auto k = signin::ES256Key::Generate();
  if (!k) std::abort();  // no randomness or no P-256: nothing here can work
  return std::move(*k);
}

// 32 random bytes, base64url-encoded; used for authorization codes, access tokens and refresh
// tokens.
std::string random32() { return base::Base64URLEncode(base::RandomBytes(32)); }

// A missing parameter reads as empty, so the checks below treat an absent parameter and an empty
// one alike.
std::string get(const Params& p, const char* k) {
  auto it = p.find(k);
  return it == p.end() ? std::string() : it->second;
}

// Builds the JSON body {error, error_description} with an empty Location, so the server answers
// directly instead of redirecting.
OIDCReply oauthError(int status, const std::string& error, const std::string& desc) {
  base::json::Ordered o = base::json::Ordered::object();
  o["error"] = error;
  o["error_description"] = desc;
  return {status, base::json::Marshal(o), "application/json", ""};
}

// Only the loopback callback of a native client: the provider never sends a code elsewhere.
bool loopbackRedirect(const std::string& uri) {
  // Matches on the prefix only, so any port and any path after it pass, while https and
  // non-loopback hosts are refused.
  for (const char* p : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
    if (uri.starts_with(p)) return true;
  }
  return false;
}

// Empty when the key is absent or not a string: a numeric sub becomes empty, and Configure then
// rejects the user.
std::string text(const base::json::Value& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Percent-encoding for a query value.
std::string pct(std::string_view v) {
  std::string out;
  for (unsigned char c : v) {
    // Unreserved characters pass unchanged, and every other byte becomes %XX in uppercase hex: a
    // space becomes %20 and ':' becomes %3A.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace

// Parses a DER ECDSA signature and writes r and s as two 32-byte big-endian halves, each
// left-padded with zeros: an r of 31 bytes gets one leading zero byte.
base::Result<std::string> DerToJose(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (sig == nullptr) return base::Error("es256: not a DER signature");
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig, &r, &s);
  std::string out(64, '\0');
  // BN_bn2binpad returns -1 when a value needs more than 32 bytes, which fails this check; sig is
  // freed on both paths before returning.
  bool ok = BN_bn2binpad(r, reinterpret_cast<unsigned char*>(out.data()), 32) == 32 &&
            BN_bn2binpad(s, reinterpret_cast<unsigned char*>(out.data()) + 32, 32) == 32;
  ECDSA_SIG_free(sig);
  if (!ok) return base::Error("es256: signature values out of range");
  return out;
}

// The inverse of DerToJose: the first 32 bytes are r, the last 32 are s, and both are encoded as
// one DER ECDSA signature.
base::Result<std::string> JoseToDer(std::string_view raw) {
  if (raw.size() != 64) return base::Error("es256: a JWS signature is 64 bytes");
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so on any failure all three
  // are freed separately; the OpenSSL free functions accept null.
  if (sig == nullptr || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return base::Error("es256: out of memory");
  }
  unsigned char* der = nullptr;
  // With der null, i2d_ECDSA_SIG allocates the buffer itself; the bytes are copied into out and
  // the buffer is then released with OPENSSL_free.
  int n = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (n <= 0) return base::Error("es256: can't encode the signature");
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

DevOIDC::DevOIDC() : key_(newKey()) {}

// Tests set Now to fix the clock; otherwise the result is wall-clock Unix seconds.
std::int64_t DevOIDC::now() const {
  if (Now) return Now();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Replaces the client list on each call, keeping only non-empty string ids, but keeps the previous
// user when the section has no user object. It fails unless at least one client id and a user with
// a sub result.
base::Status DevOIDC::Configure(const base::json::Value& section) {
  if (!section.is_object()) return base::Error("oidc: the section must be an object");
  std::lock_guard g(mu_);
  clients_.clear();
  if (auto it = section.find("client_ids"); it != section.end() && it->is_array()) {
    for (const auto& c : *it) {
      if (c.is_string() && !c.get<std::string>().empty()) clients_.push_back(c.get<std::string>());
    }
  }
  if (auto it = section.find("user"); it != section.end() && it->is_object()) {
    user_ = OIDCUser{text(*it, "sub"), text(*it, "email"), text(*it, "name")};
  }
  if (clients_.empty() || user_.Subject.empty()) {
    return base::Error("oidc: give client_ids and a user with a sub");
  }
  return {};
}

// Only the client list decides this.
bool DevOIDC::Configured() const {
  std::lock_guard g(mu_);
  return !clients_.empty();
}

std::string DevOIDC::IssuerFor(std::string_view host) {
  return "http://" + std::string(host) + std::string(kOIDCPrefix);
}

// The endpoint URLs are built from the issuer passed in, so they match the host the client used.
OIDCReply DevOIDC::Discovery(const std::string& issuer) const {
  base::json::Ordered o = base::json::Ordered::object();
  o["issuer"] = issuer;
  o["authorization_endpoint"] = issuer + "/authorize";
  o["token_endpoint"] = issuer + "/token";
  o["jwks_uri"] = issuer + "/jwks";
  o["response_types_supported"] = {"code"};
  o["subject_types_supported"] = {"public"};
  o["id_token_signing_alg_values_supported"] = {"ES256"};
  o["code_challenge_methods_supported"] = {"S256"};
  o["grant_types_supported"] = {"authorization_code", "refresh_token"};
  return {200, base::json::Marshal(o), "application/json", ""};
}

OIDCReply DevOIDC::JWKS() const {
  std::string pub = key_.PublicRaw();  // 0x04 ‖ x ‖ y
  base::json::Ordered k = base::json::Ordered::object();
  k["kty"] = "EC";
  k["crv"] = "P-256";
  k["kid"] = "dev";
  k["alg"] = "ES256";
  k["use"] = "sig";
  // PublicRaw is 65 bytes: byte 0 is the 0x04 tag, bytes 1–32 are x and bytes 33–64 are y, hence
  // the substr offsets. The kid "dev" matches the one idToken puts in its header.
  k["x"] = base::Base64URLEncode(pub.substr(1, 32));
  k["y"] = base::Base64URLEncode(pub.substr(33, 32));
  base::json::Ordered o = base::json::Ordered::object();
  o["keys"] = base::json::Ordered::array({k});
  return {200, base::json::Marshal(o), "application/json", ""};
}

// The checks run in order. An unknown client or a non-loopback redirect gets a direct 400; any
// later problem goes back to the redirect as an OAuth error, with state echoed.
OIDCReply DevOIDC::Authorize(const std::string& issuer, const Params& q) {
  std::lock_guard g(mu_);
  const std::string client = get(q, "client_id"), redirect = get(q, "redirect_uri");
  if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) {
    return oauthError(400, "unauthorized_client", "unknown client_id " + base::Quote(client));
  }
  // Errors about the redirect itself are shown here, never sent to an unchecked address.
  if (!loopbackRedirect(redirect)) {
    return oauthError(400, "invalid_request", "redirect_uri must be a loopback http address");
  }
  std::string why;
  if (get(q, "response_type") != "code") why = "response_type must be code";
  else if (get(q, "code_challenge_method") != "S256") why = "PKCE with S256 is required";
  else if (get(q, "code_challenge").empty()) why = "code_challenge is missing";
  else if (get(q, "state").empty()) why = "state is missing";
  else if (get(q, "scope").find("openid") == std::string::npos) why = "the scope must hold openid";
  std::string sep = redirect.find('?') == std::string::npos ? "?" : "&";
  OIDCReply r{302, "", "text/plain", ""};
  if (!why.empty()) {
    r.Location = redirect + sep + "error=invalid_request&error_description=" + pct(why) +
                 "&state=" + pct(get(q, "state"));
    return r;
  }
  // The code is the map key. Its entry keeps the client, redirect, challenge, nonce, issuer and
  // scope for Token to compare, and it expires kCodeLifetime seconds from now.
  std::string code = random32();
  codes_[code] = Code{client, redirect, get(q, "code_challenge"), get(q, "nonce"), issuer,
                      get(q, "scope"), now() + kCodeLifetime};
  // The code needs no percent-encoding, because base64url uses only unreserved characters.
  r.Location = redirect + sep + "code=" + code + "&state=" + pct(get(q, "state"));
  return r;
}

// Signs the base64url header and claims, joined by '.', with key_ and converts the DER signature
// to the 64-byte JWS form. If signing fails the result is an empty string, which tokens still
// places under id_token.
std::string DevOIDC::idToken(const std::string& issuer, const std::string& clientID,
                             const std::string& nonce) const {
  base::json::Ordered h = base::json::Ordered::object();
  h["alg"] = "ES256";
  h["kid"] = "dev";
  h["typ"] = "JWT";
  base::json::Ordered c = base::json::Ordered::object();
  c["iss"] = issuer;
  c["sub"] = user_.Subject;
  c["aud"] = clientID;
  c["iat"] = now();
  c["exp"] = now() + kTokenLifetime;
  // The nonce comes from Authorize; the refresh grant passes an empty one, so its id token carries
  // no nonce.
  if (!nonce.empty()) c["nonce"] = nonce;
  if (!user_.Email.empty()) {
    c["email"] = user_.Email;
    // preferred_username repeats the email; both are left out when the user has no email.
    c["preferred_username"] = user_.Email;
  }
  if (!user_.Name.empty()) c["name"] = user_.Name;
  std::string input = base::Base64URLEncode(base::json::Marshal(h)) + "." +
                      base::Base64URLEncode(base::json::Marshal(c));
  auto der = key_.Sign(input);
  auto jose = der ? DerToJose(*der) : base::Result<std::string>(der.error());
  if (!jose) return "";
  return input + "." + base::Base64URLEncode(*jose);
}

OIDCReply DevOIDC::tokens(const std::string& issuer, const std::string& clientID,
                          const std::string& nonce, const std::string& refresh) {
  base::json::Ordered o = base::json::Ordered::object();
  // The access token is random and not stored anywhere.
  o["access_token"] = "dev-at." + random32();
  o["token_type"] = "Bearer";
  o["expires_in"] = kTokenLifetime;
  o["id_token"] = idToken(issuer, clientID, nonce);
  // Empty when no refresh token was issued.
  o["refresh_token"] = refresh;
  return {200, base::json::Marshal(o), "application/json", ""};
}

// Codes and refresh tokens are consumed under mu_, so two concurrent redemptions of one code can't
// both succeed.
OIDCReply DevOIDC::Token(const std::string& issuer, const Params& f) {
  std::lock_guard g(mu_);
  const std::string grant = get(f, "grant_type"), client = get(f, "client_id");
  if (grant == "authorization_code") {
    auto it = codes_.find(get(f, "code"));
    if (it == codes_.end()) return oauthError(400, "invalid_grant", "unknown or used code");
    Code c = it->second;
    codes_.erase(it);  // one use, whatever follows
    // The code is erased before these checks, so a request that fails any of them still uses it
    // up.
    if (c.Expires < now()) return oauthError(400, "invalid_grant", "the code expired");
    if (c.ClientID != client) return oauthError(400, "invalid_grant", "the code is for another client");
    if (c.RedirectURI != get(f, "redirect_uri"))
      return oauthError(400, "invalid_grant", "redirect_uri differs from the authorization's");
    if (c.Issuer != issuer) return oauthError(400, "invalid_grant", "the code is from another issuer");
    std::string verifier = get(f, "code_verifier");
    // S256: base64url(SHA-256(verifier)) must equal the challenge stored by Authorize; the
    // comparison runs in constant time.
    if (verifier.empty() ||
        !base::ConstantTimeEqual(base::Base64URLEncode(base::Sha256(verifier)), c.Challenge))
      return oauthError(400, "invalid_grant", "the PKCE code_verifier doesn't match");
    std::string refresh;
    // A refresh token is issued only when the authorized scope contains offline_access, found by
    // substring.
    if (c.Scope.find("offline_access") != std::string::npos) {
      refresh = "dev-rt." + random32();
      refresh_[refresh] = Refresh{client, issuer};
    }
    return tokens(issuer, client, c.Nonce, refresh);
  }
  if (grant == "refresh_token") {
    auto it = refresh_.find(get(f, "refresh_token"));
    // A token presented by another client, or under another issuer, reads as unknown and stays in
    // place.
    if (it == refresh_.end() || it->second.ClientID != client || it->second.Issuer != issuer)
      return oauthError(400, "invalid_grant", "unknown refresh token");
    // Rotation: the old token ends, a new one takes its place.
    Refresh r = it->second;
    refresh_.erase(it);
    std::string next = "dev-rt." + random32();
    refresh_[next] = r;
    // The new token keeps the client and issuer of the old one.
    return tokens(issuer, client, "", next);
  }
  return oauthError(400, "unsupported_grant_type", "grant_type " + base::Quote(grant));
}

base::Result<IDClaims> DevOIDC::VerifyIDToken(std::string_view jwt,
                                              const std::vector<std::string>& issuers,
                                              std::string_view audience, std::string_view nonce,
                                              std::int64_t nowSeconds) const {
  // Splits at the first two dots; anything after the second dot, including further dots, counts as
  // the signature part.
  auto d1 = jwt.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : jwt.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return base::Error("id token: not a JWT");
  auto header = base::Base64URLDecode(jwt.substr(0, d1));
  auto payload = base::Base64URLDecode(jwt.substr(d1 + 1, d2 - d1 - 1));
  auto sig = base::Base64URLDecode(jwt.substr(d2 + 1));
  if (!header || !payload || !sig) return base::Error("id token: not base64url");
  auto h = base::json::Parse(*header);
  if (!h || !h->is_object() || text(*h, "alg") != "ES256")
    return base::Error("id token: the algorithm isn't ES256");
  auto der = JoseToDer(*sig);
  // Only key_ is tried, so a token signed by another instance fails here.
  if (!der || !signin::VerifyES256(key_.PublicRaw(), jwt.substr(0, d2), *der))
    return base::Error("id token: the signature doesn't verify");
  auto c = base::json::Parse(*payload);
  if (!c || !c->is_object()) return base::Error("id token: the claims aren't an object");
  IDClaims out{text(*c, "iss"), text(*c, "sub"), text(*c, "aud"), text(*c, "nonce"),
               text(*c, "email"), 0};
  // A missing or non-integer exp stays 0, so the expiry check below rejects the token.
  if (auto e = c->find("exp"); e != c->end() && e->is_number_integer()) out.Expires = e->get<std::int64_t>();
  if (std::find(issuers.begin(), issuers.end(), out.Issuer) == issuers.end())
    return base::Error("id token: from issuer " + base::Quote(out.Issuer) + ", not this org's");
  if (out.Audience != audience) return base::Error("id token: for another client");
  // An empty expected nonce is refused outright, so a token without a nonce, as the refresh grant
  // issues, never passes.
  if (nonce.empty() || out.Nonce != nonce) return base::Error("id token: for another sign-in (nonce)");
  // An exp equal to nowSeconds already counts as expired.
  if (out.Expires <= nowSeconds) return base::Error("id token: expired");
  return out;
}

}  // namespace orvane::standin
