// The org's own settings: sign-in and joining, the security posture (three presets, each
// setting's value under each, the least role to loosen or tighten it, a version every change
// moves on), sharing intake with its allowed partners, partner look-ups and the org's deletion
// (a dry run, the delete that waits for the Owner's approval of the keys, then the finish).
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/base/time.h"
#include "control/protocol/envelope.h"
#include "standin/handlers.h"
#include "standin/service.h"
#include "standin/verbs.h"

namespace orvane::standin {

using base::json::Value;

namespace {

// The settings tables. org_posture holds each org's preset and version. org_own holds the values
// an org set itself, as JSON text per key, for posture settings and general settings alike.
// intake_allowed lists the partners that may make offers. org_deletions allows at most one
// deletion record per org, because org is its primary key.
constexpr const char* kSettingsSchema = R"sql(
CREATE TABLE IF NOT EXISTS org_posture(org TEXT PRIMARY KEY, preset TEXT NOT NULL DEFAULT 'standard',
  version INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS org_own(org TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,
  PRIMARY KEY(org, key));
CREATE TABLE IF NOT EXISTS intake_allowed(org TEXT NOT NULL, partner TEXT NOT NULL,
  PRIMARY KEY(org, partner));
CREATE TABLE IF NOT EXISTS org_deletions(org TEXT PRIMARY KEY, id TEXT NOT NULL, state TEXT NOT NULL,
  class TEXT NOT NULL, started_by TEXT NOT NULL, started_at TEXT NOT NULL,
  approval TEXT NOT NULL DEFAULT '');
)sql";

// Preset names from loosest to tightest. postureSet accepts only these, and postureJSON shows
// every setting's value under each of them.
constexpr const char* kPresets[] = {"relaxed", "standard", "strict"};
// partnerOf strips this suffix from a partner reference, and partnerJSON appends it to a
// registered org's full_handle.
constexpr const char* kRegistryDomain = ".orvane.net";

// One posture setting. An enum lists its values tightest first; a count is a number; a
// duration is "0", minutes ("15m") or hours ("10h").
struct Setting {
  // The key used in org_own rows and in --key arguments.
  const char* key;
  // The text shown in refusals and in the posture listing.
  const char* label;
  // For an enum, the allowed values tightest first, so a value's index is its rank. It is empty
  // for counts and durations.
  std::vector<Value> values;
  // The value under each preset. When values is empty, standard's type decides the kind: an
  // integer makes the setting a count, anything else makes it a duration.
  Value relaxed, standard, strict;
  // Role names passed to RoleRank: the least role needed to move the value to a looser rank.
  const char* loosen;
  // The least role needed to move the value to a tighter rank.
  const char* tighten;
  std::int64_t most = 0;  // a count's most, a duration's most in minutes; 0 none
};

// Built once, on first call. This order is the order of the listing in postureJSON and of the
// changes in postureSet. For example, write_window has no values list, so it is a duration capped
// at 600 minutes. Its relaxed "10h" ranks 600, which is looser than standard "15m" at rank 15.
const std::vector<Setting>& catalogue() {
  static const std::vector<Setting> all = {
      {"write_window", "Changes ride a passkey for", {}, "10h", "15m", "0", "owner", "admin", 600},
      {"write_window_browser", "In a browser", {"0", "15m", "same"}, "same", "15m", "0", "owner", "admin"},
      {"resume", "Resuming or restoring a device", {"ask", "ride"}, "ride", "ride", "ask", "owner", "admin"},
      {"browser_console", "A browser may", {"off", "view", "admin", "full"}, "full", "admin", "view", "owner",
       "owner"},
      {"warp", "Early builds (warp)", {"deny", "allow"}, "allow", "deny", "deny", "admin", "admin"},
      {"admin_approve", "Approve by SSO", {"manual", "oidc-auto-computers", "oidc-auto"}, "oidc-auto",
       "oidc-auto-computers", "manual", "owner", "admin"},
      {"tech_approve", "Approve tech computers by SSO", {"manual", "oidc-auto"}, "oidc-auto", "manual", "manual",
       "owner", "admin"},
      {"tech_connects_per_day", "Connects per tech per day", {}, 20, 10, 3, "admin", "admin", 50},
      {"tech_connect_ttl", "A connect lasts", {}, "10h", "4h", "1h", "owner", "admin", 600},
      {"join_tpm", "A join needs a TPM", {true, false}, false, false, true, "owner", "admin"},
      {"session_ttl", "A sign-in lasts", {}, "16h", "12h", "8h", "owner", "admin", 960},
      {"intake_mode", "Offers from", {"off", "allowed", "anyone"}, "anyone", "allowed", "off", "owner", "owner"},
  };
  // The same static vector is returned on every call, so the Setting pointers handed out by
  // findSetting stay valid.
  return all;
}

// A linear search over the catalogue. The general keys (require_sso and the rest) are not in the
// catalogue, so they return nullptr here.
const Setting* findSetting(const std::string& key) {
  for (const auto& s : catalogue())
    if (key == s.key) return &s;
  // Callers that pass a literal catalogue key dereference the result without checking it.
  return nullptr;
}

// Any preset text other than relaxed or strict falls through to standard.
const Value& presetValue(const Setting& s, const std::string& preset) {
  return preset == "relaxed" ? s.relaxed : preset == "strict" ? s.strict : s.standard;
}

// A duration in minutes ("0", "15m", "2h"), or nullopt when it isn't one.
std::optional<std::int64_t> minutesOf(const Value& v) {
  // Integers, booleans and other non-strings are never durations.
  if (!v.is_string()) return std::nullopt;
  const std::string t = v.get<std::string>();
  if (t == "0") return 0;
  // Apart from "0", the text must be 2 to 6 characters and start with 1 to 9. This rules out
  // leading zeros and "0m", and allows at most five digits.
  if (t.size() < 2 || t.size() > 6 || t[0] < '1' || t[0] > '9') return std::nullopt;
  const char unit = t.back();
  // Only minutes and hours are accepted. "2d" or "90s" yield nullopt.
  if (unit != 'm' && unit != 'h') return std::nullopt;
  std::int64_t n = 0;
  // The loop stops before the unit character. For "10h", n becomes 10 and the result is 600. For
  // "15m", the result is 15.
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    n = n * 10 + (t[i] - '0');
  }
  return unit == 'h' ? n * 60 : n;
}

// The inverse of minutesOf, truncating to whole minutes and preferring hours when they divide
// evenly. 900000 ms gives "15m", 36000000 ms gives "10h", and 59999 ms gives "0".
std::string durationOfMs(std::int64_t ms) {
  std::int64_t m = ms / 60000;
  if (m <= 0) return "0";
  return m % 60 == 0 ? fmt::format("{}h", m / 60) : fmt::format("{}m", m);
}

// Where a value sits from tightest up; nullopt when the setting doesn't take it.
std::optional<std::int64_t> rankOf(const Setting& s, const Value& v) {
  // An enum ranks by its index, tightest at 0. For browser_console, "view" is 1 and "full" is 3,
  // so a higher rank is always looser.
  if (!s.values.empty()) {
    auto it = std::find(s.values.begin(), s.values.end(), v);
    if (it == s.values.end()) return std::nullopt;
    return it - s.values.begin();
  }
  // A count ranks as itself. It must be an integer of at least 1 and, when most is set, no larger
  // than most. tech_connects_per_day takes 1 to 50, so 51 or the string "10" yields nullopt.
  if (s.standard.is_number_integer()) {
    if (!v.is_number_integer() || v.get<std::int64_t>() < 1 || (s.most > 0 && v.get<std::int64_t>() > s.most))
      return std::nullopt;
    return v.get<std::int64_t>();
  }
  // A duration ranks by its minutes. "0" ranks 0, and "11h" (660) is refused for write_window,
  // whose most is 600.
  auto m = minutesOf(v);
  if (!m || (s.most > 0 && *m > s.most)) return std::nullopt;
  return *m;
}

// Strings appear bare in messages, and other values appear as JSON text: 10 shows as 10, true as
// true.
std::string valueText(const Value& v) { return v.is_string() ? v.get<std::string>() : base::json::Marshal(v); }

// Uppercases the first byte: "owner" becomes "Owner".
std::string roleWord(const std::string& r) {
  return r.empty() ? r : std::string(1, static_cast<char>(std::toupper(r[0]))) + r.substr(1);
}

// An org's posture as read from the store. Clients send the version back so that a change made
// against an older read is refused.
struct Posture {
  std::string preset;
  std::int64_t version = 1;
  // Keys from org_own with their parsed JSON values, both catalogue keys and general keys.
  std::map<std::string, Value> own;  // posture settings set here, and the general ones
};

// The first read writes. Show handlers therefore create the org_posture row too, and may also
// create an own write_window row.
base::Result<Posture> postureOf(Db& db, const std::string& org) {
  ORVANE_TRY(auto row, db.One("SELECT preset, version FROM org_posture WHERE org = ?", {org}));
  if (!row) {
    // First touch: the standard posture, with the write window the org already keeps set here
    // when it isn't the standard one.
    ORVANE_CHECK(db.Exec("INSERT INTO org_posture(org) VALUES(?)", {org}));
    // A missing org_policy row counts as 0 ms, which becomes "0". That differs from the standard
    // "15m", so it is stored as the org's own value.
    ORVANE_TRY(auto pol, db.One("SELECT write_window_ms FROM org_policy WHERE org = ?", {org}));
    auto held = durationOfMs(pol ? pol->Int(0) : 0);
    // For example, 900000 ms gives "15m". That equals the standard value, so nothing is stored and
    // the posture is not custom.
    if (Value(held) != findSetting("write_window")->standard)
      ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO org_own(org, key, value) VALUES(?, 'write_window', ?)",
                           {org, base::json::Marshal(Value(held))}));
    // The row now exists, so this second call takes the read path and does not recurse again.
    return postureOf(db, org);
  }
  Posture p{row->Text(0), row->Int(1), {}};
  ORVANE_TRY(auto own, db.Query("SELECT key, value FROM org_own WHERE org = ?", {org}));
  for (const auto& o : own)
    if (auto v = base::json::Parse(o.Text(1))) p.own[o.Text(0)] = *v;
  return p;
}

// An own value overrides the preset. A reset removes the own row, so the setting follows the
// preset again.
Value effective(const Posture& p, const Setting& s) {
  auto it = p.own.find(s.key);
  return it != p.own.end() ? it->second : presetValue(s, p.preset);
}

// Only catalogue keys count. A general key such as require_sso in org_own does not make the
// posture custom.
bool customOf(const Posture& p) {
  for (const auto& s : catalogue())
    if (p.own.contains(s.key)) return true;
  return false;
}

// The write window the stand-in enforces follows the setting.
base::Status syncWriteWindow(Db& db, const std::string& org) {
  ORVANE_TRY(auto p, postureOf(db, org));
  auto m = minutesOf(effective(p, *findSetting("write_window"))).value_or(0);
  // Makes sure the policy row exists, so the UPDATE below always has a row to change.
  ORVANE_CHECK(db.Exec("INSERT OR IGNORE INTO org_policy(org) VALUES(?)", {org}));
  return db.Exec("UPDATE org_policy SET write_window_ms = ? WHERE org = ?", {m * 60000, org});
}

// Every posture change, including resets and preset moves, comes through here. The version
// therefore moves on, and the enforced write window follows the new value.
base::Status bump(Db& db, const std::string& org) {
  ORVANE_CHECK(db.Exec("UPDATE org_posture SET version = version + 1 WHERE org = ?", {org}));
  return syncWriteWindow(db, org);
}

// The refusal for a change of one setting from one value to another by this role, if any.
std::optional<Outcome> roleRefusal(const Setting& s, const Value& from, const Value& to, const std::string& role) {
  // No refusal when either value is outside the setting's range or the rank does not change. Range
  // errors are reported elsewhere.
  auto a = rankOf(s, from), b = rankOf(s, to);
  if (!a || !b || *a == *b) return std::nullopt;
  // For example, browser_console going from "admin" (rank 2) to "full" (rank 3) is looser, so it
  // needs loosen, which is owner. An Admin gets a 403.
  const bool looser = *b > *a;
  const std::string need = looser ? s.loosen : s.tighten;
  if (RoleRank(role) >= RoleRank(need)) return std::nullopt;
  // The reason text depends only on tighten. Where tightening already needs an Owner, the setting
  // is described as Owner-only.
  std::string why = std::string(s.tighten) == "owner"
                        ? "only Owners change this setting"
                        : "only Owners can loosen this setting; Admins can tighten it";
  return Refuse(403, "refused", fmt::format("{} ({}): {}; you are {}", s.label, s.key, why, roleWord(role)));
}

// A 409 that reports both versions. Callers pass -1 as the sent version when it was missing or not
// an integer.
Outcome stale(std::int64_t now, std::int64_t sent) {
  return Refuse(409, "conflict",
                fmt::format("the posture changed since you read it (version {} now, you sent {}): read it again", now,
                            sent));
}

// Each setting appears with its effective value, whether that value is the org's own or the
// preset's, all three preset values, both role thresholds, and the allowed values for enums.
Value postureJSON(const Posture& p) {
  Value list = Value::array();
  for (const auto& s : catalogue()) {
    Value postures = Value::object();
    for (const char* pr : kPresets) postures[pr] = presetValue(s, pr);
    Value e = {{"key", s.key},          {"label", s.label},   {"value", effective(p, s)},
               {"source", p.own.contains(s.key) ? "own" : "posture"},
               {"postures", postures},  {"loosen", s.loosen}, {"tighten", s.tighten}};
    if (!s.values.empty()) e["values"] = s.values;
    list.push_back(e);
  }
  // The version returned here is what a client sends back with its next change.
  return {{"posture", p.preset}, {"custom", customOf(p)}, {"version", p.version}, {"reset", true},
          {"settings", list}};
}

// ---- the general settings -------------------------------------------------------------------

const std::map<std::string, std::string>& generalKeys() {
  // key -> the least role to change it
  static const std::map<std::string, std::string> keys = {
      {"require_sso", "owner"}, {"discoverable", "admin"}, {"default_zone", "admin"}, {"default_nat_zone", "admin"}};
  // These keys are not in the catalogue. They have no preset value, never move the posture
  // version, and never count toward custom.
  return keys;
}

// Lists only the general keys the org has set. An unset key is absent rather than defaulted.
// Calling postureOf may create the posture row.
base::Result<Outcome> orgSettings(CallCtx& c) {
  ORVANE_TRY(auto p, postureOf(c.db, c.org));
  Value out = Value::object();
  for (const auto& [k, v] : p.own)
    if (generalKeys().contains(k)) out[k] = v;
  return Ok(out);
}

// The role check comes first, so a lower role gets a 403 before any argument error.
base::Result<Outcome> setGeneral(CallCtx& c, const std::string& key, const std::string& need) {
  if (RoleRank(c.role) < RoleRank(need))
    return Refuse(403, "refused", fmt::format("only {}s change {}; you are {}", roleWord(need), key, roleWord(c.role)));
  // General keys have no preset, so a reset has nothing to fall back to and is refused whatever
  // its value.
  if (c.args.Has("reset")) return Refuse(400, "invalid", fmt::format("{} has no posture value to reset to", key));
  if (!c.args.Has("value")) return Refuse(400, "invalid", "--value is required");
  // The raw argument is parsed as JSON, so a zone name must arrive quoted to parse as a string.
  auto v = base::json::Parse(c.args.Raw().at("value"));
  if (!v) return Refuse(400, "invalid", "--value must be JSON");
  if (key == "require_sso" || key == "discoverable") {
    if (!v->is_boolean()) return Refuse(400, "invalid", fmt::format("{} is true or false", key));
  } else {
    if (!v->is_string() || v->get<std::string>().empty())
      return Refuse(400, "invalid", fmt::format("{} is a zone's name", key));
    // A default zone must name one of this org's existing zones in fwzones.
    ORVANE_TRY(auto z, c.db.One("SELECT 1 FROM fwzones WHERE org = ? AND name = ?", {c.org, v->get<std::string>()}));
    if (!z) return Refuse(404, "not_found", fmt::format("no zone {}", base::Quote(v->get<std::string>())));
  }
  // All checks have run by now. A dry run reports the change and writes nothing.
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("set {} to {}", key, valueText(*v))}});
  // General settings do not bump the posture version.
  ORVANE_CHECK(c.db.Exec("INSERT OR REPLACE INTO org_own(org, key, value) VALUES(?, ?, ?)",
                         {c.org, key, base::json::Marshal(*v)}));
  return orgSettings(c);
}

base::Result<Outcome> orgSet(CallCtx& c) {
  const std::string key = c.args.Str("key");
  // General keys are handled by setGeneral. Everything else must be a catalogue setting.
  if (auto g = generalKeys().find(key); g != generalKeys().end()) return setGeneral(c, key, g->second);
  const Setting* s = findSetting(key);
  if (s == nullptr) return Refuse(404, "not_found", fmt::format("no setting {}", base::Quote(key)));
  ORVANE_TRY(auto p, postureOf(c.db, c.org));
  const Value from = effective(p, *s);
  // Only the exact text "true" means reset. Any other --reset value falls through to the --value
  // path.
  const bool reset = c.args.Has("reset") && c.args.Raw().at("reset") == "true";
  Value to;
  if (reset) {
    // A reset targets the current preset's value. The own row is deleted further down.
    to = presetValue(*s, p.preset);
  } else {
    if (!c.args.Has("value")) return Refuse(400, "invalid", "--value is required (or --reset true)");
    auto v = base::json::Parse(c.args.Raw().at("value"));
    if (!v) return Refuse(400, "invalid", "--value must be JSON");
    to = *v;
    // The message depends on the kind of setting. For write_window, a most of 600 is reported as
    // "10h at most"; tech_connects_per_day reports "a count from 1 to 50".
    if (!rankOf(*s, to)) {
      std::string takes = s->values.empty() ? (s->standard.is_number_integer()
                                                   ? fmt::format("a count from 1 to {}", s->most)
                                                   : fmt::format("a duration such as 15m or 2h, {}h at most", s->most / 60))
                                            : "one of " + base::json::Marshal(Value(s->values));
      return Refuse(400, "invalid", fmt::format("{} takes {}", key, takes));
    }
  }
  // The write window is checked against the value read; every other setting against the
  // posture's version.
  const bool byValue = key == "write_window" || key == "write_window_browser";
  // A write window is compared against the --from value read earlier. For example, sending --from
  // "15m" while the effective value is "10h" gives a 409. A reset of a write window is checked by
  // version instead.
  if (byValue && !reset) {
    if (!c.args.Has("from")) return Refuse(400, "invalid", fmt::format("--from (the value read) is required for {}", key));
    auto f = base::json::Parse(c.args.Raw().at("from"));
    if (!f || *f != from)
      return Refuse(409, "conflict", fmt::format("{} is {} now, not {}: read it again", key, valueText(from),
                                                 f ? valueText(*f) : c.args.Raw().at("from")));
  } else {
    // Every other setting, and every reset, must carry the posture version that was read.
    if (!c.args.Has("version")) return Refuse(400, "invalid", "--version is required: read orvane posture show first");
    auto sent = base::json::Parse(c.args.Raw().at("version"));
    if (!sent || !sent->is_number_integer() || sent->get<std::int64_t>() != p.version)
      return stale(p.version, sent && sent->is_number_integer() ? sent->get<std::int64_t>() : -1);
  }
  // The role check comes after the conflict checks, so a stale request gets its 409 even from a
  // role that could not make the change.
  if (auto no = roleRefusal(*s, from, to, c.role)) return *no;
  if (c.dryRun)
    return Ok(Value{{"dry_run", true},
                    {"would", reset ? fmt::format("reset {} to the posture's {}", key, valueText(to))
                                    : fmt::format("set {} from {} to {}", key, valueText(from), valueText(to))}});
  // Deleting the own row makes effective() return the preset value again.
  if (reset)
    ORVANE_CHECK(c.db.Exec("DELETE FROM org_own WHERE org = ? AND key = ?", {c.org, key}));
  else
    ORVANE_CHECK(c.db.Exec("INSERT OR REPLACE INTO org_own(org, key, value) VALUES(?, ?, ?)",
                           {c.org, key, base::json::Marshal(to)}));
  // The version moves and the policy syncs even when the new value equals the old one.
  ORVANE_CHECK(bump(c.db, c.org));
  // Reads the posture again, so the reply carries the new version and values.
  ORVANE_TRY(auto after, postureOf(c.db, c.org));
  return Ok(postureJSON(after));
}

// ---- the posture ----------------------------------------------------------------------------

base::Result<Outcome> postureShow(CallCtx& c) {
  // Reading may create the posture row on first touch; see postureOf.
  ORVANE_TRY(auto p, postureOf(c.db, c.org));
  return Ok(postureJSON(p));
}

// Moving to a preset removes every own posture setting. General keys stay as they are.
base::Result<Outcome> postureSet(CallCtx& c) {
  const std::string preset = c.args.Str("preset");
  // Accepts only the three names in kPresets.
  if (std::find(std::begin(kPresets), std::end(kPresets), preset) == std::end(kPresets))
    return Refuse(400, "invalid", fmt::format("no preset {}: relaxed, standard or strict", base::Quote(preset)));
  ORVANE_TRY(auto p, postureOf(c.db, c.org));
  // The version sent must match the stored one before anything is compared.
  auto sent = base::json::Parse(c.args.Raw().at("version"));
  if (!sent || !sent->is_number_integer() || sent->get<std::int64_t>() != p.version)
    return stale(p.version, sent && sent->is_number_integer() ? sent->get<std::int64_t>() : -1);
  Value changes = Value::array();
  for (const auto& s : catalogue()) {
    // Unchanged settings are skipped. A role refusal on any single setting refuses the whole move
    // before anything is written.
    Value from = effective(p, s), to = presetValue(s, preset);
    if (from == to) continue;
    if (auto no = roleRefusal(s, from, to, c.role)) return *no;
    auto a = rankOf(s, from), b = rankOf(s, to);
    // For example, moving from standard to relaxed lists write_window going from "15m" to "10h"
    // with looser true. looser is false whenever either rank is unknown.
    changes.push_back({{"key", s.key}, {"from", from}, {"to", to}, {"looser", a && b && *b > *a}});
  }
  if (c.dryRun)
    return Ok(Value{{"dry_run", true},
                    {"would", fmt::format("move to the {} posture: {} settings change", preset, changes.size())},
                    {"preset", preset},
                    {"changes", changes}});
  // The preset row is updated before the own rows are cleared and the version is bumped.
  ORVANE_CHECK(c.db.Exec("UPDATE org_posture SET preset = ? WHERE org = ?", {preset, c.org}));
  for (const auto& s : catalogue())
    ORVANE_CHECK(c.db.Exec("DELETE FROM org_own WHERE org = ? AND key = ?", {c.org, std::string(s.key)}));
  ORVANE_CHECK(bump(c.db, c.org));
  ORVANE_TRY(auto after, postureOf(c.db, c.org));
  Value out = postureJSON(after);
  // The changes were computed against the posture as it was before the move.
  out["changes"] = changes;
  return Ok(out);
}

// ---- sharing intake and partners -------------------------------------------------------------

struct OrgInfo {
  std::string id, handle, name;
};

// A partner named by handle, with or without the registry domain, or by id.
base::Result<std::optional<OrgInfo>> partnerOf(Db& db, std::string ref) {
  // The suffix is stripped only when something is left before it. "acme.orvane.net" becomes
  // "acme".
  if (ref.size() > std::string_view(kRegistryDomain).size() && ref.ends_with(kRegistryDomain))
    ref.resize(ref.size() - std::string_view(kRegistryDomain).size());
  // ?1 is bound once and used twice, so the reference matches either a handle or an org id.
  ORVANE_TRY(auto row, db.One("SELECT id, handle, name FROM orgs WHERE handle = ?1 OR id = ?1", {ref}));
  if (!row) return std::optional<OrgInfo>();
  return std::optional<OrgInfo>(OrgInfo{row->Text(0), row->Text(1), row->Text(2)});
}

Value partnerJSON(Db& db, const OrgInfo& o) {
  // verified mirrors the registry state. The full handle carries the registry domain only when the
  // org is registered.
  const bool registered = RegistryState(db, o.id) == "registered";
  return {{"org", o.id},
          {"handle", o.handle},
          {"display_name", o.name},
          {"registry_state", registered ? "registered" : "unregistered"},
          {"verified", registered},
          {"full_handle", registered ? o.handle + kRegistryDomain : o.handle}};
}

base::Result<Outcome> intakeShow(CallCtx& c) {
  ORVANE_TRY(auto p, postureOf(c.db, c.org));
  // Allowed partners are listed by handle, each shown the way partnerJSON shows one.
  ORVANE_TRY(auto rows, c.db.Query("SELECT o.id, o.handle, o.name FROM intake_allowed a JOIN orgs o ON o.id = a.partner "
                                   "WHERE a.org = ? ORDER BY o.handle",
                                   {c.org}));
  Value allowed = Value::array();
  for (const auto& r : rows) allowed.push_back(partnerJSON(c.db, {r.Text(0), r.Text(1), r.Text(2)}));
  // The version lets a client send it back with its next intake set.
  return Ok(Value{{"mode", effective(p, *findSetting("intake_mode"))}, {"version", p.version}, {"allowed", allowed}});
}

base::Result<Outcome> intakeSet(CallCtx& c) {
  const Setting& s = *findSetting("intake_mode");
  const Value to = c.args.Str("mode");
  // The mode must be one of intake_mode's enum values.
  if (!rankOf(s, to)) return Refuse(400, "invalid", "--mode is off, allowed or anyone");
  ORVANE_TRY(auto p, postureOf(c.db, c.org));
  // Unlike org set and posture set, the version is optional here. It is checked only when sent.
  if (c.args.Has("version")) {
    auto sent = base::json::Parse(c.args.Raw().at("version"));
    if (!sent || !sent->is_number_integer() || sent->get<std::int64_t>() != p.version)
      return stale(p.version, sent && sent->is_number_integer() ? sent->get<std::int64_t>() : -1);
  }
  const Value from = effective(p, s);
  // intake_mode needs an Owner both to loosen and to tighten. Any real change by an Admin is
  // refused, while resending the current mode passes.
  if (auto no = roleRefusal(s, from, to, c.role)) return *no;
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "take offers: " + valueText(to)}});
  // An unchanged mode writes nothing and leaves the version as it was.
  if (from != to) {
    ORVANE_CHECK(c.db.Exec("INSERT OR REPLACE INTO org_own(org, key, value) VALUES(?, 'intake_mode', ?)",
                           {c.org, base::json::Marshal(to)}));
    ORVANE_CHECK(bump(c.db, c.org));
  }
  return intakeShow(c);
}

base::Result<Outcome> intakeAllow(CallCtx& c) {
  const auto ref = c.args.Str("partner");
  ORVANE_TRY(auto o, partnerOf(c.db, ref));
  if (!o) return Refuse(404, "not_found", fmt::format("no org {} in the registry", base::Quote(ref)));
  // An org cannot put itself on its own allowed list.
  if (o->id == c.org) return Refuse(400, "invalid", "an org doesn't offer itself access");
  ORVANE_TRY(auto has, c.db.One("SELECT 1 FROM intake_allowed WHERE org = ? AND partner = ?", {c.org, o->id}));
  // A duplicate is a 409, so the insert below never meets an existing row.
  if (has) return Refuse(409, "conflict", fmt::format("{} may already offer you access", o->handle));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "take offers from " + o->handle}});
  ORVANE_CHECK(c.db.Exec("INSERT INTO intake_allowed(org, partner) VALUES(?, ?)", {c.org, o->id}));
  return intakeShow(c);
}

base::Result<Outcome> intakeRemove(CallCtx& c) {
  const auto ref = c.args.Str("partner");
  ORVANE_TRY(auto o, partnerOf(c.db, ref));
  std::optional<Row> has;
  if (o) {
    ORVANE_TRY(auto h, c.db.One("SELECT 1 FROM intake_allowed WHERE org = ? AND partner = ?", {c.org, o->id}));
    has = h;
  }
  // An unknown org and a known org that is not on the list get the same 404.
  if (!o || !has) return Refuse(404, "not_found", fmt::format("{} isn't on your list", base::Quote(ref)));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "refuse new offers from " + o->handle}});
  ORVANE_CHECK(c.db.Exec("DELETE FROM intake_allowed WHERE org = ? AND partner = ?", {c.org, o->id}));
  return intakeShow(c);
}

base::Result<Outcome> partnerShow(CallCtx& c) {
  const auto ref = c.args.Str("partner");
  ORVANE_TRY(auto o, partnerOf(c.db, ref));
  if (!o) return Refuse(404, "not_found", fmt::format("no org {} in the registry", base::Quote(ref)));
  return Ok(partnerJSON(c.db, *o));
}

// ---- the org's deletion ---------------------------------------------------------------------

std::string deletionID() {
  // 32 symbols. Because 256 is 8 × 32, b % 32 picks each one with equal chance.
  static const char* alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string out = "odl_";
  // The id is "odl_" followed by 26 symbols, one per random byte.
  for (unsigned char b : base::RandomBytes(26)) out += alphabet[b % 32];
  return out;
}

// The Owner approval of the keys' retirement: the signer's retire body and, for a registered
// org, the registry's ca-retire statement.
base::Result<std::string> retireApproval(CallCtx& c, const std::string& deletion) {
  // The ordered object keeps insertion order. The marshalled text, and so its hash, therefore
  // follows the order written here.
  base::json::Ordered body = base::json::Ordered::object();
  body["pv"] = 1;
  body["org"] = c.org;
  body["op"] = "retire";
  body["deletion"] = deletion;
  body["class"] = "owner";
  const std::string bodyText = base::json::Marshal(body);
  // The hashes list the body first, then the registry statement when there is one.
  Value hashes = Value::array({protocol::BodyHash(bodyText)});
  Value statements = Value::array();
  // A registered org also gets a ca-retire statement. It is wrapped in an envelope with an empty
  // sigs list and base64-encoded into detail.
  if (RegistryState(c.db, c.org) == "registered") {
    base::json::Ordered st = base::json::Ordered::object();
    st["pv"] = 1;
    st["type"] = "ca-retire";
    st["org"] = c.org;
    st["oseq"] = 1;
    st["ts"] = c.nowMs;
    st["payload"] = base::json::Ordered{{"deletion", deletion}};
    const std::string stmt = base::json::Marshal(st);
    statements.push_back(base::Base64Encode(fmt::format("{{\"tv\":1,\"p\":\"registry\",\"b\":{},\"sigs\":[]}}",
                                                        base::json::String(base::Base64URLEncode(stmt)))));
    hashes.push_back(protocol::BodyHash(stmt));
  }
  // The approval id is "apr_" followed by 9 random bytes in base64url, which is 12 characters.
  const std::string id = fmt::format("apr_{}", base::Base64URLEncode(base::RandomBytes(9)));
  // The approval expires seven days after now: 7 × 86,400,000 ms.
  const std::string notAfter = base::FormatRFC3339UTC(base::FromUnixMillis(c.nowMs + 7LL * 86'400'000));
  Value view = {{"purpose", "org-retire"},
                {"approval", {{"id", id}, {"org", c.org}, {"kind", "anchor-use"}, {"hashes", hashes}, {"not_after", notAfter}}},
                {"detail", {{"body", base::Base64Encode(bodyText)}, {"statements", statements}}}};
  // No state is written here. deletionJSON treats an empty or "pending" state as still waiting.
  ORVANE_CHECK(c.db.Exec("INSERT INTO approvals(id, org, kind, subject, requested_by, created_at, expires_at) "
                         "VALUES(?, ?, 'anchor-use', ?, ?, ?, ?)",
                         {id, c.org, base::json::Marshal(view), "user:" + c.user,
                          base::FormatRFC3339UTC(base::FromUnixMillis(c.nowMs)), notAfter}));
  return id;
}

base::Result<std::optional<Row>> deletionRow(Db& db, const std::string& org) {
  // The left join keeps the deletion row visible when the starting user no longer exists. Columns
  // 0 to 6 are read by position below.
  return db.One("SELECT d.id, d.state, d.class, d.started_by, d.started_at, d.approval, u.name "
                "FROM org_deletions d LEFT JOIN users u ON u.id = d.started_by WHERE d.org = ?",
                {org});
}

base::Result<Value> deletionJSON(Db& db, const std::string& org, const std::string& handle) {
  ORVANE_TRY(auto d, deletionRow(db, org));
  Value out = {{"org", org}, {"handle", handle}};
  // An org with no deletion record reports state "none".
  if (!d) {
    out["state"] = "none";
    return out;
  }
  out["id"] = d->Text(0);
  out["state"] = d->Text(1);
  out["class"] = d->Text(2);
  // Shows the starter's name, or the user id when the join found no user.
  out["started_by"] = d->Text(6).empty() ? d->Text(3) : d->Text(6);
  out["started_at"] = d->Text(4);
  // The keys' approval while it still waits for the Owner.
  if (!d->Text(5).empty()) {
    ORVANE_TRY(auto a, db.One("SELECT state FROM approvals WHERE id = ? AND org = ?", {d->Text(5), org}));
    // approval_id appears only while the approval is empty-state or pending. Once it is decided,
    // it drops out of the record.
    if (a && (a->Text(0).empty() || a->Text(0) == "pending")) out["approval_id"] = d->Text(5);
  }
  return out;
}

// The approval counts only when its row is approved and its subject's approval object carries a
// non-empty assertion string. A subject that fails to parse counts as not approved.
base::Result<bool> ownerApproved(Db& db, const std::string& org, const std::string& id) {
  ORVANE_TRY(auto row, db.One("SELECT subject, state FROM approvals WHERE id = ? AND org = ?", {id, org}));
  if (!row || row->Text(1) != "approved") return false;
  auto subject = base::json::Parse(row->Text(0));
  if (!subject || !subject->is_object() || !(*subject)["approval"].is_object()) return false;
  auto a = (*subject)["approval"].find("assertion");
  return a != (*subject)["approval"].end() && a->is_string() && !a->get<std::string>().empty();
}

base::Result<Outcome> orgDelete(CallCtx& c) {
  ORVANE_TRY(auto org, c.db.One("SELECT handle, name FROM orgs WHERE id = ?", {c.org}));
  const std::string handle = org ? org->Text(0) : "";
  ORVANE_TRY(auto d, deletionRow(c.db, c.org));
  const std::string approval = c.args.Str("approval");
  // With --approval, the request finishes an existing deletion. Without it, the request starts a
  // new one.
  if (!approval.empty()) {
    // The finish: hands the retirement to the signer once the Owner approved the keys.
    if (!d || d->Text(5) != approval)
      return Refuse(403, "refused", fmt::format("approval {} isn't this org's deletion", base::Quote(approval)));
    // Repeating the finish once the state is purging returns the record and writes nothing.
    if (d->Text(1) == "purging") {
      ORVANE_TRY(auto done, deletionJSON(c.db, c.org, handle));
      return Ok(done);
    }
    ORVANE_TRY(bool ok, ownerApproved(c.db, c.org, approval));
    // The deletion stays in state leaving until ownerApproved holds.
    if (!ok) return Refuse(409, "pending", fmt::format("approval {} waits for the Owner", approval));
    if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "hand the retirement of " + handle + "'s keys to the signer"}});
    // Moves the record to purging. Nothing here removes the org_deletions row.
    ORVANE_CHECK(c.db.Exec("UPDATE org_deletions SET state = 'purging' WHERE org = ?", {c.org}));
    ORVANE_TRY(auto done, deletionJSON(c.db, c.org, handle));
    Value keys = Value::array({"the signer's keys"});
    if (RegistryState(c.db, c.org) == "registered") keys.push_back("the org's CA");
    done["retired"] = keys;
    return Ok(done);
  }
  // Starting a deletion requires --confirm, and its value must equal the org's handle.
  if (!c.args.Has("confirm"))
    return Refuse(400, "invalid", "--confirm with the org's handle is required");
  if (c.args.Str("confirm") != handle)
    return Refuse(400, "invalid", fmt::format("{} isn't this org's handle", base::Quote(c.args.Str("confirm"))));
  // While a record exists, a second start is refused, whatever its state.
  if (d) return Refuse(409, "conflict", fmt::format("{} is already being deleted", handle));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", fmt::format("delete {} and its key data", handle)}});
  const std::string id = deletionID();
  // The approval is created first, so that its id can be stored on the deletion row.
  ORVANE_TRY(auto aid, retireApproval(c, id));
  ORVANE_CHECK(c.db.Exec("INSERT INTO org_deletions(org, id, state, class, started_by, started_at, approval) "
                         "VALUES(?, ?, 'leaving', 'owner', ?, ?, ?)",
                         {c.org, id, c.user, base::FormatRFC3339UTC(base::FromUnixMillis(c.nowMs)), aid}));
  ORVANE_TRY(auto out, deletionJSON(c.db, c.org, handle));
  return Ok(out);
}

base::Result<Outcome> orgDeletion(CallCtx& c) {
  // Without --org, the caller's own org is used.
  std::string ref = c.args.Str("org");
  std::string id = c.org;
  if (!ref.empty()) {
    ORVANE_TRY(auto o, partnerOf(c.db, ref));
    std::optional<Row> member;
    // For another org, the caller must appear in that org's members.
    if (o) {
      ORVANE_TRY(auto m, c.db.One("SELECT 1 FROM members WHERE org = ? AND user = ?", {o->id, c.user}));
      member = m;
    }
    // Another org's record only for its members.
    if (!o || !member) return Refuse(404, "not_found", fmt::format("no org {} of yours", base::Quote(ref)));
    id = o->id;
  }
  ORVANE_TRY(auto h, c.db.One("SELECT handle FROM orgs WHERE id = ?", {id}));
  ORVANE_TRY(auto out, deletionJSON(c.db, id, h ? h->Text(0) : ""));
  return Ok(out);
}

}  // namespace

// Every table is created with IF NOT EXISTS, so running the script again keeps existing data.
base::Status SettingsSchema(Db& db) { return db.Script(kSettingsSchema); }

// The effective value of a posture setting, for use by other code. A general key or an unknown key
// returns an error.
base::Result<Value> PostureValue(Db& db, const std::string& org, const std::string& key) {
  const Setting* s = findSetting(key);
  if (!s) return base::Error(fmt::format("no posture setting {}", key));
  ORVANE_TRY(auto p, postureOf(db, org));
  return effective(p, *s);
}

// An empty result lets the offer through, while a message explains a refusal. The "anyone" mode
// always lets it through. Reading the posture may create it for the receiver.
base::Result<std::optional<std::string>> IntakeRefusal(Db& db, const std::string& receiver,
                                                       const std::string& offerer) {
  ORVANE_TRY(auto p, postureOf(db, receiver));
  const Value mode = effective(p, *findSetting("intake_mode"));
  ORVANE_TRY(auto r, db.One("SELECT handle FROM orgs WHERE id = ?", {receiver}));
  // When the receiver has no orgs row, its id names it in the message.
  const std::string name = r ? r->Text(0) : receiver;
  if (mode == "off") return std::optional<std::string>(fmt::format("{} takes no new offers", name));
  if (mode == "allowed") {
    ORVANE_TRY(auto has, db.One("SELECT 1 FROM intake_allowed WHERE org = ? AND partner = ?", {receiver, offerer}));
    if (!has) return std::optional<std::string>(fmt::format("{} takes offers only from the orgs it allows", name));
  }
  return std::optional<std::string>();
}

// While an org has a deletion record in any state, write verbs are refused with a 409. Reads,
// unknown verbs and the verbs in open still pass.
base::Result<std::optional<Outcome>> DeletionGuard(Db& db, const std::string& org, const std::string& nounVerb) {
  static const std::set<std::string> open = {"org delete",  "approval approve", "approval deny", "session end",
                                             "session add", "bug submit",       "bug withdraw"};
  const auto* vi = [&]() -> const adminclient::VerbInfo* {
    // The split is at the first space, so "grant intake set" looks up noun "grant" and verb
    // "intake set".
    auto sp = nounVerb.find(' ');
    return sp == std::string::npos ? nullptr : FindVerb(nounVerb.substr(0, sp), nounVerb.substr(sp + 1));
  }();
  // The store is queried only for writes that are not in open.
  if (vi == nullptr || !vi->Write || open.contains(nounVerb)) return std::optional<Outcome>();
  ORVANE_TRY(auto d, db.One("SELECT o.handle FROM org_deletions d JOIN orgs o ON o.id = d.org WHERE d.org = ?", {org}));
  if (!d) return std::optional<Outcome>();
  return std::optional<Outcome>(Refuse(409, "org_deleting", fmt::format("{} is being deleted", d->Text(0))));
}

// Matches the full noun and verb text against a fixed set. Other verbs return false.
bool DryRunWithoutPasskey(const std::string& nounVerb) {
  static const std::set<std::string> free = {"org set",           "posture set",        "grant intake set",
                                             "grant intake allow", "grant intake remove", "org delete",
                                             "group add",          "group remove",       "group delete"};
  return free.contains(nounVerb);
}

// Each key must match the verb table's "noun verb" text. Handle replaces any handler already
// registered under the same key.
void RegisterSettingsHandlers(Service& svc) {
  svc.Handle("org settings", orgSettings);
  svc.Handle("org set", orgSet);
  svc.Handle("posture show", postureShow);
  svc.Handle("posture set", postureSet);
  svc.Handle("grant intake show", intakeShow);
  svc.Handle("grant intake set", intakeSet);
  svc.Handle("grant intake allow", intakeAllow);
  svc.Handle("grant intake remove", intakeRemove);
  svc.Handle("partner show", partnerShow);
  svc.Handle("org delete", orgDelete);
  svc.Handle("org deletion", orgDeletion);
}

}  // namespace orvane::standin
