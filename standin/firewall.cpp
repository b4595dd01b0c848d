// Firewall zones, custom rules and port profiles. The rules a control plane keeps: a zone's
// counts come from the store; the default zones stay; a zone holding devices, NAT resources,
// live join codes or rules goes only with a move of all of them; a techs-only zone admits
// nothing but the org's techs; a zone that takes no profile ports holds no member carrying
// profiles; a profile in use can't go, and shipped profiles can't go at all.
#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/base/time.h"
#include "standin/handlers.h"
#include "standin/service.h"

namespace orvane::standin {

using base::json::Value;

namespace {

// Each rule's group, kind and port lists are stored as JSON array text, and they default to an
// empty array so that readers can parse every row. Re-running the script leaves an existing table
// as it is.
constexpr const char* kFirewallSchema = R"sql(
CREATE TABLE IF NOT EXISTS fw_rules(id TEXT PRIMARY KEY, org TEXT NOT NULL, to_zone TEXT NOT NULL,
  from_groups TEXT NOT NULL DEFAULT '[]', to_groups TEXT NOT NULL DEFAULT '[]',
  to_kinds TEXT NOT NULL DEFAULT '[]', ports TEXT NOT NULL, proto TEXT NOT NULL DEFAULT 'tcp',
  created_by TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL DEFAULT '');
)sql";

// Returns an empty string when obj is not an object, when the key is missing or when its value is
// not a string, so callers cannot tell these cases apart.
std::string str(const Value& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Both empty text and text that fails to parse fall back to def, so a blank or damaged column
// still yields a usable value.
Value jsonOr(const std::string& text, Value def) {
  if (text.empty()) return def;
  auto v = base::json::Parse(text);
  return v ? *v : def;
}

// Turns a Unix-millisecond instant into RFC 3339 UTC text, which is the form kept in created_at.
std::string rfc(std::int64_t ms) { return base::FormatRFC3339UTC(base::FromUnixMillis(ms)); }

// These helpers fix the status code and error kind for each kind of refusal, so handlers only
// supply the message.
Outcome invalid(std::string why) { return Refuse(400, "invalid", std::move(why)); }
Outcome conflict(std::string why) { return Refuse(409, "conflict", std::move(why)); }
Outcome noZone(const std::string& name) {
  return Refuse(404, "not_found", fmt::format("no zone {}", base::Quote(name)));
}

// A port or lo-hi range: numbers from 1 to 65535 without a leading zero, the first below the second.
std::optional<unsigned> portNumber(const std::string& s) {
  // Allowing at most five digits keeps n small before the range check. Rejecting a leading '0'
  // turns away both "0" and forms like "08080".
  if (s.empty() || s.size() > 5 || s[0] == '0') return std::nullopt;
  unsigned n = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(ch - '0');
  }
  if (n < 1 || n > 65535) return std::nullopt;
  return n;
}

// Only the first dash splits the word. In "1-2-3" the high half "2-3" holds a non-digit and fails,
// and "80-80" fails because lo must be strictly below hi.
bool portWord(const std::string& s) {
  auto dash = s.find('-');
  if (dash == std::string::npos) return portNumber(s).has_value();
  auto lo = portNumber(s.substr(0, dash)), hi = portNumber(s.substr(dash + 1));
  return lo && hi && *lo < *hi;
}

// Trailing space is dropped first and leading space second, so an all-space string ends up empty.
std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// The ports of a flag: list items, each possibly itself comma-separated.
base::Result<std::vector<std::string>> portsOf(const adminclient::Args& args, const char* flag) {
  // Duplicates are dropped and first-seen order is kept. For example, the items "22, 80" and
  // "22,443-450" give ["22","80","443-450"].
  std::vector<std::string> out;
  for (const auto& item : args.List(flag)) {
    std::size_t start = 0;
    // The condition uses <= so that a trailing comma still makes one more pass. For "22," that
    // pass has start equal to the size, yields an empty word that is skipped, and then ends on
    // npos.
    while (start <= item.size()) {
      auto comma = item.find(',', start);
      auto word = trim(item.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!word.empty()) {
        if (!portWord(word)) return base::Error(fmt::format("port {}: use 1-65535 or lo-hi", word));
        if (std::find(out.begin(), out.end(), word) == out.end()) out.push_back(word);
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

// Zone names are command-line values: lower-case letters, digits, dashes and underscores.
bool zoneName(const std::string& s) {
  // The 40-character cap and the character set are checked on every add and rename. Upper-case
  // letters and dots are refused here, unlike in profile names.
  if (s.empty() || s.size() > 40) return false;
  return std::all_of(s.begin(), s.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
  });
}

bool colourToken(const std::string& s) {
  // At least one letter must follow "zone.", so "zone." alone and "zone.Red" both fail.
  if (!s.starts_with("zone.") || s.size() == 5) return false;
  return std::all_of(s.begin() + 5, s.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; });
}

std::string plural(std::int64_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// The fields mirror the fwzones columns. def and defNat mark the default zones, and the last four
// flags are the settings that admins may toggle.
struct Zone {
  std::string name, colour;
  bool def = false, defNat = false, profiles = false, ping = false, techs = false, share = false;
};

base::Result<std::optional<Zone>> findZone(Db& db, const std::string& org, const std::string& name) {
  // The select order is not the order of Zone's fields: colour is column 3 and is placed second in
  // the initializer below.
  ORVANE_TRY(auto r, db.One("SELECT name, is_default, default_nat, colour, takes_profiles, ping, techs_only, "
                            "shareable FROM fwzones WHERE org = ? AND name = ?",
                            {org, name}));
  if (!r) return std::optional<Zone>();
  return std::optional<Zone>(Zone{r->Text(0), r->Text(3), r->Int(1) != 0, r->Int(2) != 0, r->Int(4) != 0,
                                  r->Int(5) != 0, r->Int(6) != 0, r->Int(7) != 0});
}

// A query that returns no row counts as 0. Callers pass single-value COUNT(*) queries.
base::Result<std::int64_t> count(Db& db, const std::string& sql, const std::vector<SqlValue>& params) {
  ORVANE_TRY(auto r, db.One(sql, params));
  return r ? r->Int(0) : 0;
}

struct Held {
  std::int64_t devices = 0, nat = 0, codes = 0, rules = 0;
  // Returns true as soon as any one of the four counts is positive. Only then does removing the
  // zone need a move target.
  bool any() const { return devices + nat + codes + rules > 0; }
  // Zero counts are left out, and the last two parts are joined with "and". For example, 2
  // devices, no NAT, 1 code and 3 rules give "2 devices, 1 join code and 3 rules".
  std::string words() const {
    std::vector<std::string> parts;
    if (devices) parts.push_back(plural(devices, "device", "devices"));
    if (nat) parts.push_back(plural(nat, "NAT resource", "NAT resources"));
    if (codes) parts.push_back(plural(codes, "join code", "join codes"));
    if (rules) parts.push_back(plural(rules, "rule", "rules"));
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
      out += parts[i];
    }
    return out;
  }
};

// A join code is live while it isn't revoked, has uses left and hasn't expired.
base::Result<std::int64_t> liveCodes(Db& db, const std::string& org, const std::string& zone, std::int64_t nowMs) {
  // The filter runs in C++ rather than SQL because the expiry is RFC 3339 text that has to be
  // parsed and compared with nowMs.
  ORVANE_TRY(auto rows, db.Query("SELECT cap, uses, revoked, expires_at FROM join_codes WHERE org = ? AND zone = ?",
                                 {org, zone}));
  std::int64_t n = 0;
  for (const auto& r : rows) {
    if (r.Int(2) != 0) continue;
    // A cap of 0 or less means unlimited uses. Otherwise a code with cap 5 and uses 5 is spent.
    if (r.Int(0) > 0 && r.Int(1) >= r.Int(0)) continue;
    // An empty expiry never expires. An expiry that cannot be parsed, or that is at or before
    // nowMs, does not count as live.
    if (!r.Text(3).empty()) {
      auto t = base::ParseRFC3339(r.Text(3));
      if (!t || base::UnixMillis(*t) <= nowMs) continue;
    }
    ++n;
  }
  return n;
}

base::Result<Held> heldBy(Db& db, const std::string& org, const std::string& zone, std::int64_t nowMs) {
  // Forgotten devices and dead join codes are left out, so they never block removal. Rules count
  // toward the zone they lead into.
  Held h;
  ORVANE_TRY(h.devices, count(db, "SELECT COUNT(*) FROM devices WHERE org = ? AND zone = ? AND status != 'forgotten'",
                              {org, zone}));
  ORVANE_TRY(h.nat, count(db, "SELECT COUNT(*) FROM nat WHERE org = ? AND zone = ?", {org, zone}));
  ORVANE_TRY(h.codes, liveCodes(db, org, zone, nowMs));
  ORVANE_TRY(h.rules, count(db, "SELECT COUNT(*) FROM fw_rules WHERE org = ? AND to_zone = ?", {org, zone}));
  return h;
}

// Members (devices not forgotten, NAT resources) of a zone that carry port profiles.
base::Result<std::int64_t> carryingProfiles(Db& db, const std::string& org, const std::string& zone) {
  // Profile lists stored as '' or '[]' count as carrying nothing. Any other text counts as
  // carrying profiles.
  ORVANE_TRY(auto d, count(db, "SELECT COUNT(*) FROM devices WHERE org = ? AND zone = ? AND status != 'forgotten' "
                               "AND profiles NOT IN ('', '[]')",
                         {org, zone}));
  ORVANE_TRY(auto n, count(db, "SELECT COUNT(*) FROM nat WHERE org = ? AND zone = ? AND profiles NOT IN ('', '[]')",
                         {org, zone}));
  return d + n;
}

// The counts come from heldBy, so the listing and the responses to set and add share one shape.
Value zoneJSON(const Zone& z, const Held& h) {
  return Value{{"name", z.name},         {"default", z.def},       {"default_nat", z.defNat},
               {"colour", z.colour},     {"takes_profiles", z.profiles}, {"ping", z.ping},
               {"techs_only", z.techs},  {"shareable", z.share},   {"devices", h.devices},
               {"nat", h.nat},           {"codes", h.codes},       {"rules", h.rules}};
}

// ---- zones -------------------------------------------------------------------------------------

base::Result<Outcome> fwzoneList(CallCtx& c) {
  // Each zone is loaded again by name and its contents are counted, which costs one findZone call
  // and five queries per zone.
  ORVANE_TRY(auto rows, c.db.Query("SELECT name FROM fwzones WHERE org = ? ORDER BY name", {c.org}));
  Value list = Value::array();
  for (const auto& r : rows) {
    ORVANE_TRY(auto z, findZone(c.db, c.org, r.Text(0)));
    ORVANE_TRY(auto h, heldBy(c.db, c.org, r.Text(0), c.nowMs));
    list.push_back(zoneJSON(*z, h));
  }
  return Ok(list);
}

// These are the boolean settings that both add and set accept as optional flags. A flag that is
// absent leaves its setting unchanged.
const char* const kSettings[] = {"takes_profiles", "ping", "techs_only", "shareable"};

// Anything that is not one of the first three keys falls through to shareable. It is only called
// with entries of kSettings.
bool& settingOf(Zone& z, const std::string& key) {
  if (key == "takes_profiles") return z.profiles;
  if (key == "ping") return z.ping;
  if (key == "techs_only") return z.techs;
  return z.share;
}

// A techs-only zone admits nothing but the org's techs: ping, profile ports or partners
// turned on in the same write are refused.
std::optional<Outcome> techsOnlyClash(const Zone& before, const Zone& after) {
  // Only settings switched on in this write are refused. A zone that already had ping on can be
  // made techs-only, and ping stays on.
  if (!after.techs) return std::nullopt;
  bool newly = (after.ping && !before.ping) || (after.profiles && !before.profiles) ||
               (after.share && !before.share);
  if (!newly) return std::nullopt;
  return invalid("a techs-only zone admits nothing but the org's techs: no ping, no profile ports, no partners");
}

base::Result<Outcome> fwzoneAdd(CallCtx& c) {
  // Validation happens before the lookup, so a badly formed name gets a 400 rather than a 404 or a
  // 409.
  auto name = c.args.Str("name");
  if (!zoneName(name))
    return invalid(fmt::format("zone name {}: use lower-case letters, digits, dashes or underscores", base::Quote(name)));
  ORVANE_TRY(auto existing, findZone(c.db, c.org, name));
  if (existing) return Refuse(409, "name_taken", fmt::format("a zone named {} exists", base::Quote(name)));
  // An empty colour is allowed on add and stored as is. Set, by contrast, requires a token
  // whenever --colour is given.
  Zone z{name, c.args.Str("colour")};
  if (!z.colour.empty() && !colourToken(z.colour))
    return invalid(fmt::format("colour {}: use a zone colour token", base::Quote(z.colour)));
  for (const char* key : kSettings)
    if (c.args.Has(key)) settingOf(z, key) = c.args.Bool(key);
  // Passing a blank Zone as "before" treats every setting as newly on, so techs_only together with
  // ping, profiles or shareable is refused at creation.
  if (auto clash = techsOnlyClash(Zone{}, z)) return *clash;
  // Every check above runs on a dry run too, so a dry run reports the same refusals as a real
  // call.
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "add zone " + name}});
  ORVANE_CHECK(c.db.Exec("INSERT INTO fwzones(org, name, is_default, default_nat, colour, takes_profiles, ping, "
                         "techs_only, shareable) VALUES(?, ?, 0, 0, ?, ?, ?, ?, ?)",
                         {c.org, name, z.colour, std::int64_t{z.profiles}, std::int64_t{z.ping},
                          std::int64_t{z.techs}, std::int64_t{z.share}}));
  // A new zone holds nothing, so its counts are all zero and no second query is needed.
  return Ok(zoneJSON(z, Held{}));
}

base::Result<Outcome> fwzoneSet(CallCtx& c) {
  auto name = c.args.Str("name");
  // The zone is looked up under its current name. All checks and updates below use this name until
  // the rename has been written.
  ORVANE_TRY(auto found, findZone(c.db, c.org, name));
  if (!found) return noZone(name);
  Zone before = *found, after = *found;
  if (c.args.Has("rename")) {
    after.name = c.args.Str("rename");
    if (!zoneName(after.name))
      return invalid(fmt::format("zone name {}: use lower-case letters, digits, dashes or underscores",
                                 base::Quote(after.name)));
    // Renaming to the zone's own name skips the taken-name check, which would otherwise find the
    // zone itself.
    if (after.name != name) {
      ORVANE_TRY(auto taken, findZone(c.db, c.org, after.name));
      if (taken) return Refuse(409, "name_taken", fmt::format("a zone named {} exists", base::Quote(after.name)));
    }
  }
  if (c.args.Has("colour")) {
    after.colour = c.args.Str("colour");
    // Unlike add, this refuses an empty --colour, because colourToken fails on an empty string.
    if (!colourToken(after.colour))
      return invalid(fmt::format("colour {}: use a zone colour token", base::Quote(after.colour)));
  }
  for (const char* key : kSettings)
    if (c.args.Has(key)) settingOf(after, key) = c.args.Bool(key);
  if (auto clash = techsOnlyClash(before, after)) return *clash;
  // Only a switch from taking profiles to not taking them is checked. Members already carrying
  // profiles would break the rule that such a zone holds none.
  if (before.profiles && !after.profiles) {
    ORVANE_TRY(auto n, carryingProfiles(c.db, c.org, name));
    if (n > 0)
      return conflict(fmt::format("{} member(s) of zone {} carry profiles: the zone can't take ports while they do "
                                  "(clear them first)",
                                  n, name));
  }
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "change zone " + name}});
  // The WHERE clause keeps the old name while the row itself gets the new one, so a rename and
  // setting changes go in one statement.
  ORVANE_CHECK(c.db.Exec("UPDATE fwzones SET name = ?, colour = ?, takes_profiles = ?, ping = ?, techs_only = ?, "
                         "shareable = ? WHERE org = ? AND name = ?",
                         {after.name, after.colour, std::int64_t{after.profiles}, std::int64_t{after.ping},
                          std::int64_t{after.techs}, std::int64_t{after.share}, c.org, name}));
  // The fwzones row has already been renamed at this point. The member updates below re-point rows
  // that still carry the old name.
  if (after.name != name) {
    // Whatever the zone holds follows its new name.
    for (const char* sql : {"UPDATE devices SET zone = ? WHERE org = ? AND zone = ?",
                            "UPDATE nat SET zone = ? WHERE org = ? AND zone = ?",
                            "UPDATE join_codes SET zone = ? WHERE org = ? AND zone = ?",
                            "UPDATE fw_rules SET to_zone = ? WHERE org = ? AND to_zone = ?"})
      ORVANE_CHECK(c.db.Exec(sql, {after.name, c.org, name}));
  }
  // Counts are taken under the new name, after members have followed it.
  ORVANE_TRY(auto h, heldBy(c.db, c.org, after.name, c.nowMs));
  return Ok(zoneJSON(after, h));
}

base::Result<Outcome> fwzoneRemove(CallCtx& c) {
  auto name = c.args.Str("name");
  ORVANE_TRY(auto z, findZone(c.db, c.org, name));
  if (!z) return noZone(name);
  // Either default flag blocks removal. The message asks for the default to move elsewhere before
  // removal is tried again.
  if (z->def || z->defNat)
    return conflict(fmt::format("zone {} is a default zone: make another zone the default first", name));
  ORVANE_TRY(auto held, heldBy(c.db, c.org, name, c.nowMs));
  auto moveTo = c.args.Str("move_to");
  // Without a target, a zone that holds any live contents is refused, and the message lists what
  // it holds.
  if (held.any() && moveTo.empty())
    return conflict(fmt::format("zone {} holds {}: remove it with --move_to and another zone", name, held.words()));
  if (!moveTo.empty()) {
    // Moving a zone's contents into itself would leave them pointing at a deleted zone.
    if (moveTo == name) return invalid("--move_to names the zone being removed: choose another zone");
    ORVANE_TRY(auto target, findZone(c.db, c.org, moveTo));
    if (!target) return noZone(moveTo);
    // Only members carrying profiles matter. A target that takes no profile ports can still
    // receive members without them, and rules and codes.
    if (!target->profiles) {
      ORVANE_TRY(auto n, carryingProfiles(c.db, c.org, name));
      if (n > 0)
        return conflict(fmt::format("{} member(s) of zone {} carry profiles and zone {} takes no profile ports: "
                                    "choose a zone that takes them",
                                    n, name, moveTo));
    }
  }
  // All validation, including the target checks, is done before this point. A dry run reports the
  // plan but not the counts.
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "remove zone " + name}});
  // Members are moved before the zone row is deleted. Dead join codes and forgotten devices are
  // moved too, since the updates do not filter on status.
  if (!moveTo.empty())
    for (const char* sql : {"UPDATE devices SET zone = ? WHERE org = ? AND zone = ?",
                            "UPDATE nat SET zone = ? WHERE org = ? AND zone = ?",
                            "UPDATE join_codes SET zone = ? WHERE org = ? AND zone = ?",
                            "UPDATE fw_rules SET to_zone = ? WHERE org = ? AND to_zone = ?"})
      ORVANE_CHECK(c.db.Exec(sql, {moveTo, c.org, name}));
  ORVANE_CHECK(c.db.Exec("DELETE FROM fwzones WHERE org = ? AND name = ?", {c.org, name}));
  Value out{{"removed", name}};
  if (!moveTo.empty()) out["moved_to"] = moveTo;
  // These are the counts measured before the move. With no --move_to they are all zero, because
  // any positive count was refused above.
  out["moved"] = Value{{"devices", held.devices}, {"nat", held.nat}, {"codes", held.codes}, {"rules", held.rules}};
  return Ok(out);
}

// ---- custom rules ------------------------------------------------------------------------------

constexpr const char* kRuleCols = "id, to_zone, from_groups, to_groups, to_kinds, ports, proto, created_by, created_at";

// Column indexes follow kRuleCols. to_groups and to_kinds are left out when empty, so a rule shows
// at most one of them.
Value ruleJSON(const Row& r) {
  Value v{{"id", r.Text(0)},
          {"source", "admin"},
          {"to_zone", r.Text(1)},
          {"from_groups", jsonOr(r.Text(2), Value::array())},
          {"ports", jsonOr(r.Text(5), Value::array())},
          {"proto", r.Text(6)},
          {"created_by", r.Text(7)},
          {"created_at", r.Text(8)}};
  auto groups = jsonOr(r.Text(3), Value::array());
  auto kinds = jsonOr(r.Text(4), Value::array());
  if (!groups.empty()) v["to_groups"] = groups;
  if (!kinds.empty()) v["to_kinds"] = kinds;
  return v;
}

base::Result<Outcome> ruleList(CallCtx& c) {
  // Rules are grouped by zone and then ordered by creation time. id breaks ties between rules
  // created at the same instant.
  ORVANE_TRY(auto rows, c.db.Query(fmt::format("SELECT {} FROM fw_rules WHERE org = ? ORDER BY to_zone, created_at, id",
                                               kRuleCols),
                                   {c.org}));
  Value list = Value::array();
  for (const auto& r : rows) list.push_back(ruleJSON(r));
  return Ok(list);
}

// Like portsOf but without splitting on commas or validating. Blank items are dropped and
// first-seen order is kept.
std::vector<std::string> words(const adminclient::Args& args, const char* flag) {
  std::vector<std::string> out;
  for (const auto& w : args.List(flag)) {
    auto t = trim(w);
    if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  }
  return out;
}

base::Result<Outcome> ruleAdd(CallCtx& c) {
  auto zone = c.args.Str("to_zone");
  ORVANE_TRY(auto z, findZone(c.db, c.org, zone));
  if (!z) return noZone(zone);
  // Rules into a techs-only zone are refused outright, since such a zone admits nothing but the
  // org's techs.
  if (z->techs) return conflict(fmt::format("zone {} is techs-only: it admits nothing but the org's techs", zone));
  // A bad port aborts with the parse error as the message. A flag that is present but yields no
  // words is refused as missing.
  auto ports = portsOf(c.args, "ports");
  if (!ports) return invalid(ports.error().Message());
  if (ports->empty()) return invalid("the ports are required");
  // tcp is used when --proto is absent, matching the column default. "any" covers both protocols.
  auto proto = c.args.Has("proto") ? c.args.Str("proto") : std::string("tcp");
  if (proto != "tcp" && proto != "udp" && proto != "any") return invalid("--proto is tcp, udp or any");
  auto from = words(c.args, "from_groups"), toGroups = words(c.args, "to_groups"),
       toKinds = words(c.args, "to_kinds");
  // A rule may narrow its targets by group or by kind, not by both. Either may be empty, which
  // leaves the whole zone as the target.
  if (!toGroups.empty() && !toKinds.empty()) return invalid("narrow a rule by --to_groups or --to_kinds, not both");
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "add a rule into zone " + zone}});
  // Six random bytes give an id of "rule_" followed by twelve hex characters.
  const std::string id = "rule_" + base::HexEncode(base::RandomBytes(6));
  ORVANE_CHECK(c.db.Exec("INSERT INTO fw_rules(id, org, to_zone, from_groups, to_groups, to_kinds, ports, proto, "
                         "created_by, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {id, c.org, zone, base::json::Marshal(Value(from)), base::json::Marshal(Value(toGroups)),
                          base::json::Marshal(Value(toKinds)), base::json::Marshal(Value(*ports)), proto,
                          "user:" + c.user, rfc(c.nowMs)}));
  // The stored row is read back so the reply carries exactly what list would show, including the
  // stamped created_by and created_at.
  ORVANE_TRY(auto row, c.db.One(fmt::format("SELECT {} FROM fw_rules WHERE id = ?", kRuleCols), {id}));
  return Ok(ruleJSON(*row));
}

base::Result<Outcome> ruleRemove(CallCtx& c) {
  auto id = c.args.Str("id");
  // The lookup is scoped to the org, so another org's rule id reads as not found.
  ORVANE_TRY(auto row, c.db.One("SELECT 1 FROM fw_rules WHERE org = ? AND id = ?", {c.org, id}));
  if (!row) return Refuse(404, "not_found", fmt::format("no rule {}", base::Quote(id)));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "remove rule " + id}});
  ORVANE_CHECK(c.db.Exec("DELETE FROM fw_rules WHERE org = ? AND id = ?", {c.org, id}));
  return Ok(Value{{"removed", id}});
}

// ---- port profiles -----------------------------------------------------------------------------

base::Result<Outcome> profileList(CallCtx& c) {
  // Rows with an empty org are shipped profiles. Sorting org descending puts an org's own profile
  // ahead of a shipped one of the same name.
  ORVANE_TRY(auto rows, c.db.Query("SELECT org, name, ports FROM profiles WHERE org = ? OR org = '' "
                                   "ORDER BY name, org DESC",
                                   {c.org}));
  Value list = Value::array();
  for (const auto& r : rows) {
    Value p{{"name", r.Text(1)}, {"ports", jsonOr(r.Text(2), Value::array())}};
    // Shipped profiles carry no org_id, which is how a reader tells them from the org's own.
    if (!r.Text(0).empty()) p["org_id"] = r.Text(0);
    list.push_back(p);
  }
  return Ok(list);
}

// Same rule as zone names, but dots are also allowed.
bool profileName(const std::string& s) {
  if (s.empty() || s.size() > 40) return false;
  return std::all_of(s.begin(), s.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' || ch == '.';
  });
}

// There is no check against shipped names. Setting a shipped name creates an org profile that sits
// in front of the shipped one.
base::Result<Outcome> profileSet(CallCtx& c) {
  auto name = c.args.Str("name");
  if (!profileName(name))
    return invalid(fmt::format("profile name {}: use lower-case letters, digits, dots, dashes or underscores",
                               base::Quote(name)));
  auto ports = portsOf(c.args, "ports");
  if (!ports) return invalid(ports.error().Message());
  if (ports->empty()) return invalid("the ports are required");
  // The reply carries the ports in normalized form, with duplicates dropped and spaces trimmed.
  Value p{{"name", name}, {"ports", Value(*ports)}, {"org_id", c.org}};
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"profile", p}});
  // This upsert makes set both create and replace: a second set with the same name overwrites the
  // ports.
  ORVANE_CHECK(c.db.Exec("INSERT INTO profiles(org, name, ports) VALUES(?, ?, ?) "
                         "ON CONFLICT(org, name) DO UPDATE SET ports = excluded.ports",
                         {c.org, name, base::json::Marshal(Value(*ports))}));
  return Ok(p);
}

// Devices (not forgotten) and NAT resources of the org that carry the profile.
base::Result<std::int64_t> profileUsers(Db& db, const std::string& org, const std::string& name) {
  // Each device's profiles JSON array is expanded and matched element by element. json_valid skips
  // rows whose text is not JSON, such as ''.
  ORVANE_TRY(auto d, count(db, "SELECT COUNT(*) FROM devices d, json_each(d.profiles) p WHERE d.org = ? AND "
                               "d.status != 'forgotten' AND json_valid(d.profiles) AND p.value = ?",
                         {org, name}));
  ORVANE_TRY(auto n, count(db, "SELECT COUNT(*) FROM nat n, json_each(n.profiles) p WHERE n.org = ? AND "
                               "json_valid(n.profiles) AND p.value = ?",
                         {org, name}));
  return d + n;
}

base::Result<Outcome> profileRemove(CallCtx& c) {
  auto name = c.args.Str("name");
  // Only the org's own row can be deleted. A shipped-only name gets a 403 rather than a 404.
  ORVANE_TRY(auto own, c.db.One("SELECT 1 FROM profiles WHERE org = ? AND name = ?", {c.org, name}));
  if (!own) {
    ORVANE_TRY(auto shipped, c.db.One("SELECT 1 FROM profiles WHERE org = '' AND name = ?", {name}));
    if (shipped) return Refuse(403, "refused", fmt::format("profile {} is shipped: it can't be removed", name));
    return Refuse(404, "not_found", fmt::format("no port profile {}", base::Quote(name)));
  }
  // With a shipped profile of the same name behind it, the name stays known when the org's goes.
  ORVANE_TRY(auto behind, c.db.One("SELECT 1 FROM profiles WHERE org = '' AND name = ?", {name}));
  // The in-use check applies only when no shipped profile will stand in after the delete.
  if (!behind) {
    ORVANE_TRY(auto users, profileUsers(c.db, c.org, name));
    if (users > 0)
      return conflict(
                    fmt::format("profile {} is in use by {}: clear it from them first", name,
                                plural(users, "device or NAT resource", "devices and NAT resources")));
  }
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "remove profile " + name}});
  // The delete is scoped to the org, so a shipped row of the same name stays.
  ORVANE_CHECK(c.db.Exec("DELETE FROM profiles WHERE org = ? AND name = ?", {c.org, name}));
  return Ok(Value{{"removed", name}});
}

}  // namespace

// Runs the schema script. Because of IF NOT EXISTS, repeated calls at startup are harmless.
base::Status FirewallSchema(Db& db) { return db.Script(kFirewallSchema); }

// A seed without a "rules" array is not an error and leaves the table untouched.
base::Status FirewallSeed(Db& db, const Value& seed) {
  auto it = seed.find("rules");
  if (it == seed.end() || !it->is_array()) return {};
  for (const auto& r : *it) {
    // The list fields are written as JSON text. Missing or null becomes "[]", and any other value
    // is stored as given, even a non-array.
    auto text = [&](const char* key) {
      auto v = r.find(key);
      return v == r.end() || v->is_null() ? std::string("[]") : base::json::Marshal(*v);
    };
    // INSERT OR REPLACE lets a seed re-run overwrite rules by id. A missing proto becomes tcp, and
    // missing string fields become empty.
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO fw_rules(id, org, to_zone, from_groups, to_groups, to_kinds, ports, "
                         "proto, created_by, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {str(r, "id"), str(r, "org"), str(r, "to_zone"), text("from_groups"), text("to_groups"),
                          text("to_kinds"), text("ports"), str(r, "proto").empty() ? "tcp" : str(r, "proto"),
                          str(r, "created_by"), str(r, "created_at")}));
  }
  return {};
}

base::Status SeedFirewall(Db& db, const std::string& org, std::int64_t nowMs) {
  // Each row is one sample rule for the org, dated daysAgo days before nowMs.
  struct R {
    const char* id;
    const char* zone;
    const char* from;
    const char* ports;
    const char* proto;
    const char* by;
    std::int64_t daysAgo;
  };
  // These rows name only from_groups, so to_groups and to_kinds take the table's '[]' default.
  for (const auto& r : {R{"rule_fleet_build", "servers", R"(["build"])", R"(["22","8080-8089"])", "tcp", "user:usr_dana", 12},
                        R{"rule_fleet_fin", "storage", R"(["finance"])", R"(["445"])", "tcp", "user:usr_dana", 30},
                        R{"rule_fleet_syslog", "servers", R"(["laptops"])", R"(["514"])", "udp", "user:usr_dana", 3}})
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO fw_rules(id, org, to_zone, from_groups, ports, proto, created_by, "
                         "created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
                         {std::string(r.id), org, std::string(r.zone), std::string(r.from), std::string(r.ports),
                          std::string(r.proto), std::string(r.by), rfc(nowMs - r.daysAgo * 86'400'000)}));
  // The org also gets its own profile, which is an upsert too, so re-seeding leaves one row.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO profiles(org, name, ports) VALUES(?, 'backup', '[\"873\",\"9102-9103\"]')",
                       {org}));
  return {};
}

// Maps each command phrase to its handler. Each handler reads its flags from CallCtx args and
// answers with an Outcome.
void RegisterFirewallHandlers(Service& svc) {
  svc.Handle("fwzone list", fwzoneList);
  svc.Handle("fwzone add", fwzoneAdd);
  svc.Handle("fwzone set", fwzoneSet);
  svc.Handle("fwzone remove", fwzoneRemove);
  svc.Handle("rule list", ruleList);
  svc.Handle("rule add", ruleAdd);
  svc.Handle("rule remove", ruleRemove);
  svc.Handle("profile list", profileList);
  svc.Handle("profile set", profileSet);
  svc.Handle("profile remove", profileRemove);
}

}  // namespace orvane::standin
