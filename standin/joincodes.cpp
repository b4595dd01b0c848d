// Join codes: a one-device code or a fleet code for many devices, valid for a chosen time,
// landing its devices in a zone with tags, port profiles and, when asked, a hold for approval.
// The code is shown once, in the answer that makes it, with its invite link and the agent's
// install lines; the store keeps only its hash. A device joins by signing up with the code: the
// use is counted against the cap, and the device waits in Approvals when the code holds it.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/base/time.h"
#include "control/protocol/envelope.h"
#include "control/protocol/invite.h"
#include "control/protocol/settings.h"
#include "control/signin/webauthn_verify.h"
#include "standin/handlers.h"
#include "standin/invite.h"
#include "standin/service.h"
#include "standin/verbs.h"

namespace orvane::standin {

using base::json::Value;

namespace {

// One hour in milliseconds; join code lifetimes are whole hours.
constexpr std::int64_t kHour = 3'600'000;
// The largest device cap a fleet code may carry.
constexpr std::int64_t kFleetCapMax = 100'000;

// The agent release the install lines point at.
constexpr const char* kAgentVersion = "2.0.10";

// Columns the first store's join_codes table lacks (the Overview made it with the counts only).
const std::vector<std::pair<const char*, const char*>> kCodeColumns = {
    {"groups", "TEXT NOT NULL DEFAULT '[]'"},       {"profiles", "TEXT NOT NULL DEFAULT '[]'"},
    {"require_approval", "INTEGER NOT NULL DEFAULT 0"}, {"created_by", "TEXT NOT NULL DEFAULT ''"},
    {"created_at", "TEXT NOT NULL DEFAULT ''"},
};

// The positions here are the indexes codeOf reads, so both must change together.
constexpr const char* kCols =
    "hash, kind, cap, uses, revoked, expires_at, zone, groups, profiles, require_approval, created_by, created_at";

// Milliseconds since the Unix epoch to an RFC 3339 UTC timestamp.
std::string rfc(std::int64_t ms) { return base::FormatRFC3339UTC(base::FromUnixMillis(ms)); }
// An unparsable timestamp gives 0, so Active treats a non-empty bad expires_at as long past.
std::int64_t msOf(const std::string& t) {
  auto tp = base::ParseRFC3339(t);
  return tp ? base::UnixMillis(*tp) : 0;
}
// Stored JSON text back to a value, or def when it doesn't parse.
Value jsonOr(const std::string& text, Value def) {
  auto v = base::json::Parse(text);
  return v ? *v : def;
}

// The stored key of a code: its digest in hexadecimal.
std::string hashOf(const std::string& code) {
  auto h = protocol::HashCode(code);
  return h ? base::HexEncode(*h) : std::string();
}

// One join code as stored; hold is the require_approval column.
struct Code {
  std::string hash, kind;
  std::int64_t cap = 0, uses = 0;
  bool revoked = false;
  std::string expiresAt, zone, groups, profiles;
  bool hold = false;
  std::string createdBy, createdAt;

  bool Active(std::int64_t nowMs) const {
    if (revoked) return false;
    // A cap of 0 sets no limit here; cap 3 with 3 uses is inactive.
    if (cap > 0 && uses >= cap) return false;
    // An empty expires_at never expires.
    return expiresAt.empty() || msOf(expiresAt) > nowMs;
  }
};

Code codeOf(const Row& r) {
  // Positional: the twelve fields take columns 0 to 11 in declaration order, with the two integer
  // flags turned into booleans.
  return {r.Text(0), r.Text(1),  r.Int(2),  r.Int(3),  r.Int(4) != 0, r.Text(5),
          r.Text(6), r.Text(7),  r.Text(8), r.Int(9) != 0, r.Text(10), r.Text(11)};
}

Value codeJSON(const Code& c, std::int64_t nowMs) {
  // "used" and "uses" carry the same count; groups and profiles become arrays again, or empty
  // arrays when the stored text doesn't parse.
  return Value{{"hash", c.hash},
               {"kind", c.kind},
               {"cap", c.cap},
               {"used", c.uses},
               {"uses", c.uses},
               {"revoked", c.revoked},
               {"expires_at", c.expiresAt},
               {"zone", c.zone},
               {"groups", jsonOr(c.groups, Value::array())},
               {"profiles", jsonOr(c.profiles, Value::array())},
               {"require_approval", c.hold},
               {"created_by", c.createdBy},
               {"created_at", c.createdAt},
               {"active", c.Active(nowMs)}};
}

base::Result<std::optional<Code>> findCode(Db& db, const std::string& org, const std::string& hash) {
  // Scoped to the caller's org, so another org's code reads as not found.
  ORVANE_TRY(auto r, db.One(fmt::format("SELECT {} FROM join_codes WHERE org = ? AND hash = ?", kCols), {org, hash}));
  if (!r) return std::optional<Code>();
  return std::optional<Code>(codeOf(*r));
}

// Edge nodes' codes (edge ignition) are listed beside the devices' as "infra".
base::Result<std::vector<Code>> ignitionCodes(Db& db, const std::string& org) {
  // Ignition codes are stored with a raw hash and millisecond times; they are turned into the Code
  // shape so listing, Active and revoking treat them like join codes.
  ORVANE_TRY(auto rows, db.Query("SELECT hash, cap, uses, revoked, expires_ms, made_by, made_ms FROM ignition_codes "
                                 "WHERE org = ? ORDER BY made_ms",
                                 {org}));
  std::vector<Code> out;
  for (const auto& r : rows) {
    Code c;
    // Hex, like join code hashes, so a revoke can name either kind the same way.
    c.hash = base::HexEncode(r.Text(0));
    c.kind = "infra";
    c.cap = r.Int(1);
    c.uses = r.Int(2);
    c.revoked = r.Int(3) != 0;
    c.expiresAt = rfc(r.Int(4));
    c.zone = "infra";
    c.groups = c.profiles = "[]";
    // Prefixed as join codes' creators are.
    c.createdBy = "user:" + r.Text(5);
    c.createdAt = rfc(r.Int(6));
    out.push_back(std::move(c));
  }
  return out;
}

base::Result<Outcome> codeList(CallCtx& c) {
  // Only device and fleet rows from join_codes, newest first; the ignition codes follow, oldest
  // first.
  ORVANE_TRY(auto rows, c.db.Query(fmt::format("SELECT {} FROM join_codes WHERE org = ? AND kind IN ('device', 'fleet') "
                                               "ORDER BY created_at DESC, hash",
                                               kCols),
                                   {c.org}));
  Value list = Value::array();
  for (const auto& r : rows) list.push_back(codeJSON(codeOf(r), c.nowMs));
  ORVANE_TRY(auto infra, ignitionCodes(c.db, c.org));
  for (const auto& code : infra) list.push_back(codeJSON(code, c.nowMs));
  return Ok(list);
}

// "24h" and the like: whole hours, at most 30 days.
std::optional<std::int64_t> hoursOf(const std::string& ttl) {
  // The size check keeps the digits to at most four, so n can't overflow. Examples: "24h" gives
  // 24, "720h" gives 720; "0h", "1000h", "h" and "24" are refused.
  if (ttl.size() < 2 || ttl.back() != 'h' || ttl.size() > 5) return std::nullopt;
  std::int64_t n = 0;
  for (std::size_t i = 0; i + 1 < ttl.size(); ++i) {
    if (ttl[i] < '0' || ttl[i] > '9') return std::nullopt;
    n = n * 10 + (ttl[i] - '0');
  }
  if (n < 1 || n > 720) return std::nullopt;
  return n;
}

// The raw arg is JSON text; a missing or non-array value gives an empty list, and non-string
// elements are dropped.
std::vector<std::string> listArg(const adminclient::Args& args, const char* name) {
  std::vector<std::string> out;
  auto it = args.Raw().find(name);
  if (it == args.Raw().end()) return out;
  auto v = base::json::Parse(it->second);
  if (v && v->is_array())
    for (const auto& e : *v)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// The agent's one-line installers from the release store: each fetches the release's own
// script and runs it only when its digest matches. The join link never goes on the line.
Value installLines() {
  // Every install URL shares this release folder.
  const std::string folder = fmt::format("{}/{}/", settings::kReleaseStore, kAgentVersion);
  // One file's entry: its name, its URL in the folder and the hex digest the line compares
  // against.
  auto file = [&](const std::string& name) {
    return Value{{"name", name},
                 {"url", folder + name},
                 {"sha256", base::HexEncode(base::Sha256(fmt::format("orvane-agent {} {}", kAgentVersion, name)))}};
  };
  Value win = file("get.ps1"), lin = file("get.sh");
  // Doubled braces put literal braces into the PowerShell line; the script runs only when its hash
  // equals the given one.
  const std::string winLine = fmt::format(
      "irm {} -OutFile get.ps1; if ((Get-FileHash get.ps1 -Algorithm SHA256).Hash -eq '{}') {{ .\\get.ps1 }}",
      win["url"].get<std::string>(), win["sha256"].get<std::string>());
  // sha256sum -c reads "digest, two spaces, file name" and fails the chain before sudo on any
  // mismatch.
  const std::string linLine = fmt::format("curl -fsSLO {} && echo '{}  get.sh' | sha256sum -c && sudo sh get.sh",
                                          lin["url"].get<std::string>(), lin["sha256"].get<std::string>());
  return Value{{"version", kAgentVersion},
               {"windows", winLine},
               {"linux", linLine},
               {"files", Value{{"windows", win}, {"linux", lin}}}};
}

// Every argument refusal here is a 400 "invalid".
Outcome invalid(std::string why) { return Refuse(400, "invalid", std::move(why)); }

Handler codeCreate(const Service* svc) {
  return [svc](CallCtx& c) -> base::Result<Outcome> {
    const std::string kind = c.args.Str("kind");
    // Edge nodes' codes are made by edge ignition, never here.
    if (kind == "infra") return invalid("an edge node's code comes from edge ignition (orvane edge ignition)");
    if (kind != "device" && kind != "fleet") return invalid("--kind must be device or fleet");
    // A device code may be made by any caller who reaches this handler; a fleet code needs Admin
    // rank or above.
    if (kind == "fleet" && RoleRank(c.role) < RoleRank("admin"))
      return Refuse(403, "refused", "only an Admin makes a fleet code");
    std::int64_t cap = 1;
    // The cap arrives as JSON text and must be an integer; a device code defaults to 1, a fleet
    // code must say.
    if (auto it = c.args.Raw().find("cap"); it != c.args.Raw().end()) {
      auto v = base::json::Parse(it->second);
      if (!v || !v->is_number_integer()) return invalid("--cap must be a whole number");
      cap = v->get<std::int64_t>();
    } else if (kind == "fleet") {
      return invalid("a fleet code needs a device cap");
    }
    if (kind == "device" && cap != 1) return invalid("a device code is for one device: --cap 1");
    if (kind == "fleet" && (cap < 1 || cap > kFleetCapMax))
      return invalid(fmt::format("a fleet code's cap is a whole number from 1 to {}", kFleetCapMax));
    std::string ttl = c.args.Str("ttl");
    // Defaults: 24 hours for a device code, 168 for a fleet code.
    if (ttl.empty()) ttl = kind == "device" ? "24h" : "168h";
    auto hours = hoursOf(ttl);
    if (!hours) return invalid(fmt::format("--ttl {} isn't a number of hours from 1h to 720h", base::Quote(ttl)));
    // A device code is held to 168 hours, a fleet code only to hoursOf's 720.
    if (kind == "device" && *hours > 168) return invalid("a device code lasts at most 7 days (168h)");

    std::string zone = c.args.Str("zone");
    if (zone.empty()) {
      // With no zone given, the org's default zone, or else the first by name.
      ORVANE_TRY(auto d, c.db.One("SELECT name FROM fwzones WHERE org = ? ORDER BY is_default DESC, name LIMIT 1", {c.org}));
      if (!d) return invalid("no zone");
      zone = d->Text(0);
    }
    // takes_profiles says whether the zone accepts port profiles.
    ORVANE_TRY(auto z, c.db.One("SELECT takes_profiles FROM fwzones WHERE org = ? AND name = ?", {c.org, zone}));
    if (!z) return Refuse(404, "not_found", fmt::format("no zone {}", zone));
    const auto groups = listArg(c.args, "groups");
    // The devices that join carry these tags: the caller must be one who may put each on a
    // device (a Tech only the tags Techs may apply).
    for (const auto& g : groups) {
      // The first tag the caller may not apply refuses the whole code.
      ORVANE_TRY(auto no, TagApplyRefusal(c.db, c.org, c.role, g));
      if (no) return *no;
    }
    const auto profiles = listArg(c.args, "profiles");
    for (const auto& p : profiles) {
      // A profile counts when it belongs to this org or is shared (org '').
      ORVANE_TRY(auto known, c.db.One("SELECT 1 FROM profiles WHERE (org = ? OR org = '') AND name = ?", {c.org, p}));
      if (!known) return Refuse(404, "not_found", fmt::format("no port profile {}", p));
    }
    if (!profiles.empty() && z->Int(0) == 0)
      return invalid(fmt::format("the {} zone takes no profile ports", zone));
    bool hold = false;
    // Only the exact text "true" holds devices for approval; anything else, or no key, doesn't.
    if (auto it = c.args.Raw().find("require_approval"); it != c.args.Raw().end()) hold = it->second == "true";

    const std::string api = InviteURL(svc);
    // Checked after the arguments, so a bad argument is reported even when links can't be made.
    if (api.empty()) return Refuse(501, "not_enabled", "this stand-in doesn't know the address its links name");
    // Example: 24 hours gives nowMs + 86,400,000.
    const std::int64_t expires = c.nowMs + *hours * kHour;
    // A dry run returns before any code is drawn, so nothing is written.
    if (c.dryRun)
      return Ok(Value{{"dry_run", true},
                      {"would", fmt::format("make a {} code for {} device{} in {}", kind, cap, cap == 1 ? "" : "s", zone)}});

    std::string code, hash;
    // Sign-up finds a code by hash across every org, so a hash held by any org is drawn again, at
    // most 8 times.
    for (int tries = 0; tries < 8 && hash.empty(); ++tries) {
      code = NewJoinCode();
      const std::string h = hashOf(code);
      ORVANE_TRY(auto taken, c.db.One("SELECT 1 FROM join_codes WHERE hash = ?", {h}));
      if (!taken) hash = h;
    }
    if (hash.empty()) return base::Error("standin: no fresh join code after 8 tries");
    // uses and revoked start at 0; groups and profiles are stored as JSON text.
    ORVANE_CHECK(c.db.Exec("INSERT INTO join_codes(org, hash, kind, cap, uses, revoked, expires_at, zone, groups, "
                           "profiles, require_approval, created_by, created_at) VALUES(?, ?, ?, ?, 0, 0, ?, ?, ?, ?, ?, ?, ?)",
                           {c.org, hash, kind, cap, rfc(expires), zone, base::json::Marshal(Value(groups)),
                            base::json::Marshal(Value(profiles)), std::int64_t{hold}, "user:" + c.user, rfc(c.nowMs)}));
    // The first form: address, controller, org and code, with no role, name or approve.
    protocol::InviteLink link;
    link.API = api;
    link.Controller = svc->Opts().Aud;
    link.Org = c.org;
    link.Code = code;
    ORVANE_TRY(auto sso, c.db.One("SELECT issuer, client_id FROM org_sso WHERE org = ?", {c.org}));
    if (sso) {
      link.Issuer = sso->Text(0);
      link.ClientID = sso->Text(1);
    }
    // The only place the plain code appears; the store has its hash alone.
    Value out{{"code", code},
              {"hash", hash},
              {"link", link.String()},
              {"kind", kind},
              {"cap", cap},
              {"expires_at", rfc(expires)},
              {"zone", zone},
              {"groups", groups},
              {"profiles", profiles},
              {"require_approval", hold},
              {"install_lines", installLines()}};
    // Devices find the org from a link only once it is discoverable (off until it is set).
    ORVANE_TRY(auto disc, c.db.One("SELECT value FROM org_own WHERE org = ? AND key = 'discoverable'", {c.org}));
    // Warns when the org has no discoverable setting or it isn't exactly "true"; the code is made
    // either way.
    if (!disc || disc->Text(0) != "true")
      out["warning"] =
          "the org isn't discoverable, so devices can't find it from this link or QR yet: "
          "orvane org set --key discoverable --value true";
    return Ok(out);
  };
}

// A Tech revokes device codes; fleet codes and edge nodes' codes need an Admin.
base::Result<Outcome> codeRevoke(CallCtx& c) {
  std::string hash = c.args.Str("hash");
  // Folds the hash to lower case before comparing it with the stored hex.
  for (char& ch : hash) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  ORVANE_TRY(auto code, findCode(c.db, c.org, hash));
  const bool isAdmin = RoleRank(c.role) >= RoleRank("admin");
  // Not a join code of this org: it may be an edge node's code, matched on its hex hash.
  if (!code) {
    ORVANE_TRY(auto infra, ignitionCodes(c.db, c.org));
    auto it = std::find_if(infra.begin(), infra.end(), [&](const Code& x) { return x.hash == hash; });
    if (it == infra.end()) return Refuse(404, "not_found", fmt::format("no join code {}", c.args.Str("hash")));
    if (!isAdmin) return Refuse(403, "refused", "only an Admin revokes an edge node's code");
    // A code already revoked, used up or expired is refused.
    if (!it->Active(c.nowMs)) return Refuse(409, "conflict", fmt::format("the code {} isn't active", hash));
    if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "revoke the code " + hash}});
    // ignition_codes is keyed by the raw hash, so the hex is decoded back.
    auto raw = base::HexDecode(hash);
    ORVANE_CHECK(c.db.Exec("UPDATE ignition_codes SET revoked = 1 WHERE org = ? AND hash = ?",
                           {c.org, Blob{raw ? *raw : std::string()}}));
    // The answer is the listed copy with revoked set; the row isn't read again.
    Code done = *it;
    done.revoked = true;
    return Ok(codeJSON(done, c.nowMs));
  }
  // A Tech may revoke a device code; a fleet code needs Admin.
  if (code->kind != "device" && !isAdmin)
    return Refuse(403, "refused", fmt::format("only an Admin revokes a {} code", code->kind));
  if (code->revoked) return Refuse(409, "conflict", fmt::format("the code {} is already revoked", hash));
  // Example: cap 3 with 3 uses is reported as "used"; any other inactive code as "expired".
  if (!code->Active(c.nowMs))
    return Refuse(409, "conflict", fmt::format("the code {} is {}: nothing to revoke", hash,
                                               code->cap > 0 && code->uses >= code->cap ? "used" : "expired"));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "revoke the code " + hash}});
  ORVANE_CHECK(c.db.Exec("UPDATE join_codes SET revoked = 1 WHERE org = ? AND hash = ?", {c.org, hash}));
  code->revoked = true;
  return Ok(codeJSON(*code, c.nowMs));
}

}  // namespace

base::Status JoinCodeSchema(Db& db) {
  // Adds only the kCodeColumns the join_codes table lacks; a table that has them all is left as it
  // is.
  ORVANE_TRY(auto cols, db.Query("SELECT name FROM pragma_table_info('join_codes')"));
  for (const auto& [name, type] : kCodeColumns) {
    bool has = std::any_of(cols.begin(), cols.end(), [&](const Row& r) { return r.Text(0) == name; });
    // Each added column has a default, so older rows read back empty lists, no hold and no
    // creator.
    if (!has) ORVANE_CHECK(db.Exec(fmt::format("ALTER TABLE join_codes ADD COLUMN {} {}", name, type)));
  }
  return {};
}

// The fleet org's codes: two active (a device code and a fleet code), one device code used, a
// fleet code used 3 of 3 times while it still had days to run, one revoked, one expired. Each
// is a fresh random code of which only the hash is kept. The fleet org is discoverable, so its
// links work; the demo org is not (a new code there comes with the warning).
base::Status SeedJoinCodes(Db& db, std::int64_t nowMs) {
  // Seeds only the one sample org, and only when it exists.
  const std::string org = "org_fleet";
  ORVANE_TRY(auto has, db.One("SELECT 1 FROM orgs WHERE id = ?", {org}));
  if (!has) return {};
  // INSERT OR IGNORE keeps any discoverable setting already there.
  ORVANE_CHECK(db.Exec("INSERT OR IGNORE INTO org_own(org, key, value) VALUES(?, 'discoverable', 'true')", {org}));
  // A store opened again keeps the codes it has.
  ORVANE_TRY(auto seeded, db.One("SELECT 1 FROM join_codes WHERE org = ? LIMIT 1", {org}));
  // Any code already in the org means this store was seeded before.
  if (seeded) return {};
  // expiresIn and madeAgo are offsets from nowMs; a negative expiresIn puts the expiry in the
  // past.
  struct Demo {
    const char* kind;
    std::int64_t cap, uses;
    bool revoked;
    std::int64_t expiresIn, madeAgo;
    const char *zone, *by, *groups, *profiles;
  };
  // Example: the fourth row has cap 3 and 3 uses, so Active is false though it expires 4 days
  // ahead; the last row expired 24 hours ago.
  const Demo demos[] = {
      {"device", 1, 0, false, 20 * kHour, 4 * kHour, "default", "user:usr_dana", "[]", "[]"},
      {"fleet", 50, 12, false, 5 * 24 * kHour, 2 * 24 * kHour, "servers", "user:usr_rhea", "[\"web\"]", "[\"http\"]"},
      {"device", 1, 1, false, 10 * kHour, 14 * kHour, "default", "user:usr_omar", "[]", "[]"},
      {"fleet", 3, 3, false, 4 * 24 * kHour, 3 * 24 * kHour, "storage", "user:usr_dana", "[]", "[]"},
      {"fleet", 10, 2, true, 3 * 24 * kHour, 4 * 24 * kHour, "default", "user:usr_rhea", "[]", "[]"},
      {"device", 1, 0, false, -24 * kHour, 2 * 24 * kHour, "default", "user:usr_gone", "[]", "[]"},
  };
  for (const auto& d : demos) {
    // The drawn code is hashed and dropped, so no sample code can be used to join;
    // require_approval is always 0 here.
    ORVANE_CHECK(db.Exec("INSERT INTO join_codes(org, hash, kind, cap, uses, revoked, expires_at, zone, groups, "
                         "profiles, require_approval, created_by, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
                         {org, hashOf(NewJoinCode()), std::string(d.kind), d.cap, d.uses, std::int64_t{d.revoked},
                          rfc(nowMs + d.expiresIn), std::string(d.zone), std::string(d.groups),
                          std::string(d.profiles), std::string(d.by), rfc(nowMs - d.madeAgo)}));
  }
  return {};
}

// The seed's "join_codes": {"org", "code", "kind", "cap", "uses", "revoked", "expires_at", "zone",
// "require_approval", "created_by"}; the code itself is hashed before it is stored.
base::Status JoinCodeSeed(Db& db, const Value& seed) {
  // No "join_codes" array in the seed means nothing to load.
  auto it = seed.find("join_codes");
  if (it == seed.end() || !it->is_array()) return {};
  for (const auto& j : *it) {
    // Reads a string field, or def when it is missing.
    auto s = [&](const char* k, const char* def = "") { return j.value(k, std::string(def)); };
    const std::string hash = hashOf(s("code"));
    // Stops at the first bad code; rows inserted before it stay.
    if (hash.empty()) return base::Error(fmt::format("the seed's join code {} isn't a code", base::Quote(s("code"))));
    // A row that clashes with an existing one on a unique key replaces it; groups and profiles
    // take their column defaults.
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO join_codes(org, hash, kind, cap, uses, revoked, expires_at, zone, "
                         "require_approval, created_by, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {s("org"), hash, s("kind", "device"), j.value("cap", std::int64_t{1}),
                          j.value("uses", std::int64_t{0}), std::int64_t{j.value("revoked", false)},
                          s("expires_at"), s("zone", "default"), std::int64_t{j.value("require_approval", false)},
                          s("created_by"), s("created_at")}));
  }
  return {};
}

// codeCreate keeps &svc, so svc must outlive its handlers.
void RegisterJoinCodeHandlers(Service& svc) {
  svc.Handle("code list", codeList);
  svc.Handle("code create", codeCreate(&svc));
  svc.Handle("code revoke", codeRevoke);
}

// A device signing up with a join code (a first-form link): the code must be active; the
// passkey registration must check out over the nonce; the device lands in the code's zone with
// its tags and profiles, active with an address, or pending when the code holds it for approval.
// The use is counted only when the device is made.
base::Result<std::optional<Outcome>> JoinCodeSignup(Db& db, const SignupCall& call, const std::string& codeHash) {
  // The caller passes raw hash bytes; join_codes keys on their hex.
  const std::string hash = base::HexEncode(codeHash);
  // Found by hash alone; the org comes from the row's first column.
  ORVANE_TRY(auto row, db.One(fmt::format("SELECT org, {} FROM join_codes WHERE hash = ?", kCols), {hash}));
  if (!row) return std::optional<Outcome>();
  const std::string org = row->Text(0);
  Row rest;
  // Drops the org column so codeOf's indexes line up with kCols again.
  rest.cols.assign(row->cols.begin() + 1, row->cols.end());
  const Code code = codeOf(rest);
  if (!code.Active(call.NowMs))
    return std::optional<Outcome>(Refuse(403, "refused", "this join code isn't valid (used, revoked or expired)"));
  const Value& body = *call.Body;
  // Any "v" marks a person's sign-up, which a join code never serves.
  if (body.contains("v"))
    return std::optional<Outcome>(Refuse(403, "refused", "a join code joins a device, not a person: use its own link"));
  auto str = [&](const char* k) {
    auto it = body.find(k);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto nonce = base::Base64URLDecode(str("nonce"));
  if (!nonce || nonce->empty())
    return std::optional<Outcome>(Refuse(400, "bad_request", "the nonce must be base64url: it is the passkey challenge"));
  auto r = body.find("registration");
  if (r == body.end() || !r->is_object())
    return std::optional<Outcome>(Refuse(400, "bad_request", "registration must be the passkey registration"));
  // A join code's passkey is made over the raw nonce bytes, never over a join challenge.
  auto reg = signin::VerifyRegistration(base::json::Marshal(*r), {call.RPID, call.Origin, *nonce});
  if (!reg)
    return std::optional<Outcome>(
        Refuse(400, "refused", "the passkey registration doesn't check out: " + reg.error().Message()));

  // device_name first, then display_name; neither gives a refusal.
  std::string name = str("device_name");
  if (name.empty()) name = str("display_name");
  if (name.empty()) return std::optional<Outcome>(Refuse(400, "invalid", "the device needs a name"));
  // Revoked and cap are checked again inside the update, so of two sign-ups racing for the last
  // use only one changes a row; with cap 1 and 0 uses, the first makes uses 1 and the second
  // matches nothing.
  ORVANE_CHECK(db.Exec("UPDATE join_codes SET uses = uses + 1 WHERE org = ? AND hash = ? AND revoked = 0 AND uses < cap",
                       {org, hash}));
  // No changed row means the code was used up or revoked after the check above; nothing is
  // written.
  if (db.Changes() != 1)
    return std::optional<Outcome>(Refuse(403, "refused", "this join code isn't valid (used, revoked or expired)"));
  const std::string id = detail::NewID("dev_");
  // A held device is pending and gets no address until approved.
  const std::string status = code.hold ? "pending" : "active";
  std::string addr;
  if (!code.hold) {
    ORVANE_TRY(auto a, FreeDeviceAddress(db, org));
    addr = a;
  }
  const std::string os = str("device_os");
  // "linux/amd64" gives os "linux" and arch "amd64"; "windows" with no slash gives os "windows"
  // and arch "".
  const auto slash = os.find('/');
  const Value agent = {{"os", os.substr(0, slash)}, {"arch", slash == std::string::npos ? "" : os.substr(slash + 1)}};
  const std::string now = rfc(call.NowMs);
  // The hostname starts as the name, and join_code keeps the base64 of the raw hash, not the hex
  // key.
  ORVANE_CHECK(db.Exec("INSERT INTO devices(id, org, name, hostname, kind, status, zone, profiles, addr, status_at, "
                       "created_at, groups, join_code, agent) VALUES(?, ?, ?, ?, 'endpoint', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {id, org, name, name, status, code.zone, code.profiles, addr, now, now, code.groups,
                        base::Base64Encode(codeHash), base::json::Marshal(agent)}));
  Value device = {{"id", id}, {"name", name}, {"status", status}, {"zone", code.zone}};
  // A pending device gets no session and an empty role.
  if (code.hold)
    return std::optional<Outcome>(Ok(Value{{"pending", Value{{"reason", "the device waits in Approvals"}}},
                                           {"device", device},
                                           {"org", org},
                                           {"role", ""}}));
  // The address appears only for an active device.
  device["v6_addr"] = addr;
  return std::optional<Outcome>(Ok(Value{{"device", device}, {"org", org}}));
}

}  // namespace orvane::standin
