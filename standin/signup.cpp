/*
 * Handles a self-serve sign-up. Signup refuses a device key already in device_keys, then sends a
 * new_org request to newOrg and an invite request to InviteSignup. newOrg checks the handle and
 * names, requires every pinned legal text to be listed in accepted, and verifies the passkey
 * registration over the nonce, or over a registry challenge built from it when register is true.
 * It then writes the org, the user as its owner, and, through Enrol, the device key, passkey and
 * session. When register is asked, it also stores an anchor-use approval holding the org.register
 * statement and a registrations row tying the org to that approval.
 */
#include "standin/signup.h"

#include "standin/invite.h"

#include <algorithm>

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/protocol/display_name.h"
#include "control/protocol/envelope.h"
#include "control/protocol/invite.h"
#include "control/signin/webauthn_verify.h"

namespace orvane::standin {

namespace {

using Value = base::json::Value;

// One row per org that asked to be registered, pointing at its approval; state starts as
// 'requested'.
constexpr const char* kSignupSchema = R"sql(
CREATE TABLE IF NOT EXISTS registrations(org TEXT PRIMARY KEY, approval TEXT NOT NULL,
  handle TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'requested');
)sql";

// A non-object, a missing key or a non-string value all give the empty string, so callers compare
// texts rather than handle errors.
std::string text(const Value& o, const char* k) {
  if (!o.is_object()) return "";
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Lower-cases byte by byte in ASCII; only the pinned digest is lowered, so it may be in either
// case while the accepted digest must already be lower-case.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every pinned text accepted with its id, version and digest.
base::Result<std::optional<Outcome>> checkAccepted(Db& db, const Value& body) {
  // An empty optional means every text passed, a filled one is the refusal to hand back, and an
  // Error is kept for a pinned value that doesn't parse. With no 'terms' row, sign-up is off.
  ORVANE_TRY(auto row, db.One("SELECT v FROM legal WHERE k = 'terms'"));
  if (!row) {
    return std::optional<Outcome>(Refuse(403, "not_enabled",
                                         "this instance takes no self-serve sign-ups (it pins no legal texts)"));
  }
  auto terms = base::json::Parse(row->Text(0));
  if (!terms || !terms->is_object()) return base::Error("the pinned legal texts don't read");
  const Value& texts = (*terms)["texts"];
  auto acc = body.find("accepted");
  if (acc == body.end() || !acc->is_array())
    return std::optional<Outcome>(Refuse(400, "bad_request", "accepted must list the legal texts"));
  // Each pinned text needs some accepted entry with the same doc id, version and digest and an
  // integer at. Extra accepted entries are ignored, and the first text without a match gives the
  // refusal.
  for (const auto& t : texts) {
    bool found = std::any_of(acc->begin(), acc->end(), [&](const Value& a) {
      return text(a, "doc") == text(t, "id") && text(a, "version") == text(t, "version") &&
             text(a, "sha256") == lower(text(t, "sha256")) && a.contains("at") &&
             a["at"].is_number_integer();
    });
    if (!found) {
      return std::optional<Outcome>(Refuse(
          403, "refused",
          fmt::format("the legal text {} version {} wasn't accepted as this instance pins it",
                      base::Quote(text(t, "id")), base::Quote(text(t, "version")))));
    }
  }
  return std::optional<Outcome>();
}

// The registry statement an org's registration asks the Owner's anchor to sign.
std::string registerStatement(const std::string& org, const std::string& handle,
                              const std::string& name, std::int64_t nowMs) {
  // An ordered object keeps the keys in the order written here when marshalled; newOrg hashes and
  // envelopes this same text.
  base::json::Ordered payload = base::json::Ordered::object();
  // With no display name given, the handle is used as the name, as for the orgs row.
  payload["display_name"] = name.empty() ? handle : name;
  payload["handle"] = handle;
  base::json::Ordered st = base::json::Ordered::object();
  st["pv"] = 1;
  st["type"] = "org.register";
  st["org"] = org;
  st["oseq"] = 1;
  st["ts"] = nowMs;
  st["payload"] = payload;
  return base::json::Marshal(st);
}

base::Result<Outcome> newOrg(Db& db, const SignupCall& call, const std::string& challengeNonce) {
  const Value& body = *call.Body;
  const Value& req = body["new_org"];
  const std::string handle = text(req, "handle");
  const std::string orgName = text(req, "display_name");
  const std::string person = text(req, "name");
  const std::string ident = text(req, "ident");
  // register counts only when it is the boolean true; any other value means no registry request.
  const bool wantRegister = req.contains("register") && req["register"].is_boolean() &&
                            req["register"].get<bool>();
  if (!protocol::ValidHandle(handle))
    return Refuse(400, "invalid", fmt::format("the handle {} isn't a handle", base::Quote(handle)));
  // The owner's name is required; the org's name may be empty, in which case the handle is used.
  if (person.empty() || !protocol::validDisplayName(person, false))
    return Refuse(400, "invalid", "the owner's name isn't a display name");
  if (!orgName.empty()) {
    if (auto st = protocol::validDisplayName(orgName, false); !st)
      return Refuse(400, "invalid", "the org's name: " + st.error().Message());
  }
  // The legal texts are checked after the field checks and before the handle lookup; a refusal
  // from checkAccepted is returned unchanged.
  ORVANE_TRY(auto refused, checkAccepted(db, body));
  if (refused) return *refused;
  // ?1 is bound to both columns, so a handle equal to an existing org's id also counts as taken.
  ORVANE_TRY(auto taken, db.One("SELECT 1 FROM orgs WHERE handle = ?1 OR id = ?1", {handle}));
  if (taken) return Refuse(409, "conflict", fmt::format("the handle {} is taken", handle));

  // The owner's passkey, made over the nonce or over the registry request's challenge.
  auto nonceBytes = base::Base64URLDecode(challengeNonce);
  if (!nonceBytes || nonceBytes->empty())
    return Refuse(400, "bad_request", "the nonce must be base64url: it is the passkey challenge");
  // Without a registry request, the passkey challenge is the nonce's decoded bytes. With one, it
  // is derived from the nonce, the audience, the handle, the org name and the device key id.
  std::string challenge = *nonceBytes;
  if (wantRegister) {
    challenge = protocol::NewOrgRegisterChallenge(challengeNonce, call.Aud, handle, orgName,
                                                  call.Key.Kid());
  }
  auto r = body.find("registration");
  if (r == body.end() || !r->is_object())
    return Refuse(400, "bad_request", "registration must be the passkey registration");
  // The registration object is marshalled again and verified against the relying party id, the
  // origin and the chosen challenge; no row is written before this passes.
  auto reg = signin::VerifyRegistration(base::json::Marshal(*r), {call.RPID, call.Origin, challenge});
  if (!reg) return Refuse(400, "refused", "the passkey registration doesn't check out: " + reg.error().Message());

  const std::string org = detail::NewID("org_");
  const std::string user = detail::NewID("usr_");
  // The rows go in this order: org, user, owner membership, then Enrol's device key, passkey and
  // session. The device key is marked approved at once.
  ORVANE_CHECK(db.Exec("INSERT INTO orgs(id, handle, name) VALUES(?, ?, ?)",
                       {org, handle, orgName.empty() ? handle : orgName}));
  ORVANE_CHECK(db.Exec("INSERT INTO users(id, name, upn) VALUES(?, ?, ?)", {user, person, ident}));
  ORVANE_CHECK(db.Exec("INSERT INTO members(org, user, role) VALUES(?, ?, 'owner')", {org, user}));
  std::string token;
  ORVANE_CHECK(detail::Enrol(db, call, user, reg->CredentialID, reg->PublicKey, reg->SignCount,
                             "approved", token));

  Value result = Value::object();
  result["session"] = token;
  result["user"] = user;
  result["org"] = org;
  result["handle"] = handle;
  result["role"] = "owner";
  result["admin_device"] = "approved";
  // The approval's view carries the statement's hash and an unsigned registry envelope (empty
  // sigs) whose b is the base64url statement. The whole envelope text is base64-encoded into
  // detail.envelopes.
  if (wantRegister) {
    // The registry request waits for the new Owner's anchor: an anchor-use approval.
    const std::string approval = detail::NewID("apr_");
    const std::string stmt = registerStatement(org, handle, orgName, call.NowMs);
    const std::string envJSON = fmt::format("{{\"tv\":1,\"p\":\"registry\",\"b\":{},\"sigs\":[]}}",
                                            base::json::String(base::Base64URLEncode(stmt)));
    // The approval expires seven days on: NowMs plus 604,800,000 ms.
    const std::string notAfter =
        base::FormatRFC3339UTC(base::FromUnixMillis(call.NowMs + 7LL * 24 * 3600 * 1000));
    Value view = {{"purpose", "registry:register"},
                  {"approval",
                   {{"id", approval},
                    {"org", org},
                    {"kind", "anchor-use"},
                    {"hashes", Value::array({protocol::BodyHash(stmt)})},
                    {"not_after", notAfter}}},
                  {"detail", {{"envelopes", Value::array({base::Base64Encode(envJSON)})}}}};
    ORVANE_CHECK(db.Exec("INSERT INTO approvals(id, org, kind, subject, requested_by, created_at, "
                         "expires_at) VALUES(?, ?, 'anchor-use', ?, ?, ?, ?)",
                         {approval, org, base::json::Marshal(view), "user:" + user,
                          base::FormatRFC3339UTC(base::FromUnixMillis(call.NowMs)), notAfter}));
    ORVANE_CHECK(db.Exec("INSERT INTO registrations(org, approval, handle) VALUES(?, ?, ?)",
                         {org, approval, handle}));
    result["register"] = Value{{"approval", Value{{"id", approval}}}};
  }
  return Ok(std::move(result));
}

}  // namespace

namespace detail {

// Each of the 12 random bytes picks a character by b % 36; for example, byte 200 gives 200 % 36 =
// 20, which is the letter u.
std::string NewID(const std::string& prefix) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string bytes = base::RandomBytes(12);
  std::string out = prefix;
  for (unsigned char b : bytes) out += kAlphabet[b % 36];
  return out;
}

// Writes three rows: the device key, with the request's counter as its last counter; the passkey,
// with its sign count; and a session. The raw token goes back through token, while only its
// SHA-256 is stored.
base::Status Enrol(Db& db, const SignupCall& call, const std::string& user,
                   const std::string& credID, const std::string& publicKey,
                   std::uint32_t signCount, const std::string& keyStatus, std::string& token) {
  const Value& body = *call.Body;
  ORVANE_CHECK(db.Exec("INSERT INTO device_keys(kid, user, alg, raw, name, status, last_ctr) "
                       "VALUES(?, ?, ?, ?, ?, ?, ?)",
                       {call.Key.Kid(), user, call.Key.Alg, Blob{call.Key.Raw},
                        text(body, "device_name"), keyStatus, static_cast<std::int64_t>(call.Ctr)}));
  ORVANE_CHECK(db.Exec("INSERT INTO passkeys(cred_id, user, public_key, sign_count) VALUES(?, ?, ?, ?)",
                       {Blob{credID}, user, Blob{publicKey}, std::int64_t{signCount}}));
  // The token is 32 random bytes in base64url. The session expires SessionTTL after NowMs, which
  // is 16 hours by default.
  token = base::Base64URLEncode(base::RandomBytes(32));
  return db.Exec("INSERT INTO sessions(token_hash, user, kid, created_ms, expires_ms, last_ms, "
                 "revoked) VALUES(?, ?, ?, ?, ?, ?, 0)",
                 {Blob{base::Sha256(token)}, user, call.Key.Kid(), call.NowMs,
                  call.NowMs + call.SessionTTL.count(), call.NowMs});
}

}  // namespace detail

// Creates registrations, then the invite tables; the first failure stops it.
base::Status SignupSchema(Db& db) {
  ORVANE_CHECK(db.Script(kSignupSchema));
  return InviteSchema(db);
}

base::Result<Outcome> Signup(Db& db, const SignupCall& call) {
  const Value& body = *call.Body;
  // Checked first, so a known key is refused whatever the body asks. When both are present,
  // new_org is taken before invite, and it gets the body's nonce.
  ORVANE_TRY(auto known, db.One("SELECT 1 FROM device_keys WHERE kid = ?", {call.Key.Kid()}));
  if (known) return Refuse(409, "conflict", "this device key is already enrolled: sign in instead");
  if (body.contains("new_org") && body["new_org"].is_object()) return newOrg(db, call, text(body, "nonce"));
  if (body.contains("invite")) return InviteSignup(db, call);
  return Refuse(400, "bad_request", "a sign-up names a new org (new_org) or an invite");
}

}  // namespace orvane::standin
