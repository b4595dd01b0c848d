/*
 * Follows a list read's "next" cursors to merge every page into one array. ReadOn returns the
 * first answer unchanged unless it is a successful, non-dry-run read whose verb takes limit and
 * after and the user gave neither. In that case it reruns the verb with limit set to the first
 * page's length and after set to the cursor, until a page has no cursor. gather skips repeated
 * ids, and broken turns a malformed page or a repeated cursor into an error.
 */
#include "cli/pages.h"

#include <algorithm>
#include <set>

#include "cli/words.h"

namespace orvane::cli {

namespace json = base::json;

namespace {

bool takes(const adminclient::VerbInfo& row, const char* name) {
  return std::any_of(row.Args.begin(), row.Args.end(), [&](const adminclient::Arg& a) { return a.Name == name; });
}

bool given(const std::vector<command::Flag>& flags, const char* name) {
  return std::any_of(flags.begin(), flags.end(), [&](const command::Flag& f) { return f.Name == name; });
}

// The page's cursor and the name of its one array of rows; false when the answer is no page.
bool pageOf(const json::Value& v, std::string& next, std::string& rows) {
  if (!v.is_object()) return false;
  auto n = v.find("next");
  // A missing, non-string or empty "next" marks the last page.
  if (n == v.end() || !n->is_string() || n->get<std::string>().empty()) return false;
  rows.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it->is_array()) continue;
    // Two array fields leave the rows ambiguous, so the answer is not treated as a page.
    if (!rows.empty()) return false;
    rows = it.key();
  }
  if (rows.empty()) return false;
  next = n->get<std::string>();
  return true;
}

// Adds a page's rows, each id once (a row that moved between two reads may be met twice).
void gather(json::Value& all, std::set<std::string>& ids, const json::Value& rows) {
  for (const auto& r : rows) {
    if (r.is_object()) {
      auto id = r.find("id");
      // A row without a string id is always kept, while a row whose id was already seen is
      // skipped.
      if (id != r.end() && id->is_string() && !ids.insert(id->get<std::string>()).second) continue;
    }
    all.push_back(r);
  }
}

// A page that can't be read on from: the read fails with why.
Outcome broken(Outcome page, const char* why) {
  page.OK = false;
  page.Code = "error";
  page.Error = why;
  page.Exit = kExitError;
  // The partial result is cleared so no incomplete list is returned as if it were whole.
  page.Result.reset();
  return page;
}

}  // namespace

Outcome ReadOn(const base::Context& ctx, Runner& run, const std::vector<adminclient::VerbInfo>& verbs,
               const std::string& noun, const std::string& verb, const std::vector<command::Flag>& flags,
               bool dryRun, Outcome first) {
  const adminclient::VerbInfo* row = RowOf(verbs, noun, verb);
  if (dryRun || !first.OK || !first.Result || !row || row->Write || !takes(*row, "limit") ||
      !takes(*row, "after") || given(flags, "limit") || given(flags, "after"))
    return first;
  std::string next, key;
  if (!pageOf(*first.Result, next, key)) return first;
  // The first page's length becomes the limit of every later read; an empty first page returns as
  // is.
  const std::size_t perPage = (*first.Result)[key].size();
  if (perPage == 0) return first;

  json::Value all = json::Value::array();
  std::set<std::string> ids;
  gather(all, ids, (*first.Result)[key]);
  std::set<std::string> cursors{next};
  for (;;) {
    std::vector<command::Flag> more = flags;
    more.push_back({"limit", std::to_string(perPage), false});
    more.push_back({"after", next, false});
    Outcome page = run.Run(ctx, verbs, noun, verb, more, false);
    // A failed page is returned as it is, and the rows gathered so far are dropped.
    if (!page.OK) return page;
    if (!page.Result) page.Result = json::Value();
    const json::Value& v = *page.Result;
    auto rows = v.is_object() ? v.find(key) : v.end();
    if (!v.is_object() || rows == v.end() || !rows->is_array())
      return broken(std::move(page), "a later page of the list isn't a page: read it with --limit and --after");
    gather(all, ids, *rows);
    std::string after;
    if (!pageOf(v, after, key)) break;
    // A cursor seen before would loop forever, so it fails instead.
    if (!cursors.insert(after).second)
      return broken(std::move(page), "the list's pages don't move on: read it with --limit and --after");
    next = after;
  }
  // Only the result is replaced by the merged rows; the first outcome's other fields stay.
  first.Result = std::move(all);
  return first;
}

}  // namespace orvane::cli
