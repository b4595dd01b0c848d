// The org's audit trail: every write the stand-in runs leaves one entry, chained to the entry
// before it by a SHA-256 over both, and each org's head (count and last hash) kept apart so a
// dropped last entry shows as well as a changed or missing one in the middle.
#include <fmt/format.h>

#include <array>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/base/time.h"
#include "standin/handlers.h"
#include "standin/service.h"

namespace orvane::standin {

using base::json::Value;

namespace {

// audit_log holds the entries, one per org and seq; audit_heads holds each org's last seq and
// hash, which AuditAppend continues from and auditVerify compares with the log.
constexpr const char* kAuditSchema = R"sql(
CREATE TABLE IF NOT EXISTS audit_log(org TEXT NOT NULL, seq INTEGER NOT NULL, ts_ms INTEGER NOT NULL,
  actor TEXT NOT NULL, verb TEXT NOT NULL, subject TEXT NOT NULL DEFAULT '', prev TEXT NOT NULL,
  hash TEXT NOT NULL, PRIMARY KEY(org, seq));
CREATE TABLE IF NOT EXISTS audit_heads(org TEXT PRIMARY KEY, seq INTEGER NOT NULL, hash TEXT NOT NULL);
)sql";

// Rows returned when --limit is absent; kMaxLimit is the highest accepted.
constexpr std::int64_t kDefaultLimit = 200;
constexpr std::int64_t kMaxLimit = 1000;
// The first entry's "previous" hash.
const std::string kGenesis(64, '0');

// Each piece length-prefixed, so no two different entries hash the same bytes.
std::string entryHash(const std::string& prev, const std::string& org, std::int64_t seq, std::int64_t tsMs,
                      const std::string& actor, const std::string& verb, const std::string& subject) {
  // Each piece is written as newline, length, colon, piece: actor "user:a" adds "\n6:user:a". The
  // hex digest is 64 characters, the same length as kGenesis.
  std::string buf = "orvane/1/audit";
  for (const std::string& piece : {prev, org, std::to_string(seq), std::to_string(tsMs), actor, verb, subject})
    buf += fmt::format("\n{}:{}", piece.size(), piece);
  return base::HexEncode(base::Sha256(buf));
}

std::string tsText(std::int64_t ms) { return base::FormatRFC3339UTC(base::FromUnixMillis(ms)); }

base::Result<Outcome> auditQuery(CallCtx& c) {
  std::string sql = "SELECT seq, ts_ms, actor, verb, subject FROM audit_log WHERE org = ?";
  std::vector<SqlValue> params{c.org};
  if (auto actor = c.args.Str("actor"); !actor.empty()) {
    sql += " AND actor = ?";
    params.emplace_back(actor);
  }
  // A noun takes all of its verbs; "noun.verb" takes that one event.
  if (auto verb = c.args.Str("verb"); !verb.empty()) {
    // --verb device matches "device" itself and any verb starting "device.", through substr(verb,
    // 1, 7) = "device."; "devices.x" doesn't match.
    sql += " AND (verb = ? OR substr(verb, 1, ?) = ?)";
    params.emplace_back(verb);
    params.emplace_back(static_cast<std::int64_t>(verb.size() + 1));
    params.emplace_back(verb + ".");
  }
  if (auto since = c.args.Str("since"); !since.empty()) {
    // A --since that doesn't parse is refused; a valid one keeps entries at or after it.
    auto t = base::ParseRFC3339(since);
    if (!t) return Refuse(400, "invalid", fmt::format("--since {} isn't an RFC 3339 time", base::Quote(since)));
    sql += " AND ts_ms >= ?";
    params.emplace_back(base::UnixMillis(*t));
  }
  // --limit defaults to 200 and must be 1 to 1000; the newest entries come first.
  std::int64_t limit = c.args.Has("limit") ? c.args.Int("limit") : kDefaultLimit;
  if (limit < 1 || limit > kMaxLimit)
    return Refuse(400, "invalid", fmt::format("--limit must be 1 to {}", kMaxLimit));
  sql += " ORDER BY seq DESC LIMIT ?";
  params.emplace_back(limit);
  ORVANE_TRY(auto rows, c.db.Query(sql, params));
  Value list = Value::array();
  for (const auto& r : rows)
    list.push_back({{"seq", r.Int(0)}, {"ts", tsText(r.Int(1))}, {"actor", r.Text(2)}, {"verb", r.Text(3)},
                    {"subject", r.Text(4)}});
  return Ok(list);
}

Outcome broken(std::int64_t seq, std::int64_t count, const std::string& what) {
  return Refuse(409, "chain_broken",
                fmt::format("the audit chain breaks at entry {} of {}: {}", seq, count, what));
}

base::Result<Outcome> auditVerify(CallCtx& c) {
  ORVANE_TRY(auto head, c.db.One("SELECT seq, hash FROM audit_heads WHERE org = ?", {c.org}));
  // No head row means zero entries.
  const std::int64_t count = head ? head->Int(0) : 0;
  ORVANE_TRY(auto rows, c.db.Query("SELECT seq, ts_ms, actor, verb, subject, prev, hash FROM audit_log "
                                   "WHERE org = ? ORDER BY seq",
                                   {c.org}));
  // Walks the chain from seq 1 and the genesis hash, recomputing each entry's hash from its stored
  // fields.
  std::string prev = kGenesis;
  std::int64_t want = 1;
  for (const auto& r : rows) {
    const std::int64_t seq = r.Int(0);
    // A gap is reported at the first seq that should be there: rows 1, 2, 4 break at entry 3.
    if (seq != want) return broken(want, count, "the entry is missing");
    if (r.Text(5) != prev) return broken(seq, count, "it doesn't follow the entry before it");
    const std::string h = entryHash(prev, c.org, seq, r.Int(1), r.Text(2), r.Text(3), r.Text(4));
    if (h != r.Text(6)) return broken(seq, count, fmt::format("its record ({} at {}) was changed", r.Text(3), tsText(r.Int(1))));
    prev = h;
    ++want;
  }
  // Fewer entries than the head counts means the last ones are gone: a head of 5 with rows 1 to 4
  // reports entry 5 missing.
  if (want - 1 < count) return broken(want, count, "the entry is missing");
  // More entries than the head counts, or a head hash unlike the last computed one, is refused;
  // log rows with no head at all land here. An empty log with no head passes with count 0 and the
  // genesis hash.
  if (want - 1 > count || (count > 0 && head->Text(1) != prev))
    return broken(want - 1, count, "the chain's head doesn't match its last entry");
  return Ok(Value{{"ok", true}, {"entries", count}, {"head", prev}});
}

// The entry's target: the first of the arguments that name what a write touched.
std::string subjectOf(const adminclient::Args& args) {
  // Checked in this order and the first non-empty wins: args with both user and id give the user's
  // value; none gives an empty subject.
  static const std::array<const char*, 14> keys = {"device", "user", "id",     "kid",  "approval", "hash", "handle",
                                                   "name",   "zone", "rule",   "tag",  "site",     "to",   "preset"};
  for (const char* k : keys)
    if (auto v = args.Str(k); !v.empty()) return v;
  return "";
}

}  // namespace

base::Status AuditSchema(Db& db) { return db.Script(kAuditSchema); }

base::Status AuditAppend(Db& db, const std::string& org, const std::string& actor, const std::string& verb,
                         const std::string& subject, std::int64_t nowMs) {
  // The entry continues from the head: a head of (4, h) gives seq 5 with prev h; no head gives seq
  // 1 and the genesis hash.
  ORVANE_TRY(auto head, db.One("SELECT seq, hash FROM audit_heads WHERE org = ?", {org}));
  const std::int64_t seq = head ? head->Int(0) + 1 : 1;
  const std::string prev = head ? head->Text(1) : kGenesis;
  const std::string h = entryHash(prev, org, seq, nowMs, actor, verb, subject);
  ORVANE_CHECK(db.Exec("INSERT INTO audit_log(org, seq, ts_ms, actor, verb, subject, prev, hash) "
                       "VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
                       {org, seq, nowMs, actor, verb, subject, prev, h}));
  // The head moves only after the insert succeeds; a failed insert leaves it where it was.
  return db.Exec("INSERT OR REPLACE INTO audit_heads(org, seq, hash) VALUES(?, ?, ?)", {org, seq, h});
}

base::Status AuditWrite(Db& db, const std::string& org, const std::string& user, const std::string& noun,
                        const std::string& verb, const adminclient::Args& args, std::int64_t nowMs) {
  // Actors are "user:" plus the user, and verbs are noun.verb, the shape auditQuery's --verb
  // filter matches.
  return AuditAppend(db, org, "user:" + user, noun + "." + verb, subjectOf(args), nowMs);
}

base::Status SeedAudit(Db& db, std::int64_t nowMs) {
  // The fleet's last minute (so all of it is today wherever the console is), plus one entry
  // from the day before.
  struct E {
    // Seconds before nowMs.
    std::int64_t agoS;
    const char* actor;
    const char* verb;
    const char* subject;
  };
  // Appended in array order, so the day-old entry gets seq 1 and the rest follow oldest first.
  const E entries[] = {
      {26 * 3600, "user:usr_dana", "device.set", "dev_gw1"},
      {50, "user:usr_rhea", "device.suspend", "dev_pi1"},
      {40, "system:edge", "edge.converge", "fleet"},
      {30, "user:usr_dana", "code.create", "ssh"},
      {20, "user:usr_rhea", "tech.approve", "apr_ftc0"},
      {10, "user:usr_omar", "device.resume", "dev_pi1"},
  };
  // A store opened again keeps the trail it has.
  ORVANE_TRY(auto head, db.One("SELECT 1 FROM audit_heads WHERE org = 'org_fleet'"));
  // Any head for org_fleet means a trail exists already, so nothing is added twice.
  if (head) return {};
  for (const auto& e : entries)
    ORVANE_CHECK(AuditAppend(db, "org_fleet", e.actor, e.verb, e.subject, nowMs - e.agoS * 1000));
  return {};
}

void RegisterAuditHandlers(Service& svc) {
  svc.Handle("audit query", auditQuery);
  svc.Handle("audit verify", auditVerify);
}

}  // namespace orvane::standin
