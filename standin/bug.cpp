#include "standin/bug.h"

#include <fmt/format.h>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/base/quote.h"
#include "control/base/time.h"
#include "standin/service.h"
#include "standin/verbs.h"

namespace orvane::standin {
namespace {

using base::json::Value;

// The same budget the console cuts its reports to.
constexpr std::size_t kReportBytes = 43648;
constexpr std::string_view kReportSchema = "orvane.bugreport.v1";

constexpr const char* kTable = R"sql(
CREATE TABLE IF NOT EXISTS bug_reports(id TEXT PRIMARY KEY, org TEXT NOT NULL, user TEXT NOT NULL,
  created_ms INTEGER NOT NULL, status TEXT NOT NULL, title TEXT NOT NULL, report TEXT NOT NULL);
)sql";

base::Status ensureTable(Db& db) { return db.Script(kTable); }

std::string rawReport(const CallCtx& c) {
  auto it = c.args.Raw().find("report");
  return it == c.args.Raw().end() ? std::string() : it->second;
}

std::string textOf(const Value& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Value summaryRow(const Row& r) {
  return Value{{"id", r.Text(0)},
               {"status", r.Text(1)},
               {"created_at", base::FormatRFC3339UTC(base::FromUnixMillis(r.Int(2)))},
               {"title", r.Text(3)},
               {"bytes", static_cast<std::int64_t>(r.Text(4).size())}};
}

constexpr const char* kCols = "id, status, created_ms, title, report";

// An Admin (or Owner) sees every report filed in the org; anyone else only their own.
bool seesOrg(const CallCtx& c) { return RoleRank(c.role) >= RoleRank("admin"); }

// A report the caller may read: their own, or for an Admin any of the org's. Its user is the
// last column.
base::Result<std::optional<Row>> readableReport(CallCtx& c, const std::string& id) {
  if (seesOrg(c))
    return c.db.One(fmt::format("SELECT {}, user FROM bug_reports WHERE id = ? AND org = ?", kCols), {id, c.org});
  return c.db.One(fmt::format("SELECT {}, user FROM bug_reports WHERE id = ? AND org = ? AND user = ?", kCols),
                  {id, c.org, c.user});
}

// In an Admin's view each report names its reporter while they are still in the org ("" once
// they have left it) and says whether it is the caller's own.
base::Status addReporter(CallCtx& c, Value& row, const std::string& user) {
  row["mine"] = user == c.user;
  if (!seesOrg(c)) return {};
  ORVANE_TRY(auto who, c.db.One("SELECT u.name FROM members m JOIN users u ON u.id = m.user WHERE m.org = ? AND m.user = ?",
                                {c.org, user}));
  row["reporter"] = who ? who->Text(0) : std::string();
  return {};
}

base::Result<Outcome> bugSubmit(CallCtx& c) {
  ORVANE_CHECK(ensureTable(c.db));
  const std::string raw = rawReport(c);
  if (raw.size() > kReportBytes)
    return Refuse(413, "too_big", fmt::format("the report is {} bytes, over {}", raw.size(), kReportBytes));
  auto rep = base::json::DecodeStrict(raw, kReportBytes);
  if (!rep || !rep->is_object()) return Refuse(400, "invalid", "the report isn't one JSON object");
  if (textOf(*rep, "schema") != kReportSchema)
    return Refuse(400, "invalid", fmt::format("the report's schema isn't {}", base::Quote(kReportSchema)));
  auto bytes = rep->find("bytes");
  if (bytes == rep->end() || !bytes->is_number_integer() ||
      bytes->get<std::int64_t>() != static_cast<std::int64_t>(raw.size()))
    return Refuse(400, "invalid", "the report's bytes don't match its length");
  const std::string title = textOf(*rep, "title");
  if (title.empty()) return Refuse(400, "invalid", "the report has no title");
  // A report that the pre-filter flagged goes to a person before any automated triage.
  std::string status = "received";
  if (auto pf = rep->find("prefilter"); pf != rep->end() && pf->is_object()) {
    auto total = pf->find("total");
    if (total != pf->end() && total->is_number() && total->get<double>() > 0) status = "held_for_review";
  }
  if (c.dryRun)
    return Ok(Value{{"dry_run", true}, {"would", fmt::format("submit a bug report of {} bytes", raw.size())}});
  const std::string id = "bug_" + base::HexEncode(base::RandomBytes(8));
  ORVANE_CHECK(c.db.Exec("INSERT INTO bug_reports(id, org, user, created_ms, status, title, report) "
                         "VALUES(?, ?, ?, ?, ?, ?, ?)",
                         {id, c.org, c.user, c.nowMs, status, title, raw}));
  return Ok(Value{{"id", id},
                  {"status", status},
                  {"created_at", base::FormatRFC3339UTC(base::FromUnixMillis(c.nowMs))}});
}

base::Result<Outcome> bugList(CallCtx& c) {
  ORVANE_CHECK(ensureTable(c.db));
  const bool org = seesOrg(c);
  ORVANE_TRY(auto rows, c.db.Query(fmt::format("SELECT {}, user FROM bug_reports WHERE org = ?{} ORDER BY created_ms, id",
                                               kCols, org ? "" : " AND user = ?"),
                                   org ? std::vector<SqlValue>{c.org} : std::vector<SqlValue>{c.org, c.user}));
  Value list = Value::array();
  for (const auto& r : rows) {
    Value row = summaryRow(r);
    ORVANE_CHECK(addReporter(c, row, r.Text(5)));
    list.push_back(std::move(row));
  }
  return Ok(list);
}

base::Result<Outcome> bugShow(CallCtx& c) {
  ORVANE_CHECK(ensureTable(c.db));
  auto id = c.args.Str("id");
  ORVANE_TRY(auto row, readableReport(c, id));
  if (!row) return Refuse(404, "not_found", fmt::format("no bug report {}", base::Quote(id)));
  Value out = summaryRow(*row);
  ORVANE_CHECK(addReporter(c, out, row->Text(5)));
  out["report"] = nullptr;  // a withdrawn report has no text left
  if (!row->Text(4).empty()) {
    if (auto rep = base::json::Parse(row->Text(4))) out["report"] = *rep;
  }
  return Ok(out);
}

base::Result<Outcome> bugWithdraw(CallCtx& c) {
  ORVANE_CHECK(ensureTable(c.db));
  auto id = c.args.Str("id");
  ORVANE_TRY(auto row, readableReport(c, id));
  if (!row) return Refuse(404, "not_found", fmt::format("no bug report {}", base::Quote(id)));
  // An Admin reads the org's reports; only the reporter takes one back.
  if (row->Text(5) != c.user) return Refuse(403, "refused", "only its reporter withdraws a bug report");
  if (row->Text(1) == "withdrawn")
    return Refuse(409, "conflict", fmt::format("bug report {} is already withdrawn", base::Quote(id)));
  if (c.dryRun) return Ok(Value{{"dry_run", true}, {"would", "withdraw " + id}});
  // The text goes at once; the row stays so the person sees what they withdrew.
  ORVANE_CHECK(c.db.Exec("UPDATE bug_reports SET status = 'withdrawn', report = '' WHERE id = ?", {id}));
  return Ok(Value{{"id", id}, {"status", "withdrawn"}});
}

}  // namespace

void RegisterBugHandlers(Service& s) {
  s.Handle("bug submit", bugSubmit);
  s.Handle("bug list", bugList);
  s.Handle("bug show", bugShow);
  s.Handle("bug withdraw", bugWithdraw);
}

std::string BugSubmitSummary(const adminclient::Args& args) {
  auto it = args.Raw().find("report");
  std::size_t n = it == args.Raw().end() ? 0 : it->second.size();
  return fmt::format("orvane bug submit --report <a bug report of {} bytes>", n);
}

}  // namespace orvane::standin
