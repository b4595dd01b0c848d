// Devices and what the Devices page reads beside them: names, port profiles, firewall zones,
// local networks, NAT resources and edge placements. The rules a control plane keeps: an
// approved device gets the lowest overlay address no live device holds; a revoked device
// can't resume; a forgotten one can be restored until its address is given to another; names
// are unique within an org.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/base/time.h"
#include "control/protocol/settings.h"
#include "standin/handlers.h"
#include "standin/service.h"

namespace orvane::standin {

using base::json::Value;

namespace {

// Every statement is IF NOT EXISTS, so the script can run on each start; the index is built on
// devices, so that table must already exist, and its order (org, name, id) is the order deviceList
// sorts and pages by.
constexpr const char* kDeviceSchema = R"sql(
CREATE TABLE IF NOT EXISTS org_policy(org TEXT PRIMARY KEY, write_window_ms INTEGER NOT NULL DEFAULT 0,
  v6_prefix TEXT NOT NULL DEFAULT '', v4_prefix TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS write_windows(session_hash BLOB NOT NULL, org TEXT NOT NULL,
  until_ms INTEGER NOT NULL, PRIMARY KEY(session_hash, org));
CREATE TABLE IF NOT EXISTS profiles(org TEXT NOT NULL, name TEXT NOT NULL, ports TEXT NOT NULL,
  PRIMARY KEY(org, name));
CREATE TABLE IF NOT EXISTS fwzones(org TEXT NOT NULL, name TEXT NOT NULL, is_default INTEGER NOT NULL DEFAULT 0,
  default_nat INTEGER NOT NULL DEFAULT 0, colour TEXT NOT NULL DEFAULT '',
  takes_profiles INTEGER NOT NULL DEFAULT 1, ping INTEGER NOT NULL DEFAULT 1,
  techs_only INTEGER NOT NULL DEFAULT 0, shareable INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(org, name));
CREATE TABLE IF NOT EXISTS sites(id TEXT PRIMARY KEY, org TEXT NOT NULL, slug TEXT NOT NULL,
  lan_cidrs TEXT NOT NULL DEFAULT '[]', nat_slice TEXT NOT NULL DEFAULT '', nat64_prefix TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS nat(id TEXT PRIMARY KEY, org TEXT NOT NULL, name TEXT NOT NULL DEFAULT '',
  lan_ip TEXT NOT NULL, nat_ip TEXT NOT NULL DEFAULT '', family TEXT NOT NULL DEFAULT 'v6',
  site_id TEXT NOT NULL, zone TEXT NOT NULL DEFAULT '', profiles TEXT NOT NULL DEFAULT '[]',
  https TEXT NOT NULL DEFAULT '', icon TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS placements(org TEXT NOT NULL, device TEXT NOT NULL, host TEXT NOT NULL,
  region TEXT NOT NULL DEFAULT '', PRIMARY KEY(org, device));
CREATE INDEX IF NOT EXISTS devices_by_name ON devices(org, name, id);
)sql";

// Columns the device rows carry beyond the first store's.
const std::vector<std::pair<const char*, const char*>> kDeviceColumns = {
    {"status_at", "TEXT NOT NULL DEFAULT ''"},   {"created_at", "TEXT NOT NULL DEFAULT ''"},
    {"groups", "TEXT NOT NULL DEFAULT '[]'"},    {"v4_addr", "TEXT NOT NULL DEFAULT ''"},
    {"site_id", "TEXT NOT NULL DEFAULT ''"},     {"caps", "TEXT NOT NULL DEFAULT '[]'"},
    {"join_code", "TEXT NOT NULL DEFAULT ''"},   {"agent", "TEXT NOT NULL DEFAULT ''"},
    {"health", "TEXT NOT NULL DEFAULT ''"},      {"seen_ago_ms", "INTEGER"},
    {"archived_at", "TEXT NOT NULL DEFAULT ''"}, {"was_status", "TEXT NOT NULL DEFAULT ''"},
};

// The shipped catalog of port profiles (org "").
const std::vector<std::pair<const char*, const char*>> kCatalog = {
    {"ssh", R"(["22"])"},          {"http", R"(["80","443"])"},
    {"rdp", R"(["3389"])"},        {"smb", R"(["445"])"},
    {"printing", R"(["515","631","9100"])"},
};

// deviceOf reads these by position: seen_ago_ms is index 19, archived_at 20 and was_status 21, so
// adding or moving a column means changing deviceOf too.
constexpr const char* kCols =
    "id, name, hostname, kind, status, zone, profiles, version, last_seen, addr, status_at, "
    "created_at, groups, v4_addr, site_id, caps, join_code, agent, health, seen_ago_ms, "
    "archived_at, was_status";

// Gives "" when obj isn't an object or the key is missing or not a string, so {"id": 7} reads as
// an empty id.
std::string str(const Value& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An empty text or one that doesn't parse gives def; a parse failure isn't reported.
Value jsonOr(const std::string& text, Value def) {
  if (text.empty()) return def;
  auto v = base::json::Parse(text);
  return v ? *v : def;
}

std::string rfc(std::int64_t ms) { return base::FormatRFC3339UTC(base::FromUnixMillis(ms)); }

// Each column is kept as its stored text, the JSON ones (groups, profiles, caps, agent, health)
// included; they are parsed or copied only when a device is written out.
struct Device {
  std::string id, name, hostname, kind, status, zone, profiles, version, lastSeen, addr, statusAt,
      createdAt, groups, v4, siteID, caps, joinCode, agent, health, archivedAt, wasStatus;
  std::optional<std::int64_t> seenAgo;
};

Device deviceOf(const Row& r) {
  Device d{r.Text(0),  r.Text(1),  r.Text(2),  r.Text(3),  r.Text(4),  r.Text(5),  r.Text(6),
           r.Text(7),  r.Text(8),  r.Text(9),  r.Text(10), r.Text(11), r.Text(12), r.Text(13),
           r.Text(14), r.Text(15), r.Text(16), r.Text(17), r.Text(18), r.Text(20), r.Text(21),
           std::nullopt};
  // A null seen_ago_ms leaves seenAgo empty, so the device's stored last_seen is used as it
  // stands.
  if (!r.Null(19)) d.seenAgo = r.Int(19);
  return d;
}

// A device that keeps checking in was last seen its age ago, whenever it is read.
std::string lastSeenAt(const Device& d, std::int64_t nowMs) {
  // With nowMs 1,000,000 and seenAgo 60,000 the device reads as last seen at 940,000 ms, so the
  // time moves forward on every read.
  if (d.seenAgo) return rfc(nowMs - *d.seenAgo);
  return d.lastSeen;
}

Value deviceJSON(const Device& d, std::int64_t nowMs) {
  Value v = Value::object();
  v["id"] = d.id;
  v["name"] = d.name;
  v["hostname"] = d.hostname;
  v["kind"] = d.kind;
  v["status"] = d.status;
  v["status_at"] = d.statusAt;
  v["last_seen"] = lastSeenAt(d, nowMs);
  v["created_at"] = d.createdAt;
  v["zone"] = d.zone;
  v["groups"] = jsonOr(d.groups, Value::array());
  v["profiles"] = jsonOr(d.profiles, Value::array());
  // The one stored address goes out under both v6_addr and addr.
  v["v6_addr"] = d.addr;
  v["addr"] = d.addr;
  if (!d.v4.empty()) v["v4_addr"] = d.v4;
  if (!d.siteID.empty()) v["site_id"] = d.siteID;
  auto caps = jsonOr(d.caps, Value::array());
  if (!caps.empty()) v["caps"] = caps;
  if (!d.joinCode.empty()) v["join_code"] = d.joinCode;
  // Stored as given: a JSON object, or a JSON string holding its base64.
  if (!d.agent.empty()) v["agent"] = jsonOr(d.agent, Value());
  if (!d.health.empty()) v["health"] = jsonOr(d.health, Value());
  v["version"] = d.version;
  // A device counts as online only when it is active and has a last-seen time; any other status is
  // offline whatever its last_seen.
  v["online"] = d.status == "active" && !v["last_seen"].get<std::string>().empty();
  return v;
}

// The list's rows are written straight from the store, the same text deviceJSON gives once
// marshalled: a tree of thousands of rows, built only to be written, was the list's largest
// cost. Keys in byte order; the JSON columns, which every writer stores as Marshal's text, go
// out as they stand once they read as JSON.
void appendKey(std::string& out, std::string_view key) {
  // Every caller in this file writes '{' before the first key, so out is never empty here and only
  // that first key goes without a comma.
  out += out.back() == '{' ? "\"" : ",\"";
  out += key;
  out += "\":";
}
void appendText(std::string& out, std::string_view key, std::string_view text) {
  appendKey(out, key);
  base::json::AppendString(out, text);
}
// A stored JSON column, or def when it is empty or doesn't read.
void appendColumn(std::string& out, std::string_view key, const std::string& text, std::string_view def) {
  appendKey(out, key);
  // A valid stored column is copied byte for byte; an empty or unreadable one writes def, so
  // groups stored as "" goes out as [].
  if (!text.empty() && base::json::Valid(text)) out += text;
  else out += def;
}
bool emptyJSON(const std::string& text) {
  // caps is left out of a device's row when it is empty, [], {}, null or not valid JSON.
  return text.empty() || text == "[]" || text == "{}" || text == "null" || !base::json::Valid(text);
}

void appendDevice(std::string& out, const Device& d, std::int64_t nowMs) {
  // A new key must go in its sorted place among these, and into deviceJSON too, or the list and
  // device show disagree.
  out += '{';
  // last_seen is worked out once so the online flag below uses the same value.
  const std::string seen = lastSeenAt(d, nowMs);
  appendText(out, "addr", d.addr);
  if (!d.agent.empty()) appendColumn(out, "agent", d.agent, "null");
  if (!emptyJSON(d.caps)) appendColumn(out, "caps", d.caps, "[]");
  appendText(out, "created_at", d.createdAt);
  appendColumn(out, "groups", d.groups, "[]");
  if (!d.health.empty()) appendColumn(out, "health", d.health, "null");
  appendText(out, "hostname", d.hostname);
  appendText(out, "id", d.id);
  if (!d.joinCode.empty()) appendText(out, "join_code", d.joinCode);
  appendText(out, "kind", d.kind);
  appendText(out, "last_seen", seen);
  appendText(out, "name", d.name);
  appendKey(out, "online");
  out += d.status == "active" && !seen.empty() ? "true" : "false";
  appendColumn(out, "profiles", d.profiles, "[]");
  if (!d.siteID.empty()) appendText(out, "site_id", d.siteID);
  appendText(out, "status", d.status);
  appendText(out, "status_at", d.statusAt);
  if (!d.v4.empty()) appendText(out, "v4_addr", d.v4);
  appendText(out, "v6_addr", d.addr);
  appendText(out, "version", d.version);
  appendText(out, "zone", d.zone);
  out += '}';
}

// Forgotten devices are found too: each caller decides whether a forgotten one counts.
base::Result<std::optional<Device>> findDevice(Db& db, const std::string& org, const std::string& id) {
  ORVANE_TRY(auto row, db.One(fmt::format("SELECT {} FROM devices WHERE org = ? AND id = ?", kCols), {org, id}));
  if (!row) return std::optional<Device>();
  return std::optional<Device>(deviceOf(*row));
}

Outcome noDevice(const std::string& id) {
  return Refuse(404, "not_found", fmt::format("no device {}", base::Quote(id)));
}

Outcome conflict(std::string message) { return Refuse(409, "conflict", std::move(message)); }

// An address no live (not forgotten) device of the org holds: the org's prefix and the lowest
// free host number from 1.
base::Result<std::string> freeAddress(Db& db, const std::string& org) {
  // No policy row, or one with an empty v6_prefix, falls back to the built-in prefix.
  ORVANE_TRY(auto pol, db.One("SELECT v6_prefix FROM org_policy WHERE org = ?", {org}));
  std::string prefix = pol && !pol->Text(0).empty() ? pol->Text(0) : "fd7a:115c:a1e0::";
  ORVANE_TRY(auto rows, db.Query("SELECT addr FROM devices WHERE org = ? AND status != 'forgotten' AND addr != ''",
                                 {org}));
  // Only non-forgotten devices hold addresses, so a forgotten device's address can be handed out
  // again; deviceRestore checks for that.
  std::set<std::string> held;
  for (const auto& r : rows) held.insert(r.Text(0));
  // Host numbers are written in hex and compared as whole strings: for a prefix P with P1 and P2
  // held the answer is P3, and the tenth number is Pa. The loop ends because the held set is
  // finite.
  for (unsigned n = 1;; ++n) {
    auto a = fmt::format("{}{:x}", prefix, n);
    if (!held.contains(a)) return a;
  }
}

base::Result<bool> addressHeld(Db& db, const std::string& org, const std::string& id,
                               const std::string& addr) {
  // A device with no address can't clash.
  if (addr.empty()) return false;
  // The device itself and forgotten devices are left out, so only another live holder counts.
  ORVANE_TRY(auto r, db.One("SELECT 1 FROM devices WHERE org = ? AND id != ? AND addr = ? AND "
                            "status != 'forgotten'",
                            {org, id, addr}));
  return r.has_value();
}

Value forgottenJSON(const Device& d, bool restorable) {
  // status reports was_status, the status the device had before it was forgotten.
  return Value{{"id", d.id},
               {"name", d.name},
               {"hostname", d.hostname},
               {"kind", d.kind},
               {"status", d.wasStatus},
               {"status_at", d.statusAt},
               {"archived_at", d.archivedAt},
               {"restorable", restorable},
               {"v6_addr", d.addr}};
}

// ---- reads ---------------------------------------------------------------------------------

// A large org's list comes in pages: the whole list of 50,000 devices is about 30 MB, over the
// 16 MiB a client reads of one answer. Up to kDevicePage devices, `device list` answers the
// whole list as an array; past that, and whenever --limit is given, it answers one page in the
// list's order (name, then id): {"devices": [...], "next": cursor, "total": n}, "next" left out
// on the last page. --after with a page's "next" reads on from there. The cursor holds the last
// row's name and id, so a device added or removed between two pages hides no other.
constexpr std::int64_t kDevicePage = 10000;

std::string pageCursor(const std::string& name, const std::string& id) {
  // The cursor is base64url of the JSON array [name, id] of the page's last row.
  return base::Base64URLEncode(base::json::Marshal(Value::array({name, id})));
}

std::optional<std::pair<std::string, std::string>> readCursor(const std::string& text) {
  auto raw = base::Base64URLDecode(text);
  if (!raw) return std::nullopt;
  auto v = base::json::Parse(*raw);
  // Anything but a two-string array, including text that isn't base64url, is refused as no cursor.
  if (!v || !v->is_array() || v->size() != 2 || !(*v)[0].is_string() || !(*v)[1].is_string())
    return std::nullopt;
  return std::make_pair((*v)[0].get<std::string>(), (*v)[1].get<std::string>());
}

base::Result<Outcome> deviceList(CallCtx& c) {
  const bool limited = c.args.Has("limit");
  // Without --limit the page is kDevicePage; with it, only 1 to 10,000 is allowed.
  const std::int64_t limit = limited ? c.args.Int("limit") : kDevicePage;
  if (limit < 1 || limit > kDevicePage)
    return Refuse(400, "invalid", fmt::format("--limit must be 1 to {}", kDevicePage));
  std::optional<std::pair<std::string, std::string>> after;
  if (c.args.Has("after")) {
    // A cursor only makes sense in paged answers, so --after without --limit is refused.
    if (!limited) return Refuse(400, "invalid", "--after reads on from a page: give --limit with it");
    after = readCursor(c.args.Str("after"));
    if (!after) return Refuse(400, "invalid", "--after isn't a cursor this list gave");
  }
  std::string sql = fmt::format("SELECT {} FROM devices WHERE org = ? AND status != 'forgotten'", kCols);
  std::vector<SqlValue> params{c.org};
  if (after) {
    // Keyset paging on (name, id): with a cursor of ("web", "d7"), rows named after "web", or
    // named "web" with an id after "d7", come next.
    sql += " AND (name > ? OR (name = ? AND id > ?))";
    params.insert(params.end(), {after->first, after->first, after->second});
  }
  // One row past the page tells whether another follows.
  sql += " ORDER BY name, id LIMIT ?";
  params.emplace_back(limit + 1);
  ORVANE_TRY(auto rows, c.db.Query(sql, params));
  // The extra row is dropped before writing, so the cursor below is taken from the last row
  // actually sent.
  const bool more = static_cast<std::int64_t>(rows.size()) > limit;
  if (more) rows.pop_back();
  // An org with 10,001 devices and no --limit gets the object shape with its first 10,000 and a
  // next cursor; with at most 10,000 it gets a bare array.
  const bool paged = limited || more;
  std::string out = paged ? "{\"devices\":[" : "[";
  const std::size_t first = out.size();
  // A rough size per device row, only to cut reallocations.
  out.reserve(rows.size() * 640 + 128);
  for (const auto& r : rows) {
    if (out.size() > first) out += ',';
    appendDevice(out, deviceOf(r), c.nowMs);
  }
  out += ']';
  if (paged) {
    if (more) {
      out += ",\"next\":";
      // Text(1) is the name and Text(0) the id, the order readCursor gives back.
      base::json::AppendString(out, pageCursor(rows.back().Text(1), rows.back().Text(0)));
    }
    // total counts every non-forgotten device of the org, not only the rows of this page.
    ORVANE_TRY(auto n, c.db.One("SELECT COUNT(*) FROM devices WHERE org = ? AND status != 'forgotten'", {c.org}));
    // The doubled brace in the format writes one literal '}' that closes the answer object.
    out += fmt::format(",\"total\":{}}}", n ? n->Int(0) : 0);
  }
  // The answer is already JSON text, handed on without being parsed into a tree.
  return OkText(std::move(out));
}

base::Result<Outcome> deviceShow(CallCtx& c) {
  auto id = c.args.Str("device");
  // device show answers for a forgotten device too, since findDevice doesn't filter them.
  ORVANE_TRY(auto d, findDevice(c.db, c.org, id));
  if (!d) return noDevice(id);
  return Ok(deviceJSON(*d, c.nowMs));
}

base::Result<Outcome> deviceForgotten(CallCtx& c) {
  // Newest forgotten first; each row costs one addressHeld query to work out whether it can be
  // restored.
  ORVANE_TRY(auto rows, c.db.Query(fmt::format("SELECT {} FROM devices WHERE org = ? AND status = "
                                               "'forgotten' ORDER BY archived_at DESC, id",
                                               kCols),
                                   {c.org}));
  Value list = Value::array();
  for (const auto& r : rows) {
    auto d = deviceOf(r);
    ORVANE_TRY(bool held, addressHeld(c.db, c.org, d.id, d.addr));
    list.push_back(forgottenJSON(d, !held));
  }
  return Ok(list);
}

// ---- writes --------------------------------------------------------------------------------

// One status change: the statuses it starts from, the one it ends in, and why others refuse.
struct Move {
  // Statuses the move may start from; anything else is refused with a conflict.
  std::set<std::string> from;
  std::string to;
  // The past-tense verb used in the dry-run text and the default refusal.
  std::string word;
  std::map<std::string, std::string> why;  // status → the refusal's text after the device
};

base::Result<Outcome> afterWrite(CallCtx& c, const std::string& id) {
  ORVANE_TRY(auto d, findDevice(c.db, c.org, id));
  // If no row is found after the write, only the id is answered.
  if (!d) return Ok(Value{{"id", id}});
  return Ok(deviceJSON(*d, c.nowMs));
}

Handler move(Move m) {
  // m is copied into the handler, so each registered move keeps its own tables.
  return [m](CallCtx& c) -> base::Result<Outcome> {
    auto id = c.args.Str("device");
    ORVANE_TRY(auto d, findDevice(c.db, c.org, id));
    // A forgotten device answers as not found, the same as a missing one.
    if (!d || d->status == "forgotten") return noDevice(id);
    if (!m.from.contains(d->status)) {
      auto w = m.why.find(d->status);
      if (w != m.why.end()) return conflict(fmt::format("device {} {}", id, w->second));
      // A status with no entry in why gets the generic text, e.g. resuming a dormant device:
      // "device X is dormant: it can't be resumed".
      return conflict(fmt::format("device {} is {}: it can't be {}", id, d->status, m.word));
    }
    if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("{} device {}", m.word, id)}});
    // Only status and its time change; the address, zone and profiles stay.
    ORVANE_CHECK(c.db.Exec("UPDATE devices SET status = ?, status_at = ? WHERE org = ? AND id = ?",
                           {m.to, rfc(c.nowMs), c.org, id}));
    return afterWrite(c, id);
  };
}

base::Result<Outcome> deviceApprove(CallCtx& c) {
  auto id = c.args.Str("device");
  ORVANE_TRY(auto d, findDevice(c.db, c.org, id));
  if (!d || d->status == "forgotten") return noDevice(id);
  if (d->status != "pending") return conflict(fmt::format("device {} is {}, not pending", id, d->status));
  // The address is picked before the dry-run return so a dry run can name it.
  ORVANE_TRY(auto addr, freeAddress(c.db, c.org));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("approve device {} at {}", id, addr)}});
  std::string zone = d->zone;
  // A device with no zone joins the org's default zone, or one named "default" when the org marks
  // none.
  if (zone.empty()) {
    ORVANE_TRY(auto z, c.db.One("SELECT name FROM fwzones WHERE org = ? AND is_default = 1", {c.org}));
    zone = z ? z->Text(0) : "default";
  }
  // Status, address and zone are written in one UPDATE.
  ORVANE_CHECK(c.db.Exec("UPDATE devices SET status = 'active', status_at = ?, addr = ?, zone = ? "
                         "WHERE org = ? AND id = ?",
                         {rfc(c.nowMs), addr, zone, c.org, id}));
  return afterWrite(c, id);
}

base::Result<Outcome> deviceDeny(CallCtx& c) {
  auto id = c.args.Str("device");
  ORVANE_TRY(auto d, findDevice(c.db, c.org, id));
  if (!d || d->status == "forgotten") return noDevice(id);
  // Only a pending device can be denied; its row is deleted outright, unlike forget, which keeps
  // it.
  if (d->status != "pending") return conflict(fmt::format("device {} is {}, not pending", id, d->status));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "deny device " + id}});
  // The request closes; its join code stays used.
  ORVANE_CHECK(c.db.Exec("DELETE FROM devices WHERE org = ? AND id = ?", {c.org, id}));
  return Ok(Value{{"id", id}, {"denied", true}});
}

base::Result<Outcome> deviceForget(CallCtx& c) {
  auto id = c.args.Str("device");
  ORVANE_TRY(auto d, findDevice(c.db, c.org, id));
  if (!d || d->status == "forgotten") return noDevice(id);
  // Only revoked or dormant devices can be forgotten; any other status is refused.
  if (d->status != "revoked" && d->status != "dormant")
    return conflict(fmt::format("device {} is {}: revoke it first", id, d->status));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "forget device " + id}});
  // was_status = status reads the value from before the SET, so it keeps the status the device
  // had, which restore puts back.
  ORVANE_CHECK(c.db.Exec("UPDATE devices SET was_status = status, status = 'forgotten', archived_at = ? "
                         "WHERE org = ? AND id = ?",
                         {rfc(c.nowMs), c.org, id}));
  ORVANE_TRY(auto after, findDevice(c.db, c.org, id));
  // The reread row shows the archive time; it is reported restorable without an addressHeld check.
  return Ok(forgottenJSON(*after, true));
}

base::Result<Outcome> deviceRestore(CallCtx& c) {
  auto id = c.args.Str("device");
  ORVANE_TRY(auto d, findDevice(c.db, c.org, id));
  if (!d) return noDevice(id);
  if (d->status != "forgotten") return conflict(fmt::format("device {} is {}, not forgotten", id, d->status));
  // Restore is refused once another live device holds this address, since freeAddress may have
  // handed it out while the device was forgotten.
  ORVANE_TRY(bool held, addressHeld(c.db, c.org, id, d->addr));
  if (held)
    return conflict(fmt::format("device {} can't be restored: its address {} was given to another device",
                                id, d->addr));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "restore device " + id}});
  // An empty was_status comes back as revoked.
  std::string back = d->wasStatus.empty() ? "revoked" : d->wasStatus;
  // status_at keeps its value; only status and the archive fields change.
  ORVANE_CHECK(c.db.Exec("UPDATE devices SET status = ?, was_status = '', archived_at = '' "
                         "WHERE org = ? AND id = ?",
                         {back, c.org, id}));
  return afterWrite(c, id);
}

base::Result<bool> profileKnown(Db& db, const std::string& org, const std::string& name) {
  // A profile name counts when the org defines it or the shipped catalog (org "") does.
  ORVANE_TRY(auto r, db.One("SELECT 1 FROM profiles WHERE name = ? AND (org = ? OR org = '')", {name, org}));
  return r.has_value();
}

base::Result<Outcome> deviceSet(CallCtx& c) {
  auto id = c.args.Str("device");
  ORVANE_TRY(auto d, findDevice(c.db, c.org, id));
  if (!d || d->status == "forgotten") return noDevice(id);
  // Each field starts from the stored value and changes only when its argument is given.
  std::string name = d->name, zone = d->zone, profiles = d->profiles;
  if (c.args.Has("name")) {
    name = c.args.Str("name");
    // A given but empty name is refused; an absent one keeps the current name.
    if (name.empty()) return Refuse(400, "invalid", "a name is required");
  }
  if (c.args.Has("zone")) {
    zone = c.args.Str("zone");
    // The zone must exist in this org; the check runs only when --zone is given.
    ORVANE_TRY(auto z, c.db.One("SELECT 1 FROM fwzones WHERE org = ? AND name = ?", {c.org, zone}));
    if (!z) return Refuse(404, "not_found", fmt::format("no zone {}", base::Quote(zone)));
  }
  if (c.args.Has("profiles")) {
    auto list = c.args.List("profiles");
    std::vector<std::string> keep;
    // Empty entries are skipped and repeats kept once in first-seen order: ssh,,ssh,http stores
    // ["ssh","http"].
    for (const auto& p : list) {
      if (p.empty()) continue;
      ORVANE_TRY(bool known, profileKnown(c.db, c.org, p));
      if (!known) return Refuse(404, "not_found", fmt::format("no port profile {}", base::Quote(p)));
      if (std::find(keep.begin(), keep.end(), p) == keep.end()) keep.push_back(p);
    }
    profiles = base::json::Marshal(Value(keep));
  }
  // Checks the final pair, so moving a device that has profiles into a zone that takes none is
  // refused too; a zone with no row passes.
  if (jsonOr(profiles, Value::array()).size() > 0) {
    ORVANE_TRY(auto z, c.db.One("SELECT takes_profiles FROM fwzones WHERE org = ? AND name = ?", {c.org, zone}));
    if (z && z->Int(0) == 0)
      return Refuse(400, "invalid",
                    fmt::format("zone {} takes no profile ports: clear the profiles or choose a zone that takes them",
                                base::Quote(zone)));
  }
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "change device " + id}});
  // Every field is written back, changed or not.
  ORVANE_CHECK(c.db.Exec("UPDATE devices SET name = ?, zone = ?, profiles = ? WHERE org = ? AND id = ?",
                         {name, zone, profiles, c.org, id}));
  return afterWrite(c, id);
}

// ---- names -----------------------------------------------------------------------------------

base::Result<std::string> dnsZone(Db& db, const std::string& org) {
  // An org with no row gives an empty zone rather than an error.
  ORVANE_TRY(auto o, db.One("SELECT handle FROM orgs WHERE id = ?", {org}));
  if (!o) return std::string();
  // The zone is the org's handle under the registry domain: handle h gives h followed by a dot and
  // that domain.
  return fmt::format("{}.{}", o->Text(0), settings::kRegistryDomain);
}

base::Result<Outcome> nameList(CallCtx& c) {
  ORVANE_TRY(auto zone, dnsZone(c.db, c.org));
  ORVANE_TRY(auto rows, c.db.Query("SELECT label, target, state FROM names WHERE org = ? ORDER BY label", {c.org}));
  Value list = Value::array();
  // Each name carries the org's zone, the same for every row.
  for (const auto& r : rows)
    list.push_back(Value{{"label", r.Text(0)}, {"target", r.Text(1)}, {"state", r.Text(2)}, {"zone", zone}});
  return Ok(list);
}

base::Result<Outcome> nameSet(CallCtx& c) {
  auto label = c.args.Str("label");
  auto target = c.args.Str("target");
  auto state = c.args.Str("state");
  if (label.empty() || target.empty()) return Refuse(400, "invalid", "--label and --target are required");
  // An empty state is allowed and stored as empty.
  if (!state.empty() && state != "internal" && state != "gated" && state != "public")
    return Refuse(400, "invalid", "--state is internal, gated or public");
  // A device target must name a non-forgotten device of the org; the id is the text after
  // "device:".
  if (target.starts_with("device:")) {
    ORVANE_TRY(auto d, findDevice(c.db, c.org, target.substr(7)));
    if (!d || d->status == "forgotten") return noDevice(target.substr(7));
  }
  ORVANE_TRY(auto held, c.db.One("SELECT target FROM names WHERE org = ? AND label = ?", {c.org, label}));
  // The same label with the same target goes through and only its state is updated; a different
  // target is refused.
  if (held && held->Text(0) != target)
    return Refuse(409, "name_taken", fmt::format("name {} is taken: it points to {}", base::Quote(label), held->Text(0)));
  ORVANE_TRY(auto zone, dnsZone(c.db, c.org));
  Value rec{{"label", label}, {"target", target}, {"state", state}, {"zone", zone}};
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"name", rec}});
  // On an existing label only state changes, which the check above limits to the same target.
  ORVANE_CHECK(c.db.Exec("INSERT INTO names(org, label, target, state) VALUES(?, ?, ?, ?) "
                         "ON CONFLICT(org, label) DO UPDATE SET state = excluded.state",
                         {c.org, label, target, state}));
  return Ok(rec);
}

base::Result<Outcome> nameRemove(CallCtx& c) {
  auto label = c.args.Str("label");
  // Removing a missing label is refused with 404 rather than succeeding quietly.
  ORVANE_TRY(auto row, c.db.One("SELECT 1 FROM names WHERE org = ? AND label = ?", {c.org, label}));
  if (!row) return Refuse(404, "not_found", fmt::format("no name {}", base::Quote(label)));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "remove " + label}});
  ORVANE_CHECK(c.db.Exec("DELETE FROM names WHERE org = ? AND label = ?", {c.org, label}));
  return Ok(Value{{"removed", label}});
}

// ---- the lists the fly-out reads (zones and profiles: firewall.cpp) ---------------------------

base::Result<Outcome> siteList(CallCtx& c) {
  ORVANE_TRY(auto rows, c.db.Query("SELECT id, slug, lan_cidrs, nat_slice, nat64_prefix FROM sites "
                                   "WHERE org = ? ORDER BY slug",
                                   {c.org}));
  Value list = Value::array();
  // lan_cidrs is stored as JSON text and read back as an array, [] when empty or unreadable.
  for (const auto& r : rows)
    list.push_back(Value{{"id", r.Text(0)},
                         {"slug", r.Text(1)},
                         {"lan_cidrs", jsonOr(r.Text(2), Value::array())},
                         {"nat_slice", r.Text(3)},
                         {"nat64_prefix", r.Text(4)}});
  return Ok(list);
}

base::Result<Outcome> natList(CallCtx& c) {
  // LEFT JOIN keeps a resource whose site row is missing; its site slug then reads as "".
  ORVANE_TRY(auto rows, c.db.Query("SELECT n.id, n.name, n.lan_ip, n.nat_ip, n.family, s.slug, n.site_id, "
                                   "n.zone, n.profiles, n.https, n.icon FROM nat n LEFT JOIN sites s "
                                   "ON s.id = n.site_id WHERE n.org = ? ORDER BY n.name, n.id",
                                   {c.org}));
  Value list = Value::array();
  for (const auto& r : rows) {
    Value n{{"id", r.Text(0)},      {"name", r.Text(1)},    {"lan_ip", r.Text(2)},
            {"nat_ip", r.Text(3)},  {"family", r.Text(4)},  {"site", r.Text(5)},
            {"site_id", r.Text(6)}, {"zone", r.Text(7)},    {"profiles", jsonOr(r.Text(8), Value::array())},
            {"icon", r.Text(10)}};
    // https is included only when stored, parsed as JSON, or null if it doesn't parse.
    if (!r.Text(9).empty()) n["https"] = jsonOr(r.Text(9), Value());
    list.push_back(n);
  }
  return Ok(list);
}

base::Result<Outcome> edgePlacements(CallCtx& c) {
  // A placement whose device row is missing keeps its row with an empty name and kind.
  ORVANE_TRY(auto rows, c.db.Query("SELECT p.device, d.name, d.kind, p.host, p.region FROM placements p "
                                   "LEFT JOIN devices d ON d.org = p.org AND d.id = p.device "
                                   "WHERE p.org = ? ORDER BY p.device",
                                   {c.org}));
  Value list = Value::array();
  // hosted is true only for one exact host value; any other host reads false.
  for (const auto& r : rows)
    list.push_back(Value{{"device", r.Text(0)},
                         {"name", r.Text(1)},
                         {"kind", r.Text(2)},
                         {"hosted", r.Text(3) == "orvane"},
                         {"host", r.Text(3)},
                         {"region", r.Text(4)}});
  return Ok(list);
}

}  // namespace

// ---- the write window ------------------------------------------------------------------------

std::optional<std::int64_t> WriteWindowUntil(Db& db, const std::string& sessionHash,
                                             const std::string& org, std::int64_t nowMs) {
  // The session hash is bound as a Blob so it compares against the stored blob column.
  auto r = db.One("SELECT until_ms FROM write_windows WHERE session_hash = ? AND org = ?",
                  {Blob{sessionHash}, org});
  // A query error, a missing row and a window ending at or before nowMs all read as no window.
  if (!r || !*r || (*r)->Int(0) <= nowMs) return std::nullopt;
  return (*r)->Int(0);
}

base::Status OpenWriteWindow(Db& db, const std::string& sessionHash, const std::string& org,
                             std::int64_t nowMs) {
  ORVANE_TRY(auto pol, db.One("SELECT write_window_ms FROM org_policy WHERE org = ?", {org}));
  // An org with no policy, or a window length of 0 or less, opens nothing and isn't an error.
  if (!pol || pol->Int(0) <= 0) return {};
  // INSERT OR REPLACE restarts the window from nowMs: a 15-minute policy (900,000 ms) sets
  // until_ms to nowMs + 900,000.
  return db.Exec("INSERT OR REPLACE INTO write_windows(session_hash, org, until_ms) VALUES(?, ?, ?)",
                 {Blob{sessionHash}, org, nowMs + pol->Int(0)});
}

bool WriteWindowCarries(Db& db, const std::string& sessionHash, const std::string& org,
                        const std::string& nounVerb, std::int64_t nowMs) {
  // An open window is needed first; without one no write is carried.
  if (!WriteWindowUntil(db, sessionHash, org, nowMs)) return false;
  // The window carries every write but revoking an invite, which always asks: the console
  // caps its picks and words its cards by the same rule.
  return nounVerb != "user invite revoke";
}

// ---- set-up ----------------------------------------------------------------------------------

base::Result<std::string> FreeDeviceAddress(Db& db, const std::string& org) { return freeAddress(db, org); }

base::Status DeviceSchema(Db& db) {
  ORVANE_CHECK(db.Script(kDeviceSchema));
  // The store may predate some device columns; each missing one is added with its default, so
  // existing rows get that default.
  ORVANE_TRY(auto cols, db.Query("SELECT name FROM pragma_table_info('devices')"));
  for (const auto& [name, type] : kDeviceColumns) {
    bool has = std::any_of(cols.begin(), cols.end(), [&](const Row& r) { return r.Text(0) == name; });
    if (!has) ORVANE_CHECK(db.Exec(fmt::format("ALTER TABLE devices ADD COLUMN {} {}", name, type)));
  }
  // INSERT OR IGNORE leaves a catalog profile already stored as it is.
  for (const auto& [name, ports] : kCatalog)
    ORVANE_CHECK(db.Exec("INSERT OR IGNORE INTO profiles(org, name, ports) VALUES('', ?, ?)", {std::string(name), std::string(ports)}));
  return {};
}

namespace {

// "15m", "10h", "90s" or a number of seconds.
std::int64_t durationMs(const Value& v) {
  // A bare integer is seconds: 90 gives 90,000.
  if (v.is_number_integer()) return v.get<std::int64_t>() * 1000;
  if (!v.is_string()) return 0;
  auto s = v.get<std::string>();
  if (s.empty()) return 0;
  std::int64_t unit = 1000;
  char last = s.back();
  // A trailing unit letter sets the scale and is dropped: "15m" gives 900,000, "1.5h" gives
  // 5,400,000, and a bare "10" is seconds, 10,000.
  if (last == 's' || last == 'm' || last == 'h' || last == 'd') {
    unit = last == 's' ? 1000 : last == 'm' ? 60'000 : last == 'h' ? 3'600'000 : 86'400'000;
    s.pop_back();
  }
  try {
    return static_cast<std::int64_t>(std::stod(s) * static_cast<double>(unit));
  } catch (...) {
    // Text stod can't read, such as "x" or a lone "m" that leaves nothing before the unit, gives
    // 0.
    return 0;
  }
}

std::string jsonText(const Value& obj, const char* key, const char* def = "") {
  auto it = obj.find(key);
  // A missing or null key gives def; anything else is stored as its marshalled JSON text, so a
  // string value keeps its quotes.
  if (it == obj.end() || it->is_null()) return def;
  return base::json::Marshal(*it);
}

}  // namespace

base::Status DeviceSeed(Db& db, const Value& seed, std::int64_t nowMs) {
  // A missing key or a non-array value iterates as an empty list.
  auto each = [&](const char* key) -> const Value& {
    // A static empty array so the returned reference stays valid after the lambda returns.
    static const Value empty = Value::array();
    auto it = seed.find(key);
    return it != seed.end() && it->is_array() ? *it : empty;
  };
  for (const auto& o : each("orgs")) {
    // An org is written only when it sets at least one policy field.
    bool any = o.contains("write_window") || o.contains("v6_prefix") || o.contains("v4_prefix");
    if (!any) continue;
    // INSERT OR REPLACE overwrites the org's whole policy row, so a field missing from the seed
    // resets to 0 or "".
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO org_policy(org, write_window_ms, v6_prefix, v4_prefix) "
                         "VALUES(?, ?, ?, ?)",
                         {str(o, "id"), durationMs(o.value("write_window", Value())),
                          str(o, "v6_prefix"), str(o, "v4_prefix")}));
  }
  for (const auto& d : each("devices")) {
    auto id = str(d, "id");
    std::optional<std::int64_t> ago;
    if (auto a = d.find("seen_ago"); a != d.end()) ago = durationMs(*a);
    std::string addr = str(d, "v6_addr");
    // The seed only updates devices: a device row must already exist for its extras to land, and
    // an empty v6_addr keeps the stored address.
    ORVANE_CHECK(db.Exec(
        "UPDATE devices SET status_at = ?, created_at = ?, groups = ?, v4_addr = ?, site_id = ?, caps = ?, "
        "join_code = ?, agent = ?, health = ?, seen_ago_ms = ?, archived_at = ?, was_status = ?, "
        "addr = CASE WHEN ? != '' THEN ? ELSE addr END WHERE id = ?",
        {str(d, "status_at"), str(d, "created_at"), jsonText(d, "groups", "[]"), str(d, "v4_addr"),
         str(d, "site_id"), jsonText(d, "caps", "[]"), str(d, "join_code"), jsonText(d, "agent"),
         jsonText(d, "health"), ago ? SqlValue{*ago} : SqlValue{nullptr}, str(d, "archived_at"),
         str(d, "was_status"), addr, addr, id}));
  }
  // Seeded profiles, zones, sites, NAT resources, placements and names replace rows with the same
  // key.
  for (const auto& p : each("profiles"))
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO profiles(org, name, ports) VALUES(?, ?, ?)",
                         {str(p, "org"), str(p, "name"), jsonText(p, "ports", "[]")}));
  // Boolean flags store as 0 or 1; takes_profiles and ping default to true when left out.
  for (const auto& z : each("fwzones"))
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO fwzones(org, name, is_default, default_nat, colour, "
                         "takes_profiles, ping, techs_only, shareable) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {str(z, "org"), str(z, "name"), std::int64_t{z.value("default", false)},
                          std::int64_t{z.value("default_nat", false)}, str(z, "colour"),
                          std::int64_t{z.value("takes_profiles", true)}, std::int64_t{z.value("ping", true)},
                          std::int64_t{z.value("techs_only", false)}, std::int64_t{z.value("shareable", false)}}));
  for (const auto& s : each("sites"))
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO sites(id, org, slug, lan_cidrs, nat_slice, nat64_prefix) "
                         "VALUES(?, ?, ?, ?, ?, ?)",
                         {str(s, "id"), str(s, "org"), str(s, "slug"), jsonText(s, "lan_cidrs", "[]"),
                          str(s, "nat_slice"), str(s, "nat64_prefix")}));
  // A NAT resource with no family is stored as v6.
  for (const auto& n : each("nat"))
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO nat(id, org, name, lan_ip, nat_ip, family, site_id, zone, "
                         "profiles, https, icon) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {str(n, "id"), str(n, "org"), str(n, "name"), str(n, "lan_ip"), str(n, "nat_ip"),
                          str(n, "family").empty() ? std::string("v6") : str(n, "family"), str(n, "site_id"),
                          str(n, "zone"), jsonText(n, "profiles", "[]"), jsonText(n, "https"), str(n, "icon")}));
  for (const auto& p : each("placements"))
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO placements(org, device, host, region) VALUES(?, ?, ?, ?)",
                         {str(p, "org"), str(p, "device"), str(p, "host"), str(p, "region")}));
  for (const auto& n : each("names"))
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO names(org, label, target, state) VALUES(?, ?, ?, ?)",
                         {str(n, "org"), str(n, "label"), str(n, "target"), str(n, "state")}));
  // Every org has the zone new devices join, and every zone a device is in exists.
  ORVANE_CHECK(db.Exec("INSERT OR IGNORE INTO fwzones(org, name, is_default, default_nat) SELECT o.id, "
                       "'default', 1, 1 FROM orgs o WHERE NOT EXISTS (SELECT 1 FROM fwzones z WHERE z.org = o.id)"));
  // Every zone a device names gets a row with the column defaults, so zone lookups such as
  // deviceSet's find it.
  ORVANE_CHECK(db.Exec("INSERT OR IGNORE INTO fwzones(org, name) SELECT DISTINCT org, zone FROM devices "
                       "WHERE zone != ''"));
  (void)nowMs;
  return {};
}

void RegisterDeviceHandlers(Service& svc) {
  svc.Handle("device list", deviceList);
  svc.Handle("device show", deviceShow);
  svc.Handle("device forgotten", deviceForgotten);
  svc.Handle("device approve", deviceApprove);
  svc.Handle("device deny", deviceDeny);
  // Suspend starts from active or dormant; the map gives each refused status its own text.
  svc.Handle("device suspend",
             move({{"active", "dormant"}, "suspended", "suspended",
                   {{"pending", "is pending: approve or deny it"},
                    {"suspended", "is already suspended"},
                    {"revoked", "is revoked"}}}));
  // Only a suspended device resumes; a revoked one never comes back this way.
  svc.Handle("device resume",
             move({{"suspended"}, "active", "resumed",
                   {{"revoked", "is revoked: a revoked device can't resume"},
                    {"active", "isn't suspended"},
                    {"pending", "is pending: approve it"}}}));
  // Revoke starts from active, suspended or dormant; a pending device is refused and pointed to
  // deny.
  svc.Handle("device revoke",
             move({{"active", "suspended", "dormant"}, "revoked", "revoked",
                   {{"pending", "is pending: deny it instead"}, {"revoked", "is already revoked"}}}));
  svc.Handle("device forget", deviceForget);
  svc.Handle("device restore", deviceRestore);
  svc.Handle("device set", deviceSet);
  svc.Handle("name list", nameList);
  svc.Handle("name set", nameSet);
  svc.Handle("name remove", nameRemove);
  svc.Handle("site list", siteList);
  svc.Handle("nat list", natList);
  svc.Handle("edge placements", edgePlacements);
}

}  // namespace orvane::standin
