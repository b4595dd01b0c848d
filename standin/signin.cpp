/*
 * Signs a person in with a passkey and sets up each org's single sign-on provider. SeedSignIn
 * writes org_sso rows from a seed document. SignIn verifies a passkey assertion whose challenge is
 * the request nonce, then checks or registers the device key. It can also test an SSO id token
 * against the providers of the user's orgs, and then issues a session. The result lists the orgs
 * usable now, the orgs still waiting on SSO, and the distinct providers to offer.
 */
#include "standin/signin.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/signin/passkey.h"
#include "control/signin/webauthn_verify.h"
#include "standin/orgreach.h"

namespace orvane::standin {

namespace {

using Value = base::json::Value;

// api_scope defaults to empty and required defaults to 0, so a row with only issuer and client_id
// is an optional provider with no scope.
constexpr const char* kSignInSchema = R"sql(
CREATE TABLE IF NOT EXISTS org_sso(org TEXT PRIMARY KEY, issuer TEXT NOT NULL,
  client_id TEXT NOT NULL, api_scope TEXT NOT NULL DEFAULT '', required INTEGER NOT NULL DEFAULT 0);
)sql";

// Returns the string at key k, or an empty string when the key is absent or not a string; callers
// treat an empty result as missing.
std::string text(const Value& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Outcome unauthenticated(const std::string& why) { return Refuse(401, "unauthenticated", why); }

// One row of the membership join; hasSSO is true only when the LEFT JOIN found an org_sso row for
// the org.
struct Membership {
  std::string org, handle, role;
  bool hasSSO = false, required = false;
  std::string issuer, clientID, apiScope;
};

}  // namespace

base::Status SignInSchema(Db& db) { return db.Script(kSignInSchema); }

// An oidc entry that is absent or null leaves the provider unchanged. For each org, a missing sso
// key keeps the stored row, null deletes it, and an object replaces it whole. An invalid org
// returns an error, but the orgs before it are already written.
base::Status SeedSignIn(Db& db, DevOIDC& oidc, const Value& seed) {
  if (auto it = seed.find("oidc"); it != seed.end() && !it->is_null()) {
    ORVANE_CHECK(oidc.Configure(*it));
  }
  if (auto orgs = seed.find("orgs"); orgs != seed.end() && orgs->is_array()) {
    for (const auto& o : *orgs) {
      auto s = o.find("sso");
      if (s == o.end()) continue;
      if (s->is_null()) {
        ORVANE_CHECK(db.Exec("DELETE FROM org_sso WHERE org = ?", {text(o, "id")}));
        continue;
      }
      if (!s->is_object() || text(*s, "issuer").empty() || text(*s, "client_id").empty())
        return base::Error(fmt::format("org {}: sso needs issuer and client_id", text(o, "id")));
      bool required = false;
      // A required value that is not a boolean is ignored and counts as false.
      if (auto r = s->find("required"); r != s->end() && r->is_boolean()) required = r->get<bool>();
      ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO org_sso(org, issuer, client_id, api_scope, "
                           "required) VALUES(?, ?, ?, ?, ?)",
                           {text(o, "id"), text(*s, "issuer"), text(*s, "client_id"),
                            text(*s, "api_scope"), std::int64_t{required}}));
    }
  }
  return {};
}

base::Result<Outcome> SignIn(Db& db, const DevOIDC& oidc, const SignInCall& call) {
  const Value& body = *call.Body;
  const std::string nonce = text(body, "nonce");
  // The decoded bytes are the WebAuthn challenge, while the raw string is reused later as the OIDC
  // nonce, so both proofs are bound to the same request.
  auto challenge = base::Base64URLDecode(nonce);
  if (!challenge || challenge->empty())
    return Refuse(400, "bad_request", "the nonce must be base64url: it is the passkey challenge");

  // The passkey.
  auto auth = body.find("auth");
  if (auth == body.end() || !auth->is_object() || text(*auth, "kind") != "passkey")
    return Refuse(400, "bad_request", "auth must be a passkey assertion");
  auto a = auth->find("assertion");
  if (a == auth->end() || !a->is_object())
    return Refuse(400, "bad_request", "auth.assertion must be the assertion object");
  // The assertion is marshalled back to JSON text for the signin helpers, which take a string.
  const std::string assertion = base::json::Marshal(*a);
  const std::string credID = signin::CredentialID(assertion);
  if (credID.empty()) return Refuse(400, "bad_request", "the assertion names no credential");
  ORVANE_TRY(auto pk, db.One("SELECT user, public_key, sign_count FROM passkeys WHERE cred_id = ?",
                             {Blob{credID}}));
  if (!pk) return unauthenticated("unauthenticated: this passkey isn't registered here");
  const std::string user = pk->Text(0);
  signin::StoredCredential cred{credID, pk->Text(1), static_cast<std::uint32_t>(pk->Int(2))};
  auto verified = signin::VerifyAssertion(assertion, {call.RPID, call.Origin, *challenge}, cred);
  if (!verified) return unauthenticated("unauthenticated: " + verified.error().Message());
  // Stores the counter the verifier returned, so the next assertion from this credential is
  // checked against it.
  ORVANE_CHECK(db.Exec("UPDATE passkeys SET sign_count = ? WHERE cred_id = ?",
                       {std::int64_t{verified->SignCount}, Blob{credID}}));

  // The device key: new keys join this user; a key of another user is refused.
  const std::string kid = call.Key.Kid();
  ORVANE_TRY(auto keyRow, db.One("SELECT user, status FROM device_keys WHERE kid = ?", {kid}));
  // An unknown key passes this check and both the next one; it is only inserted after the SSO
  // checks succeed.
  if (keyRow && keyRow->Text(0) != user)
    return unauthenticated("unauthenticated: this device key belongs to another person");
  if (keyRow && keyRow->Text(1) == "revoked")
    return Refuse(403, "device_revoked", "this computer's admin device is revoked");

  // The user's orgs and their SSO providers.
  ORVANE_TRY(auto rows, db.Query("SELECT m.org, o.handle, m.role, s.issuer, s.client_id, "
                                 "s.api_scope, s.required FROM members m JOIN orgs o ON o.id = m.org "
                                 "LEFT JOIN org_sso s ON s.org = m.org WHERE m.user = ? ORDER BY m.org",
                                 {user}));
  std::vector<Membership> members;
  for (const auto& r : rows) {
    Membership m{r.Text(0), r.Text(1), r.Text(2), !r.Null(3), r.Int(6) != 0,
                 r.Text(3), r.Text(4), r.Text(5)};
    members.push_back(std::move(m));
  }
  if (members.empty())
    return Refuse(403, "not_in_org", "that passkey isn't for any org on this control plane");

  // The SSO token, when one came: checked against the providers of the user's orgs.
  const std::string orgRef = text(body, "org");
  std::set<std::string> ssoOK;  // orgs whose provider accepted the token
  if (auto s = body.find("sso"); s != body.end() && !s->is_null()) {
    std::string token = s->is_object() ? text(*s, "id_token") : "";
    if (token.empty()) return Refuse(400, "bad_request", "sso must carry an id_token");
    // An Owner's seat is never bound to an identity provider.
    for (const auto& m : members) {
      bool asked = orgRef.empty() || m.org == orgRef || m.handle == orgRef;
      if (asked && m.role == "owner") return Refuse(403, "refused", std::string(kOwnerNoSSO));
    }
    ORVANE_TRY(auto upn, db.One("SELECT upn FROM users WHERE id = ?", {user}));
    for (const auto& m : members) {
      if (!m.hasSSO) continue;
      // The same token is tried against each org's provider, and a failure just skips that org.
      // NowMs / 1000 gives whole seconds, so 5,500 ms becomes 5.
      auto claims = oidc.VerifyIDToken(token, {m.issuer}, m.clientID, nonce, call.NowMs / 1000);
      if (!claims) continue;
      // The provider's account must be this person's.
      if (upn && !upn->Text(0).empty() && claims->Email != upn->Text(0)) continue;
      ssoOK.insert(m.org);
    }
    if (ssoOK.empty())
      return unauthenticated("unauthenticated: the SSO id token isn't accepted for your orgs");
  }

  // The session for the carried key.
  if (!keyRow) {
    std::string name = text(body, "device_name");
    ORVANE_CHECK(db.Exec("INSERT INTO device_keys(kid, user, alg, raw, name, status, last_ctr) "
                         "VALUES(?, ?, ?, ?, ?, 'approved', ?)",
                         {kid, user, call.Key.Alg, Blob{call.Key.Raw}, name,
                          static_cast<std::int64_t>(call.Ctr)}));
  }
  // Only the SHA-256 of the token is stored; the raw token reaches the client once, in the result.
  std::string token = base::Base64URLEncode(base::RandomBytes(32));
  ORVANE_CHECK(db.Exec("INSERT INTO sessions(token_hash, user, kid, created_ms, expires_ms, "
                       "last_ms, revoked) VALUES(?, ?, ?, ?, ?, ?, 0)",
                       {Blob{base::Sha256(token)}, user, kid, call.NowMs,
                        call.NowMs + call.SessionTTL.count(), call.NowMs}));

  Value orgs = Value::array(), needs = Value::array(), home = Value::array();
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& m : members) {
    // An org with required SSO that the token did not satisfy goes to needs and is recorded
    // against the session's token hash. Orgs with optional SSO always land in orgs.
    if (m.hasSSO && m.required && !ssoOK.contains(m.org)) {
      needs.push_back({{"org", m.org}, {"handle", m.handle}, {"need", "sso"}});
      ORVANE_CHECK(NoteSessionNeed(db, base::Sha256(token), m.org, "sso"));
    } else {
      orgs.push_back({{"org", m.org}, {"handle", m.handle}, {"role", m.role}});
    }
    // An Owner's seat never follows a provider, so none is offered for it.
    if (m.hasSSO && m.role != "owner" && seen.insert({m.issuer, m.clientID}).second) {
      home.push_back({{"issuer", m.issuer}, {"client_id", m.clientID}, {"api_scope", m.apiScope}});
    }
  }
  Value result = Value::object();
  result["session"] = token;
  result["user"] = user;
  result["orgs"] = orgs;
  result["needs"] = needs;
  result["home_sso"] = home;
  // A key inserted above reports approved, matching its stored status; an existing key reports its
  // stored status, which is not revoked at this point.
  result["admin_device"] = keyRow ? keyRow->Text(1) : std::string("approved");
  return Ok(std::move(result));
}

}  // namespace orvane::standin
