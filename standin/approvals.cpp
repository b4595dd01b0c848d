// Owner approvals on the control plane's side. An "anchor-use" approval waits for the Owner's
// passkey: the assertion must be over the challenge this side derives from the stored approval,
// made by a passkey registered to the Owner who sends it, so a changed approval or another
// person's passkey never counts.
#include <algorithm>

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/quote.h"
#include "control/base/time.h"
#include "control/protocol/invite.h"
#include "control/signin/passkey.h"
#include "control/signin/webauthn_verify.h"
#include "standin/handlers.h"
#include "standin/service.h"

namespace orvane::standin {

using base::json::Value;

namespace {

// A non-object, a missing key or a non-string value all give an empty text.
std::string str(const Value& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// RFC 3339 to the second, in the offset the text carries; a zero offset as "Z".
std::string expiryOf(const std::string& t) {
  // Texts under 20 characters come back unchanged. Otherwise the first 19 characters are kept, a
  // fraction after them is skipped and the rest is the zone: "…T08:30:00.250+00:00" becomes
  // "…T08:30:00Z", while "+02:00" stays as written.
  if (t.size() < 20) return t;
  std::string out = t.substr(0, 19);
  std::size_t i = 19;
  if (t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  }
  std::string zone = t.substr(i);
  if (zone == "Z" || zone == "z" || zone == "+00:00" || zone == "-00:00") zone = "Z";
  return out + zone;
}

// The stored subject as JSON: it may be kept as JSON or as a JSON string of its base64.
std::optional<Value> subjectView(const std::string& stored, bool* wasBase64 = nullptr) {
  // A JSON string is taken as base64 of the JSON document and parsed again. wasBase64 records
  // which form it was, so approvalApprove can write the subject back the same way. Any decode or
  // parse failure gives nullopt.
  auto v = base::json::Parse(stored);
  if (!v) return std::nullopt;
  if (wasBase64) *wasBase64 = v->is_string();
  if (v->is_string()) {
    auto raw = base::Base64Decode(v->get<std::string>());
    if (!raw) return std::nullopt;
    auto inner = base::json::Parse(*raw);
    if (!inner) return std::nullopt;
    return *inner;
  }
  return *v;
}

struct ApprovalRow {
  std::string id, kind, subject, requestedBy, createdAt, expiresAt, state, decidedBy, decidedAt;
};

// rowOf reads the columns by index in this order, so the two change together.
constexpr const char* kCols =
    "id, kind, subject, requested_by, created_at, expires_at, state, decided_by, decided_at";

ApprovalRow rowOf(const Row& r) {
  return {r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4),
          r.Text(5), r.Text(6), r.Text(7), r.Text(8)};
}

// The state as listed: a pending approval past its expiry reads "expired".
std::string stateAt(const ApprovalRow& a, std::int64_t nowMs) {
  // An empty state, the column default ApprovalSchema gives, reads as pending. An expiry that
  // doesn't parse leaves a pending approval pending.
  std::string state = a.state.empty() ? "pending" : a.state;
  if (state == "pending" && !a.expiresAt.empty()) {
    // Expiry is inclusive: an expiresAt equal to now already reads expired.
    auto t = base::ParseRFC3339(a.expiresAt);
    if (t && base::UnixMillis(*t) <= nowMs) return "expired";
  }
  return state;
}

Value listRow(const ApprovalRow& a, const std::string& org, std::int64_t nowMs) {
  Value v = Value::object();
  v["id"] = a.id;
  v["kind"] = a.kind;
  v["state"] = stateAt(a, nowMs);
  // The subject is shown as JSON when it parses and as plain text otherwise, so a base64-stored
  // subject shows as a JSON string.
  auto subject = base::json::Parse(a.subject);
  v["subject"] = subject ? *subject : Value(a.subject);
  v["requested_by"] = a.requestedBy;
  v["created_at"] = a.createdAt;
  v["expires_at"] = a.expiresAt;
  v["org_id"] = org;
  if (!a.decidedBy.empty()) v["decided_by"] = a.decidedBy;
  if (!a.decidedAt.empty()) v["decided_at"] = a.decidedAt;
  return v;
}

// Scoped to the caller's org, so an id from another org reads as not found. An empty optional
// means no row; a database error is passed on.
base::Result<std::optional<ApprovalRow>> findApproval(CallCtx& c, const std::string& id) {
  ORVANE_TRY(auto row, c.db.One(fmt::format("SELECT {} FROM approvals WHERE org = ? AND id = ?", kCols),
                                {c.org, id}));
  if (!row) return std::optional<ApprovalRow>();
  return std::optional<ApprovalRow>(rowOf(*row));
}

Outcome noApproval(const std::string& id) {
  return Refuse(404, "not_found", fmt::format("no approval {}", base::Quote(id)));
}

base::Result<Outcome> approvalList(CallCtx& c) {
  ORVANE_TRY(auto rows, c.db.Query(fmt::format("SELECT {} FROM approvals WHERE org = ? "
                                               "ORDER BY created_at, id",
                                               kCols),
                                   {c.org}));
  Value list = Value::array();
  // Rows come oldest first by created_at, with id breaking ties, each state computed at the call's
  // time.
  for (const auto& r : rows) list.push_back(listRow(rowOf(r), c.org, c.nowMs));
  return Ok(list);
}

base::Result<Outcome> approvalDeny(CallCtx& c) {
  auto id = c.args.Str("id");
  ORVANE_TRY(auto a, findApproval(c, id));
  if (!a) return noApproval(id);
  // Only a pending approval can be denied; an expired one gets 409 too.
  auto state = stateAt(*a, c.nowMs);
  if (state != "pending")
    return Refuse(409, "conflict", fmt::format("approval {} is {}, not pending", id, state));
  // A dry run stops after every check and before the write.
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "deny approval " + id}});
  auto at = base::FormatRFC3339UTC(base::FromUnixMillis(c.nowMs));
  ORVANE_CHECK(c.db.Exec("UPDATE approvals SET state = 'denied', decided_by = ?, decided_at = ? "
                         "WHERE org = ? AND id = ?",
                         {"user:" + c.user, at, c.org, id}));
  ORVANE_TRY(auto after, findApproval(c, id));
  return Ok(listRow(*after, c.org, c.nowMs));
}

base::Result<Outcome> approvalApprove(Service& svc, CallCtx& c) {
  auto id = c.args.Str("id");
  ORVANE_TRY(auto a, findApproval(c, id));
  if (!a) return noApproval(id);
  // Only anchor-use approvals go through the passkey step below.
  if (a->kind != "anchor-use")
    return Refuse(400, "invalid",
                  fmt::format("approval {} is a {} approval, not an Owner (anchor-use) one", id, a->kind));
  bool wasBase64 = false;
  auto view = subjectView(a->subject, &wasBase64);
  if (!view || !view->is_object() || !view->contains("approval") || !(*view)["approval"].is_object())
    return Refuse(500, "error", fmt::format("approval {} has no readable subject", id));
  Value& approval = (*view)["approval"];
  // The subject's approval object must name this row's id, the caller's org and the anchor-use
  // kind, so a subject describing another approval is refused.
  if (str(approval, "id") != id || str(approval, "org") != c.org || str(approval, "kind") != "anchor-use")
    return Refuse(500, "error", fmt::format("approval {}'s subject describes another approval", id));
  auto state = stateAt(*a, c.nowMs);
  // A pending row is also checked against the subject's own not_after; a missing or unparsable one
  // counts as expired, and it is the value the challenge is built from.
  if (state == "pending") {
    auto notAfter = base::ParseRFC3339(str(approval, "not_after"));
    if (!notAfter || base::UnixMillis(*notAfter) <= c.nowMs) state = "expired";
  }
  if (state == "expired")
    return Refuse(409, "conflict",
                  fmt::format("approval {} expired at {}", id, expiryOf(str(approval, "not_after"))));
  if (state != "pending")
    return Refuse(409, "conflict", fmt::format("approval {} is {}, not pending", id, state));
  if (!c.args.Has("assertion"))
    return Refuse(400, "invalid", "--assertion is required: the Owner's passkey approves it");

  // The assertion: the caller's own registered passkey, over this side's challenge.
  std::string assertion = c.args.Raw().at("assertion");
  // The passkey is looked up by credential id and the calling user together, so one registered to
  // someone else gets 403.
  std::string credID = signin::CredentialID(assertion);
  ORVANE_TRY(auto pk, c.db.One("SELECT public_key, sign_count FROM passkeys WHERE cred_id = ? AND user = ?",
                               {Blob{credID}, c.user}));
  if (!pk) return Refuse(403, "refused", "the passkey isn't registered for you");
  // The stored counter is narrowed to 32 bits to match the assertion's counter.
  signin::StoredCredential cred{credID, pk->Text(0), static_cast<std::uint32_t>(pk->Int(1))};
  // The expected challenge is derived from the stored approval, not taken from the request, so an
  // assertion over an altered approval fails.
  auto ok = signin::VerifyAssertion(
      assertion, {svc.Opts().RPID, svc.Opts().Origin, ApprovalChallengeOf(approval)}, cred);
  if (!ok)
    return Refuse(403, "refused",
                  fmt::format("approval {}: the assertion doesn't sign this approval: {}", id,
                              ok.error().Message()));
  // Removing an Owner role is approved by an Owner other than the one who asked.
  if (IsOwnerRemoval(*view) && a->requestedBy == "user:" + c.user)
    return Refuse(403, "refused", fmt::format("approval {}: another Owner approves a request you made", id));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "approve " + id}});
  // FinishOwnerRemoval runs before any row here is changed; its failure gives 409 and leaves the
  // sign count and the approval as they were.
  if (auto done = FinishOwnerRemoval(c.db, c.org, *view); !done)
    return Refuse(409, "conflict", fmt::format("approval {}: {}", id, done.error().Message()));
  // The new counter is stored so the next assertion from this passkey must go higher.
  ORVANE_CHECK(c.db.Exec("UPDATE passkeys SET sign_count = ? WHERE cred_id = ?",
                         {std::int64_t{ok->SignCount}, Blob{credID}}));

  // ApprovalChallengeOf doesn't read this member, so the stored approval still yields the same
  // challenge after it is added.
  approval["assertion"] = base::Base64Encode(assertion);
  std::string subject = base::json::Marshal(*view);
  // A subject first read from base64 is stored again as a JSON string of its base64.
  if (wasBase64) subject = base::json::Marshal(Value(base::Base64Encode(subject)));
  auto at = base::FormatRFC3339UTC(base::FromUnixMillis(c.nowMs));
  ORVANE_CHECK(c.db.Exec("UPDATE approvals SET state = 'approved', decided_by = ?, decided_at = ?, "
                         "subject = ? WHERE org = ? AND id = ?",
                         {"user:" + c.user, at, subject, c.org, id}));
  ORVANE_TRY(auto after, findApproval(c, id));
  return Ok(listRow(*after, c.org, c.nowMs));
}

}  // namespace

std::string ApprovalChallengeOf(const Value& approval) {
  // Only string entries count, and they are sorted, so ["b","a"] and ["a","b"] both join to "a,b"
  // and give the same challenge.
  std::vector<std::string> hashes;
  if (auto h = approval.find("hashes"); h != approval.end() && h->is_array())
    for (const auto& e : *h)
      if (e.is_string()) hashes.push_back(e.get<std::string>());
  std::sort(hashes.begin(), hashes.end());
  std::string joined;
  for (std::size_t i = 0; i < hashes.size(); ++i) joined += (i ? "," : "") + hashes[i];
  std::string org = str(approval, "org"), id = str(approval, "id"), kind = str(approval, "kind");
  // not_after goes through expiryOf, so a fraction or the zone spellings Z, z, +00:00 and -00:00
  // don't change the challenge.
  std::string expiry = expiryOf(str(approval, "not_after"));
  // The result is the raw SHA-256 of protocol::lp over org, id, kind, expiry and the joined hashes
  // under the "orvane/1/approval" label.
  return base::Sha256(protocol::lp("orvane/1/approval", {org, id, kind, expiry, joined}));
}

// Adds state, decided_by and decided_at only when missing, so running it again changes nothing;
// existing rows get an empty text.
base::Status ApprovalSchema(Db& db) {
  ORVANE_TRY(auto cols, db.Query("SELECT name FROM pragma_table_info('approvals')"));
  auto has = [&](const std::string& name) {
    return std::any_of(cols.begin(), cols.end(), [&](const Row& r) { return r.Text(0) == name; });
  };
  for (const char* col : {"state", "decided_by", "decided_at"})
    if (!has(col))
      ORVANE_CHECK(db.Exec(fmt::format("ALTER TABLE approvals ADD COLUMN {} TEXT NOT NULL DEFAULT ''", col)));
  return {};
}

void RegisterApprovalHandlers(Service& svc) {
  svc.Handle("approval list", approvalList);
  svc.Handle("approval deny", approvalDeny);
  // svc is captured by reference, so it must outlive the registered handler.
  svc.Handle("approval approve", [&svc](CallCtx& c) { return approvalApprove(svc, c); });
}

}  // namespace orvane::standin
