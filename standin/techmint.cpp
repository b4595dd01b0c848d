// A tech's connection as the agent of a tech device asks for it: POST "/v1/tech/mint", an
// envelope signed with the computer's own tunnel key. Within the org's connects per tech per day
// the connection is minted at once; over it, the request waits for an Admin as a
// "tech-mint-overlimit" approval, and the agent asking again with that approval's id gets its
// connection only once an Admin approved it, and only once.
#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/base/time.h"
#include "control/protocol/envelope.h"
#include "control/protocol/keys.h"
#include "standin/handlers.h"
#include "standin/service.h"
#include "standin/verbs.h"

namespace orvane::standin {
namespace {

using base::json::Value;

// Times are in milliseconds; kDay is 86,400,000 and gives both the UTC midnight and the one-day
// expiry of an over-limit approval.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;
// Bounds both the envelope and the signed body decoded from it.
constexpr std::size_t kBodyLimit = 64 * 1024;

// tech_keys holds each tech device's signing key by key id; tech_nonces keeps each key's nonces
// with the time they were taken.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS tech_keys(kid TEXT PRIMARY KEY, alg TEXT NOT NULL, raw BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS tech_nonces(kid TEXT NOT NULL, nonce TEXT NOT NULL, ts INTEGER NOT NULL,
  PRIMARY KEY(kid, nonce));
)sql";

std::string rfc(std::int64_t ms) { return base::FormatRFC3339UTC(base::FromUnixMillis(ms)); }

std::string str(const Value& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The answer as the agent reads it: {"ok", "code", "error", "result"}, the code and words of a
// refusal as the admin API gives them.
Reply answer(int status, const std::string& code, const std::string& error, const Value& result) {
  // ok is true only for status 200, so a request left waiting for approval also answers ok.
  Value out = {{"ok", status == 200}};
  if (!code.empty()) out["code"] = code;
  if (!error.empty()) out["error"] = error;
  if (!result.is_null()) out["result"] = result;
  return {status, base::json::Marshal(out)};
}
Reply refuse(int status, const std::string& code, const std::string& error) { return answer(status, code, error, nullptr); }

// org is what the caller named (an id or a handle); orgID and handle are what the store found. An
// empty approval means a fresh request.
struct Ask {
  std::string org, orgID, handle, kid, user, reason, approval;
  std::int64_t hours = 0;
};

Value orgRecord(const Ask& a, const std::string& state) {
  return Value{{"handle", a.handle}, {"org_id", a.orgID}, {"state", state}};
}

// The connection itself: counted against the day, stamped on the device.
base::Result<Reply> mint(Db& db, const Ask& a, std::int64_t nowMs, bool counted) {
  // With counted false, a tech_mints row adds this connection to the user's count for the day.
  if (!counted)
    ORVANE_CHECK(db.Exec("INSERT INTO tech_mints(org, kid, user, issued_at) VALUES(?, ?, ?, ?)",
                         {a.orgID, a.kid, a.user, rfc(nowMs)}));
  ORVANE_CHECK(db.Exec("UPDATE tech_devices SET last_mint_at = ? WHERE org = ? AND kid = ? AND user = ?",
                       {rfc(nowMs), a.orgID, a.kid, a.user}));
  // hours is 1 to 10 by now; for example, 8 hours gives 28,800 s and a not_after of now plus
  // 28,800,000 ms.
  const std::int64_t secs = a.hours * 3600;
  Value org = orgRecord(a, "up");
  // Nine random bytes give a 12-character base64url id.
  org["mint"] = "mnt_" + base::Base64URLEncode(base::RandomBytes(9));
  org["not_after"] = rfc(nowMs + secs * 1000);
  org["remaining_s"] = secs;
  return answer(200, "", "", Value{{"org", org}});
}

// Asking again with an approval: pending waits on, approved mints once, anything else is said.
base::Result<Reply> withApproval(Db& db, const Ask& a, std::int64_t nowMs) {
  // The lookup is within the asking org, so an id from another org reads as not found.
  ORVANE_TRY(auto row, db.One("SELECT kind, subject, state, expires_at FROM approvals WHERE org = ? AND id = ?",
                              {a.orgID, a.approval}));
  if (!row) return refuse(404, "not_found", fmt::format("no approval {} in {}", base::Quote(a.approval), a.handle));
  auto subject = base::json::Parse(row->Text(1));
  // The approval must be an over-limit request for this same key and user; anything else is
  // refused without revealing its state.
  if (row->Text(0) != "tech-mint-overlimit" || !subject || !subject->is_object() || str(*subject, "kid") != a.kid ||
      str(*subject, "user") != a.user)
    return refuse(403, "refused", fmt::format("approval {} isn't this computer's request to connect", a.approval));
  // An empty state reads as pending. A pending approval whose expires_at text is at or before
  // rfc(now) counts as expired, which relies on both being written in this same RFC 3339 UTC
  // format.
  std::string state = row->Text(2).empty() ? "pending" : row->Text(2);
  if (state == "pending" && !row->Text(3).empty() && row->Text(3) <= rfc(nowMs)) state = "expired";
  if (state == "pending") {
    Value org = orgRecord(a, "pending_approval");
    org["approval"] = a.approval;
    return answer(200, "", "", Value{{"org", org}});
  }
  if (state == "denied")
    return refuse(403, "denied", fmt::format("an Admin denied request {}: it can't be approved after", a.approval));
  if (state == "used") return refuse(409, "conflict", fmt::format("request {} was used already: connect again", a.approval));
  // Expired and any state not named above end here as a conflict.
  if (state != "approved") return refuse(409, "conflict", fmt::format("request {} is {}", a.approval, state));
  // The approval counted the day's connection when it was given (tech approve); it is used once.
  ORVANE_CHECK(db.Exec("UPDATE approvals SET state = 'used' WHERE org = ? AND id = ?", {a.orgID, a.approval}));
  return mint(db, a, nowMs, true);
}

base::Result<Reply> techMint(Db& db, const Options& opts, std::string_view body, std::int64_t nowMs) {
  // The checks run in order: envelope shape, a known tech key for its kid, the dev-req signature,
  // a strict JSON object, op, audience, time window, then nonce. Only after these are the org and
  // the device looked at.
  auto env = protocol::ParseEnvelope(body, kBodyLimit);
  if (!env) return refuse(400, "bad_request", env.error().Message());
  ORVANE_TRY(auto key, db.One("SELECT alg, raw FROM tech_keys WHERE kid = ?", {env->Kid}));
  if (!key) return refuse(401, "unauthenticated", "unauthenticated: this computer's key isn't a tech device's");
  auto signedBody = env->VerifyAs("dev-req", protocol::PublicKey{key->Text(0), key->Text(1)});
  if (!signedBody) return refuse(401, "unauthenticated", "unauthenticated");
  auto req = base::json::DecodeStrict(*signedBody, kBodyLimit);
  if (!req || !req->is_object()) return refuse(400, "bad_request", "the request isn't a JSON object");
  if (str(*req, "op") != "tech-mint") return refuse(400, "bad_request", "op isn't tech-mint");
  if (str(*req, "aud") != opts.Aud)
    return refuse(401, "unauthenticated", fmt::format("unauthenticated: the request is for {}", base::Quote(str(*req, "aud"))));
  auto ts = req->find("ts");
  if (ts == req->end() || !ts->is_number_integer()) return refuse(400, "bad_request", "ts must be Unix milliseconds");
  // A ts further than TsWindow from now on either side is refused; with a 300,000 ms window, a ts
  // 300,001 ms behind fails and one 300,000 ms behind passes.
  const std::int64_t skew = ts->get<std::int64_t>() - nowMs;
  if (skew > opts.TsWindow.count() || -skew > opts.TsWindow.count())
    return refuse(401, "unauthenticated", "unauthenticated: the request's time is outside the accepted window");
  const std::string nonce = str(*req, "nonce");
  if (nonce.empty()) return refuse(400, "bad_request", "nonce is missing");
  // A request is taken once: its nonce is kept as long as its time could still be accepted.
  ORVANE_CHECK(db.Exec("DELETE FROM tech_nonces WHERE ts < ?", {nowMs - 2 * opts.TsWindow.count()}));
  ORVANE_TRY(auto seen, db.One("SELECT 1 FROM tech_nonces WHERE kid = ? AND nonce = ?", {env->Kid, nonce}));
  if (seen) return refuse(409, "replay", "this request was already taken");
  // The nonce is recorded before the later checks, so a request refused further on can't be sent
  // again with the same nonce.
  ORVANE_CHECK(db.Exec("INSERT INTO tech_nonces(kid, nonce, ts) VALUES(?, ?, ?)", {env->Kid, nonce, nowMs}));

  Ask a;
  a.org = str(*req, "org");
  a.kid = env->Kid;
  a.user = str(*req, "user");
  a.reason = str(*req, "reason");
  a.approval = str(*req, "approval");
  // A missing or non-integer hours stays 0 and is refused.
  if (auto h = req->find("hours"); h != req->end() && h->is_number_integer()) a.hours = h->get<std::int64_t>();
  if (a.hours < 1 || a.hours > 10) return refuse(400, "invalid", "hours must be 1 to 10");
  ORVANE_TRY(auto org, db.One("SELECT id, handle FROM orgs WHERE id = ? OR handle = ?", {a.org, a.org}));
  if (!org) return refuse(404, "not_found", fmt::format("no org {}", base::Quote(a.org)));
  a.orgID = org->Text(0);
  a.handle = org->Text(1);

  // Once the org is found, the checks are: a block on this key, then the device's row and status
  // for this user, then the user's role in the org.
  ORVANE_TRY(auto blocked, db.One("SELECT 1 FROM tech_blocked WHERE org = ? AND kid = ?", {a.orgID, a.kid}));
  if (blocked) return refuse(403, "refused", fmt::format("this computer is blocked in {}", a.handle));
  ORVANE_TRY(auto dev, db.One("SELECT status, name FROM tech_devices WHERE org = ? AND kid = ? AND user = ?",
                              {a.orgID, a.kid, a.user}));
  if (!dev) return refuse(404, "not_registered", fmt::format("this computer isn't a tech device for you in {}", a.handle));
  if (dev->Text(0) == "pending")
    return refuse(403, "not_home_approved", "this computer waits for an Admin's approval as a tech device");
  if (dev->Text(0) != "approved")
    return refuse(403, "refused", fmt::format("this computer's tech device is {} in {}", dev->Text(0), a.handle));
  ORVANE_TRY(auto member, db.One("SELECT role FROM members WHERE org = ? AND user = ?", {a.orgID, a.user}));
  // The role's rank must reach tech; a user with no membership row is refused the same way.
  if (!member || RoleRank(member->Text(0)) < RoleRank("tech"))
    return refuse(403, "refused", fmt::format("you aren't a tech in {}", a.handle));

  // With an approval id, the day's limit isn't checked again; withApproval decides.
  if (!a.approval.empty()) return withApproval(db, a, nowMs);

  // Today's connections (from midnight UTC) against the org's connects per tech per day.
  ORVANE_TRY(auto limitValue, PostureValue(db, a.orgID, "tech_connects_per_day"));
  // A missing or non-integer limit reads as 0, so every connection then waits for an Admin.
  const std::int64_t limit = limitValue.is_number_integer() ? limitValue.get<std::int64_t>() : 0;
  // This is UTC midnight in Unix milliseconds; for example, nowMs 90,000,000 gives 90,000,000 −
  // 3,600,000 = 86,400,000.
  const std::int64_t midnight = nowMs - nowMs % kDay;
  // The count is per org and user across all of that user's computers, with issued_at compared as
  // RFC 3339 text.
  ORVANE_TRY(auto today, db.One("SELECT COUNT(*) FROM tech_mints WHERE org = ? AND user = ? AND issued_at >= ?",
                                {a.orgID, a.user, rfc(midnight)}));
  const std::int64_t count = today ? today->Int(0) : 0;
  // For example, with a limit of 3 and 3 connections already today, count 3 isn't below 3, so the
  // fourth asks for approval.
  if (count < limit) return mint(db, a, nowMs, false);

  // Over the limit: one waiting request per computer and person, its reason kept for the Admin.
  ORVANE_TRY(auto waiting, db.Query("SELECT id, subject FROM approvals WHERE org = ? AND kind = 'tech-mint-overlimit' "
                                    "AND (state = '' OR state = 'pending') AND expires_at > ?",
                                    {a.orgID, rfc(nowMs)}));
  std::string id;
  // Among the org's unexpired pending over-limit approvals, the last one for this key and user
  // wins. Asking again reuses its id and keeps the first request's reason and hours.
  for (const auto& w : waiting) {
    auto s = base::json::Parse(w.Text(1));
    if (s && s->is_object() && str(*s, "kid") == a.kid && str(*s, "user") == a.user) id = w.Text(0);
  }
  if (id.empty()) {
    id = "apr_" + base::Base64URLEncode(base::RandomBytes(9));
    // count + 1 is the number this connection would be for the day; the approval lasts one day.
    Value subject = {{"kid", a.kid},     {"user", a.user},   {"name", dev->Text(1)}, {"count", count + 1},
                     {"limit", limit},   {"hours", a.hours}, {"reason", a.reason}};
    ORVANE_CHECK(db.Exec("INSERT INTO approvals(id, org, kind, subject, requested_by, created_at, expires_at) "
                         "VALUES(?, ?, 'tech-mint-overlimit', ?, ?, ?, ?)",
                         {id, a.orgID, base::json::Marshal(subject), "user:" + a.user, rfc(nowMs), rfc(nowMs + kDay)}));
  }
  Value out = orgRecord(a, "pending_approval");
  out["approval"] = id;
  return answer(200, "", "", Value{{"org", out}});
}

}  // namespace

// Creates only tech_keys and tech_nonces; the other tables this file uses are not created here.
base::Status TechMintSchema(Db& db) { return db.Script(kSchema); }

// With no tech_keys array there is nothing to seed. Each key's alg defaults to Ed25519 and its
// status to approved. A bad raw, a failed Validate, or a missing org or user stops the seed,
// keeping the rows already written.
base::Status TechMintSeed(Db& db, const Value& seed, std::int64_t nowMs) {
  auto it = seed.find("tech_keys");
  if (it == seed.end() || !it->is_array()) return {};
  for (const auto& k : *it) {
    auto raw = base::Base64URLDecode(str(k, "raw"));
    if (!raw) return base::Error("a tech key's raw isn't base64url");
    protocol::PublicKey pk{str(k, "alg").empty() ? std::string(protocol::kAlgEd25519) : str(k, "alg"), *raw};
    ORVANE_CHECK(pk.Validate());
    const std::string kid = pk.Kid(), org = str(k, "org"), user = str(k, "user");
    if (org.empty() || user.empty()) return base::Error(fmt::format("tech key {}: its org and user are needed", kid));
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO tech_keys(kid, alg, raw) VALUES(?, ?, ?)", {kid, pk.Alg, Blob{pk.Raw}}));
    const std::string status = str(k, "status").empty() ? std::string("approved") : str(k, "status");
    ORVANE_CHECK(db.Exec("INSERT OR REPLACE INTO tech_devices(org, kid, user, name, status, created_at) "
                         "VALUES(?, ?, ?, ?, ?, ?)",
                         {org, kid, user, str(k, "name"), status, rfc(nowMs)}));
    // Connections already made today, so a test starts at the org's limit.
    std::int64_t made = 0;
    if (auto m = k.find("mints_today"); m != k.end() && m->is_number_integer()) made = m->get<std::int64_t>();
    // Each of these counts as issued at today's UTC midnight, so it falls within today's count.
    for (std::int64_t i = 0; i < made; ++i)
      ORVANE_CHECK(db.Exec("INSERT INTO tech_mints(org, kid, user, issued_at) VALUES(?, ?, ?, ?)",
                           {org, kid, user, rfc(nowMs - nowMs % kDay)}));
  }
  return {};
}

// Store errors become a 500 answer in the same shape; refusals pass through as their own replies.
Reply TechMint(Db& db, const Options& opts, std::string_view body, std::int64_t nowMs) {
  auto r = techMint(db, opts, body, nowMs);
  if (!r) return refuse(500, "error", r.error().Message());
  return *r;
}

}  // namespace orvane::standin
