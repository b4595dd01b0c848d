// Which of a person's orgs a session opens. A sign-in opens every org the person holds a role
// in, except those whose provider requires its SSO sign-in (need "sso"); an org gained after the
// sign-in waits until `session add --to` brings it in with one passkey (need "passkey"). `me show`
// lists the open orgs under "orgs" and the others under "others" with their need; a command in
// an org the session doesn't open is refused.
//
// Also the demo person's other orgs: small orgs worked in, one gained since the sign-in, one
// being deleted and one only an SSO sign-in opens, so every kind of org shows in the demo.
#include <fmt/format.h>

#include "control/base/quote.h"
#include "control/base/time.h"
#include "standin/orgreach.h"

namespace orvane::standin {

using base::json::Value;

namespace {

constexpr const char* kReachSchema = R"sql(
CREATE TABLE IF NOT EXISTS session_needs(token_hash BLOB NOT NULL, org TEXT NOT NULL,
  need TEXT NOT NULL, PRIMARY KEY(token_hash, org));
)sql";

std::string text(const Value& o, const char* k) {
  if (!o.is_object()) return "";
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The demo person's other orgs (their memberships come with the person: orvane-dev-setup gives
// them to the person it enrols). Devices that keep checking in carry an age.
constexpr const char* kDemoOrgs = R"json({
  "orgs": [
    {"id": "org_kestrel", "handle": "kestrel", "name": "Kestrel Labs"},
    {"id": "org_larch", "handle": "larch", "name": "Larch & Lime"},
    {"id": "org_moor", "handle": "moorland", "name": ""},
    {"id": "org_nettle", "handle": "nettle", "name": "Nettle Studio"},
    {"id": "org_oldmill", "handle": "oldmill", "name": "Old Mill Bakery"},
    {"id": "org_quarry", "handle": "quarry", "name": "Quarry Health"}
  ],
  "devices": [
    {"id": "dev_ks1", "org": "org_kestrel", "name": "bench-01", "hostname": "bench-01", "status": "active",
     "version": "1.4.2", "seen_ago": "3m", "addr": "fd7a:115c:a1e1::2"},
    {"id": "dev_ks2", "org": "org_kestrel", "name": "scope", "hostname": "scope.lan", "status": "active",
     "version": "1.4.2", "seen_ago": "6m", "addr": "fd7a:115c:a1e1::3"},
    {"id": "dev_ks3", "org": "org_kestrel", "name": "kiln-pc", "hostname": "KILN", "status": "pending"},
    {"id": "dev_lr1", "org": "org_larch", "name": "till", "hostname": "till", "status": "active",
     "version": "1.4.1", "seen_ago": "2m", "addr": "fd7a:115c:a1e2::2"},
    {"id": "dev_lr2", "org": "org_larch", "name": "office", "hostname": "office", "status": "suspended",
     "version": "1.4.1", "addr": "fd7a:115c:a1e2::3"},
    {"id": "dev_mo1", "org": "org_moor", "name": "ranger-tab", "hostname": "ranger", "kind": "mobile",
     "status": "active", "version": "1.4.2", "seen_ago": "9m", "addr": "fd7a:115c:a1e3::2"},
    {"id": "dev_mo2", "org": "org_moor", "name": "hut-nas", "hostname": "hut-nas", "status": "active",
     "version": "1.4.2", "seen_ago": "4m", "addr": "fd7a:115c:a1e3::3"},
    {"id": "dev_mo3", "org": "org_moor", "name": "gate-cam", "hostname": "gate-cam", "status": "active",
     "version": "1.3.9", "last_seen": "2026-12-01T08:00:00Z", "addr": "fd7a:115c:a1e3::4"},
    {"id": "dev_mo4", "org": "org_moor", "name": "weather", "hostname": "weather", "status": "pending"},
    {"id": "dev_ne1", "org": "org_nettle", "name": "studio-mac", "hostname": "studio", "status": "active",
     "version": "1.4.2", "seen_ago": "5m", "addr": "fd7a:115c:a1e4::2"},
    {"id": "dev_om1", "org": "org_oldmill", "name": "oven-ctl", "hostname": "oven", "status": "active",
     "version": "1.4.0", "seen_ago": "7m", "addr": "fd7a:115c:a1e5::2"},
    {"id": "dev_qh1", "org": "org_quarry", "name": "reception", "hostname": "reception", "status": "active",
     "version": "1.4.2", "seen_ago": "1m", "addr": "fd7a:115c:a1e6::2"}
  ]
})json";

}  // namespace

base::Status OrgReachSchema(Db& db) { return db.Script(kReachSchema); }

std::string_view DemoOrgsSeed() { return kDemoOrgs; }

base::Status SeedDemoOrgs(Db& db, std::int64_t nowMs) {
  // Larch is registered under its own name; Old Mill is being deleted, started by its Owner.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO registrations(org, approval, handle, state) "
                       "VALUES('org_larch', '', 'larch', 'registered')"));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO org_deletions(org, id, state, class, started_by, "
                       "started_at, approval) VALUES('org_oldmill', 'del_oldmill1', 'leaving', "
                       "'owner', 'usr_dana', ?, '')",
                       {base::FormatRFC3339UTC(base::FromUnixMillis(nowMs - 2 * 3'600'000))}));
  return {};
}

base::Status OrgReachSeed(Db& db, const Value& seed) {
  // "home_org" on a user: the org the person calls home (`me show`'s home_org).
  if (auto users = seed.find("users"); users != seed.end() && users->is_array()) {
    for (const auto& u : *users) {
      if (auto h = text(u, "home_org"); !h.empty())
        ORVANE_CHECK(db.Exec("UPDATE users SET home_org = ? WHERE id = ?", {h, text(u, "id")}));
    }
  }
  // "session_needs": orgs the person's sessions (as seeded) don't open yet:
  // {"user", "org", "need": "passkey" | "sso"}.
  auto needs = seed.find("session_needs");
  if (needs == seed.end() || !needs->is_array()) return {};
  for (const auto& n : *needs) {
    const std::string need = text(n, "need");
    if (need != "passkey" && need != "sso")
      return base::Error(fmt::format("session_needs: need is passkey or sso, not {}", base::Quote(need)));
    ORVANE_TRY(auto sessions, db.Query("SELECT token_hash FROM sessions WHERE user = ?", {text(n, "user")}));
    for (const auto& s : sessions)
      ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO session_needs(token_hash, org, need) VALUES(?, ?, ?)",
                           {Blob{s.Text(0)}, text(n, "org"), need}));
  }
  return {};
}

base::Status NoteSessionNeed(Db& db, const std::string& sessionHash, const std::string& org,
                             const std::string& need) {
  return db.Exec("INSERT OR REPLACE INTO session_needs(token_hash, org, need) VALUES(?, ?, ?)",
                 {Blob{sessionHash}, org, need});
}

base::Result<std::string> SessionNeed(Db& db, const std::string& sessionHash, const std::string& org) {
  ORVANE_TRY(auto row, db.One("SELECT need FROM session_needs WHERE token_hash = ? AND org = ?",
                              {Blob{sessionHash}, org}));
  return row ? row->Text(0) : std::string();
}

std::optional<Outcome> OutsideSession(const std::string& need, const std::string& handle,
                                      const std::string& nounVerb) {
  // Who you are and your session work from any org.
  if (need.empty() || nounVerb == "me show" || nounVerb == "session end" || nounVerb == "session add")
    return std::nullopt;
  if (need == "sso")
    return Refuse(403, "refused", fmt::format("{} opens only with its SSO sign-in: sign in with single sign-on", handle));
  return Refuse(403, "refused",
                fmt::format("{} isn't in this session yet: add it with orvane session add --to {} (one passkey)",
                            handle, handle));
}

namespace {

// `session add --to <org>`: an org gained since the sign-in joins the session (the step-up is
// the passkey that adds it). An org that wants its SSO sign-in isn't added this way.
base::Result<Outcome> sessionAdd(CallCtx& c) {
  const std::string ref = c.args.Str("to");
  ORVANE_TRY(auto org, c.db.One("SELECT o.id, o.handle, o.name, m.role FROM orgs o JOIN members m "
                                "ON m.org = o.id AND m.user = ?2 WHERE o.id = ?1 OR o.handle = ?1",
                                {ref, c.user}));
  if (!org) return Refuse(404, "not_found", fmt::format("no org {} of yours", base::Quote(ref)));
  const std::string id = org->Text(0), handle = org->Text(1);
  ORVANE_TRY(auto need, SessionNeed(c.db, c.sessionHash, id));
  if (need.empty()) return Refuse(409, "conflict", fmt::format("{} is already in this session", handle));
  if (need == "sso")
    return Refuse(403, "refused", fmt::format("{} opens only with its SSO sign-in: sign in with single sign-on", handle));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("add {} to this session", handle)}});
  ORVANE_CHECK(c.db.Exec("DELETE FROM session_needs WHERE token_hash = ? AND org = ?", {Blob{c.sessionHash}, id}));
  return Ok(Value{{"org", id}, {"handle", handle}, {"name", org->Text(2)}, {"role", org->Text(3)}, {"added", true}});
}

}  // namespace

void RegisterOrgReachHandlers(Service& svc) { svc.Handle("session add", sessionAdd); }

}  // namespace orvane::standin
