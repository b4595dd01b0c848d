// Grants between orgs: an org offers a partner org access to the devices carrying one of its
// tags, on given ports, for a set time or until revoked. The offer is an exchange between two
// orgs of this control plane: the grantor keeps its row, the offer is delivered to the grantee
// (its own row, its own role) unless the grantee's intake refuses it, and accept, deny, revoke
// and use move the sides as a real peer would. An org this control plane only knows of (a
// partner elsewhere) can't be reached: the offer waits here as pending. Undelivered offers are
// tried again each day; live grants are re-signed each day, which is no step of their history.
#include <algorithm>
#include <map>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/base/time.h"
#include "standin/handlers.h"
#include "standin/service.h"
#include "standin/verbs.h"

namespace orvane::standin {

using base::json::Value;

namespace {

// A grant is stored once per side under the same id: the grantor's row under its org and, once
// delivered, the grantee's row under the grantee's org. Each side keeps its own grant_steps
// history, numbered by seq within (org, grant_id). Reads and writes go through kCols, not this
// column order.
constexpr const char* kGrantSchema = R"sql(
CREATE TABLE IF NOT EXISTS grants(org TEXT NOT NULL, id TEXT NOT NULL, role TEXT NOT NULL,
  grantor TEXT NOT NULL, grantee TEXT NOT NULL, state TEXT NOT NULL, resources TEXT NOT NULL DEFAULT '{}',
  ports TEXT NOT NULL DEFAULT '[]', names TEXT NOT NULL DEFAULT '[]', ends_at TEXT NOT NULL DEFAULT '',
  delivery TEXT NOT NULL DEFAULT '', tried_ms INTEGER NOT NULL DEFAULT 0,
  grantee_groups TEXT NOT NULL DEFAULT '[]', partner_picks INTEGER NOT NULL DEFAULT 1,
  use_groups TEXT NOT NULL DEFAULT '[]', created_ms INTEGER NOT NULL, PRIMARY KEY(org, id));
CREATE TABLE IF NOT EXISTS grant_steps(org TEXT NOT NULL, grant_id TEXT NOT NULL, seq INTEGER NOT NULL,
  kind TEXT NOT NULL, actor_name TEXT NOT NULL, author TEXT NOT NULL, at TEXT NOT NULL,
  PRIMARY KEY(org, grant_id, seq));
)sql";

// Milliseconds per day. It sets the delivery retry interval and the re-signing step.
constexpr std::int64_t kDay = 86'400'000;
// Suffix of a full handle. orgByRef strips it, and fqdns are built by appending it.
constexpr const char* kRegistryDomain = ".orvane.net";
// grantOf reads columns by position in exactly this order, and insertGrant binds values in this
// order after org. A new column must be added to all three.
constexpr const char* kCols =
    "id, role, grantor, grantee, state, resources, ports, names, ends_at, delivery, grantee_groups, partner_picks, "
    "use_groups, created_ms, tried_ms";

std::string rfc(std::int64_t ms) { return base::FormatRFC3339UTC(base::FromUnixMillis(ms)); }
// Returns 0 for text that doesn't parse. expire reads an unparsable ends_at as the epoch and so
// ends that grant on its next run.
std::int64_t msOf(const std::string& t) {
  auto tp = base::ParseRFC3339(t);
  return tp ? base::UnixMillis(*tp) : 0;
}

// Unparsable JSON yields the fallback, so a damaged column reads as an empty object or array.
Value parsed(const std::string& text, Value fallback) {
  auto v = base::json::Parse(text);
  return v ? *v : fallback;
}

// Keeps only string elements. A non-array yields an empty list.
std::vector<std::string> strings(const Value& v) {
  std::vector<std::string> out;
  if (v.is_array())
    for (const auto& x : v)
      if (x.is_string()) out.push_back(x.get<std::string>());
  return out;
}

// The states a grant still works in. expired, revoked and any other state are not live.
bool live(const std::string& state) { return state == "offered" || state == "accepted" || state == "active"; }

// One side's row of a grant. peer() is the other org from this row's point of view: the grantee
// for a grantor row, the grantor for any other role.
struct Grant {
  std::string id, role, grantor, grantee, state, endsAt, delivery;
  Value resources, ports, names, granteeGroups, useGroups;
  bool partnerPicks = true;
  std::int64_t createdMs = 0, triedMs = 0;
  const std::string& peer() const { return role == "grantor" ? grantee : grantor; }
};

Grant grantOf(const Row& r) {
  Grant g;
  g.id = r.Text(0);
  g.role = r.Text(1);
  g.grantor = r.Text(2);
  g.grantee = r.Text(3);
  g.state = r.Text(4);
  g.resources = parsed(r.Text(5), Value::object());
  g.ports = parsed(r.Text(6), Value::array());
  g.names = parsed(r.Text(7), Value::array());
  g.endsAt = r.Text(8);
  g.delivery = r.Text(9);
  g.granteeGroups = parsed(r.Text(10), Value::array());
  g.partnerPicks = r.Int(11) != 0;
  g.useGroups = parsed(r.Text(12), Value::array());
  g.createdMs = r.Int(13);
  g.triedMs = r.Int(14);
  return g;
}

// Looks only at this org's row. The other side's row with the same id isn't seen. A missing row
// gives an empty optional, not an error.
base::Result<std::optional<Grant>> findGrant(Db& db, const std::string& org, const std::string& id) {
  ORVANE_TRY(auto r, db.One(fmt::format("SELECT {} FROM grants WHERE org = ? AND id = ?", kCols), {org, id}));
  if (!r) return std::optional<Grant>();
  return std::optional<Grant>(grantOf(*r));
}

// INSERT OR REPLACE on (org, id), so a second delivery or a reseed overwrites the side's row.
// There are 16 placeholders: org plus the 15 kCols.
base::Status insertGrant(Db& db, const std::string& org, const Grant& g) {
  return db.Exec(fmt::format("INSERT OR REPLACE INTO grants(org, {}) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                             kCols),
                 {org, g.id, g.role, g.grantor, g.grantee, g.state, base::json::Marshal(g.resources),
                  base::json::Marshal(g.ports), base::json::Marshal(g.names), g.endsAt, g.delivery,
                  base::json::Marshal(g.granteeGroups), std::int64_t{g.partnerPicks ? 1 : 0},
                  base::json::Marshal(g.useGroups), g.createdMs, g.triedMs});
}

// ---- orgs as a grant names them ----------------------------------------------------------------

struct Org {
  std::string id, handle, name;
  // Whether deliver can write a row for it. The receiving org needs to be local to get one.
  bool local = false;  // held by this control plane (reachable for delivery)
};

// An org by handle, full handle or id: one of this control plane's, else a partner it knows of.
base::Result<std::optional<Org>> orgByRef(Db& db, const std::string& ref) {
  const std::string suffix = kRegistryDomain;
  std::string key = ref.size() > suffix.size() && ref.ends_with(suffix) ? ref.substr(0, ref.size() - suffix.size()) : ref;
  if (key.empty()) return std::optional<Org>();
  ORVANE_TRY(auto o, db.One("SELECT id, handle, name FROM orgs WHERE handle = ? OR id = ?", {key, key}));
  if (o) return std::optional<Org>(Org{o->Text(0), o->Text(1), o->Text(2), true});
  ORVANE_TRY(auto p, db.One("SELECT id, name FROM partner_orgs WHERE id = ?", {key}));
  if (p) return std::optional<Org>(Org{p->Text(0), "", p->Text(1), false});
  return std::optional<Org>();
}

// The peer as a grant shows it: the handle is vouched for only once the registry holds it; the
// display name is the org's own choice and never vouched for.
base::Result<Value> peerJSON(Db& db, const std::string& id) {
  ORVANE_TRY(auto o, orgByRef(db, id));
  if (!o) return Value{{"org", id}, {"display_name", ""}, {"handle", ""}, {"fqdn", ""}, {"verified", false},
                       {"named_by_owner", false}};
  bool verified = o->local && RegistryState(db, o->id) == "registered";
  return Value{{"org", o->id},
               {"display_name", o->name},
               {"handle", o->handle},
               {"fqdn", verified ? o->handle + kRegistryDomain : std::string()},
               {"verified", verified},
               {"named_by_owner", !o->name.empty()}};
}

// Display fallback: name, then handle, then id.
std::string nameOf(const Org& o) { return !o.name.empty() ? o.name : !o.handle.empty() ? o.handle : o.id; }

// Returns the user's name, or the user id itself when there is no row or the name is empty.
base::Result<std::string> actorName(Db& db, const std::string& user) {
  ORVANE_TRY(auto u, db.One("SELECT name FROM users WHERE id = ?", {user}));
  return u && !u->Text(0).empty() ? u->Text(0) : user;
}

// One step of a grant's history on one side.
base::Status addStep(Db& db, const std::string& org, const std::string& id, const std::string& kind,
                     const std::string& actor, const std::string& author, std::int64_t nowMs) {
  ORVANE_TRY(auto n, db.One("SELECT COALESCE(MAX(seq), 0) FROM grant_steps WHERE org = ? AND grant_id = ?", {org, id}));
  return db.Exec("INSERT INTO grant_steps(org, grant_id, seq, kind, actor_name, author, at) VALUES(?, ?, ?, ?, ?, ?, ?)",
                 {org, id, (n ? n->Int(0) : 0) + 1, kind, actor, author, rfc(nowMs)});
}

// The same step on every side that holds the grant.
base::Status stepBoth(Db& db, const std::string& id, const std::string& kind, const std::string& actor,
                      const std::string& author, std::int64_t nowMs) {
  ORVANE_TRY(auto sides, db.Query("SELECT org FROM grants WHERE id = ?", {id}));
  for (const auto& s : sides) ORVANE_CHECK(addStep(db, s.Text(0), id, kind, actor, author, nowMs));
  return {};
}

// This side's steps in seq order.
base::Result<Value> historyOf(Db& db, const std::string& org, const std::string& id) {
  ORVANE_TRY(auto rows, db.Query("SELECT seq, kind, actor_name, author, at FROM grant_steps WHERE org = ? AND "
                                 "grant_id = ? ORDER BY seq",
                                 {org, id}));
  Value out = Value::array();
  for (const auto& r : rows)
    out.push_back({{"seq", r.Int(0)}, {"kind", r.Text(1)}, {"actor_name", r.Text(2)}, {"author", r.Text(3)},
                   {"at", r.Text(4)}});
  return out;
}

// ---- time: ends, re-signs and the daily delivery -----------------------------------------------

// A grant past its end is over on every side.
base::Status expire(Db& db, std::int64_t nowMs) {
  ORVANE_TRY(auto rows, db.Query("SELECT org, id, ends_at FROM grants WHERE ends_at != '' AND state IN "
                                 "('offered', 'accepted', 'active')"));
  for (const auto& r : rows)
    if (msOf(r.Text(2)) <= nowMs)
      ORVANE_CHECK(db.Exec("UPDATE grants SET state = 'expired' WHERE org = ? AND id = ?", {r.Text(0), r.Text(1)}));
  return {};
}

// Why the receiving org doesn't take this offer ("refused: ..."), "pending" when it can't be
// reached, or "delivered" once its row is made.
base::Result<std::string> deliver(Db& db, const Grant& given, std::int64_t nowMs) {
  ORVANE_TRY(auto to, orgByRef(db, given.grantee));
  if (!to || !to->local) return std::string("pending");
  ORVANE_TRY(auto no, IntakeRefusal(db, to->id, given.grantor));
  if (no) return fmt::format("refused: {} doesn't accept offers from you ({})", nameOf(*to), *no);
  Grant got = given;
  got.role = "grantee";
  got.delivery = "delivered";
  got.useGroups = Value::array();
  ORVANE_CHECK(insertGrant(db, to->id, got));
  // The receiver's copy starts from the grantor's history.
  ORVANE_CHECK(db.Exec("DELETE FROM grant_steps WHERE org = ? AND grant_id = ?", {to->id, given.id}));
  // The receiver's history starts as a copy of the grantor's, so the two chains begin identical.
  ORVANE_CHECK(db.Exec("INSERT INTO grant_steps(org, grant_id, seq, kind, actor_name, author, at) SELECT ?, grant_id, "
                       "seq, kind, actor_name, author, at FROM grant_steps WHERE org = ? AND grant_id = ?",
                       {to->id, given.grantor, given.id}));
  (void)nowMs;
  return std::string("delivered");
}

// Offers not delivered yet are sent again once a day has passed since the last try.
base::Status deliverDue(Db& db, std::int64_t nowMs) {
  ORVANE_TRY(auto rows, db.Query(fmt::format("SELECT {} FROM grants WHERE role = 'grantor' AND state = 'offered' AND "
                                             "delivery != 'delivered' AND tried_ms + ? <= ?",
                                             kCols),
                                 {kDay, nowMs}));
  for (const auto& r : rows) {
    Grant g = grantOf(r);
    ORVANE_TRY(auto d, deliver(db, g, nowMs));
    ORVANE_CHECK(db.Exec("UPDATE grants SET delivery = ?, tried_ms = ? WHERE org = ? AND id = ?",
                         {d, nowMs, g.grantor, g.id}));
  }
  return {};
}

// Expiry runs first so an offer that has just ended is no longer "offered" when deliverDue selects
// what to send.
base::Status catchUp(Db& db, std::int64_t nowMs) {
  ORVANE_CHECK(expire(db, nowMs));
  return deliverDue(db, nowMs);
}

// Shows the grant as this org sees it: the peer from its role and the history from its own steps.
base::Result<Value> grantJSON(Db& db, const std::string& org, const Grant& g, std::int64_t nowMs) {
  ORVANE_TRY(auto peer, peerJSON(db, g.peer()));
  ORVANE_TRY(auto history, historyOf(db, org, g.id));
  Value v = {{"id", g.id},
             {"role", g.role},
             {"grantor", g.grantor},
             {"grantee", g.grantee},
             {"state", g.state},
             {"peer", peer},
             {"resources", g.resources},
             {"ports", g.ports},
             {"names", g.names},
             {"ends_at", g.endsAt},
             {"delivery", g.delivery},
             {"grantee_groups", g.granteeGroups},
             {"partner_picks", g.partnerPicks},
             {"use_groups", g.useGroups},
             {"created_at", rfc(g.createdMs)},
             {"history", history}};
  // A live grant is signed again each day; that is no step of its history.
  if (live(g.state)) v["signed_at"] = rfc(g.createdMs + (nowMs - g.createdMs) / kDay * kDay);
  return v;
}

// ---- the parts of an offer ------------------------------------------------------------------------

// "443/tcp, 8000-8010/udp, 22": each a port or a range of 1-65535 and a protocol (tcp unless named).
base::Result<Value> parsePorts(const std::vector<std::string>& items) {
  Value out = Value::array();
  auto number = [](const std::string& s) -> std::optional<int> {
    // Rejecting a leading zero, non-digits and more than five digits keeps stoi in range. "08080"
    // is refused.
    if (s.empty() || s.size() > 5 || s[0] == '0') return std::nullopt;
    if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    int n = std::stoi(s);
    return n >= 1 && n <= 65535 ? std::optional<int>(n) : std::nullopt;
  };
  for (auto item : items) {
    item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
    if (item.empty()) continue;
    std::string proto = "tcp";
    if (auto slash = item.find('/'); slash != std::string::npos) {
      proto = item.substr(slash + 1);
      item = item.substr(0, slash);
    }
    if (proto != "tcp" && proto != "udp") return base::Error(fmt::format("port {}: the protocol is tcp or udp", base::Quote(item + "/" + proto)));
    auto dash = item.find('-');
    // A range needs both ends valid and lo strictly below hi. "8000-8010" passes; "8000-8000",
    // "-80" and "1-2-3" fail.
    bool ok = dash == std::string::npos ? number(item).has_value()
                                        : number(item.substr(0, dash)) && number(item.substr(dash + 1)) &&
                                              *number(item.substr(0, dash)) < *number(item.substr(dash + 1));
    if (!ok) return base::Error(fmt::format("port {}: use 1-65535 or lo-hi", base::Quote(item)));
    out.push_back({{"port", item}, {"proto", proto}});
  }
  // A list of only blank items counts as no ports.
  if (out.empty()) return base::Error("the ports are required");
  return out;
}

// "7d", "30d", "12h": at most a year.
std::optional<std::int64_t> ttlMs(const std::string& ttl) {
  if (ttl.size() < 2) return std::nullopt;
  char unit = ttl.back();
  std::string n = ttl.substr(0, ttl.size() - 1);
  if (n.empty() || n.size() > 4 || n[0] == '0' || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t v = std::stoll(n) * (unit == 'd' ? kDay : unit == 'h' ? 3'600'000 : 0);
  if (v <= 0 || v > 365 * kDay) return std::nullopt;
  return v;
}

base::Result<std::set<std::string>> shareableZones(Db& db, const std::string& org) {
  ORVANE_TRY(auto rows, db.Query("SELECT name FROM fwzones WHERE org = ? AND shareable = 1", {org}));
  std::set<std::string> out;
  for (const auto& r : rows) out.insert(r.Text(0));
  return out;
}

struct TagDevice {
  std::string id, name, zone;
};
// Skips forgotten and revoked devices and matches the tag exactly against each device's groups
// JSON. Results come ordered by name, then id.
base::Result<std::vector<TagDevice>> devicesTagged(Db& db, const std::string& org, const std::string& tag) {
  ORVANE_TRY(auto rows, db.Query("SELECT id, name, zone, groups FROM devices WHERE org = ? AND status NOT IN "
                                 "('forgotten', 'revoked') ORDER BY name, id",
                                 {org}));
  std::vector<TagDevice> out;
  for (const auto& r : rows) {
    auto groups = strings(parsed(r.Text(3), Value::array()));
    if (std::find(groups.begin(), groups.end(), tag) != groups.end()) out.push_back({r.Text(0), r.Text(1), r.Text(2)});
  }
  return out;
}

// Stops at the first bad tag: unknown gives 404, built in gives 400. An empty list passes.
base::Result<std::optional<Outcome>> unknownTags(Db& db, const std::string& org, const std::vector<std::string>& tags) {
  for (const auto& t : tags) {
    ORVANE_TRY(auto row, db.One("SELECT built_in FROM tags WHERE org = ? AND name = ?", {org, t}));
    if (!row) return std::optional<Outcome>(Refuse(404, "not_found", fmt::format("no tag {}", base::Quote(t))));
    if (row->Int(0) != 0)
      return std::optional<Outcome>(Refuse(400, "invalid", fmt::format("tag {} is built in: pick one of your own", base::Quote(t))));
  }
  return std::optional<Outcome>();
}

// ---- reads -----------------------------------------------------------------------------------------

base::Result<Outcome> grantList(CallCtx& c) {
  // Ends and due deliveries are applied before reading, so the list reflects the current time.
  ORVANE_CHECK(catchUp(c.db, c.nowMs));
  // Only live rows. "grantee" sorts before "grantor", so received grants come first, then by
  // creation time.
  ORVANE_TRY(auto rows, c.db.Query(fmt::format("SELECT {} FROM grants WHERE org = ? AND state IN ('offered', "
                                               "'accepted', 'active') ORDER BY role, created_ms, id",
                                               kCols),
                                   {c.org}));
  Value list = Value::array();
  for (const auto& r : rows) {
    ORVANE_TRY(auto v, grantJSON(c.db, c.org, grantOf(r), c.nowMs));
    list.push_back(std::move(v));
  }
  return Ok(list);
}

base::Result<Outcome> grantPending(CallCtx& c) {
  ORVANE_CHECK(catchUp(c.db, c.nowMs));
  // Received offers not yet accepted. partner_name falls back to the grantor's id when the org
  // isn't known here.
  ORVANE_TRY(auto rows, c.db.Query("SELECT id, grantor, created_ms FROM grants WHERE org = ? AND role = 'grantee' AND "
                                   "state = 'offered' ORDER BY created_ms, id",
                                   {c.org}));
  Value list = Value::array();
  for (const auto& r : rows) {
    ORVANE_TRY(auto from, orgByRef(c.db, r.Text(1)));
    list.push_back({{"id", r.Text(0)},
                    {"partner", r.Text(1)},
                    {"partner_name", from ? nameOf(*from) : r.Text(1)},
                    {"created_at", rfc(r.Int(2))}});
  }
  return Ok(Value{{"incoming_offers", list}});
}

// A grant with its chain: each history step bound to the one before it by its hash, as the two
// sides exchanged them.
base::Result<Outcome> grantShow(CallCtx& c) {
  ORVANE_CHECK(catchUp(c.db, c.nowMs));
  const auto id = c.args.Str("id");
  ORVANE_TRY(auto g, findGrant(c.db, c.org, id));
  if (!g) return Refuse(404, "not_found", fmt::format("no grant {}", base::Quote(id)));
  ORVANE_TRY(auto v, grantJSON(c.db, c.org, *g, c.nowMs));
  Value chain = Value::array();
  std::string prev;
  for (const auto& step : v["history"]) {
    Value link = {{"seq", step["seq"]}, {"kind", step["kind"]}, {"author", step["author"]}, {"prev", prev}};
    const std::string hash = base::Base64URLEncode(base::Sha256(base::json::Marshal(link)));
    link["hash"] = hash;
    chain.push_back(link);
    prev = hash;
  }
  return Ok(Value{{"grant", v}, {"chain", chain}});
}

// ---- writes ----------------------------------------------------------------------------------------

Outcome notLive(const Grant& g) {
  return Refuse(409, "conflict", fmt::format("grant {} is {}: it isn't live", g.id, g.state));
}

// Checks run in order: the grantee exists, isn't this org (by handle or id), the tags are
// non-empty and own and not built in, the ports parse, the ttl is valid, and every tagged device
// sits in a shareable zone. Nothing is written before the dry-run return.
base::Result<Outcome> grantOffer(CallCtx& c) {
  const auto ref = c.args.Str("grantee");
  ORVANE_TRY(auto to, orgByRef(c.db, ref));
  if (!to) return Refuse(404, "not_found", fmt::format("no partner org {}", base::Quote(ref)));
  if (to->id == c.org) return Refuse(400, "invalid", "an org doesn't offer itself access");
  const auto tags = c.args.List("groups");
  if (tags.empty()) return Refuse(400, "invalid", "a tag is required");
  ORVANE_TRY(auto bad, unknownTags(c.db, c.org, tags));
  if (bad) return *bad;
  auto ports = parsePorts(c.args.List("ports"));
  if (!ports) return Refuse(400, "invalid", ports.error().Message());
  std::string endsAt;
  // With no ttl, ends_at stays empty and expire never ends the grant.
  if (auto ttl = c.args.Str("ttl"); !ttl.empty()) {
    auto ms = ttlMs(ttl);
    if (!ms) return Refuse(400, "invalid", fmt::format("--ttl {}: a number of days or hours (7d, 30d, 12h), a year at most", base::Quote(ttl)));
    endsAt = rfc(c.nowMs + *ms);
  }
  // Only devices in a shareable zone may be shared: a tag with any other device can't be offered.
  ORVANE_TRY(auto zones, shareableZones(c.db, c.org));
  std::vector<std::string> outside;
  std::vector<std::string> deviceIds;
  // A device carrying two of the offered tags is visited once per tag, so it appears twice in both
  // lists.
  for (const auto& t : tags) {
    ORVANE_TRY(auto devs, devicesTagged(c.db, c.org, t));
    for (const auto& d : devs) {
      deviceIds.push_back(d.id);
      if (!zones.contains(d.zone)) outside.push_back(d.name);
    }
  }
  // For example: "erp-1, erp-2 aren't in a shareable zone".
  if (!outside.empty()) {
    std::string names;
    for (const auto& n : outside) names += (names.empty() ? "" : ", ") + n;
    return Refuse(409, "not_shareable", fmt::format("{} {} in a shareable zone", names, outside.size() == 1 ? "isn't" : "aren't"));
  }
  // The names the shared devices carry.
  ORVANE_TRY(auto self, c.db.One("SELECT handle FROM orgs WHERE id = ?", {c.org}));
  const bool registered = RegistryState(c.db, c.org) == "registered";
  Value names = Value::array();
  for (const auto& id : deviceIds) {
    ORVANE_TRY(auto ns, c.db.Query("SELECT label FROM names WHERE org = ? AND target = ? ORDER BY label", {c.org, "device:" + id}));
    for (const auto& n : ns) {
      Value name = {{"label", n.Text(0)}};
      if (registered && self) name["fqdn"] = n.Text(0) + "." + self->Text(0) + kRegistryDomain;
      names.push_back(name);
    }
  }
  Grant g;
  // Nine random bytes give a 12-character base64url suffix.
  g.id = "grt_" + base::Base64URLEncode(base::RandomBytes(9));
  g.role = "grantor";
  g.grantor = c.org;
  g.grantee = to->id;
  g.state = "offered";
  g.resources = {{"devices", Value::array()}, {"groups", tags}, {"nat", Value::array()}};
  g.ports = *ports;
  g.names = names;
  g.endsAt = endsAt;
  g.granteeGroups = Value::array();
  g.useGroups = Value::array();
  g.partnerPicks = true;
  g.createdMs = c.nowMs;
  // Setting tried_ms to now makes deliverDue's day of waiting start at this first attempt.
  g.triedMs = c.nowMs;
  // The preview is built without any write, so its delivery is still empty.
  if (c.dryRun) {
    ORVANE_TRY(auto v, grantJSON(c.db, c.org, g, c.nowMs));
    return Ok(Value{{"dry_run", true}, {"would", v}});
  }
  // The offer step is written before deliver, which copies the grantor's steps, so the receiver's
  // history also starts with it.
  ORVANE_CHECK(insertGrant(c.db, c.org, g));
  ORVANE_TRY(auto actor, actorName(c.db, c.user));
  ORVANE_CHECK(addStep(c.db, c.org, g.id, "offer", actor, c.org, c.nowMs));
  ORVANE_TRY(auto delivery, deliver(c.db, g, c.nowMs));
  g.delivery = delivery;
  ORVANE_CHECK(c.db.Exec("UPDATE grants SET delivery = ? WHERE org = ? AND id = ?", {delivery, c.org, g.id}));
  ORVANE_TRY(auto v, grantJSON(c.db, c.org, g, c.nowMs));
  // Anything but "delivered" returns status 202 with the stored grant attached.
  if (delivery == "delivered") return Ok(v);
  // Recorded here either way: not a refusal, but the offer hasn't reached the partner yet.
  Outcome o = delivery == "pending"
                  ? Refuse(202, "not_delivered",
                           fmt::format("offered, but delivery is pending: {} didn't answer; the offer is sent again each day",
                                       nameOf(*to)))
                  : Refuse(202, "not_delivered",
                           fmt::format("offered here, but not delivered: {}", delivery.substr(std::string("refused: ").size())));
  o.Resp.Result = v;
  return o;
}

// The receiving side's own grant, live and an offer where asked.
base::Result<std::variant<Grant, Outcome>> received(CallCtx& c, bool offerOnly) {
  const auto id = c.args.Str("id");
  ORVANE_TRY(auto g, findGrant(c.db, c.org, id));
  if (!g) return std::variant<Grant, Outcome>(Refuse(404, "not_found", fmt::format("no grant {}", base::Quote(id))));
  if (g->role != "grantee")
    return std::variant<Grant, Outcome>(
        Refuse(403, "refused", fmt::format("grant {} was given by this org: only the partner it went to can do that", id)));
  if (!live(g->state) || (offerOnly && g->state != "offered")) {
    if (live(g->state))
      return std::variant<Grant, Outcome>(Refuse(409, "conflict", fmt::format("grant {} is already accepted", id)));
    return std::variant<Grant, Outcome>(notLive(*g));
  }
  return std::variant<Grant, Outcome>(*g);
}

base::Result<Outcome> grantAccept(CallCtx& c) {
  // Expiry runs first so an offer that has ended can't be accepted.
  ORVANE_CHECK(catchUp(c.db, c.nowMs));
  ORVANE_TRY(auto got, received(c, true));
  if (auto* o = std::get_if<Outcome>(&got)) return *o;
  Grant g = std::get<Grant>(got);
  const auto tags = c.args.List("groups");
  ORVANE_TRY(auto bad, unknownTags(c.db, c.org, tags));
  if (bad) return *bad;
  // When partner_picks is off the grantor decides who uses the grant, so naming tags here is
  // refused.
  if (!tags.empty() && !g.partnerPicks)
    return Refuse(403, "refused", "the partner named who here uses it: accept it without --groups");
  g.state = "active";
  g.useGroups = tags;
  if (c.dryRun) {
    ORVANE_TRY(auto v, grantJSON(c.db, c.org, g, c.nowMs));
    return Ok(Value{{"dry_run", true}, {"would", v}});
  }
  // The state update has no org filter, so it sets every side's row with this id. use_groups
  // changes only on this side.
  ORVANE_CHECK(c.db.Exec("UPDATE grants SET state = 'active' WHERE id = ?", {g.id}));
  ORVANE_CHECK(c.db.Exec("UPDATE grants SET use_groups = ? WHERE org = ? AND id = ?",
                         {base::json::Marshal(g.useGroups), c.org, g.id}));
  ORVANE_TRY(auto actor, actorName(c.db, c.user));
  ORVANE_CHECK(stepBoth(c.db, g.id, "accept", actor, c.org, c.nowMs));
  ORVANE_TRY(auto v, grantJSON(c.db, c.org, g, c.nowMs));
  return Ok(v);
}

// Denying removes the offer here; the grantor isn't told.
base::Result<Outcome> grantDeny(CallCtx& c) {
  ORVANE_TRY(auto got, received(c, true));
  if (auto* o = std::get_if<Outcome>(&got)) return *o;
  const Grant& g = std::get<Grant>(got);
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", Value{{"id", g.id}, {"removed", true}}}});
  ORVANE_CHECK(c.db.Exec("DELETE FROM grants WHERE org = ? AND id = ?", {c.org, g.id}));
  ORVANE_CHECK(c.db.Exec("DELETE FROM grant_steps WHERE org = ? AND grant_id = ?", {c.org, g.id}));
  return Ok(Value{{"id", g.id}, {"removed", true}});
}

// Withdraw (an offer) or revoke (a live grant): the grantor's; every side holding it stops.
base::Result<Outcome> grantRevoke(CallCtx& c) {
  const auto id = c.args.Str("id");
  ORVANE_TRY(auto g, findGrant(c.db, c.org, id));
  if (!g) return Refuse(404, "not_found", fmt::format("no grant {}", base::Quote(id)));
  if (g->role != "grantor")
    return Refuse(403, "refused", fmt::format("grant {} was given to this org: the partner revokes it; deny an offer instead", id));
  if (!live(g->state)) return notLive(*g);
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", Value{{"id", id}, {"state", "revoked"}}}});
  ORVANE_TRY(auto actor, actorName(c.db, c.user));
  ORVANE_CHECK(stepBoth(c.db, id, "revoke", actor, c.org, c.nowMs));
  ORVANE_CHECK(c.db.Exec("UPDATE grants SET state = 'revoked' WHERE id = ?", {id}));
  g->state = "revoked";
  ORVANE_TRY(auto v, grantJSON(c.db, c.org, *g, c.nowMs));
  return Ok(v);
}

// Who here uses a received share: the whole list of own tags (given empty for nobody).
base::Result<Outcome> grantUse(CallCtx& c) {
  ORVANE_CHECK(catchUp(c.db, c.nowMs));
  ORVANE_TRY(auto got, received(c, false));
  if (auto* o = std::get_if<Outcome>(&got)) return *o;
  Grant g = std::get<Grant>(got);
  if (g.state == "offered") return Refuse(409, "conflict", fmt::format("grant {} is an offer: accept it first", g.id));
  if (!g.partnerPicks) return Refuse(403, "refused", "the partner named who here uses it");
  const auto tags = c.args.List("groups");
  ORVANE_TRY(auto bad, unknownTags(c.db, c.org, tags));
  if (bad) return *bad;
  g.useGroups = tags;
  if (c.dryRun) {
    ORVANE_TRY(auto v, grantJSON(c.db, c.org, g, c.nowMs));
    return Ok(Value{{"dry_run", true}, {"would", v}});
  }
  ORVANE_CHECK(c.db.Exec("UPDATE grants SET use_groups = ? WHERE org = ? AND id = ?",
                         {base::json::Marshal(g.useGroups), c.org, g.id}));
  ORVANE_TRY(auto v, grantJSON(c.db, c.org, g, c.nowMs));
  return Ok(v);
}

}  // namespace

// Every statement is CREATE IF NOT EXISTS, so running it on an existing store changes nothing.
base::Status GrantSchema(Db& db) { return db.Script(kGrantSchema); }

// Applies expiry but not delivery. Given grants report their offered tags as "serves"; received
// ones report the own tags chosen to use them as "receives".
base::Result<std::vector<TagGrant>> TagGrants(Db& db, const std::string& org, std::int64_t nowMs) {
  ORVANE_CHECK(expire(db, nowMs));
  ORVANE_TRY(auto rows, db.Query(fmt::format("SELECT {} FROM grants WHERE org = ? AND state IN ('offered', 'accepted', "
                                             "'active') ORDER BY created_ms, id",
                                             kCols),
                                 {org}));
  std::vector<TagGrant> out;
  for (const auto& r : rows) {
    Grant g = grantOf(r);
    // A received offer reaches nothing here until it is accepted.
    if (g.role == "grantee" && g.state == "offered") continue;
    ORVANE_TRY(auto peer, orgByRef(db, g.peer()));
    TagGrant t;
    t.Role = g.role == "grantor" ? "serves" : "receives";
    t.Partner = peer ? nameOf(*peer) : g.peer();
    t.Groups = strings(g.role == "grantor" ? g.resources.value("groups", Value::array()) : g.useGroups);
    out.push_back(std::move(t));
  }
  return out;
}

// The demo's second org, Northwind: registered, two devices in a shareable zone under its tag
// "erp", a grant the fleet org accepted (its laptops use it) and a second offer waiting there.
base::Status SeedGrants(Db& db, std::int64_t nowMs) {
  ORVANE_TRY(auto fleet, db.One("SELECT 1 FROM orgs WHERE id = 'org_fleet'"));
  if (!fleet) return {};
  const std::string nw = "org_northwind";
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO orgs(id, handle, name) VALUES(?, 'northwind', 'Northwind Traders')", {nw}));
  ORVANE_CHECK(db.Exec("INSERT OR IGNORE INTO users(id, name, upn) VALUES('usr_nora', 'Nora Wynn', 'nora@northwind.example')"));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO members(org, user, role) VALUES(?, 'usr_nora', 'owner')", {nw}));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO registrations(org, approval, handle, state) VALUES(?, '', 'northwind', "
                       "'registered')",
                       {nw}));
  // Only the "partners" zone is shareable, and all three Northwind devices are placed there.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO fwzones(org, name, is_default, default_nat, colour, takes_profiles, ping, "
                       "techs_only, shareable) VALUES(?1, 'default', 1, 1, 'zone.moss', 1, 1, 0, 0), "
                       "(?1, 'partners', 0, 0, 'zone.spruce', 1, 1, 0, 1)",
                       {nw}));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO tags(org, name, description, created_at) VALUES(?1, 'erp', 'The ERP "
                       "servers', ?2), (?1, 'backup', 'Backup targets', ?2)",
                       {nw, rfc(nowMs - 60 * kDay)}));
  // Only some columns are named; the rest take the table's defaults.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO devices(id, org, name, hostname, kind, status, zone, groups, last_seen, "
                       "addr) VALUES('dev_nw_erp1', ?1, 'erp-1', 'erp-1.lan', 'endpoint', 'active', 'partners', "
                       "'[\"erp\"]', ?2, 'fd7a:115c:a1e3::1'), ('dev_nw_erp2', ?1, 'erp-2', 'erp-2.lan', 'endpoint', "
                       "'active', 'partners', '[\"erp\"]', ?2, 'fd7a:115c:a1e3::2'), ('dev_nw_bak1', ?1, 'vault-1', "
                       "'vault-1.lan', 'endpoint', 'active', 'partners', '[\"backup\"]', ?2, 'fd7a:115c:a1e3::3')",
                       {nw, rfc(nowMs - 3 * 60'000)}));
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO names(org, label, target, state) VALUES(?, 'erp', 'device:dev_nw_erp1', "
                       "'internal')",
                       {nw}));
  // Active and delivered, created 20 days ago. The steps below date the acceptance a day later.
  Grant erp;
  erp.id = "grt_nw_erp";
  erp.role = "grantor";
  erp.grantor = nw;
  erp.grantee = "org_fleet";
  erp.state = "active";
  erp.resources = {{"devices", Value::array()}, {"groups", Value::array({"erp"})}, {"nat", Value::array()}};
  erp.ports = Value::array({Value{{"port", "443"}, {"proto", "tcp"}}, Value{{"port", "8443"}, {"proto", "tcp"}}});
  erp.names = Value::array({Value{{"label", "erp"}, {"fqdn", "erp.northwind.orvane.net"}}});
  erp.delivery = "delivered";
  erp.granteeGroups = Value::array();
  erp.useGroups = Value::array();
  erp.createdMs = nowMs - 20 * kDay;
  erp.triedMs = erp.createdMs;
  ORVANE_CHECK(insertGrant(db, nw, erp));
  // The fleet side's copy records its "laptops" tag as the one using the grant.
  Grant erpIn = erp;
  erpIn.role = "grantee";
  erpIn.useGroups = Value::array({"laptops"});
  ORVANE_CHECK(insertGrant(db, "org_fleet", erpIn));
  // Seeded again on every start over the same store: the steps start over.
  ORVANE_CHECK(db.Exec("DELETE FROM grant_steps WHERE grant_id IN ('grt_nw_erp', 'grt_nw_backup')"));
  for (const auto& side : {nw, std::string("org_fleet")}) {
    ORVANE_CHECK(addStep(db, side, erp.id, "offer", "Nora Wynn", nw, erp.createdMs));
    ORVANE_CHECK(addStep(db, side, erp.id, "accept", "Dana Demo", "org_fleet", erp.createdMs + kDay));
  }
  // Starts as a copy of the erp grant, keeping its delivered flag and grantor. It was offered 5
  // hours ago and ends 30 days after that.
  Grant backup = erp;
  backup.id = "grt_nw_backup";
  backup.state = "offered";
  backup.resources = {{"devices", Value::array()}, {"groups", Value::array({"backup"})}, {"nat", Value::array()}};
  backup.ports = Value::array({Value{{"port", "873"}, {"proto", "tcp"}}});
  backup.names = Value::array();
  backup.createdMs = nowMs - 5 * 3'600'000LL;
  backup.triedMs = backup.createdMs;
  backup.endsAt = rfc(backup.createdMs + 30 * kDay);
  ORVANE_CHECK(insertGrant(db, nw, backup));
  Grant backupIn = backup;
  backupIn.role = "grantee";
  ORVANE_CHECK(insertGrant(db, "org_fleet", backupIn));
  for (const auto& side : {nw, std::string("org_fleet")})
    ORVANE_CHECK(addStep(db, side, backup.id, "offer", "Nora Wynn", nw, backup.createdMs));
  return {};
}

// Binds each verb to its handler.
void RegisterGrantHandlers(Service& svc) {
  svc.Handle("grant list", grantList);
  svc.Handle("grant pending", grantPending);
  svc.Handle("grant show", grantShow);
  svc.Handle("grant offer", grantOffer);
  svc.Handle("grant accept", grantAccept);
  svc.Handle("grant deny", grantDeny);
  svc.Handle("grant revoke", grantRevoke);
  svc.Handle("grant use", grantUse);
}

}  // namespace orvane::standin
