// Tags ("groups" in the commands): the org's own tags beside the built-in ones, and the devices
// carrying them (devices.groups). The rules a control plane keeps: a tag's name follows the name
// rule and can't be changed; a name one edit from a listed tag (case and underscores folded to
// dashes) is refused unless the caller confirms it; a tag still used by a rule can't go; tagging
// devices is one call for all of them, all or nothing; a Tech applies only the tags Techs may.
// What a tagging changes comes from the org's custom rules (fw_rules, kept by firewall.cpp: a rule
// reaches a device through any tag in its from_groups or to_groups).
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "control/base/quote.h"
#include "control/base/time.h"
#include "standin/handlers.h"
#include "standin/service.h"
#include "standin/verbs.h"

namespace orvane::standin {

using base::json::Value;

namespace {

// Two tables: tags holds one row per org and name, where techs, built_in and listed are 0/1 flags;
// tag_pending holds one row per device and tag that was added but is not yet acknowledged, and
// groupShow reports such devices with cert_carries false.
constexpr const char* kGroupSchema = R"sql(
CREATE TABLE IF NOT EXISTS tags(org TEXT NOT NULL, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '',
  techs INTEGER NOT NULL DEFAULT 0, built_in INTEGER NOT NULL DEFAULT 0, listed INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT '', PRIMARY KEY(org, name));
CREATE TABLE IF NOT EXISTS tag_pending(org TEXT NOT NULL, device TEXT NOT NULL, tag TEXT NOT NULL,
  PRIMARY KEY(org, device, tag));
)sql";

// Returns an empty string when obj is not an object, lacks the key, or holds a non-string there,
// so seed rows with missing fields still insert.
std::string str(const Value& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Empty text is read as "[]"; text that fails to parse or is not an array gives an empty list, and
// non-string entries are dropped, so devices.groups and rule group columns always come back as
// plain string lists.
std::vector<std::string> listOf(const std::string& text) {
  std::vector<std::string> out;
  auto v = base::json::Parse(text.empty() ? "[]" : text);
  if (!v || !v->is_array()) return out;
  for (const auto& x : *v)
    if (x.is_string()) out.push_back(x.get<std::string>());
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// In-memory copy of one tags row; the three flags come from the 0/1 integer columns.
struct Tag {
  std::string name, description;
  bool techs = false, builtIn = false, listed = true;
};

// Sorted by built_in ascending, so org tags come first and built-in ones last, then by creation
// time and name.
base::Result<std::vector<Tag>> tagsOf(Db& db, const std::string& org) {
  ORVANE_TRY(auto rows, db.Query("SELECT name, description, techs, built_in, listed FROM tags WHERE org = ? "
                                 "ORDER BY built_in, created_at, name",
                                 {org}));
  std::vector<Tag> out;
  for (const auto& r : rows) out.push_back({r.Text(0), r.Text(1), r.Int(2) != 0, r.Int(3) != 0, r.Int(4) != 0});
  return out;
}

// Scans every tag of the org rather than querying by name; the match is exact, with no folding.
base::Result<std::optional<Tag>> findTag(Db& db, const std::string& org, const std::string& name) {
  ORVANE_TRY(auto tags, tagsOf(db, org));
  for (auto& t : tags)
    if (t.name == name) return std::optional<Tag>(t);
  return std::optional<Tag>();
}

struct Dev {
  std::string id, name, zone, status;
  std::vector<std::string> groups;
};

// Devices with status 'forgotten' are left out, so they never count toward a tag, never block or
// take part in tagging, and are not rewritten on delete.
base::Result<std::vector<Dev>> devicesOf(Db& db, const std::string& org) {
  ORVANE_TRY(auto rows, db.Query("SELECT id, name, zone, status, groups FROM devices WHERE org = ? AND "
                                 "status != 'forgotten' ORDER BY name, id",
                                 {org}));
  std::vector<Dev> out;
  for (const auto& r : rows) out.push_back({r.Text(0), r.Text(1), r.Text(2), r.Text(3), listOf(r.Text(4))});
  return out;
}

// One fw_rules row, with ports flattened for display and from/to as tag lists.
struct Rule {
  std::string id, ports, proto;
  std::vector<std::string> from, to;
  // A tag touches a rule if it appears on either side.
  bool uses(const std::string& tag) const { return has(from, tag) || has(to, tag); }
  // True when any of the device's groups is used by the rule; tagging compares this before and
  // after a change to tell which rules start or stop reaching a device.
  bool reaches(const std::vector<std::string>& groups) const {
    return std::any_of(groups.begin(), groups.end(), [&](const std::string& g) { return uses(g); });
  }
};

// A rule's ports as stored (a JSON list, or a JSON string from a seed), as "443,8000-8010".
std::string portsText(const std::string& stored) {
  // Text that fails to parse is returned unchanged, and so is parsed JSON that is neither a string
  // nor an array.
  auto v = base::json::Parse(stored);
  if (!v) return stored;
  if (v->is_string()) return v->get<std::string>();
  if (!v->is_array()) return stored;
  std::string out;
  for (const auto& p : *v) {
    if (!out.empty()) out += ',';
    // String entries are joined as they are and others are marshalled, so ["443","8000-8010"]
    // gives "443,8000-8010" and [22] gives "22".
    out += p.is_string() ? p.get<std::string>() : base::json::Marshal(p);
  }
  return out;
}

base::Result<std::vector<Rule>> rulesOf(Db& db, const std::string& org) {
  ORVANE_TRY(auto rows, db.Query("SELECT id, ports, proto, from_groups, to_groups FROM fw_rules WHERE org = ? "
                                 "ORDER BY id",
                                 {org}));
  std::vector<Rule> out;
  for (const auto& r : rows)
    out.push_back({r.Text(0), portsText(r.Text(1)), r.Text(2), listOf(r.Text(3)), listOf(r.Text(4))});
  return out;
}

Outcome noTag(const std::string& name) {
  return Refuse(404, "not_found", fmt::format("no tag {}", base::Quote(name)));
}

// Compares ranks through RoleRank, so any role ranked at or above admin passes.
bool adminOrAbove(const std::string& role) { return RoleRank(role) >= RoleRank("admin"); }

}  // namespace

// ---- the name rule and the near-miss ------------------------------------------------------------

bool TagNameValid(std::string_view name) {
  // Length must be 1 to 32 and the first character a lower-case ASCII letter: "web-1" passes,
  // while "9lives" and "Web" fail.
  if (name.empty() || name.size() > 32) return false;
  if (name[0] < 'a' || name[0] > 'z') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// ASCII-only folding: upper-case letters go to lower case and '_' goes to '-', so "Build_CI" folds
// to "build-ci"; other bytes are untouched.
std::string TagFold(std::string_view name) {
  std::string out(name);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (c == '_') c = '-';
  }
  return out;
}

// Levenshtein distance kept in two rows: prev holds row i-1 and cur row i, and each cell takes the
// cheapest of a deletion, an insertion or a substitution (free when the characters match).
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    // After the swap prev holds the row just filled, so prev[b.size()] is the answer even when a
    // is empty, where it equals b.size().
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Returns the first listed tag, in the given order, whose folded form is exactly one edit from the
// folded name, or an empty string if none is.
std::string NearMiss(std::string_view name, const std::vector<std::string>& listed) {
  auto f = TagFold(name);
  for (const auto& t : listed)
    if (EditDistance(f, TagFold(t)) == 1) return t;
  return {};
}

// The outer Result carries database errors; an empty optional means the role may apply the tag,
// and a filled one is the refusal to send back.
base::Result<std::optional<Outcome>> TagApplyRefusal(Db& db, const std::string& org, const std::string& role,
                                                     const std::string& tag) {
  ORVANE_TRY(auto t, findTag(db, org, tag));
  if (!t) return std::optional<Outcome>(noTag(tag));
  if (t->builtIn)
    return std::optional<Outcome>(
        Refuse(400, "invalid", fmt::format("tag {} is built in: devices carry it already", base::Quote(tag))));
  // Admins and above may apply any tag that is not built in; lower roles only tags whose techs
  // flag is set.
  if (!adminOrAbove(role) && !t->techs)
    return std::optional<Outcome>(
        Refuse(403, "refused", fmt::format("admins only: Techs may not apply tag {}", base::Quote(tag))));
  return std::optional<Outcome>();
}

namespace {

// ---- reads ---------------------------------------------------------------------------------------

base::Result<Outcome> groupList(CallCtx& c) {
  // All four lists are loaded once and counted in memory for every tag.
  ORVANE_TRY(auto tags, tagsOf(c.db, c.org));
  ORVANE_TRY(auto devs, devicesOf(c.db, c.org));
  ORVANE_TRY(auto rules, rulesOf(c.db, c.org));
  ORVANE_TRY(auto grants, TagGrants(c.db, c.org, c.nowMs));
  Value list = Value::array();
  for (const auto& t : tags) {
    std::int64_t n = 0, from = 0, to = 0, served = 0, received = 0;
    for (const auto& g : grants)
      if (has(g.Groups, t.name)) ++(g.Role == "serves" ? served : received);
    for (const auto& d : devs)
      if (t.builtIn ? t.name == "all" || has(d.groups, t.name) : has(d.groups, t.name)) ++n;
    for (const auto& r : rules) {
      if (has(r.from, t.name)) ++from;
      if (has(r.to, t.name)) ++to;
    }
    Value v{{"name", t.name},        {"description", t.description}, {"built_in", t.builtIn},
            {"listed", t.listed},    {"devices", n},                  {"techs_may_apply", t.techs},
            {"rules_from", from},    {"rules_to", to},                {"grants_served", served},
            {"grants_received", received},  {"egress", 0},                   {"codes", 0}};
    // A tag something relies on that no device carries.
    v["orphan"] = !t.builtIn && n == 0 && from + to > 0;
    list.push_back(std::move(v));
  }
  return Ok(Value{{"groups", list}});
}

// Returns the tag's devices, the rules touching it and the grants naming it.
base::Result<Outcome> groupShow(CallCtx& c) {
  auto name = c.args.Str("name");
  ORVANE_TRY(auto t, findTag(c.db, c.org, name));
  if (!t) return noTag(name);
  ORVANE_TRY(auto devs, devicesOf(c.db, c.org));
  ORVANE_TRY(auto rules, rulesOf(c.db, c.org));
  // Devices with a pending row are reported with cert_carries false.
  ORVANE_TRY(auto pend, c.db.Query("SELECT device FROM tag_pending WHERE org = ? AND tag = ?", {c.org, name}));
  std::set<std::string> waiting;
  for (const auto& p : pend) waiting.insert(p.Text(0));
  Value devices = Value::array(), ruleList = Value::array();
  for (const auto& d : devs) {
    if (!has(d.groups, name)) continue;
    devices.push_back(Value{{"id", d.id}, {"name", d.name}, {"zone", d.zone}, {"tagged", true},
                            {"cert_carries", !waiting.contains(d.id)}});
  }
  for (const auto& r : rules)
    if (r.uses(name)) ruleList.push_back(Value{{"id", r.id}, {"ports", r.ports}, {"proto", r.proto}});
  ORVANE_TRY(auto grants, TagGrants(c.db, c.org, c.nowMs));
  Value grantList = Value::array();
  for (const auto& g : grants)
    if (has(g.Groups, name)) grantList.push_back(Value{{"role", g.Role}, {"partner", g.Partner}});
  return Ok(Value{{"name", t->name},
                  {"description", t->description},
                  {"built_in", t->builtIn},
                  {"techs_may_apply", t->techs},
                  {"devices", static_cast<std::int64_t>(devices.size())},
                  {"device_list", devices},
                  {"rule_list", ruleList},
                  {"egress_list", Value::array()},
                  {"grant_list", grantList},
                  {"code_list", Value::array()}});
}

// ---- writes --------------------------------------------------------------------------------------

base::Result<Outcome> groupCreate(CallCtx& c) {
  // The checks run in order: a name is present, the name rule holds, the name is not a folded
  // duplicate, the name is not a near miss, and only then dry run or insert.
  auto name = c.args.Str("name");
  if (name.empty()) return Refuse(400, "invalid", "a name is required");
  if (!TagNameValid(name))
    return Refuse(400, "invalid",
                  fmt::format("tag {}: a lower-case letter, then up to 31 lower-case letters, digits or dashes",
                              base::Quote(name)));
  ORVANE_TRY(auto tags, tagsOf(c.db, c.org));
  std::vector<std::string> listed;
  for (const auto& t : tags) {
    // Comparing folded forms also catches stored tags written with upper case or underscores, such
    // as a seeded "Build_CI" against a new "build-ci".
    if (TagFold(t.name) == TagFold(name))
      return Refuse(409, "conflict", fmt::format("tag {} already exists", base::Quote(t.name)));
    // Built-in and unlisted tags are left out of the near-miss check, but they still take part in
    // the duplicate check above.
    if (t.listed && !t.builtIn) listed.push_back(t.name);
  }
  auto near = NearMiss(name, listed);
  // Example: with "printers" listed, creating "printer" is refused with near_miss unless confirm
  // is true.
  if (!near.empty() && !c.args.Bool("confirm"))
    return Refuse(409, "near_miss",
                  fmt::format("tag {} is one edit from {}: send --confirm true to add it anyway", base::Quote(name),
                              base::Quote(near)));
  bool techs = c.args.Bool("techs");
  auto description = c.args.Str("description");
  Value rec{{"name", name}, {"description", description}, {"techs_may_apply", techs}, {"built_in", false}};
  // A dry run returns the record that would be written and touches nothing.
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", rec}});
  // built_in and listed are left to their column defaults, 0 and 1.
  ORVANE_CHECK(c.db.Exec("INSERT INTO tags(org, name, description, techs, created_at) VALUES(?, ?, ?, ?, ?)",
                         {c.org, name, description, std::int64_t{techs ? 1 : 0},
                          base::FormatRFC3339UTC(base::FromUnixMillis(c.nowMs))}));
  return Ok(rec);
}

base::Result<Outcome> groupSet(CallCtx& c) {
  auto name = c.args.Str("name");
  ORVANE_TRY(auto t, findTag(c.db, c.org, name));
  if (!t) return noTag(name);
  if (t->builtIn) return Refuse(400, "invalid", fmt::format("tag {} is built in: it can't be changed", base::Quote(name)));
  // Fields the caller leaves out keep their stored values, so sending only description leaves
  // techs unchanged.
  bool techs = c.args.Has("techs") ? c.args.Bool("techs") : t->techs;
  auto description = c.args.Has("description") ? c.args.Str("description") : t->description;
  Value rec{{"name", name}, {"description", description}, {"techs_may_apply", techs}};
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", rec}});
  ORVANE_CHECK(c.db.Exec("UPDATE tags SET techs = ?, description = ? WHERE org = ? AND name = ?",
                         {std::int64_t{techs ? 1 : 0}, description, c.org, name}));
  return Ok(rec);
}

// Refused while any rule or live grant uses the tag; otherwise the tag comes off every device, its
// pending rows go and the tag row goes, all in one transaction.
base::Result<Outcome> groupDelete(CallCtx& c) {
  auto name = c.args.Str("name");
  ORVANE_TRY(auto t, findTag(c.db, c.org, name));
  if (!t) return noTag(name);
  if (t->builtIn) return Refuse(400, "invalid", fmt::format("tag {} is built in: it can't be deleted", base::Quote(name)));
  ORVANE_TRY(auto rules, rulesOf(c.db, c.org));
  std::vector<std::string> users;
  for (const auto& r : rules)
    if (r.uses(name)) users.push_back("rule " + r.id);
  // A live share of the tag, given or received, holds it too: deleting it would cut the partner
  // off (or this org's devices from the share) behind the share's back.
  ORVANE_TRY(auto grants, TagGrants(c.db, c.org, c.nowMs));
  for (const auto& g : grants)
    if (has(g.Groups, name)) users.push_back((g.Role == "serves" ? "share with " : "received share from ") + g.Partner);
  if (!users.empty()) {
    std::string list;
    // Users are joined with ", ", e.g. "rule r-101, share with" followed by the partner's name.
    for (const auto& u : users) list += (list.empty() ? "" : ", ") + u;
    return Refuse(409, "in_use", fmt::format("tag {} is used by {}: remove those first", base::Quote(name), list));
  }
  ORVANE_TRY(auto devs, devicesOf(c.db, c.org));
  Value ids = Value::array();
  for (const auto& d : devs)
    if (has(d.groups, name)) ids.push_back(d.id);
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", Value{{"delete", name}, {"devices", ids}}}});
  ORVANE_CHECK(c.db.Exec("BEGIN"));
  // Rolls back and passes on the failing status's error, so a failure in any step leaves devices,
  // tag_pending and tags as they were.
  auto undo = [&](const base::Status& st) {
    (void)c.db.Exec("ROLLBACK");
    return st.error();
  };
  for (const auto& d : devs) {
    if (!has(d.groups, name)) continue;
    // Every copy of the tag is dropped; the device's other groups keep their order.
    std::vector<std::string> keep;
    for (const auto& g : d.groups)
      if (g != name) keep.push_back(g);
    auto st = c.db.Exec("UPDATE devices SET groups = ? WHERE org = ? AND id = ?",
                        {base::json::Marshal(Value(keep)), c.org, d.id});
    if (!st) return undo(st);
  }
  if (auto st = c.db.Exec("DELETE FROM tag_pending WHERE org = ? AND tag = ?", {c.org, name}); !st)
    return undo(st);
  if (auto st = c.db.Exec("DELETE FROM tags WHERE org = ? AND name = ?", {c.org, name}); !st) return undo(st);
  ORVANE_CHECK(c.db.Exec("COMMIT"));
  return Ok(Value{{"deleted", name}, {"devices", ids}});
}

// group add / group remove: every device named, in one call; the answer names the devices whose
// tags change and the rules that start or stop reaching any of them.
Handler tagging(bool add) {
  // The add flag picks the direction; both commands share the checks, the dry-run answer and the
  // write path.
  return [add](CallCtx& c) -> base::Result<Outcome> {
    auto name = c.args.Str("name");
    ORVANE_TRY(auto no, TagApplyRefusal(c.db, c.org, c.role, name));
    if (no) return *no;
    std::vector<std::string> ids;
    for (const auto& id : c.args.List("device"))
      if (!id.empty() && !has(ids, id)) ids.push_back(id);
    if (ids.empty()) return Refuse(400, "invalid", "--device names no device");
    ORVANE_TRY(auto devs, devicesOf(c.db, c.org));
    // The pointers point into devs, which is not changed again, so they stay valid for the whole
    // call.
    std::map<std::string, const Dev*> byID;
    for (const auto& d : devs) byID[d.id] = &d;
    for (const auto& id : ids)
      if (!byID.contains(id)) return Refuse(404, "not_found", fmt::format("no device {}", base::Quote(id)));
    ORVANE_TRY(auto rules, rulesOf(c.db, c.org));
    Value changed = Value::array();
    std::set<std::string> opens, closes;
    std::vector<std::pair<std::string, std::vector<std::string>>> next;
    for (const auto& id : ids) {
      const auto& d = *byID[id];
      // Devices already in the requested state are skipped and do not appear in changed.
      if (has(d.groups, name) == add) continue;
      std::vector<std::string> after;
      for (const auto& g : d.groups)
        if (g != name) after.push_back(g);
      // The added tag goes to the end of the device's groups.
      if (add) after.push_back(name);
      for (const auto& r : rules) {
        // Only rules that use this tag can change reach.
        if (!r.uses(name)) continue;
        // Example: removing "build" from a device carrying ["build","laptops"]: r-102 uses build
        // on one side and laptops on the other, so it reaches the device before and after, and it
        // lands in neither set.
        bool before = r.reaches(d.groups), now = r.reaches(after);
        if (!before && now) opens.insert(r.id);
        if (before && !now) closes.insert(r.id);
      }
      changed.push_back(id);
      next.emplace_back(id, std::move(after));
    }
    Value would{{"name", name},
                {"changed", changed},
                {"opens", Value(std::vector<std::string>(opens.begin(), opens.end()))},
                {"closes", Value(std::vector<std::string>(closes.begin(), closes.end()))}};
    // The dry-run answer is the same object the real call returns after writing.
    if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", would}});
    // When no device changes, next is empty and the transaction commits without writing anything.
    ORVANE_CHECK(c.db.Exec("BEGIN"));
    for (const auto& [id, after] : next) {
      auto st = c.db.Exec("UPDATE devices SET groups = ? WHERE org = ? AND id = ?",
                          {base::json::Marshal(Value(after)), c.org, id});
      // A tag newly added waits for the device's next certificate; one taken off needs none.
      if (st) st = add ? c.db.Exec("INSERT OR IGNORE INTO tag_pending(org, device, tag) VALUES(?, ?, ?)", {c.org, id, name})
                       : c.db.Exec("DELETE FROM tag_pending WHERE org = ? AND device = ? AND tag = ?", {c.org, id, name});
      if (!st) {
        (void)c.db.Exec("ROLLBACK");
        return st.error();
      }
    }
    ORVANE_CHECK(c.db.Exec("COMMIT"));
    return Ok(would);
  };
}

}  // namespace

// Runs the schema script; CREATE TABLE IF NOT EXISTS lets this run again without error.
base::Status GroupSchema(Db& db) { return db.Script(kGroupSchema); }

// The seed's "groups" ({org, name, description, techs, built_in, listed}); its "rules" are the
// firewall's.
base::Status GroupSeed(Db& db, const Value& seed) {
  // A key that is missing or not an array yields an empty array, so the loop runs zero times.
  auto each = [&](const char* key) {
    auto it = seed.find(key);
    return it != seed.end() && it->is_array() ? *it : Value::array();
  };
  for (const auto& g : each("groups")) {
    // INSERT OR REPLACE overwrites a tag with the same org and name; flags left out default to
    // techs false, built_in false and listed true.
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO tags(org, name, description, techs, built_in, listed, created_at) "
                         "VALUES(?, ?, ?, ?, ?, ?, ?)",
                         {str(g, "org"), str(g, "name"), str(g, "description"),
                          std::int64_t{g.value("techs", false) ? 1 : 0}, std::int64_t{g.value("built_in", false) ? 1 : 0},
                          std::int64_t{g.value("listed", true) ? 1 : 0}, str(g, "created_at")}));
  }
  return {};
}

// The fleet org's tags: the built-in "all", three its devices already carry, one no device
// carries yet, and two rules that reach them.
base::Status SeedGroups(Db& db, std::int64_t nowMs) {
  const std::string org = "org_fleet";
  // Timestamps are nowMs minus whole days of 86,400,000 ms, so days 90 gives a time 90 days before
  // now.
  auto at = [&](int daysAgo) { return base::FormatRFC3339UTC(base::FromUnixMillis(nowMs - daysAgo * 86'400'000LL)); };
  struct T {
    const char* name;
    const char* description;
    bool techs;
    bool builtIn;
    int days;
  };
  // With tagsOf's ordering these list as finance, build, laptops, printers, then the built-in all,
  // whose built_in flag of 1 sorts it last.
  const T tags[] = {
      {"finance", "The finance team's laptops", false, false, 90},
      {"build", "Build and CI machines", true, false, 80},
      {"laptops", "Staff laptops", true, false, 70},
      {"printers", "Office printers, once they join", false, false, 20},
      {"all", "Every device in the org", false, true, 400},
  };
  for (const auto& t : tags)
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO tags(org, name, description, techs, built_in, created_at) "
                         "VALUES(?, ?, ?, ?, ?, ?)",
                         {org, t.name, t.description, std::int64_t{t.techs ? 1 : 0}, std::int64_t{t.builtIn ? 1 : 0},
                          at(t.days)}));
  // Three rules: r-101 from finance, r-102 from build to laptops, r-103 to printers; INSERT OR
  // REPLACE lets the seed run more than once.
  ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO fw_rules(org, id, from_groups, to_zone, to_groups, ports, proto, "
                       "created_by, created_at) VALUES "
                       "(?, 'r-101', '[\"finance\"]', 'servers', '[]', '[\"443\"]', 'tcp', 'user:usr_dana', ?), "
                       "(?, 'r-102', '[\"build\"]', 'servers', '[\"laptops\"]', '[\"22\"]', 'tcp', 'user:usr_dana', ?), "
                       "(?, 'r-103', '[]', 'default', '[\"printers\"]', '[\"631\",\"9100\"]', 'tcp', 'user:usr_dana', ?)",
                       {org, at(60), org, at(50), org, at(10)}));
  return {};
}

// Binds each command to its handler; add and remove are two closures from tagging with opposite
// flags.
void RegisterGroupHandlers(Service& svc) {
  svc.Handle("group list", groupList);
  svc.Handle("group show", groupShow);
  svc.Handle("group create", groupCreate);
  svc.Handle("group set", groupSet);
  svc.Handle("group delete", groupDelete);
  svc.Handle("group add", tagging(true));
  svc.Handle("group remove", tagging(false));
}

}  // namespace orvane::standin
