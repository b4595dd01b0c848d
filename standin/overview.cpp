// What the Overview and Control plane pages read, and the writes they make: the org's overview
// (what waits, counted from the store; how the edge nodes converge, from their verdicts), the
// edge plan and list, Check now's verdicts, the org record with its ranges and certificate
// authorities, release rings and pins, recent joins with their two keys, people, join codes,
// the IPv4 range's addition and the registry's registration and zone.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/base/time.h"
#include "control/protocol/envelope.h"
#include "control/protocol/settings.h"
#include "standin/handlers.h"
#include "standin/service.h"

namespace orvane::standin {

using base::json::Value;

namespace {

// Adds per-node document verdicts, the wanted count per edge kind, the org's certificate
// authorities (a staged one carries its v4 range and approval id), release ring and zone state,
// pins, joins with their two device keys, join codes, and verbs seeded to fail. CREATE TABLE IF
// NOT EXISTS lets OverviewSchema run again on an existing store.
constexpr const char* kOverviewSchema = R"sql(
CREATE TABLE IF NOT EXISTS edge_verdicts(org TEXT NOT NULL, device TEXT NOT NULL, doc TEXT NOT NULL,
  state TEXT NOT NULL, PRIMARY KEY(org, device, doc));
CREATE TABLE IF NOT EXISTS edge_plan(org TEXT NOT NULL, kind TEXT NOT NULL, want INTEGER NOT NULL,
  PRIMARY KEY(org, kind));
CREATE TABLE IF NOT EXISTS org_cas(org TEXT NOT NULL, id TEXT NOT NULL, state TEXT NOT NULL,
  v4 TEXT NOT NULL DEFAULT '', approval TEXT NOT NULL DEFAULT '', PRIMARY KEY(org, id));
CREATE TABLE IF NOT EXISTS org_release(org TEXT PRIMARY KEY, ring TEXT NOT NULL DEFAULT 'default',
  zone_state TEXT NOT NULL DEFAULT '', zone_approval TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS release_pins(org TEXT NOT NULL, component TEXT NOT NULL, version TEXT NOT NULL,
  ring TEXT NOT NULL, expires_at TEXT NOT NULL, PRIMARY KEY(org, component, ring));
CREATE TABLE IF NOT EXISTS joins(id TEXT PRIMARY KEY, org TEXT NOT NULL, user TEXT NOT NULL,
  computer TEXT NOT NULL DEFAULT '', role TEXT NOT NULL, invited_by TEXT NOT NULL DEFAULT '',
  approved_device INTEGER NOT NULL DEFAULT 1, removed INTEGER NOT NULL DEFAULT 0, tpm INTEGER,
  joined_at TEXT NOT NULL, admin_kid TEXT NOT NULL DEFAULT '', admin_state TEXT NOT NULL DEFAULT '',
  tech_kid TEXT NOT NULL DEFAULT '', tech_state TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS join_codes(org TEXT NOT NULL, hash TEXT NOT NULL, kind TEXT NOT NULL,
  cap INTEGER NOT NULL DEFAULT 0, uses INTEGER NOT NULL DEFAULT 0, revoked INTEGER NOT NULL DEFAULT 0,
  expires_at TEXT NOT NULL DEFAULT '', zone TEXT NOT NULL DEFAULT '', PRIMARY KEY(org, hash));
CREATE TABLE IF NOT EXISTS failing(verb TEXT PRIMARY KEY, code TEXT NOT NULL, message TEXT NOT NULL);
)sql";

// Every time in this file is in Unix milliseconds.
constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kDay = 86'400'000;

// Empty for a non-object, a missing key or a non-string value.
std::string str(const Value& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}
std::string rfc(std::int64_t ms) { return base::FormatRFC3339UTC(base::FromUnixMillis(ms)); }
// An empty or unparsable time reads as 0, which callers treat as never.
std::int64_t msOf(const std::string& t) {
  auto tp = base::ParseRFC3339(t);
  return tp ? base::UnixMillis(*tp) : 0;
}

// Only devices of these kinds count as edge nodes; other kinds are left out of the overview, the
// plan and the edge list.
const std::set<std::string> kEdgeKinds = {"lighthouse", "fedlighthouse", "relay", "gateway"};
bool isEdge(const std::string& kind) { return kEdgeKinds.contains(kind); }

// When a device last checked in: an age for those that keep checking in, else its time.
std::int64_t seenMs(const Row& r, int seenCol, int agoCol, std::int64_t nowMs) {
  // A set seen_ago_ms is kept relative, so the device always looks seen that long before the
  // request: with nowMs 1,000,000 and an age of 180,000 the result is 820,000.
  if (!r.Null(agoCol)) return nowMs - r.Int(agoCol);
  return r.Text(seenCol).empty() ? 0 : msOf(r.Text(seenCol));
}

// ---- the overview ----------------------------------------------------------------------------

struct NodeFacts {
  std::string id, name, kind, status;
  std::int64_t seen = 0;
};

// Forgotten devices are excluded in SQL; edge kinds are filtered here, keeping the name-then-id
// order.
base::Result<std::vector<NodeFacts>> edgeNodes(Db& db, const std::string& org, std::int64_t nowMs) {
  ORVANE_TRY(auto rows, db.Query("SELECT id, name, kind, status, last_seen, seen_ago_ms FROM devices "
                                 "WHERE org = ? AND status != 'forgotten' ORDER BY name, id",
                                 {org}));
  std::vector<NodeFacts> out;
  for (const auto& r : rows) {
    if (!isEdge(r.Text(2))) continue;
    out.push_back({r.Text(0), r.Text(1), r.Text(2), r.Text(3), seenMs(r, 4, 5, nowMs)});
  }
  return out;
}

// No row counts as 0.
base::Result<std::int64_t> countOf(Db& db, const std::string& sql, const std::vector<SqlValue>& p) {
  ORVANE_TRY(auto r, db.One(sql, p));
  return r ? r->Int(0) : 0;
}

base::Result<Outcome> orgOverview(CallCtx& c) {
  // Counts pending devices, then pending approvals that haven't expired, by kind, then how the
  // active edge nodes converge.
  ORVANE_TRY(auto devs, countOf(c.db, "SELECT COUNT(*) FROM devices WHERE org = ? AND status = 'pending'", {c.org}));
  // A missing or empty state counts as pending.
  ORVANE_TRY(auto rows, c.db.Query("SELECT kind, subject, expires_at FROM approvals WHERE org = ? AND "
                                   "(state = 'pending' OR state = '' OR state IS NULL)",
                                   {c.org}));
  std::int64_t admin = 0, tech = 0, owner = 0;
  for (const auto& r : rows) {
    // An expires_at in the past is skipped. An empty one never expires, while an unparsable one
    // reads as 0 and is skipped too.
    if (!r.Text(2).empty() && msOf(r.Text(2)) <= c.nowMs) continue;
    // Only three buckets exist: admin-device, any kind starting with "tech", and anchor-use. Every
    // other kind is counted nowhere.
    if (r.Text(0) == "admin-device") ++admin;
    else if (r.Text(0).starts_with("tech")) ++tech;
    else if (r.Text(0) == "anchor-use") ++owner;
  }
  // Convergence: a node with a failed or drifting verdict drifts; one whose verdicts are all in
  // step converged; one without verdicts is unknown; an active node not seen for 30 minutes
  // can't say how it stands.
  ORVANE_TRY(auto nodes, edgeNodes(c.db, c.org, c.nowMs));
  ORVANE_TRY(auto vs, c.db.Query("SELECT device, state FROM edge_verdicts WHERE org = ?", {c.org}));
  std::map<std::string, std::vector<std::string>> byNode;
  for (const auto& v : vs) byNode[v.Text(0)].push_back(v.Text(1));
  std::int64_t drifting = 0, converged = 0, unknown = 0, stragglers = 0;
  for (const auto& n : nodes) {
    // Only active nodes count; pending or suspended nodes appear in none of the four numbers.
    if (n.status != "active") continue;
    // Staleness is checked before verdicts, so a silent node with bad verdicts counts as a
    // straggler, not as drifting. A node seen 31 minutes ago is a straggler; one seen exactly 30
    // minutes ago is still judged.
    if (n.seen == 0 || c.nowMs - n.seen > 30 * kMin) {
      ++stragglers;
      continue;
    }
    auto it = byNode.find(n.id);
    if (it == byNode.end() || it->second.empty()) {
      ++unknown;
      continue;
    }
    // bad outranks good, so one DRIFT among CONVERGED verdicts makes a node drifting. Verdicts
    // that are only CONVERGED or NO-CONFIG make it converged; any other state without DRIFT or
    // APPLY-FAILED leaves it unknown.
    bool bad = false, good = true;
    for (const auto& s : it->second) {
      if (s == "DRIFT" || s == "APPLY-FAILED") bad = true;
      if (s != "CONVERGED" && s != "NO-CONFIG") good = false;
    }
    if (bad) ++drifting;
    else if (good) ++converged;
    else ++unknown;
  }
  Value needs = {{"device_approvals", devs},
                 {"admin_device_requests", admin},
                 {"tech_requests", tech},
                 {"owner_approvals", owner}};
  Value conv = {{"drifting", drifting}, {"converged", converged}, {"unknown", unknown}, {"stragglers", stragglers}};
  return Ok(Value{{"needs", needs}, {"convergence", conv}});
}

// ---- edge ------------------------------------------------------------------------------------

base::Result<Outcome> edgePlan(CallCtx& c) {
  // Builds active, a count of active nodes per kind, which the plan is then compared against.
  ORVANE_TRY(auto nodes, edgeNodes(c.db, c.org, c.nowMs));
  std::map<std::string, std::int64_t> active;
  for (const auto& n : nodes)
    if (n.status == "active") ++active[n.kind];
  ORVANE_TRY(auto plan, c.db.Query("SELECT kind, want FROM edge_plan WHERE org = ? ORDER BY kind", {c.org}));
  Value act = Value::object();
  // act is built before the plan loop, so kinds that the loop's active[] lookup inserts with zero
  // don't appear in it.
  for (const auto& [k, n] : active) act[k] = n;
  Value missing = Value::array();
  Value want = Value::object();
  for (const auto& p : plan) {
    want[p.Text(0)] = p.Int(1);
    // Adds the kind once for each node short of the plan: wanting 2 relays with 1 active adds
    // "relay" once, and more active than wanted adds nothing.
    for (std::int64_t i = active[p.Text(0)]; i < p.Int(1); ++i) missing.push_back(p.Text(0));
  }
  return Ok(Value{{"active", act}, {"missing", missing}, {"want", want}});
}

base::Result<Outcome> edgeList(CallCtx& c) {
  // Ordered by kind, then name and id. addr is reported as v6_addr, last_seen is empty when a
  // device was never seen, and site_id appears only when set.
  ORVANE_TRY(auto rows, c.db.Query("SELECT id, name, hostname, kind, status, last_seen, seen_ago_ms, site_id, "
                                   "addr, created_at FROM devices WHERE org = ? AND status != 'forgotten' "
                                   "ORDER BY kind, name, id",
                                   {c.org}));
  Value list = Value::array();
  for (const auto& r : rows) {
    if (!isEdge(r.Text(3))) continue;
    std::int64_t seen = seenMs(r, 5, 6, c.nowMs);
    Value v = {{"id", r.Text(0)},     {"name", r.Text(1)},  {"hostname", r.Text(2)},
               {"kind", r.Text(3)},   {"status", r.Text(4)}, {"last_seen", seen == 0 ? "" : rfc(seen)},
               {"v6_addr", r.Text(8)}, {"created_at", r.Text(9)}};
    if (!r.Text(7).empty()) v["site_id"] = r.Text(7);
    list.push_back(v);
  }
  return Ok(list);
}

// Check now: each node's documents as the nodes last reported them against what control signed.
base::Result<Outcome> edgeConverge(CallCtx& c) {
  // Only stored verdicts are read; the inner join drops verdicts whose device row is gone, and
  // checked_at is just the request time.
  ORVANE_TRY(auto rows, c.db.Query("SELECT v.device, d.name, v.doc, v.state FROM edge_verdicts v JOIN devices d "
                                   "ON d.org = v.org AND d.id = v.device WHERE v.org = ? ORDER BY d.name, v.doc",
                                   {c.org}));
  Value list = Value::array();
  for (const auto& r : rows)
    list.push_back({{"device", r.Text(0)}, {"name", r.Text(1)}, {"doc", r.Text(2)}, {"state", r.Text(3)}});
  return Ok(Value{{"checked_at", rfc(c.nowMs)}, {"verdicts", list}});
}

// ---- the org record, rings --------------------------------------------------------------------

base::Result<Outcome> orgShow(CallCtx& c) {
  ORVANE_TRY(auto o, c.db.One("SELECT id, handle, name FROM orgs WHERE id = ?", {c.org}));
  if (!o) return Refuse(404, "not_found", "no such org");
  ORVANE_TRY(auto pol, c.db.One("SELECT v6_prefix, v4_prefix FROM org_policy WHERE org = ?", {c.org}));
  ORVANE_TRY(auto rel, c.db.One("SELECT ring, zone_state FROM org_release WHERE org = ?", {c.org}));
  // Without an org_policy row or a v6 prefix, a fixed default prefix is shown; the /48 length is
  // appended here, not stored.
  std::string v6 = pol && !pol->Text(0).empty() ? pol->Text(0) : "fd7a:115c:a1e0::";
  Value cas = Value::array();
  std::string staged;
  ORVANE_TRY(auto rows, c.db.Query("SELECT id, state, v4 FROM org_cas WHERE org = ? ORDER BY id", {c.org}));
  for (const auto& r : rows) {
    cas.push_back({{"id", r.Text(0)}, {"state", r.Text(1)}});
    // When several staged authorities carry a v4 range, the last one by id wins.
    if (r.Text(1) == "staged" && !r.Text(2).empty()) staged = r.Text(2);
  }
  Value v = {{"id", o->Text(0)},
             {"handle", o->Text(1)},
             {"name", o->Text(2)},
             {"v6_prefix", v6 + "/48"},
             {"cas", cas},
             {"ring", rel ? rel->Text(0) : std::string("default")}};
  if (pol && !pol->Text(1).empty()) v["v4_prefix"] = pol->Text(1);
  if (!staged.empty()) v["v4_staged"] = staged;
  if (rel && !rel->Text(1).empty()) v["zone_state"] = rel->Text(1);
  return Ok(v);
}

base::Result<Outcome> releaseRings(CallCtx& c) {
  // The ring names and day offsets are fixed; only the pins come from the store.
  Value rings = Value::array({Value{{"name", "canary"}, {"days", 0}}, Value{{"name", "early"}, {"days", 3}},
                              Value{{"name", "main"}, {"days", 7}}, Value{{"name", "late"}, {"days", 18}}});
  ORVANE_TRY(auto rows, c.db.Query("SELECT component, version, ring, expires_at FROM release_pins WHERE org = ? "
                                   "ORDER BY component, ring",
                                   {c.org}));
  Value overrides = Value::array();
  for (const auto& r : rows)
    overrides.push_back({{"component", r.Text(0)}, {"version", r.Text(1)}, {"ring", r.Text(2)}, {"expires_at", r.Text(3)}});
  return Ok(Value{{"rings", rings}, {"overrides", overrides}});
}

// ---- people, joins, codes ----------------------------------------------------------------------

Value joinJSON(const Row& r) {
  // Column indexes follow kJoinCols, with the user's name at 2. A NULL tpm leaves tpm_proven out
  // instead of false, and each device key object appears only when its kid is set.
  Value v = {{"id", r.Text(0)},           {"user", r.Text(1)},        {"name", r.Text(2)},
             {"computer", r.Text(3)},     {"role", r.Text(4)},        {"invited_by", r.Text(5)},
             {"approved_device", r.Int(6) != 0}, {"removed", r.Int(7) != 0}, {"joined_at", r.Text(9)}};
  if (!r.Null(8)) v["tpm_proven"] = r.Int(8) != 0;
  if (!r.Text(10).empty()) v["admin_device"] = Value{{"kid", r.Text(10)}, {"state", r.Text(11)}};
  if (!r.Text(12).empty()) v["tech_device"] = Value{{"kid", r.Text(12)}, {"state", r.Text(13)}};
  return v;
}
constexpr const char* kJoinCols =
    "j.id, j.user, u.name, j.computer, j.role, j.invited_by, j.approved_device, j.removed, j.tpm, "
    "j.joined_at, j.admin_kid, j.admin_state, j.tech_kid, j.tech_state";

// Joins of the last 7 days, newest first.
base::Result<Outcome> joinList(CallCtx& c) {
  // The 7-day window is applied here after the query; an unparsable joined_at reads as the epoch
  // and drops out.
  ORVANE_TRY(auto rows, c.db.Query(fmt::format("SELECT {} FROM joins j JOIN users u ON u.id = j.user WHERE j.org = ? "
                                               "ORDER BY j.joined_at DESC, j.id",
                                               kJoinCols),
                                   {c.org}));
  Value list = Value::array();
  for (const auto& r : rows)
    if (c.nowMs - msOf(r.Text(9)) <= 7 * kDay) list.push_back(joinJSON(r));
  return Ok(list);
}


// ---- Owner approvals the registry and the CA ask for ----------------------------------------------

// An anchor-use approval over one registry statement of the given type (purpose "registry:...").
base::Result<std::string> registryApproval(Db& db, const std::string& org, const std::string& user,
                                           const std::string& purpose, const std::string& type,
                                           Value payload, std::int64_t nowMs, std::int64_t ttlMs = 7 * kDay,
                                           Value detail = Value::object()) {
  // oseq is one more than the org's stored anchor-use approvals, so with three already stored the
  // statement carries oseq 4.
  ORVANE_TRY(auto seq, countOf(db, "SELECT COUNT(*) FROM approvals WHERE org = ? AND kind = 'anchor-use'", {org}));
  base::json::Ordered st = base::json::Ordered::object();
  st["pv"] = 1;
  st["type"] = type;
  st["org"] = org;
  st["oseq"] = seq + 1;
  st["ts"] = nowMs;
  // Marshalling and parsing again turns the payload into an ordered value that fits inside the
  // ordered statement.
  st["payload"] = base::json::Ordered::parse(base::json::Marshal(payload));
  const std::string stmt = base::json::Marshal(st);
  // The envelope carries the statement base64url-encoded under b, with an empty sigs list; it is
  // stored base64-encoded in detail.envelopes.
  const std::string envJSON = fmt::format("{{\"tv\":1,\"p\":\"registry\",\"b\":{},\"sigs\":[]}}",
                                          base::json::String(base::Base64URLEncode(stmt)));
  // 9 random bytes give a 12-character id after the apr_ prefix.
  const std::string id = fmt::format("apr_{}", base::Base64URLEncode(base::RandomBytes(9)));
  const std::string notAfter = rfc(nowMs + ttlMs);
  detail["envelopes"] = Value::array({base::Base64Encode(envJSON)});
  Value view = {{"purpose", purpose},
                {"approval",
                 {{"id", id}, {"org", org}, {"kind", "anchor-use"}, {"hashes", Value::array({protocol::BodyHash(stmt)})},
                  {"not_after", notAfter}}},
                {"detail", detail}};
  // The whole view is stored as the approval's subject JSON, which approvedByOwner later reads
  // back. expires_at is now plus the TTL (7 days by default), and the requester is stored as
  // user:<id>.
  ORVANE_CHECK(db.Exec("INSERT INTO approvals(id, org, kind, subject, requested_by, created_at, expires_at) "
                       "VALUES(?, ?, 'anchor-use', ?, ?, ?, ?)",
                       {id, org, base::json::Marshal(view), "user:" + user, rfc(nowMs), notAfter}));
  return id;
}

// A 409 refusal that still carries the approval id in its result, under both approval.id and
// approval_id, so the caller can follow up on it.
Outcome pendingOn(const std::string& id, std::string message) {
  Outcome o = Refuse(409, "pending", std::move(message));
  o.Resp.Result = Value{{"approval", Value{{"id", id}}}, {"approval_id", id}};
  return o;
}

// Whether an approval was approved with the Owner's assertion.
base::Result<bool> approvedByOwner(Db& db, const std::string& org, const std::string& id) {
  // True only when the state is approved and the subject's approval object holds a non-empty
  // assertion; an id that belongs to another org reads as false.
  ORVANE_TRY(auto row, db.One("SELECT subject, state FROM approvals WHERE id = ? AND org = ?", {id, org}));
  if (!row || row->Text(1) != "approved") return false;
  auto subject = base::json::Parse(row->Text(0));
  return subject && subject->is_object() && (*subject)["approval"].is_object() &&
         !str((*subject)["approval"], "assertion").empty();
}

// org v4 add: a /24 from the service's range under a new, staged certificate authority that
// waits for the Owner's approval.
base::Result<Outcome> orgV4Add(CallCtx& c) {
  // Refused when the org already has a v4 range or a staged authority; each check runs before any
  // range is chosen.
  ORVANE_TRY(auto pol, c.db.One("SELECT v4_prefix FROM org_policy WHERE org = ?", {c.org}));
  if (pol && !pol->Text(0).empty())
    return Refuse(409, "conflict", fmt::format("the org already has the IPv4 range {}", pol->Text(0)));
  ORVANE_TRY(auto staged, c.db.One("SELECT id FROM org_cas WHERE org = ? AND state = 'staged'", {c.org}));
  if (staged)
    return Refuse(409, "conflict", "a certificate authority change is in flight: finish it first (orvane ca flip)");
  // The next /24 of 100.100.0.0/16 that no org holds or has staged.
  ORVANE_TRY(auto held, c.db.Query("SELECT v4_prefix FROM org_policy UNION SELECT v4 FROM org_cas", {}));
  std::set<std::string> taken;
  for (const auto& h : held) taken.insert(h.Text(0));
  std::string range;
  for (int n = 1; n < 256 && range.empty(); ++n)
    if (auto r = fmt::format("100.100.{}.0/24", n); !taken.contains(r)) range = r;
  if (range.empty()) return Refuse(409, "conflict", "Orvane's IPv4 range has no /24 left");
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "add the IPv4 range " + range}});
  // The approval is created first, so its id can be stored on the staged authority.
  ORVANE_TRY(auto id, registryApproval(c.db, c.org, c.user, "registry:ca-stage", "ca.stage",
                                       Value{{"v4_prefix", range}}, c.nowMs));
  // The new authority id is ca_<count+1>, so an org holding ca_1 gets ca_2.
  ORVANE_TRY(auto n, countOf(c.db, "SELECT COUNT(*) FROM org_cas WHERE org = ?", {c.org}));
  ORVANE_CHECK(c.db.Exec("INSERT INTO org_cas(org, id, state, v4, approval) VALUES(?, ?, 'staged', ?, ?)",
                         {c.org, fmt::format("ca_{}", n + 1), range, id}));
  return pendingOn(id, fmt::format("the IPv4 range {} waits for the Owner's approval of the new certificate "
                                   "authority ({}), then orvane ca flip",
                                   range, id));
}

// org register: without --approval the request (an Owner approval over the registry's
// statement); with it the finish, once that approval carries the Owner's assertion.
base::Result<Outcome> orgRegister(CallCtx& c) {
  const std::string approval = c.args.Str("approval");
  ORVANE_TRY(auto o, c.db.One("SELECT handle, name FROM orgs WHERE id = ?", {c.org}));
  ORVANE_TRY(auto reg, c.db.One("SELECT approval, handle, state FROM registrations WHERE org = ?", {c.org}));
  const Value done = Value{{"org", c.org}, {"handle", o ? o->Text(0) : ""}, {"registry_state", "registered"}};
  // An org that is already registered gets done at once, with or without --approval.
  if (reg && reg->Text(2) == "registered") return Ok(done);
  // Without --approval a request is made unless one is already stored; the registrations row then
  // holds the approval id for the finish to match.
  if (approval.empty()) {
    if (reg)
      return Refuse(409, "conflict", fmt::format("the registration request {} is already waiting for the Owner",
                                                 reg->Text(0)));
    if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "ask the registry to register " + o->Text(0)}});
    ORVANE_TRY(auto id, registryApproval(c.db, c.org, c.user, "registry:register", "org.register",
                                         Value{{"display_name", o->Text(1)}, {"handle", o->Text(0)}}, c.nowMs));
    ORVANE_CHECK(c.db.Exec("INSERT INTO registrations(org, approval, handle) VALUES(?, ?, ?)", {c.org, id, o->Text(0)}));
    return pendingOn(id, fmt::format("the registration waits for the Owner's approval {}", id));
  }
  // The approval given must be the id stored when the request was made.
  if (!reg || approval != reg->Text(0))
    return Refuse(403, "refused", fmt::format("approval {} isn't this org's registration", base::Quote(approval)));
  ORVANE_TRY(bool ok, approvedByOwner(c.db, c.org, approval));
  if (!ok) return Refuse(409, "pending", fmt::format("approval {} waits for the Owner", approval));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "register " + reg->Text(1)}});
  // Only the state changes; the approval id stays in the row.
  ORVANE_CHECK(c.db.Exec("UPDATE registrations SET state = 'registered' WHERE org = ?", {c.org}));
  return Ok(done);
}

// org zone-ds: publishes the org's name zone in the registry, the same two steps.
base::Result<Outcome> orgZoneDS(CallCtx& c) {
  const std::string approval = c.args.Str("approval");
  ORVANE_TRY(auto reg, c.db.One("SELECT state, handle FROM registrations WHERE org = ?", {c.org}));
  // Zones follow registration, so an org that isn't registered is refused before any approval is
  // looked at.
  if (!reg || reg->Text(0) != "registered")
    return Refuse(409, "conflict", "the org isn't registered yet: register it first (orvane org register)");
  ORVANE_TRY(auto rel, c.db.One("SELECT zone_state, zone_approval FROM org_release WHERE org = ?", {c.org}));
  std::string state = rel ? rel->Text(0) : "", waiting = rel ? rel->Text(1) : "";
  const Value done = Value{{"zone", reg->Text(1) + ".orvane.net"}, {"zone_state", "published"}};
  if (state == "published") return Ok(done);
  if (approval.empty()) {
    if (state == "pending")
      return Refuse(409, "conflict", fmt::format("the zone's request {} is already waiting for the Owner", waiting));
    if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "ask the registry for the zone"}});
    ORVANE_TRY(auto id, registryApproval(c.db, c.org, c.user, "registry:zone-ds", "zone.ds",
                                         Value{{"zone", reg->Text(1) + ".orvane.net"}}, c.nowMs));
    // Creates the org_release row with its column defaults when absent, so the UPDATE below always
    // has a row to change.
    ORVANE_CHECK(c.db.Exec("INSERT INTO org_release(org) VALUES(?) ON CONFLICT(org) DO NOTHING", {c.org}));
    ORVANE_CHECK(c.db.Exec("UPDATE org_release SET zone_state = 'pending', zone_approval = ? WHERE org = ?", {id, c.org}));
    return pendingOn(id, fmt::format("the zone waits for the Owner's approval {}", id));
  }
  // When no request is waiting, waiting is empty, so any non-empty approval is refused here.
  if (approval != waiting)
    return Refuse(403, "refused", fmt::format("approval {} isn't this org's zone request", base::Quote(approval)));
  ORVANE_TRY(bool ok, approvedByOwner(c.db, c.org, approval));
  if (!ok) return Refuse(409, "pending", fmt::format("approval {} waits for the Owner", approval));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "publish the zone"}});
  ORVANE_CHECK(c.db.Exec("UPDATE org_release SET zone_state = 'published' WHERE org = ?", {c.org}));
  return Ok(done);
}

// zone show: the org's name zone (its handle under the registry's domain) and whether the zone
// is published in the registry: names inside the org work either way, public ones need it.
base::Result<Outcome> zoneShow(CallCtx& c) {
  ORVANE_TRY(auto o, c.db.One("SELECT handle FROM orgs WHERE id = ?", {c.org}));
  if (!o) return Refuse(404, "not_found", "no such org");
  ORVANE_TRY(auto rel, c.db.One("SELECT zone_state FROM org_release WHERE org = ?", {c.org}));
  // No row, or an empty state, reads as unpublished; this handler only reads.
  std::string state = rel && !rel->Text(0).empty() ? rel->Text(0) : "unpublished";
  return Ok(Value{{"zone", fmt::format("{}.{}", o->Text(0), settings::kRegistryDomain)},
                  {"state", state},
                  {"registry_state", RegistryState(c.db, c.org)}});
}

// ---- the demo ------------------------------------------------------------------------------------

base::Status seedFleetOverview(Db& db, std::int64_t nowMs) {
  // Does nothing unless org_fleet exists. The writes replace, ignore or update rows by key, so
  // running it again leaves the same rows.
  const std::string org = "org_fleet";
  ORVANE_TRY(auto has, db.One("SELECT 1 FROM orgs WHERE id = ?", {org}));
  if (!has) return {};
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO registrations(org, approval, handle, state) "
                       "VALUES(?, '', 'fleet', 'registered')",
                       {org}));
  // The plan wants two each of three kinds; gateway isn't planned, so the plan never lists a
  // missing gateway.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO edge_plan(org, kind, want) VALUES(?, 'lighthouse', 2), "
                       "(?, 'fedlighthouse', 2), (?, 'relay', 2)",
                       {org, org, org}));
  // lighthouse-us drifts, relay-eu failed to apply, hq-gw-2 has reported nothing.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO edge_verdicts(org, device, doc, state) VALUES "
                       "(?1, 'dev_flh1', 'config', 'CONVERGED'), (?1, 'dev_flh1', 'certs', 'CONVERGED'), "
                       "(?1, 'dev_flh2', 'config', 'CONVERGED'), (?1, 'dev_flh2', 'certs', 'DRIFT'), "
                       "(?1, 'dev_ffl1', 'config', 'CONVERGED'), "
                       "(?1, 'dev_frl1', 'config', 'APPLY-FAILED'), (?1, 'dev_frl1', 'certs', 'DRIFT'), "
                       "(?1, 'dev_fgw1', 'config', 'CONVERGED'), (?1, 'dev_fgw1', 'nat64', 'NO-CONFIG'), "
                       "(?1, 'dev_frl2', 'config', 'CONVERGED')",
                       {org}));
  ORVANE_CHECK(db.Exec("UPDATE org_policy SET v6_prefix = 'fd7a:115c:a1e1::' WHERE org = ?", {org}));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO org_cas(org, id, state) VALUES(?, 'ca_1', 'active')", {org}));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO org_release(org, ring) VALUES(?, 'default')", {org}));
  // The pin expires ten days after seeding.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO release_pins(org, component, version, ring, expires_at) "
                       "VALUES(?, 'agent', '1.4.1', 'late', ?)",
                       {org, rfc(nowMs + 10 * kDay)}));
  // A few devices report newer agents, one follows a ring of its own.
  ORVANE_CHECK(db.Exec("UPDATE devices SET agent = json_set(CASE WHEN json_valid(agent) AND json_type(agent) = 'object' "
                       "THEN agent ELSE '{}' END, '$.version', '2.0.10', '$.ring', 'canary') WHERE org = ? AND id = 'dev_laptop_1'",
                       {org}));
  // People and recent joins: two through the demo owner's invites, one through Dana's.
  ORVANE_CHECK(db.Exec("INSERT OR IGNORE INTO users(id, name, upn) VALUES('usr_rhea', 'Rhea Quint', 'rhea@fleet.example'), "
                       "('usr_omar', 'Omar Lind', 'omar@fleet.example'), ('usr_kit', 'Kit Arden', 'kit@fleet.example')"));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO members(org, user, role) VALUES(?1, 'usr_rhea', 'admin'), "
                       "(?1, 'usr_omar', 'tech'), (?1, 'usr_kit', 'viewer')",
                       {org}));
  // The joins are 3 hours, 2 days, 2 days and 12 days old, so jn_old falls outside joinList's
  // 7-day window. jn_kit's NULL tpm leaves out its tpm_proven.
  ORVANE_CHECK(db.Exec(
      "INSERT OR REPLACE INTO joins(id, org, user, computer, role, invited_by, approved_device, removed, tpm, joined_at, "
      "admin_kid, admin_state, tech_kid, tech_state) VALUES "
      "('jn_rhea', ?1, 'usr_rhea', 'rhea-laptop', 'admin', 'usr_demo', 1, 0, 1, ?2, 'kid_rheaconsole01', 'approved', "
      "'kid_rheatunnel001', 'approved'), "
      "('jn_omar', ?1, 'usr_omar', 'omar-desk', 'tech', 'usr_dana', 1, 0, 0, ?3, 'kid_omarconsole01', 'approved', "
      "'kid_omartunnel001', 'pending'), "
      "('jn_kit', ?1, 'usr_kit', '', 'viewer', 'usr_demo', 0, 0, NULL, ?3, 'kid_kitconsole001', 'approved', '', ''), "
      "('jn_old', ?1, 'usr_kit', 'kit-old', 'viewer', 'usr_demo', 1, 0, NULL, ?4, 'kid_kitold0000001', 'approved', '', '')",
      {org, rfc(nowMs - 3 * 3600'000LL), rfc(nowMs - 2 * kDay), rfc(nowMs - 12 * kDay)}));
  // Waiting approvals: two admin devices and a tech request.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO approvals(id, org, kind, subject, requested_by, created_at, expires_at) VALUES "
                       "('apr_fad1', ?1, 'admin-device', '{\"kid\":\"kid_rheaconsole02\"}', 'user:usr_rhea', ?2, ?3), "
                       "('apr_fad2', ?1, 'admin-device', '{\"kid\":\"kid_omarconsole02\"}', 'user:usr_omar', ?2, ?3), "
                       "('apr_ftc1', ?1, 'tech-device', '{\"device\":\"dev_new-la_1\",\"user\":\"usr_omar\"}', 'user:usr_omar', ?2, ?3)",
                       {org, rfc(nowMs - 3600'000LL), rfc(nowMs + 6 * kDay)}));
  return {};
}

}  // namespace

base::Status OverviewSchema(Db& db) { return db.Script(kOverviewSchema); }

// Gives other files the same Owner-approval request that org v4 add, org register and org zone-ds
// make.
base::Result<std::string> RequestOwnerApproval(Db& db, const std::string& org, const std::string& user,
                                               const std::string& purpose, const std::string& type, Value payload,
                                               std::int64_t nowMs, std::int64_t ttlMs, Value detail) {
  return registryApproval(db, org, user, purpose, type, std::move(payload), nowMs, ttlMs, std::move(detail));
}

// Each entry needs a verb. code defaults to unavailable and message to a sentence naming the verb,
// and a verb seeded twice keeps its last entry.
base::Status OverviewSeed(Db& db, const Value& seed) {
  auto it = seed.find("failing");
  if (it == seed.end() || !it->is_array()) return {};
  for (const auto& f : *it) {
    auto verb = str(f, "verb");
    if (verb.empty()) return base::Error("a failing verb needs its \"verb\"");
    auto code = str(f, "code");
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO failing(verb, code, message) VALUES(?, ?, ?)",
                         {verb, code.empty() ? std::string("unavailable") : code,
                          str(f, "message").empty() ? fmt::format("orvane {} is failing on this stand-in", verb)
                                                    : str(f, "message")}));
  }
  return {};
}

base::Status SeedOverview(Db& db, std::int64_t nowMs) { return seedFleetOverview(db, nowMs); }

// A seeded verb is refused with 503 and its stored code and message; an empty optional means the
// verb runs normally.
base::Result<std::optional<Outcome>> FailingVerb(Db& db, const std::string& nounVerb) {
  ORVANE_TRY(auto row, db.One("SELECT code, message FROM failing WHERE verb = ?", {nounVerb}));
  if (!row) return std::optional<Outcome>();
  return std::optional<Outcome>(Refuse(503, row->Text(0), row->Text(1)));
}

// A query error and a missing row both read as unregistered; any state other than registered reads
// as pending.
std::string RegistryState(Db& db, const std::string& org) {
  auto row = db.One("SELECT state FROM registrations WHERE org = ?", {org});
  if (!row || !*row) return "unregistered";
  return (*row)->Text(0) == "registered" ? "registered" : "pending";
}

// Maps each command's noun and verb to its handler; the handler gets the request's CallCtx with
// org, user, clock and dry-run flag.
void RegisterOverviewHandlers(Service& svc) {
  svc.Handle("org overview", orgOverview);
  svc.Handle("org show", orgShow);
  svc.Handle("org v4 add", orgV4Add);
  svc.Handle("org register", orgRegister);
  svc.Handle("org zone-ds", orgZoneDS);
  svc.Handle("zone show", zoneShow);
  svc.Handle("edge plan", edgePlan);
  svc.Handle("edge list", edgeList);
  svc.Handle("edge converge", edgeConverge);
  svc.Handle("release rings", releaseRings);
  svc.Handle("user join list", joinList);
}

}  // namespace orvane::standin
