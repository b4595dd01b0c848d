// Sign-in trust rules written: `idp trust add` (an identity provider's sign-in whose claim says a
// value gives a role here) and `idp trust remove` (the role it gave goes with it; roles bound by
// hand stay). A rule that grants Admin is an Owner's to add or remove; none grants Owner.
#include <regex>

#include <fmt/format.h>

#include "control/base/quote.h"
#include "control/base/time.h"
#include "standin/handlers.h"
#include "standin/service.h"
#include "standin/signup.h"
#include "standin/verbs.h"

namespace orvane::standin {

using base::json::Value;


namespace {

std::string rfc(std::int64_t ms) { return base::FormatRFC3339UTC(base::FromUnixMillis(ms)); }

// An OpenID issuer: https (plain http only on this computer, as the development provider is),
// a host, an optional port and path; no spaces, user info, query or fragment.
bool issuerValid(const std::string& s) {
  static const std::regex re(R"(^(https://[A-Za-z0-9.-]+|http://(localhost|127\.0\.0\.1))(:[0-9]{1,5})?(/[A-Za-z0-9._~%!$&'()*+,;=:@/-]*)?$)");
  return s.size() <= 512 && std::regex_match(s, re);
}

bool printable(const std::string& s, std::size_t max, bool spaces) {
  if (s.empty() || s.size() > max) return false;
  for (unsigned char ch : s)
    if (ch < 0x20 || ch == 0x7f || (!spaces && ch == ' ')) return false;
  return true;
}

bool claimValid(const std::string& s) {
  static const std::regex re(R"(^[A-Za-z][A-Za-z0-9_:.-]{0,63}$)");
  return std::regex_match(s, re);
}

bool grantsAdmin(const std::string& role) { return RoleRank(role) >= RoleRank("admin"); }

base::Result<Outcome> trustAdd(CallCtx& c) {
  const std::string issuer = c.args.Str("issuer"), client = c.args.Str("client_id"), claim = c.args.Str("claim"),
                    value = c.args.Str("value"), role = c.args.Str("role");
  const bool autoApprove = c.args.Bool("auto_approve_devices");
  if (!issuerValid(issuer))
    return Refuse(400, "invalid", fmt::format("--issuer {} isn't an OpenID issuer (https://host/path)", base::Quote(issuer)));
  if (!printable(client, 256, false)) return Refuse(400, "invalid", "--client_id is required: the sign-in's client id");
  if (!claimValid(claim))
    return Refuse(400, "invalid", fmt::format("--claim {} isn't a claim name (such as groups)", base::Quote(claim)));
  if (!printable(value, 256, true)) return Refuse(400, "invalid", "--value is required: what the claim must say");
  if (role == "owner")
    return Refuse(400, "invalid", "a sign-in rule gives viewer, tech or admin: an Owner joins only by invite");
  if (role != "viewer" && role != "tech" && role != "admin")
    return Refuse(400, "invalid", fmt::format("unknown role {}: viewer, tech or admin", base::Quote(role)));
  if (grantsAdmin(role) && c.role != "owner") return Refuse(403, "refused", "a rule that grants admin needs an Owner");
  ORVANE_TRY(auto same, c.db.One("SELECT id FROM idp_trust WHERE org = ? AND issuer = ? AND client_id = ? AND "
                                 "claim = ? AND value = ? AND role = ?",
                                 {c.org, issuer, client, claim, value, role}));
  if (same) return Refuse(409, "conflict", fmt::format("the rule {} already says this", same->Text(0)));
  if (c.dryRun)
    return Ok(Value{{"dry_run", true},
                    {"would", fmt::format("give {} to sign-ins from {} whose {} is {}", role, issuer, claim,
                                          base::Quote(value))}});
  const std::string id = detail::NewID("idp_");
  ORVANE_CHECK(c.db.Exec("INSERT INTO idp_trust(id, org, issuer, client_id, claim, value, role, auto_approve, "
                         "created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {id, c.org, issuer, client, claim, value, role, std::int64_t{autoApprove ? 1 : 0},
                          rfc(c.nowMs)}));
  ORVANE_TRY(auto row, c.db.One(fmt::format("SELECT {} FROM idp_trust WHERE id = ?", kTrustRuleColumns), {id}));
  return Ok(TrustRuleJSON(*row));
}

base::Result<Outcome> trustRemove(CallCtx& c) {
  const std::string id = c.args.Str("rule");
  ORVANE_TRY(auto row, c.db.One(fmt::format("SELECT {} FROM idp_trust WHERE org = ? AND id = ?", kTrustRuleColumns),
                                {c.org, id}));
  if (!row) return Refuse(404, "not_found", fmt::format("no sign-in rule {} in this org", base::Quote(id)));
  if (grantsAdmin(row->Text(5)) && c.role != "owner")
    return Refuse(403, "refused", "only an Owner removes a rule that grants admin");
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "remove the sign-in rule " + id}});
  // Everyone the rule bound loses what it gave; their roles bound by hand stay.
  ORVANE_TRY(auto bound, c.db.Query("SELECT user FROM role_binds WHERE org = ? AND source = ? ORDER BY user", {c.org, id}));
  ORVANE_CHECK(c.db.Exec("DELETE FROM role_binds WHERE org = ? AND source = ?", {c.org, id}));
  Value people = Value::array();
  for (const auto& b : bound) {
    ORVANE_CHECK(SettleRoles(c.db, c.org, b.Text(0)));
    people.push_back(b.Text(0));
  }
  ORVANE_CHECK(c.db.Exec("DELETE FROM partner_people WHERE org = ? AND rule = ?", {c.org, id}));
  ORVANE_CHECK(c.db.Exec("DELETE FROM idp_trust WHERE org = ? AND id = ?", {c.org, id}));
  return Ok(Value{{"rule", id}, {"removed", true}, {"people", people}});
}

}  // namespace

void RegisterSignInTrustHandlers(Service& svc) {
  svc.Handle("idp trust add", trustAdd);
  svc.Handle("idp trust remove", trustRemove);
}

}  // namespace orvane::standin
