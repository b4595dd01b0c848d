#include "standin/invite.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/protocol/envelope.h"
#include "control/protocol/invite.h"
#include "control/signin/webauthn_verify.h"
#include "standin/verbs.h"

namespace orvane::standin {

namespace {

using Value = base::json::Value;

constexpr const char* kInviteSchema = R"sql(
CREATE TABLE IF NOT EXISTS invites(id TEXT PRIMARY KEY, org TEXT NOT NULL, role TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '', approve INTEGER NOT NULL DEFAULT 0, code_hash BLOB NOT NULL,
  used INTEGER NOT NULL DEFAULT 0, created_ms INTEGER NOT NULL);
)sql";

std::mutex urlMu;
std::map<const Service*, std::string>& urls() {
  static std::map<const Service*, std::string> m;
  return m;
}

std::string text(const Value& o, const char* k) {
  if (!o.is_object()) return "";
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool boolean(const Value& o, const char* k) {
  if (!o.is_object()) return false;
  auto it = o.find(k);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

base::Status InviteSchema(Db& db) { return db.Script(kInviteSchema); }

std::string NewJoinCode() {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string bytes = base::RandomBytes(12), code;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 4 == 0) code += '-';
    code += kAlphabet[static_cast<unsigned char>(bytes[i]) % 32];
  }
  return code;
}

void SetInviteURL(const Service* svc, std::string url) {
  std::lock_guard g(urlMu);
  urls()[svc] = std::move(url);
}

std::string InviteURL(const Service* svc) {
  std::lock_guard g(urlMu);
  auto it = urls().find(svc);
  return it == urls().end() ? std::string() : it->second;
}

Handler UserInvite(const Service* svc) {
  return [svc](CallCtx& c) -> base::Result<Outcome> {
    std::string api;
    {
      std::lock_guard g(urlMu);
      api = urls()[svc];
    }
    if (api.empty()) return Refuse(501, "not_enabled", "this stand-in doesn't know the address its links name");
    const std::string role = c.args.Str("role");
    if (RoleRank(role) == 0) return Refuse(400, "invalid", fmt::format("unknown role {}", base::Quote(role)));
    if (RoleRank(role) > RoleRank(c.role))
      return Refuse(403, "refused", fmt::format("only an {} invites an {}", role, role));
    const std::string name = c.args.Str("name");
    bool approve = false;
    if (auto raw = c.args.Raw().find("approve_device"); raw != c.args.Raw().end()) approve = raw->second == "true";
    if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "invite a " + role}});

    ORVANE_TRY(auto org, c.db.One("SELECT handle FROM orgs WHERE id = ?", {c.org}));
    ORVANE_TRY(auto sso, c.db.One("SELECT issuer, client_id FROM org_sso WHERE org = ?", {c.org}));
    const std::string code = NewJoinCode();
    ORVANE_TRY(auto hash, protocol::HashCode(code));
    const std::string id = detail::NewID("inv_");
    ORVANE_CHECK(c.db.Exec("INSERT INTO invites(id, org, role, name, approve, code_hash, created_ms) "
                           "VALUES(?, ?, ?, ?, ?, ?, ?)",
                           {id, c.org, role, name, std::int64_t{approve}, Blob{hash}, c.nowMs}));
    protocol::InviteLink link;
    link.API = api;
    link.Controller = svc->Opts().Aud;
    link.Org = c.org;
    link.Code = code;
    if (sso) {
      link.Issuer = sso->Text(0);
      link.ClientID = sso->Text(1);
    }
    protocol::InviteLink first = link;
    link.Role = role;
    link.Name = name;
    link.Approve = approve;
    return Ok(Value{{"id", id},
                    {"org", c.org},
                    {"handle", org ? org->Text(0) : std::string()},
                    {"role", role},
                    {"name", name},
                    {"approve", approve},
                    {"link", link.String()},
                    {"link_v1", first.String()}});
  };
}

base::Result<Outcome> InviteSignup(Db& db, const SignupCall& call) {
  const Value& body = *call.Body;
  auto hash = protocol::HashCode(text(body, "invite"));
  if (!hash) return Refuse(400, "invalid", "the invite code isn't a code");
  ORVANE_TRY(auto inv, db.One("SELECT id, org, role, name, approve, used FROM invites WHERE code_hash = ?",
                              {Blob{*hash}}));
  if (!inv) {
    ORVANE_TRY(auto joined, JoinCodeSignup(db, call, *hash));
    if (joined) return *joined;
  }
  if (!inv || inv->Int(5) != 0) return Refuse(403, "refused", "this invite isn't valid (used, revoked or unknown)");
  const std::string org = inv->Text(1), role = inv->Text(2), invName = inv->Text(3);
  const bool approve = inv->Int(4) != 0;
  const std::string nonce = text(body, "nonce");
  auto nonceBytes = base::Base64URLDecode(nonce);
  if (!nonceBytes || nonceBytes->empty())
    return Refuse(400, "bad_request", "the nonce must be base64url: it is the passkey challenge");

  std::string challenge = *nonceBytes;
  std::string techKid;
  const bool v2 = body.contains("v") && body["v"].is_number_integer() && body["v"].get<int>() == 2;
  if (v2) {
    const Value& shown = body.contains("shown") ? body["shown"] : Value();
    if (text(shown, "role") != role || text(shown, "name") != invName || boolean(shown, "approve") != approve)
      return Refuse(403, "refused", "what was shown isn't this invite");
    protocol::JoinParams p;
    p.Nonce = nonce;
    p.InviteHash = *hash;
    p.Org = org;
    p.Controller = call.Aud;
    p.Shown = protocol::JoinShown{role, invName, approve};
    p.Kid1 = call.Key.Kid();
    if (auto t = body.find("tech"); t != body.end() && t->is_object()) {
      auto raw = base::Base64URLDecode(text(*t, "pub"));
      auto sig = base::Base64URLDecode(text(*t, "sig"));
      protocol::PublicKey tk{text(*t, "alg"), raw ? *raw : std::string()};
      if (!raw || !sig || !tk.Validate() || tk.Kid() != text(*t, "kid") ||
          !tk.VerifySig(protocol::JoinProofStatement(org, call.Key, nonce), *sig))
        return Refuse(403, "refused", "the tunnel key's proof doesn't check out");
      techKid = tk.Kid();
      p.Kid2 = techKid;
    }
    challenge = protocol::JoinChallenge(p);
  }
  auto r = body.find("registration");
  if (r == body.end() || !r->is_object())
    return Refuse(400, "bad_request", "registration must be the passkey registration");
  auto reg = signin::VerifyRegistration(base::json::Marshal(*r), {call.RPID, call.Origin, challenge});
  if (!reg) return Refuse(400, "refused", "the passkey registration doesn't check out: " + reg.error().Message());

  std::string name = v2 && !invName.empty() ? invName : text(body, "display_name");
  if (name.empty()) return Refuse(400, "invalid", "the seat needs a display name");
  const std::string user = detail::NewID("usr_");
  ORVANE_CHECK(db.Exec("INSERT INTO users(id, name, upn) VALUES(?, ?, '')", {user, name}));
  ORVANE_CHECK(db.Exec("UPDATE invites SET used = 1 WHERE id = ?", {inv->Text(0)}));
  if (role == "owner") {
    // A new Owner waits for an Owner's approval; the passkey binding is what they compare.
    ORVANE_CHECK(db.Exec("INSERT INTO device_keys(kid, user, alg, raw, name, status, last_ctr) "
                         "VALUES(?, ?, ?, ?, ?, 'pending', ?)",
                         {call.Key.Kid(), user, call.Key.Alg, Blob{call.Key.Raw},
                          text(body, "device_name"), static_cast<std::int64_t>(call.Ctr)}));
    ORVANE_CHECK(db.Exec("INSERT INTO passkeys(cred_id, user, public_key, sign_count) VALUES(?, ?, ?, ?)",
                         {Blob{reg->CredentialID}, user, Blob{reg->PublicKey}, std::int64_t{reg->SignCount}}));
    return Ok(Value{{"pending", Value{{"reason", "an Owner approves every new Owner"}}},
                    {"user", user},
                    {"org", org},
                    {"role", "owner"}});
  }
  ORVANE_CHECK(db.Exec("INSERT INTO members(org, user, role) VALUES(?, ?, ?)", {org, user, role}));
  std::string token;
  ORVANE_CHECK(detail::Enrol(db, call, user, reg->CredentialID, reg->PublicKey, reg->SignCount,
                             "approved", token));
  Value result = {{"session", token}, {"user", user}, {"org", org}, {"role", role},
                  {"admin_device_state", "approved"}};
  if (v2) {
    if (!techKid.empty()) {
      result["tech_device_state"] = approve ? "approved" : "pending";
    } else if (approve) {
      result["fallback"] = "no tunnel key was proven, so this computer waits for an approval";
    }
  }
  return Ok(std::move(result));
}

}  // namespace orvane::standin
