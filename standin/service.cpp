#include "standin/service.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/protocol/envelope.h"
#include "control/signin/passkey.h"
#include "control/signin/webauthn_data.h"
#include "control/signin/webauthn_verify.h"
#include "standin/handlers.h"
#include "standin/nat.h"
#include "standin/partners.h"
#include "standin/bug.h"
#include "standin/signin.h"
#include "standin/invite.h"
#include "standin/orgreach.h"
#include "standin/signup.h"
#include "standin/verbs.h"

namespace orvane::standin {

using adminclient::Args;
using base::json::Value;

// A success carrying a JSON value; Status keeps the Outcome default.
Outcome Ok(Value result) {
  Outcome o;
  o.Resp.OK = true;
  o.Resp.Result = std::move(result);
  return o;
}

// A success whose result is already-rendered JSON text. reply splices it in as it is and prefers
// it over Resp.Result.
Outcome OkText(std::string resultJSON) {
  Outcome o;
  o.Resp.OK = true;
  o.ResultText = std::move(resultJSON);
  return o;
}

// A refusal: the HTTP status plus a machine code and a message. reply renders these as the "code"
// and "error" keys with "ok":false.
Outcome Refuse(int status, std::string code, std::string message) {
  Outcome o;
  o.Status = status;
  o.Resp.OK = false;
  o.Resp.Code = std::move(code);
  o.Resp.Error = std::move(message);
  return o;
}

namespace {

// Every table is IF NOT EXISTS, so running this against a database that already has the schema
// changes nothing. counters_seen and ticket_uses have composite primary keys, so inserting a pair
// twice fails; post relies on this for one-time use.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS orgs(
  id TEXT PRIMARY KEY, handle TEXT UNIQUE NOT NULL, name TEXT NOT NULL,
  window_sso INTEGER NOT NULL DEFAULT 0, step_up_sso INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS sso_tokens(org TEXT NOT NULL, token_hash BLOB NOT NULL,
  PRIMARY KEY(org, token_hash));
CREATE TABLE IF NOT EXISTS users(id TEXT PRIMARY KEY, name TEXT NOT NULL, upn TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS members(org TEXT NOT NULL, user TEXT NOT NULL, role TEXT NOT NULL,
  PRIMARY KEY(org, user));
CREATE TABLE IF NOT EXISTS device_keys(kid TEXT PRIMARY KEY, user TEXT NOT NULL, alg TEXT NOT NULL,
  raw BLOB NOT NULL, name TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'approved',
  last_ctr INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS counters_seen(kid TEXT NOT NULL, ctr INTEGER NOT NULL,
  PRIMARY KEY(kid, ctr));
CREATE TABLE IF NOT EXISTS sessions(token_hash BLOB PRIMARY KEY, user TEXT NOT NULL,
  kid TEXT NOT NULL, created_ms INTEGER NOT NULL, expires_ms INTEGER NOT NULL,
  last_ms INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS passkeys(cred_id BLOB PRIMARY KEY, user TEXT NOT NULL,
  public_key BLOB NOT NULL, sign_count INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS tickets(id TEXT PRIMARY KEY, session_hash BLOB NOT NULL,
  org TEXT NOT NULL, user TEXT NOT NULL, verb TEXT NOT NULL, args_hash TEXT NOT NULL,
  challenge BLOB NOT NULL, expires_ms INTEGER NOT NULL, sso INTEGER NOT NULL,
  items TEXT NOT NULL DEFAULT '', proven INTEGER NOT NULL DEFAULT 0,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS ticket_uses(ticket TEXT NOT NULL, idx INTEGER NOT NULL,
  PRIMARY KEY(ticket, idx));
CREATE TABLE IF NOT EXISTS devices(id TEXT PRIMARY KEY, org TEXT NOT NULL, name TEXT NOT NULL,
  hostname TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL DEFAULT 'device',
  status TEXT NOT NULL DEFAULT 'active', zone TEXT NOT NULL DEFAULT 'default',
  profiles TEXT NOT NULL DEFAULT '[]', version TEXT NOT NULL DEFAULT '',
  last_seen TEXT NOT NULL DEFAULT '', addr TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS names(org TEXT NOT NULL, label TEXT NOT NULL, target TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT '', PRIMARY KEY(org, label));
CREATE TABLE IF NOT EXISTS approvals(id TEXT PRIMARY KEY, org TEXT NOT NULL, kind TEXT NOT NULL,
  subject TEXT NOT NULL DEFAULT '', requested_by TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT '', expires_at TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS legal(k TEXT PRIMARY KEY, v TEXT NOT NULL);
)sql";

// Width of the out-of-order window for device-key counters. With 64, a counter up to 63 below the
// highest one seen is still accepted once.
constexpr std::uint64_t kCounterWindow = 64;

// The Db holds signed 64-bit integers. These casts keep the bits, so a counter above INT64_MAX is
// stored as a negative number and read back unchanged.
std::int64_t asSigned(std::uint64_t u) { return static_cast<std::int64_t>(u); }
std::uint64_t asUnsigned(std::int64_t s) { return static_cast<std::uint64_t>(s); }

// The answer's text written straight from the outcome, keys in byte order as Marshal writes
// the record: a list of thousands of devices is not copied into a record first.
Reply reply(const Outcome& o) {
  // Order is code, error, ok, result, and empty code or error are left out. Refuse(404,
  // "not_found", "no such path") gives {"code":"not_found","error":"no such path","ok":false}.
  const auto& r = o.Resp;
  std::string out = "{";
  if (!r.Code.empty()) {
    out += "\"code\":";
    base::json::AppendString(out, r.Code);
    out += ',';
  }
  if (!r.Error.empty()) {
    out += "\"error\":";
    base::json::AppendString(out, r.Error);
    out += ',';
  }
  out += r.OK ? "\"ok\":true" : "\"ok\":false";
  // Pre-rendered ResultText wins over Result. A missing or null Result adds no "result" key at
  // all.
  if (!o.ResultText.empty()) {
    out += ",\"result\":";
    out += o.ResultText;
  } else if (r.Result && !r.Result->is_null()) {
    out += ",\"result\":";
    out += base::json::Marshal(*r.Result);
  }
  out += '}';
  return {o.Status, std::move(out)};
}

// Every 401 here shares the code "unauthenticated"; only the message says why.
Outcome unauthenticated(std::string why = "unauthenticated") {
  return Refuse(401, "unauthenticated", std::move(why));
}

// A missing key and a non-string value both give "", so callers treat absent, wrong-typed and
// empty fields alike.
std::string str(const Value& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// True only for a JSON true; a missing key, "true" as a string, or 1 all give false.
bool boolean(const Value& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Converts by serialising and parsing again, and dereferences the parse result unchecked.
Value toValue(const base::json::Ordered& o) { return *base::json::Parse(base::json::Marshal(o)); }

// Sessions are keyed by the SHA-256 of their token, so the table never holds a token; each lookup
// hashes the token presented.
std::string sessionHash(const std::string& token) { return base::Sha256(token); }

// Checks one call's arguments against its row of the verb table.
std::optional<std::string> checkArgs(const adminclient::VerbInfo& vi, const Args& args) {
  // Each given argument must be named in the verb's table row, and its raw text must parse as
  // JSON. int needs an integer, bool a JSON boolean, and list null or an array of strings. json
  // takes any value; every other type needs a JSON string. So --limit given as "5" fails for an
  // int.
  for (const auto& [name, raw] : args.Raw()) {
    const adminclient::Arg* a = nullptr;
    for (const auto& x : vi.Args)
      if (x.Name == name) a = &x;
    if (a == nullptr) return fmt::format("orvane {} {} has no --{}", vi.Noun, vi.Verb, name);
    auto v = base::json::Parse(raw);
    if (!v) return fmt::format("--{} must be JSON", name);
    if (a->Type == "int" && !v->is_number_integer())
      return fmt::format("--{} must be an integer", name);
    if (a->Type == "bool" && !v->is_boolean())
      return fmt::format("--{} must be true or false", name);
    if (a->Type == "list") {
      bool ok = v->is_null() || v->is_array();
      if (v->is_array())
        for (const auto& e : *v) ok = ok && e.is_string();
      if (!ok) return fmt::format("--{} must be a list of names", name);
    }
    if (a->Type != "int" && a->Type != "bool" && a->Type != "list" && a->Type != "json" &&
        !v->is_string())
      return fmt::format("--{} must be a string", name);
  }
  // Each required argument except one named org must be present; a missing one is reported by
  // name.
  for (const auto& a : vi.Args)
    if (a.Required && a.Name != "org" && !args.Has(a.Name))
      return fmt::format("--{} is required", a.Name);
  return std::nullopt;
}

// "orvane noun verb --flag value" for a ticket's summary.
std::string summaryOf(const std::string& nounVerb, const Args& args) {
  // bug submit builds its summary through BugSubmitSummary instead of echoing its arguments.
  if (nounVerb == "bug submit") return BugSubmitSummary(args);
  std::string out = "orvane " + nounVerb;
  // String values are shown without quotes; other values are shown as their raw JSON. Args name
  // "\"nas\"" and limit "5" give " --name nas --limit 5" after the verb.
  for (const auto& [k, raw] : args.Raw()) {
    auto v = base::json::Parse(raw);
    out += " --" + k + " ";
    out += (v && v->is_string()) ? v->get<std::string>() : raw;
  }
  return out;
}

struct OrgRow {
  std::string id, handle, name;
  bool windowSSO = false, stepUpSSO = false;
};

// One parameter is matched against both id and handle, so callers may name an org either way.
base::Result<std::optional<OrgRow>> findOrg(Db& db, const std::string& ref) {
  ORVANE_TRY(auto row, db.One("SELECT id, handle, name, window_sso, step_up_sso FROM orgs "
                              "WHERE id = ?1 OR handle = ?1",
                              {ref}));
  if (!row) return std::optional<OrgRow>();
  return std::optional<OrgRow>(
      OrgRow{row->Text(0), row->Text(1), row->Text(2), row->Int(3) != 0, row->Int(4) != 0});
}

base::Result<bool> ssoTokenValid(Db& db, const std::string& org, const std::string& token) {
  // An empty token is invalid without a query. Tokens are stored hashed, so the presented one is
  // hashed before the lookup.
  if (token.empty()) return false;
  ORVANE_TRY(auto row, db.One("SELECT 1 FROM sso_tokens WHERE org = ? AND token_hash = ?",
                              {org, Blob{base::Sha256(token)}}));
  return row.has_value();
}

// ---- handlers for the verbs the stand-in runs so far ----------------------------------

// idleMs: how long the session may go unused before it ends (each call restarts it).
base::Result<Outcome> meShow(CallCtx& c, std::int64_t idleMs) {
  // A user row that is gone leaves "user" as an empty object instead of failing the call.
  ORVANE_TRY(auto user, c.db.One("SELECT id, name, upn FROM users WHERE id = ?", {c.user}));
  Value r = Value::object();
  Value u = Value::object();
  if (user) {
    u["id"] = user->Text(0);
    u["name"] = user->Text(1);
    u["upn"] = user->Text(2);
  }
  r["user"] = u;
  ORVANE_TRY(auto orgs, c.db.Query("SELECT o.id, o.handle, o.name, m.role, o.window_sso FROM "
                                   "members m JOIN orgs o ON o.id = m.org WHERE m.user = ? "
                                   "ORDER BY o.handle",
                                   {c.user}));
  Value list = Value::array(), others = Value::array();
  // An org for which SessionNeed reports something goes to "others" with that need and is skipped.
  // Only orgs the session can act in go to "orgs", and only one of those can fill the top-level
  // org fields.
  for (const auto& o : orgs) {
    Value e = Value::object();
    e["org"] = o.Text(0);
    e["handle"] = o.Text(1);
    e["name"] = o.Text(2);
    e["role"] = o.Text(3);
    e["registry_state"] = RegistryState(c.db, o.Text(0));
    // The registry checks a registered org's name; any other display name is its owner's own.
    e["named_by_owner"] = e["registry_state"] != "registered";
    ORVANE_TRY(auto need, SessionNeed(c.db, c.sessionHash, o.Text(0)));
    if (!need.empty()) {
      e["need"] = need;
      others.push_back(e);
      continue;
    }
    list.push_back(e);
    // The top-level org, handle, name, role and window_sso describe the request's org, and only
    // when it appears in the usable list.
    if (o.Text(0) == c.org) {
      r["org"] = o.Text(0);
      r["handle"] = o.Text(1);
      r["name"] = o.Text(2);
      r["role"] = o.Text(3);
      r["window_sso"] = o.Int(4) != 0;
      r["registry_state"] = RegistryState(c.db, o.Text(0));
    }
  }
  r["orgs"] = list;
  r["others"] = others;
  // The person's home org: the one they call home, else the first org they joined, where their
  // tech device is registered.
  ORVANE_TRY(auto home, c.db.One("SELECT o.handle FROM members m JOIN orgs o ON o.id = m.org "
                                 "JOIN users u ON u.id = m.user WHERE m.user = ? "
                                 "ORDER BY m.org = u.home_org DESC, m.rowid LIMIT 1",
                                 {c.user}));
  // A user with no membership gets no home_org key.
  if (home) r["home_org"] = home->Text(0);
  ORVANE_TRY(auto key, c.db.One("SELECT kid, name, status FROM device_keys WHERE kid = ?", {c.kid}));
  // The signing device key's name and status, looked up by the kid that signed this call.
  if (key) r["admin_device"] = Value{{"kid", key->Text(0)}, {"name", key->Text(1)}, {"status", key->Text(2)}};
  ORVANE_TRY(auto s, c.db.One("SELECT expires_ms FROM sessions WHERE token_hash = ?",
                              {Blob{c.sessionHash}}));
  // expires_at is the absolute end of the session; idle_ms is the inactivity limit that post
  // measures against last_ms.
  if (s)
    r["session"] = Value{{"expires_at", base::FormatRFC3339UTC(base::FromUnixMillis(s->Int(0)))}, {"idle_ms", idleMs}};
  // Present only while a write window is open for this session in this org.
  if (auto w = WriteWindowUntil(c.db, c.sessionHash, c.org, c.nowMs))
    r["write_window_until"] = base::FormatRFC3339UTC(base::FromUnixMillis(*w));
  return Ok(r);
}

base::Result<Outcome> sessionEnd(CallCtx& c) {
  // A dry run reports what it would do and leaves the session untouched.
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "end this session"}});
  // Only marks the session revoked. post then answers any later call with this token with 401
  // session_revoked.
  ORVANE_CHECK(c.db.Exec("UPDATE sessions SET revoked = 1 WHERE token_hash = ?", {Blob{c.sessionHash}}));
  return Ok(Value{{"ended", true}});
}

}  // namespace

// ---- set-up ----------------------------------------------------------------------------

base::Result<std::unique_ptr<Service>> Service::Open(Options opts) {
  // The order matters: tables first, then the named seed, then the seed file, then trust data,
  // then handlers, so later steps see the rows from earlier ones.
  ORVANE_TRY(auto db, Db::Open(opts.DB));
  std::unique_ptr<Service> s(new Service(std::move(opts), std::move(db)));
  ORVANE_CHECK(s->schema());
  // demo and the two bench seeds share the demo data. SeedFleets gets the seed name, so it can
  // produce fleets of different sizes from it.
  if (s->opts_.Seed == "demo" || s->opts_.Seed == "bench5000" || s->opts_.Seed == "bench50000") {
    ORVANE_CHECK(s->seedDemo());
    ORVANE_CHECK(SeedFleets(s->db_, s->opts_.Seed, s->nowMs()));
    ORVANE_CHECK(SeedOverview(s->db_, s->nowMs()));
    ORVANE_CHECK(SeedAudit(s->db_, s->nowMs()));
    ORVANE_CHECK(SeedJoinCodes(s->db_, s->nowMs()));
    ORVANE_CHECK(SeedPeople(s->db_, s->nowMs()));
    ORVANE_CHECK(SeedGroups(s->db_, s->nowMs()));
    ORVANE_CHECK(s->SeedJSON(DemoOrgsSeed()));
    ORVANE_CHECK(SeedDemoOrgs(s->db_, s->nowMs()));
    ORVANE_CHECK(SeedGrants(s->db_, s->nowMs()));
  } else if (s->opts_.Seed != "empty" && !s->opts_.Seed.empty()) {
    return base::Error(fmt::format("standin: unknown seed {} (demo, bench5000, bench50000 or empty)", base::Quote(s->opts_.Seed)));
  }
  // The seed file goes through the same SeedJSON after any named seed. Its INSERT OR REPLACE rows
  // override seeded rows with the same keys.
  if (!s->opts_.SeedFile.empty()) {
    std::ifstream in(s->opts_.SeedFile, std::ios::binary);
    if (!in) return base::Error(fmt::format("standin: can't read the seed file {}", s->opts_.SeedFile));
    std::stringstream buf;
    buf << in.rdbuf();
    auto st = s->SeedJSON(buf.str());
    if (!st) return base::Wrap("standin: seed file", st.error());
  }
  // Trust data is ensured after all seeding, so it can build on seeded rows.
  ORVANE_CHECK(EnsureTrust(s->db_, s->nowMs()));
  s->registerHandlers();
  return s;
}

// The base tables come first, then each area's own schema, with sign-in's last; the first failure
// stops Open.
base::Status Service::schema() {
  ORVANE_CHECK(db_.Script(kSchema));
  ORVANE_CHECK(SignupSchema(db_));
  ORVANE_CHECK(ApprovalSchema(db_));
  ORVANE_CHECK(TrustSchema(db_));
  ORVANE_CHECK(DeviceSchema(db_));
  ORVANE_CHECK(OverviewSchema(db_));
  ORVANE_CHECK(IgnitionSchema(db_));
  ORVANE_CHECK(AuditSchema(db_));
  ORVANE_CHECK(FirewallSchema(db_));
  ORVANE_CHECK(JoinCodeSchema(db_));
  ORVANE_CHECK(SettingsSchema(db_));
  ORVANE_CHECK(PeopleSchema(db_));
  ORVANE_CHECK(GroupSchema(db_));
  ORVANE_CHECK(OrgReachSchema(db_));
  ORVANE_CHECK(TechMintSchema(db_));
  ORVANE_CHECK(GrantSchema(db_));
  return SignInSchema(db_);
}

std::int64_t Service::nowMs() const {
  // When Options.Now is set it replaces the system clock, so every timestamp the Service writes or
  // compares comes from it.
  return base::UnixMillis(opts_.Now ? opts_.Now() : base::Clock::now());
}

void Service::registerHandlers() {
  Handle("user invite", UserInvite(this));
  // The idle limit is captured as a number when handlers are registered; me show reports it as
  // idle_ms.
  Handle("me show", [idle = std::int64_t(opts_.IdleTTL.count())](CallCtx& c) { return meShow(c, idle); });
  Handle("session end", sessionEnd);
  RegisterApprovalHandlers(*this);
  RegisterDeviceHandlers(*this);
  RegisterBugHandlers(*this);
  RegisterOverviewHandlers(*this);
  RegisterIgnitionHandlers(*this);
  RegisterAuditHandlers(*this);
  RegisterFirewallHandlers(*this);
  RegisterNatHandlers(*this);
  RegisterJoinCodeHandlers(*this);
  RegisterSettingsHandlers(*this);
  RegisterPeopleHandlers(*this);
  RegisterInviteHandlers(*this);
  RegisterGroupHandlers(*this);
  RegisterPartnerHandlers(*this);
  RegisterSignInTrustHandlers(*this);
  RegisterOrgReachHandlers(*this);
  RegisterGrantHandlers(*this);
}

base::Status Service::seedDemo() {
  const char* demo = R"json({
    "orgs": [{"id": "org_demo", "handle": "demo", "name": "Demo Org"}],
    "users": [{"id": "usr_dana", "name": "Dana Demo", "upn": "dana@demo.example",
               "roles": {"org_demo": "owner"}}],
    "devices": [
      {"id": "dev_gw1", "org": "org_demo", "name": "gateway-1", "hostname": "gw1.lan",
       "kind": "gateway", "status": "active", "zone": "infra", "version": "1.4.2",
       "last_seen": "2026-12-15T06:00:00Z", "addr": "fd7a:115c:a1e0::1"},
      {"id": "dev_lap1", "org": "org_demo", "name": "dana-laptop", "hostname": "dana-laptop",
       "status": "active", "profiles": ["ssh"], "version": "1.4.2",
       "last_seen": "2026-12-15T06:10:00Z", "addr": "fd7a:115c:a1e0::2"},
      {"id": "dev_nas1", "org": "org_demo", "name": "nas", "hostname": "nas.lan",
       "status": "active", "zone": "storage", "profiles": ["smb", "http"], "version": "1.4.1",
       "last_seen": "2026-12-15T05:55:00Z", "addr": "fd7a:115c:a1e0::3"},
      {"id": "dev_pi1", "org": "org_demo", "name": "pi-sensor", "hostname": "raspberrypi",
       "status": "suspended", "version": "1.3.9", "addr": "fd7a:115c:a1e0::4"},
      {"id": "dev_new1", "org": "org_demo", "name": "new-desktop", "hostname": "DESKTOP-1",
       "status": "pending"}
    ],
    "approvals": [
      {"id": "apr_demo1", "org": "org_demo", "kind": "tech-device",
       "subject": {"device": "dev_new1", "user": "usr_dana"}, "requested_by": "user:usr_dana",
       "created_at": "2026-12-15T06:00:00Z", "expires_at": "2026-12-22T06:00:00Z"}
    ],
    "legal": {"statement": "By creating an org you accept these terms.",
              "texts": [{"id": "tos", "title": "Terms of Service", "version": "2026-01",
                         "sha256": "0000000000000000000000000000000000000000000000000000000000000000"}]}
  })json";
  // The built-in demo goes through SeedJSON like any seed file.
  return SeedJSON(demo);
}

base::Status Service::SeedJSON(std::string_view json) {
  // The strict decode is capped at the envelope limit. A non-empty aud, rp_id or origin at the top
  // level replaces the matching option for all later requests.
  ORVANE_TRY(auto seed, base::json::DecodeStrict(json, protocol::kEnvelopeLimit));
  if (auto a = str(seed, "aud"); !a.empty()) opts_.Aud = a;
  if (auto r = str(seed, "rp_id"); !r.empty()) opts_.RPID = r;
  if (auto o = str(seed, "origin"); !o.empty()) opts_.Origin = o;
  // A section that is missing or not an array yields a shared empty array, so the loops below
  // simply do nothing.
  auto each = [&](const char* key) -> const Value& {
    static const Value empty = Value::array();
    auto it = seed.find(key);
    return it != seed.end() && it->is_array() ? *it : empty;
  };
  for (const auto& o : each("orgs")) {
    auto id = str(o, "id");
    // The id prefix is checked before the insert; an org with a bad id stops the seed there.
    if (!id.starts_with("org_")) return base::Error("an org's id must start with org_");
    ORVANE_CHECK(db_.Exec("INSERT OR REPLACE INTO orgs(id, handle, name, window_sso, step_up_sso) "
                          "VALUES(?, ?, ?, ?, ?)",
                          {id, str(o, "handle"), str(o, "name"),
                           std::int64_t{boolean(o, "window_sso")},
                           std::int64_t{boolean(o, "step_up_sso")}}));
    // SSO tokens are stored only as hashes; OR IGNORE lets a token be listed twice without error.
    if (auto t = o.find("sso_tokens"); t != o.end() && t->is_array())
      for (const auto& tok : *t)
        if (tok.is_string())
          ORVANE_CHECK(db_.Exec("INSERT OR IGNORE INTO sso_tokens(org, token_hash) VALUES(?, ?)",
                                {id, Blob{base::Sha256(tok.get<std::string>())}}));
  }
  for (const auto& u : each("users")) {
    auto id = str(u, "id");
    ORVANE_CHECK(db_.Exec("INSERT OR REPLACE INTO users(id, name, upn) VALUES(?, ?, ?)",
                          {id, str(u, "name"), str(u, "upn")}));
    if (auto r = u.find("roles"); r != u.end() && r->is_object())
      for (const auto& [org, role] : r->items()) {
        // A role must be a string with a non-zero RoleRank; anything else stops the seed.
        if (!role.is_string() || RoleRank(role.get<std::string>()) == 0)
          return base::Error(fmt::format("user {}: unknown role in {}", id, org));
        ORVANE_CHECK(db_.Exec("INSERT OR REPLACE INTO members(org, user, role) VALUES(?, ?, ?)",
                              {org, id, role.get<std::string>()}));
      }
  }
  for (const auto& k : each("device_keys")) {
    // The kid is always derived from the key itself. A kid given in the seed is only checked
    // against it, and a mismatch names the right kid.
    auto raw = base::Base64URLDecode(str(k, "raw"));
    if (!raw) return base::Error("a device key's raw isn't base64url");
    protocol::PublicKey pk{str(k, "alg"), *raw};
    ORVANE_CHECK(pk.Validate());
    auto kid = pk.Kid();
    if (auto given = str(k, "kid"); !given.empty() && given != kid)
      return base::Error(fmt::format("device key {}: the kid of this key is {}", given, kid));
    std::int64_t ctr = 0;
    // The counter is taken only when it is an unsigned integer; otherwise it starts at 0.
    if (auto c = k.find("ctr"); c != k.end() && c->is_number_unsigned()) ctr = asSigned(c->get<std::uint64_t>());
    auto status = str(k, "status");
    ORVANE_CHECK(db_.Exec("INSERT OR REPLACE INTO device_keys(kid, user, alg, raw, name, status, "
                          "last_ctr) VALUES(?, ?, ?, ?, ?, ?, ?)",
                          {kid, str(k, "user"), pk.Alg, Blob{pk.Raw}, str(k, "name"),
                           status.empty() ? std::string("approved") : status, ctr}));
  }
  auto now = nowMs();
  for (const auto& s : each("sessions")) {
    auto token = str(s, "token");
    if (token.empty()) return base::Error("a session needs its token");
    // The defaults are an expiry one SessionTTL from now and a last use of now. expires_at and
    // last_used in RFC 3339 override them, and an unparsable time stops the seed.
    std::int64_t expires = now + opts_.SessionTTL.count();
    std::int64_t last = now;
    if (auto e = str(s, "expires_at"); !e.empty()) {
      ORVANE_TRY(auto t, base::ParseRFC3339(e));
      expires = base::UnixMillis(t);
    }
    if (auto l = str(s, "last_used"); !l.empty()) {
      ORVANE_TRY(auto t, base::ParseRFC3339(l));
      last = base::UnixMillis(t);
    }
    ORVANE_CHECK(db_.Exec("INSERT OR REPLACE INTO sessions(token_hash, user, kid, created_ms, "
                          "expires_ms, last_ms, revoked) VALUES(?, ?, ?, ?, ?, ?, ?)",
                          {Blob{sessionHash(token)}, str(s, "user"), str(s, "kid"), now, expires,
                           last, std::int64_t{boolean(s, "revoked")}}));
  }
  for (const auto& p : each("passkeys")) {
    auto id = base::Base64URLDecode(str(p, "credential_id"));
    if (!id || id->empty()) return base::Error("a passkey's credential_id isn't base64url");
    std::string point;
    // A cose key is decoded down to its ES256 point; otherwise public_key is taken as the point
    // itself. Either way the point must validate as an ES256 key before it is stored.
    if (auto cose = str(p, "cose"); !cose.empty()) {
      auto bytes = base::Base64URLDecode(cose);
      if (!bytes) return base::Error("a passkey's cose isn't base64url");
      ORVANE_TRY(auto pt, signin::webauthn::DecodeCoseES256(*bytes, nullptr));
      point = pt;
    } else {
      auto bytes = base::Base64URLDecode(str(p, "public_key"));
      if (!bytes) return base::Error("a passkey's public_key isn't base64url");
      point = *bytes;
    }
    protocol::PublicKey pk{std::string(protocol::kAlgES256), point};
    ORVANE_CHECK(pk.Validate());
    std::int64_t count = 0;
    // A missing or non-integer sign_count starts at 0.
    if (auto c = p.find("sign_count"); c != p.end() && c->is_number_integer()) count = c->get<std::int64_t>();
    ORVANE_CHECK(db_.Exec("INSERT OR REPLACE INTO passkeys(cred_id, user, public_key, sign_count) "
                          "VALUES(?, ?, ?, ?)",
                          {Blob{*id}, str(p, "user"), Blob{point}, count}));
  }
  for (const auto& d : each("devices")) {
    auto profiles = d.find("profiles");
    // Profiles are stored as JSON text, "[]" when missing or not a list.
    std::string prof = profiles != d.end() && profiles->is_array() ? base::json::Marshal(*profiles) : "[]";
    // An empty or missing field gets the given default. A seeded device without a kind becomes
    // "endpoint", not the schema's default.
    auto orDefault = [&](const char* k, const char* def) {
      auto v = str(d, k);
      return v.empty() ? std::string(def) : v;
    };
    ORVANE_CHECK(db_.Exec("INSERT OR REPLACE INTO devices(id, org, name, hostname, kind, status, "
                          "zone, profiles, version, last_seen, addr) VALUES(?, ?, ?, ?, ?, ?, ?, "
                          "?, ?, ?, ?)",
                          {str(d, "id"), str(d, "org"), str(d, "name"), str(d, "hostname"),
                           orDefault("kind", "endpoint"), orDefault("status", "active"),
                           orDefault("zone", "default"), prof, str(d, "version"),
                           str(d, "last_seen"), str(d, "addr")}));
  }
  for (const auto& a : each("approvals")) {
    auto subject = a.find("subject");
    // The subject is stored as JSON text, or "" when absent.
    std::string subj = subject == a.end() ? "" : base::json::Marshal(*subject);
    ORVANE_CHECK(db_.Exec("INSERT OR REPLACE INTO approvals(id, org, kind, subject, requested_by, "
                          "created_at, expires_at) VALUES(?, ?, ?, ?, ?, ?, ?)",
                          {str(a, "id"), str(a, "org"), str(a, "kind"), subj,
                           str(a, "requested_by"), str(a, "created_at"), str(a, "expires_at")}));
  }
  // Each area's own seed keys are read from the same document after the core tables.
  ORVANE_CHECK(SeedSignIn(db_, *oidc_, seed));
  ORVANE_CHECK(TrustSeed(db_, seed));
  ORVANE_CHECK(DeviceSeed(db_, seed, nowMs()));
  ORVANE_CHECK(OverviewSeed(db_, seed));
  ORVANE_CHECK(FirewallSeed(db_, seed));
  ORVANE_CHECK(JoinCodeSeed(db_, seed));
  ORVANE_CHECK(GroupSeed(db_, seed));
  ORVANE_CHECK(OrgReachSeed(db_, seed));
  ORVANE_CHECK(TechMintSeed(db_, seed, nowMs()));
  // A legal key set to null removes the pinned terms; any other value replaces them; an absent key
  // leaves them as they are.
  if (auto l = seed.find("legal"); l != seed.end()) {
    if (l->is_null()) {
      ORVANE_CHECK(db_.Exec("DELETE FROM legal WHERE k = 'terms'"));
    } else {
      ORVANE_CHECK(db_.Exec("INSERT OR REPLACE INTO legal(k, v) VALUES('terms', ?)",
                            {base::json::Marshal(*l)}));
    }
  }
  return {};
}

// ---- HTTP-facing entry points ----------------------------------------------------------

Reply Service::Get(const std::string& path) {
  // Holds mu_ for the whole request, the same lock Post takes.
  std::lock_guard lock(mu_);
  if (path == "/v1/admin/verbs") {
    base::json::Ordered list = base::json::Ordered::array();
    // The verb table is read from code, not the Db, so it is the same for every seed.
    for (const auto& v : VerbTable()) list.push_back(adminclient::VerbInfoToJSON(v));
    return {200, base::json::Marshal(list)};
  }
  if (path == "/v1/admin/legal") {
    // A Db error gives 500, no pinned terms give 404, and stored terms are returned as the JSON
    // text they were saved as.
    auto row = db_.One("SELECT v FROM legal WHERE k = 'terms'");
    if (!row) return reply(Refuse(500, "error", row.error().Message()));
    if (!*row) return reply(Refuse(404, "not_found", "this instance pins no legal texts"));
    return {200, (*row)->Text(0)};
  }
  // TrustGet answers only the paths it knows; anything else falls through to 404.
  if (auto r = TrustGet(db_, path, nowMs())) return *r;
  return reply(Refuse(404, "not_found", "no such path"));
}

Reply Service::Post(const std::string& path, std::string_view body) {
  std::lock_guard lock(mu_);
  // A tech mint carries no admin envelope, so it skips post's checks entirely.
  if (path == "/v1/tech/mint") return TechMint(db_, opts_, body, nowMs());
  auto r = post(path, body);
  // A Db or decode error anywhere in post becomes a 500 with the error's message.
  if (!r) return reply(Refuse(500, "error", r.error().Message()));
  return *r;
}

base::Result<Reply> Service::post(const std::string& path, std::string_view body) {
  const std::string prefix = "/v1/admin/";
  // Paths outside /v1/admin/ are 404.
  if (!path.starts_with(prefix)) return reply(Refuse(404, "not_found", "no such path"));
  std::string rest = path.substr(prefix.size());
  std::string op = "admin", noun, verb;
  // The three auth paths set op. Any other rest is split at its first slash into noun and verb,
  // with only %20 decoded to a space: "device/set%20zone" gives noun "device" and verb "set zone".
  // A rest without a slash is 404.
  if (rest == "auth/stepup") {
    op = "admin-stepup";
  } else if (rest == "auth/signin") {
    op = "admin-signin";
  } else if (rest == "auth/signup") {
    op = "admin-signup";
  } else {
    auto slash = rest.find('/');
    if (slash == std::string::npos) return reply(Refuse(404, "not_found", "no such path"));
    noun = rest.substr(0, slash);
    for (std::size_t i = slash + 1; i < rest.size(); ++i) {
      if (rest.compare(i, 3, "%20") == 0) {
        verb += ' ';
        i += 2;
      } else {
        verb += rest[i];
      }
    }
  }
  // Sign-in and sign-up carry their own key in the envelope, because that key may not be
  // registered yet.
  bool carried = op == "admin-signin" || op == "admin-signup";

  // The envelope and its key.
  auto env = protocol::ParseEnvelope(body, protocol::kEnvelopeLimit);
  if (!env) return reply(Refuse(400, "bad_request", env.error().Message()));
  // Only envelopes with purpose dev-req are accepted here.
  if (env->P != "dev-req")
    return reply(unauthenticated(fmt::format("unauthenticated: purpose {} isn't dev-req", base::Quote(env->P))));
  protocol::PublicKey key;
  // The key row is read even for carried keys, so the replay counter below also applies when an
  // embedded key is already registered.
  ORVANE_TRY(auto keyRow, db_.One("SELECT alg, raw, status, last_ctr, user FROM device_keys WHERE kid = ?",
                                  {env->Kid}));
  if (carried) {
    auto k = env->EmbeddedKey();
    if (!k) return reply(unauthenticated());
    key = *k;
  } else {
    if (!keyRow) return reply(unauthenticated("unauthenticated: unknown device key"));
    key = protocol::PublicKey{keyRow->Text(0), keyRow->Text(1)};
  }
  // The signature must hold over the envelope, under purpose dev-req, with the chosen key before
  // anything in the body is read.
  auto signedBody = env->VerifyAs("dev-req", key);
  if (!signedBody) return reply(unauthenticated());
  auto req = base::json::DecodeStrict(*signedBody, protocol::kEnvelopeLimit);
  if (!req) return reply(Refuse(400, "bad_request", req.error().Message()));
  // The raw text of each top-level member. Argument hashes and item lists are built from these
  // bytes as sent, not from a re-serialised value.
  ORVANE_TRY(auto raw, adminclient::RawObject(*signedBody));

  // Common fields.
  if (str(*req, "op") != op)
    return reply(Refuse(400, "bad_request", fmt::format("op {} isn't {}", base::Quote(str(*req, "op")), base::Quote(op))));
  // pv must be the integer 1; a missing pv fails too.
  if (auto pv = req->find("pv"); pv == req->end() || !pv->is_number_integer() || *pv != 1)
    return reply(Refuse(400, "bad_request", "pv must be 1"));
  if (str(*req, "aud") != opts_.Aud)
    return reply(unauthenticated(fmt::format("unauthenticated: the request is for {}, not {}",
                                             base::Quote(str(*req, "aud")), base::Quote(opts_.Aud))));
  auto now = nowMs();
  auto ts = req->find("ts");
  if (ts == req->end() || !ts->is_number_integer())
    return reply(Refuse(400, "bad_request", "ts must be Unix milliseconds"));
  // The accepted window is symmetric. With a TsWindow of 30000, ts 30000 ms ahead or behind passes
  // and 30001 fails.
  auto skew = ts->get<std::int64_t>() - now;
  if (skew > opts_.TsWindow.count() || -skew > opts_.TsWindow.count())
    return reply(unauthenticated("unauthenticated: the request's time is outside the accepted window"));
  // The nonce must be present and non-empty; nothing else about it is checked.
  if (str(*req, "nonce").empty()) return reply(Refuse(400, "bad_request", "nonce is missing"));
  auto ctrIt = req->find("ctr");
  if (ctrIt == req->end() || !ctrIt->is_number_unsigned())
    return reply(Refuse(400, "bad_request", "ctr must be an unsigned integer"));
  std::uint64_t ctr = ctrIt->get<std::uint64_t>();

  // The replay counter of a registered key: every value is used once. Parallel reads of one
  // console take their counters together and may arrive out of order, so values up to
  // kCounterWindow below the highest seen are still taken once each; older ones are stale.
  if (keyRow) {
    // With last = 100, ctr 100 or any recorded value is a replay. ctr 36 is stale (100 - 36 = 64),
    // while 37 and 99 are accepted once each. ctr 120 raises last to 120 and drops recorded values
    // up to 56.
    std::uint64_t last = asUnsigned(keyRow->Int(3));
    ORVANE_TRY(auto seen, db_.One("SELECT 1 FROM counters_seen WHERE kid = ? AND ctr = ?",
                                  {env->Kid, asSigned(ctr)}));
    if (ctr == last || seen)
      return reply(Refuse(409, "counter_replay",
                          fmt::format("counter {} was already used by this device key", ctr)));
    if (ctr < last && last - ctr >= kCounterWindow)
      return reply(Refuse(409, "counter_stale",
                          fmt::format("counter {} is below the last one seen ({}) for this device key",
                                      ctr, last)));
    // The counter is recorded before the key's status is checked, so a revoked key still uses up
    // each counter it sends.
    ORVANE_CHECK(db_.Exec("INSERT INTO counters_seen(kid, ctr) VALUES(?, ?)", {env->Kid, asSigned(ctr)}));
    if (ctr > last) {
      ORVANE_CHECK(db_.Exec("UPDATE device_keys SET last_ctr = ? WHERE kid = ?", {asSigned(ctr), env->Kid}));
      // The guard keeps ctr - kCounterWindow from wrapping below zero.
      if (ctr >= kCounterWindow)
        ORVANE_CHECK(db_.Exec("DELETE FROM counters_seen WHERE kid = ? AND ctr <= ?",
                              {env->Kid, asSigned(ctr - kCounterWindow)}));
    }
    if (keyRow->Text(2) == "revoked")
      return reply(Refuse(403, "device_revoked", "this computer's admin device is revoked"));
  }
  if (op == "admin-signin") {
    // Sign-in gets the verified key and counter together with the RP ID, origin and session
    // lifetime.
    ORVANE_TRY(auto out, SignIn(db_, *oidc_,
                                SignInCall{key, ctr, &*req, opts_.RPID, opts_.Origin,
                                           opts_.SessionTTL, now}));
    return reply(out);
  }
  if (op == "admin-signup") {
    ORVANE_TRY(auto out, Signup(db_, SignupCall{key, ctr, &*req, opts_.RPID, opts_.Origin,
                                                opts_.Aud, opts_.SessionTTL, now}));
    return reply(out);
  }
  if (carried)
    return reply(Refuse(501, "not_enabled",
                        "this stand-in doesn't take sign-ins or sign-ups yet: enrol with a seed file"));

  // The session, bound to the device key that signs.
  auto token = str(*req, "session");
  // Everything below needs a session token.
  if (token.empty()) return reply(unauthenticated("unauthenticated: no session: sign in first"));
  auto sh = sessionHash(token);
  ORVANE_TRY(auto sess, db_.One("SELECT user, kid, expires_ms, last_ms, revoked FROM sessions WHERE token_hash = ?",
                                {Blob{sh}}));
  // A session signed by a different device key is treated as unknown, which ties each token to the
  // key that opened it.
  if (!sess || sess->Text(1) != env->Kid) return reply(unauthenticated("unauthenticated: unknown session"));
  if (sess->Int(4) != 0) return reply(Refuse(401, "session_revoked", "this session was ended"));
  // Expiry is absolute from expires_ms. Inactivity is measured from last_ms, which is refreshed
  // only after both checks pass.
  if (now >= sess->Int(2)) return reply(Refuse(401, "session_expired", "this session reached its 16 hours"));
  if (now - sess->Int(3) >= opts_.IdleTTL.count())
    return reply(Refuse(401, "session_idle", "this session ended after 16 hours away"));
  ORVANE_CHECK(db_.Exec("UPDATE sessions SET last_ms = ? WHERE token_hash = ?", {now, Blob{sh}}));
  std::string user = sess->Text(0);

  // The org and the caller's role in it.
  auto orgRef = str(*req, "org");
  std::optional<OrgRow> org;
  // Without an org in the request, the member org with the lowest id is used. A user with no
  // membership gets 404 naming the empty reference.
  if (orgRef.empty()) {
    ORVANE_TRY(auto first, db_.One("SELECT org FROM members WHERE user = ? ORDER BY org LIMIT 1", {user}));
    if (first) {
      ORVANE_TRY(auto o, findOrg(db_, first->Text(0)));
      org = o;
    }
  } else {
    ORVANE_TRY(auto o, findOrg(db_, orgRef));
    org = o;
  }
  if (!org) return reply(Refuse(404, "not_found", fmt::format("no org {}", base::Quote(orgRef))));
  // The org must exist and the user must be a member; the role comes from that membership row.
  ORVANE_TRY(auto member, db_.One("SELECT role FROM members WHERE org = ? AND user = ?", {org->id, user}));
  if (!member)
    return reply(Refuse(403, "refused", fmt::format("you aren't a member of {}", org->handle)));
  std::string role = member->Text(0);
  // Only plain admin commands are checked against SessionNeed; step-up requests skip it.
  if (op == "admin") {
    ORVANE_TRY(auto need, SessionNeed(db_, sh, org->id));
    if (auto out = OutsideSession(need, org->handle, noun + " " + verb)) return reply(*out);
  }

  // An empty or null args value gives empty Args; anything else must be a JSON object.
  auto argsOf = [&](const std::string& rawArgs) -> base::Result<Args> {
    if (rawArgs.empty() || rawArgs == "null") return Args();
    ORVANE_TRY(auto m, adminclient::RawObject(rawArgs));
    return Args(std::move(m));
  };
  // A role passes when its rank is at least the verb's required rank.
  auto allowed = [&](const adminclient::VerbInfo& vi) -> std::optional<Outcome> {
    if (RoleRank(role) < RoleRank(vi.Role))
      return Refuse(403, "refused", fmt::format("orvane {} {} needs the {} role; you are {} in {}",
                                                vi.Noun, vi.Verb, vi.Role, role, org->handle));
    return std::nullopt;
  };
  // The refusal carries the org's window_sso, so the client can tell whether an SSO token may
  // stand in for the passkey.
  auto stepUpNeeded = [&]() {
    Outcome o = Refuse(403, "step_up", "this write needs a step-up: confirm it with your passkey");
    o.Resp.Result = Value{{"window_sso", org->windowSSO}};
    return o;
  };

  // ---- step-up tickets ----
  if (op == "admin-stepup") {
    // A step-up ticket binds one write, or a batch of writes, to this session and org, its
    // argument hash and a fresh challenge.
    adminclient::StepUpTicket t;
    t.Org = org->id;
    t.SSO = org->stepUpSSO;
    std::string itemsJSON;
    // A batch needs a non-empty items list. Each item's args are kept as the bytes sent, and a
    // missing args becomes "".
    if (raw.contains("items")) {
      auto items = req->find("items");
      if (!items->is_array() || items->empty())
        return reply(Refuse(400, "bad_request", "items must be a non-empty list"));
      // Each item's arguments as their own bytes, for the hash.
      ORVANE_TRY(auto rawItems, adminclient::RawArray(raw.at("items")));
      std::vector<std::string> rawArgsList;
      for (const auto& ri : rawItems) {
        ORVANE_TRY(auto itemRaw, adminclient::RawObject(ri));
        rawArgsList.push_back(itemRaw.contains("args") ? itemRaw.at("args") : "");
      }
      std::vector<adminclient::StepUpItem> asked;
      base::json::Ordered stored = base::json::Ordered::array();
      // Each item's verb is split at its first space and must be a batchable write the caller's
      // role allows, with valid arguments. Numbers in errors count items from 1.
      for (std::size_t n = 0; n < items->size(); ++n) {
        const auto& it = (*items)[n];
        auto nv = str(it, "verb");
        auto sp = nv.find(' ');
        const adminclient::VerbInfo* vi =
            sp == std::string::npos ? nullptr : FindVerb(nv.substr(0, sp), nv.substr(sp + 1));
        if (vi == nullptr)
          return reply(Refuse(404, "not_found", fmt::format("batch item {}: unknown command {}", n + 1, base::Quote(nv))));
        if (!vi->Write || !vi->Batch)
          return reply(Refuse(403, "refused", fmt::format("batch item {}: orvane {} can't run in a batch", n + 1, nv)));
        if (auto no = allowed(*vi)) return reply(*no);
        ORVANE_TRY(auto args, argsOf(rawArgsList[n]));
        if (auto bad = checkArgs(*vi, args))
          return reply(Refuse(400, "invalid", fmt::format("batch item {}: {}", n + 1, *bad)));
        adminclient::StepUpItem si{nv, adminclient::ArgsHash(args), summaryOf(nv, args)};
        // Only each item's verb and args hash are stored with the ticket; a later run of item n is
        // checked against these.
        stored.push_back({{"verb", si.Verb}, {"args_hash", si.ArgsHash}});
        asked.push_back(si);
      }
      // The batch ticket's verb is "batch", and its hash covers all items through BatchHash.
      t.Verb = "batch";
      t.ArgsHash = adminclient::BatchHash(asked);
      t.Items = asked;
      t.Summary = fmt::format("{} writes in {}", asked.size(), org->handle);
      itemsJSON = base::json::Marshal(stored);
    } else {
      auto nv = str(*req, "verb");
      auto sp = nv.find(' ');
      const adminclient::VerbInfo* vi =
          sp == std::string::npos ? nullptr : FindVerb(nv.substr(0, sp), nv.substr(sp + 1));
      if (vi == nullptr) return reply(Refuse(404, "not_found", fmt::format("unknown command {}", base::Quote(nv))));
      // A read needs no step-up, so asking for a ticket for one is refused.
      if (!vi->Write)
        return reply(Refuse(400, "bad_request", fmt::format("orvane {} is a read: it needs no step-up", nv)));
      if (auto no = allowed(*vi)) return reply(*no);
      ORVANE_TRY(auto args, argsOf(raw.contains("args") ? raw.at("args") : ""));
      if (auto bad = checkArgs(*vi, args)) return reply(Refuse(400, "invalid", *bad));
      t.Verb = nv;
      t.ArgsHash = adminclient::ArgsHash(args);
      t.Summary = summaryOf(nv, args);
    }
    // The challenge is 32 raw bytes, stored as they are and sent base64url-encoded. The ticket
    // id's 18 random bytes encode to exactly 24 base64url characters after "stp_".
    std::string challenge = base::RandomBytes(32);
    t.Ticket = "stp_" + base::Base64URLEncode(base::RandomBytes(18));
    t.Challenge = base::Base64URLEncode(challenge);
    std::int64_t expires = now + opts_.TicketTTL.count();
    t.ExpiresAt = base::FormatRFC3339UTC(base::FromUnixMillis(expires));
    // items stays empty for a single-write ticket; later checks tell batch from single by this
    // column.
    ORVANE_CHECK(db_.Exec("INSERT INTO tickets(id, session_hash, org, user, verb, args_hash, "
                          "challenge, expires_ms, sso, items) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                          {t.Ticket, Blob{sh}, org->id, user, t.Verb, t.ArgsHash, Blob{challenge},
                           expires, std::int64_t{t.SSO}, itemsJSON}));
    return reply(Ok(toValue(t.ToJSON())));
  }

  // ---- an admin command ----
  if (str(*req, "verb") != noun + " " + verb)
    return reply(Refuse(400, "bad_request", "the body's verb isn't the path's"));
  // The body's verb must match the path, and the verb must exist in the table.
  const adminclient::VerbInfo* vi = FindVerb(noun, verb);
  if (vi == nullptr)
    return reply(Refuse(404, "not_found", fmt::format("unknown command {} {}", base::Quote(noun), base::Quote(verb))));
  if (auto no = allowed(*vi)) return reply(*no);
  auto argsIt = req->find("args");
  // args may be missing, null or an object; any other type is refused before argsOf reads it.
  if (argsIt != req->end() && !argsIt->is_object() && !argsIt->is_null())
    return reply(Refuse(400, "bad_request", "args must be an object"));
  ORVANE_TRY(auto args, argsOf(raw.contains("args") ? raw.at("args") : ""));
  if (auto bad = checkArgs(*vi, args)) return reply(Refuse(400, "invalid", *bad));
  bool dryRun = boolean(*req, "dry_run");
  // An org being deleted takes no writes but the deletion's own, before any passkey is asked.
  ORVANE_TRY(auto deleting, DeletionGuard(db_, org->id, noun + " " + verb));
  // DeletionGuard runs before any step-up handling, so a write blocked by a deletion never asks
  // for a passkey.
  if (deleting) return reply(*deleting);

  // A write the session's open write window carries needs no proof.
  const bool exempt = !vi->StepUpExempt.empty() && !RegistryRequest(noun + " " + verb, args.Has("approval"));
  // A write window covers this write only when the request carries no stepup of its own.
  bool windowed = !raw.contains("stepup") && vi->Write && !exempt &&
                  WriteWindowCarries(db_, sh, org->id, noun + " " + verb, now);
  // Some verbs can be dry-run without a passkey, as DryRunWithoutPasskey decides.
  const bool dryFree = dryRun && DryRunWithoutPasskey(noun + " " + verb);
  if (vi->Write && !exempt && !windowed && !dryFree) {
    // A write that needs proof and carries no stepup is answered with step_up, so the client can
    // ask for a ticket.
    if (!raw.contains("stepup")) return reply(stepUpNeeded());
    const Value& p = (*req)["stepup"];
    if (!p.is_object()) return reply(Refuse(400, "bad_request", "stepup must be an object"));
    auto ticketID = str(p, "ticket");
    auto ssoTok = str(p, "sso_token");
    // idx defaults to 0, which marks a single-write ticket; batch items count from 1.
    std::int64_t idx = 0;
    if (auto i = p.find("idx"); i != p.end() && i->is_number_integer()) idx = i->get<std::int64_t>();
    auto nv = noun + " " + verb;
    auto argsHash = adminclient::ArgsHash(args);
    // With no ticket, only an SSO token can stand in, and only in an org that allows window SSO.
    if (ticketID.empty()) {
      // Window SSO: a silent SSO token stands in for the passkey where the org allows it.
      ORVANE_TRY(bool valid, ssoTokenValid(db_, org->id, ssoTok));
      if (!(org->windowSSO && valid)) return reply(stepUpNeeded());
    } else {
      ORVANE_TRY(auto t, db_.One("SELECT session_hash, org, verb, args_hash, challenge, expires_ms, "
                                 "sso, items, proven, used FROM tickets WHERE id = ?",
                                 {ticketID}));
      // Checked in order: the ticket exists, belongs to this session and this org, and has not
      // expired.
      if (!t) return reply(Refuse(403, "refused", "unknown step-up ticket"));
      if (t->Text(0) != sh) return reply(Refuse(403, "refused", "the step-up ticket belongs to another session"));
      if (t->Text(1) != org->id) return reply(Refuse(403, "refused", "the step-up ticket is for another org"));
      if (now >= t->Int(5)) return reply(Refuse(403, "refused", "the step-up ticket has expired"));
      bool batch = !t->Text(7).empty();
      bool needAssertion = true;
      if (batch) {
        // The idx must fall within the stored items, and that item's verb and args hash must match
        // this call. Each idx may run once, as recorded in ticket_uses.
        auto items = base::json::Parse(t->Text(7));
        if (!items || idx < 1 || idx > static_cast<std::int64_t>(items->size()))
          return reply(Refuse(403, "refused", fmt::format("the batch ticket has no item {}", idx)));
        const auto& item = (*items)[static_cast<std::size_t>(idx - 1)];
        if (str(item, "verb") != nv || str(item, "args_hash") != argsHash)
          return reply(Refuse(403, "refused", fmt::format("batch item {} is for another command", idx)));
        ORVANE_TRY(auto usedRow, db_.One("SELECT 1 FROM ticket_uses WHERE ticket = ? AND idx = ?", {ticketID, idx}));
        if (usedRow) return reply(Refuse(403, "refused", fmt::format("batch item {} was already run", idx)));
        // Only item 1 carries the passkey assertion. Later items are accepted only once the ticket
        // is marked proven, which happens after item 1's proof holds.
        needAssertion = idx == 1;
        if (!needAssertion && t->Int(8) == 0)
          return reply(Refuse(403, "refused", "the batch ticket's first item carries the passkey"));
      } else {
        // A single ticket takes idx 0, may be used once, and must match this verb and args hash
        // exactly.
        if (idx != 0) return reply(Refuse(403, "refused", "the step-up ticket isn't a batch ticket"));
        if (t->Int(9) != 0) return reply(Refuse(403, "refused", "the step-up ticket was already used"));
        if (t->Text(2) != nv)
          return reply(Refuse(403, "refused", fmt::format("the step-up ticket is for {}", base::Quote(t->Text(2)))));
        if (t->Text(3) != argsHash)
          return reply(Refuse(403, "refused", "the step-up ticket is for other arguments"));
      }
      if (needAssertion) {
        auto aIt = p.find("assertion");
        if (aIt == p.end() || aIt->is_null())
          return reply(Refuse(403, "refused", "the step-up needs a passkey assertion"));
        // The assertion is re-serialised to extract its credential ID. The passkey must be
        // registered to this same user.
        std::string assertion = base::json::Marshal(*aIt);
        std::string credID = signin::CredentialID(assertion);
        ORVANE_TRY(auto pk, db_.One("SELECT public_key, sign_count FROM passkeys WHERE cred_id = ? AND user = ?",
                                    {Blob{credID}, user}));
        if (!pk) return reply(Refuse(403, "refused", "the passkey isn't registered for you"));
        signin::StoredCredential cred{credID, pk->Text(0), static_cast<std::uint32_t>(pk->Int(1))};
        // The challenge checked is the raw bytes stored with the ticket, together with the
        // configured RP ID and origin and the stored sign count.
        auto ok = signin::VerifyAssertion(assertion, {opts_.RPID, opts_.Origin, t->Text(4)}, cred);
        if (!ok) return reply(Refuse(403, "refused", ok.error().Message()));
        // The whole proof holds before any of it counts: a passkey without the wanted SSO
        // token opens no write window.
        if (t->Int(6) != 0) {
          ORVANE_TRY(bool valid, ssoTokenValid(db_, org->id, ssoTok));
          if (!valid) return reply(Refuse(403, "refused", "the step-up needs an SSO token as well"));
        }
        // The new sign count is saved only after the whole proof, SSO included, has held.
        ORVANE_CHECK(db_.Exec("UPDATE passkeys SET sign_count = ? WHERE cred_id = ?",
                              {std::int64_t{ok->SignCount}, Blob{credID}}));
        // A verified passkey opens a write window for this session and org; later writes in it can
        // pass without a stepup.
        ORVANE_CHECK(OpenWriteWindow(db_, sh, org->id, now));
      }
      if (batch) {
        // The item is marked run only after its checks pass. Item 1 also marks the ticket proven,
        // which lets the remaining items run without an assertion.
        ORVANE_CHECK(db_.Exec("INSERT INTO ticket_uses(ticket, idx) VALUES(?, ?)", {ticketID, idx}));
        if (idx == 1) ORVANE_CHECK(db_.Exec("UPDATE tickets SET proven = 1 WHERE id = ?", {ticketID}));
      } else {
        // A single ticket is spent here, even if the handler later refuses.
        ORVANE_CHECK(db_.Exec("UPDATE tickets SET used = 1 WHERE id = ?", {ticketID}));
      }
    }
  }

  // FailingVerb can answer the call with an Outcome of its own before the handler runs.
  ORVANE_TRY(auto failing, FailingVerb(db_, noun + " " + verb));
  if (failing) return reply(*failing);
  auto h = handlers_.find(noun + " " + verb);
  // A verb handed no handler (an empty one) is left unserved, as one control hasn't enabled.
  if (h == handlers_.end() || !h->second)
    return reply(Refuse(501, "not_enabled",
                        fmt::format("this stand-in doesn't run orvane {} {} yet", noun, verb)));
  // The handler gets the resolved org id, the user and role, the signing kid, the session hash,
  // the checked args and the same now.
  CallCtx ctx{db_, org->id, user, role, env->Kid, sh, noun, verb, args, dryRun, now};
  ORVANE_TRY(auto out, h->second(ctx));
  // Every write that took effect joins the org's audit chain.
  if (vi->Write && !dryRun && out.Resp.OK)
    ORVANE_CHECK(AuditWrite(db_, org->id, user, noun, verb, args, now));
  return reply(out);
}

}  // namespace orvane::standin
