#include "control/bugreport/fit.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "control/base/json.h"
#include "control/bugreport/limits.h"

namespace orvane::bugreport::detail {

namespace {

constexpr std::size_t kTwiceBudget = 2 * kReportBytes;

// The log object whose lines list is longest loses lines from its end.
bool trimLogLine(base::json::Value& diag) {
  auto logs = diag.find("logs");
  if (logs == diag.end() || !logs->is_array()) return false;
  base::json::Value* longest = nullptr;
  std::size_t most = 0;
  for (auto& log : *logs) {
    if (!log.is_object()) continue;
    auto lines = log.find("lines");
    if (lines == log.end() || !lines->is_array()) continue;
    if (lines->size() > most) {
      most = lines->size();
      longest = &log;
    }
  }
  if (!longest) return false;
  auto& lines = (*longest)["lines"];
  std::size_t cut = base::json::Marshal(diag).size() <= kTwiceBudget ? 1 : lines.size() / 2 + 1;
  cut = std::min(cut, lines.size());
  lines.erase(lines.end() - static_cast<std::ptrdiff_t>(cut), lines.end());
  (*longest)["truncated"] = true;
  return true;
}

// The list's last element is its oldest.
bool trimOldest(base::json::Value& diag, const char* name) {
  auto list = diag.find(name);
  if (list == diag.end() || !list->is_array() || list->empty()) return false;
  list->erase(list->end() - 1);
  return true;
}

// The number of decimal digits of n.
std::int64_t digits(std::int64_t n) {
  std::int64_t d = 1;
  while (n >= 10) n /= 10, ++d;
  return d;
}

// The length of the report's JSON whose text without its "bytes" number is body bytes long:
// the number holds the whole length, its own digits included.
std::int64_t withBytes(std::int64_t body) {
  for (std::int64_t d = 1; d < 20; ++d)
    if (digits(body + d) == d) return body + d;
  return body;
}

// One log object whose lines may be cut.
struct LogLines {
  base::json::Value* obj;
  base::json::Value* lines;
  std::vector<std::int64_t> sizes;  // each line's JSON length
  std::size_t n;                    // lines kept
  std::int64_t flag;                // what setting "truncated": true adds to the object's JSON
  bool cut = false;
};

// trimLogLine run until the report fits or no log has lines left, with the same cuts in the
// same order; each trim's saving is counted from the lines' and the flag's JSON lengths
// instead of writing the report again. The counted length is checked against the report
// written once at the end; should they ever differ, the cuts are undone and made one trim at
// a time. Gives whether the report is still over budget.
base::Result<bool> cutLogLines(Report& r, std::size_t jsonLen, const std::function<base::Result<bool>()>& over,
                               bool* counted) {
  base::json::Value& diag = *r.Diag;
  auto oneAtATime = [&]() -> base::Result<bool> {
    bool still = true;
    while (still && trimLogLine(diag)) {
      ORVANE_TRY(still, over());
    }
    return still;
  };
  auto logs = diag.find("logs");
  if (logs == diag.end() || !logs->is_array()) return true;
  const auto start = static_cast<std::int64_t>(jsonLen);
  if (r.Bytes != start) return oneAtATime();  // the length never settled: no counting on it
  std::int64_t body = start - digits(start);
  std::int64_t diagLen = static_cast<std::int64_t>(base::json::Marshal(diag).size());

  std::vector<LogLines> all;
  std::string buf;
  for (auto& log : *logs) {
    if (!log.is_object()) continue;
    auto lines = log.find("lines");
    if (lines == log.end() || !lines->is_array()) continue;
    LogLines l{&log, &*lines, {}, lines->size(), 0};
    l.sizes.reserve(l.n);
    for (const auto& line : *lines) {
      if (line.is_string()) {
        buf.clear();
        base::json::AppendString(buf, line.get_ref<const std::string&>());  // as Marshal writes it
        l.sizes.push_back(static_cast<std::int64_t>(buf.size()));
      } else {
        l.sizes.push_back(static_cast<std::int64_t>(base::json::Marshal(line).size()));
      }
    }
    auto flag = log.find("truncated");
    l.flag = flag == log.end() ? static_cast<std::int64_t>(std::string_view(",\"truncated\":true").size())
                               : 4 - static_cast<std::int64_t>(base::json::Marshal(*flag).size());
    all.push_back(std::move(l));
  }

  bool still = true;
  for (;;) {
    LogLines* longest = nullptr;
    std::size_t most = 0;
    for (auto& l : all) {
      if (l.n > most) {
        most = l.n;
        longest = &l;
      }
    }
    if (!longest) break;
    std::size_t cut = diagLen <= static_cast<std::int64_t>(kTwiceBudget) ? 1 : longest->n / 2 + 1;
    cut = std::min(cut, longest->n);
    const std::size_t left = longest->n - cut;
    std::int64_t saved = 0;
    for (std::size_t i = left; i < longest->n; ++i) saved += longest->sizes[i];
    saved += static_cast<std::int64_t>(left > 0 ? cut : cut - 1);  // the commas between
    std::int64_t delta = -saved + (longest->cut ? 0 : longest->flag);
    longest->n = left;
    longest->cut = true;
    diagLen += delta;
    body += delta;
    if (withBytes(body) <= static_cast<std::int64_t>(kReportBytes)) {
      still = false;
      break;
    }
  }

  // The cut lines and flags are kept until the written report agrees with the count.
  struct Undo {
    LogLines* log;
    std::vector<base::json::Value> tail;
    std::optional<base::json::Value> flag;
  };
  std::vector<Undo> undo;
  for (auto& l : all) {
    if (!l.cut) continue;
    Undo u{&l, {}, {}};
    for (std::size_t i = l.n; i < l.lines->size(); ++i) u.tail.push_back(std::move((*l.lines)[i]));
    l.lines->erase(l.lines->begin() + static_cast<std::ptrdiff_t>(l.n), l.lines->end());
    if (auto f = l.obj->find("truncated"); f != l.obj->end()) u.flag = *f;
    (*l.obj)["truncated"] = true;
    undo.push_back(std::move(u));
  }
  ORVANE_TRY(std::string json, r.Marshal());
  if (static_cast<std::int64_t>(json.size()) == withBytes(body) && (json.size() > kReportBytes) == still) {
    if (counted) *counted = !undo.empty();
    return still;
  }
  for (auto& u : undo) {
    for (auto& v : u.tail) u.log->lines->push_back(std::move(v));
    if (u.flag) (*u.log->obj)["truncated"] = std::move(*u.flag);
    else u.log->obj->erase("truncated");
  }
  return oneAtATime();
}

base::Status fit(Report& r, bool counting, bool* counted) {
  if (counted) *counted = false;
  ORVANE_TRY(std::string json, r.Marshal());
  auto over = [&]() -> base::Result<bool> {
    ORVANE_TRY(json, r.Marshal());
    return json.size() > kReportBytes;
  };
  if (json.size() <= kReportBytes) return {};
  if (r.Diag) {
    (*r.Diag)["truncated"] = true;
    ORVANE_TRY(bool still, over());
    if (still) {
      if (counting) {
        ORVANE_TRY(still, cutLogLines(r, json.size(), over, counted));
      } else {
        while (still && trimLogLine(*r.Diag)) {
          ORVANE_TRY(still, over());
        }
      }
    }
    for (const char* list : {"nebula", "events"}) {
      while (still && trimOldest(*r.Diag, list)) {
        ORVANE_TRY(still, over());
      }
    }
    for (const char* member : {"config", "status"}) {
      if (!still) break;
      if (r.Diag->erase(member)) {
        ORVANE_TRY(still, over());
      }
    }
    if (still) {
      r.Diag.reset();
      ORVANE_TRY(still, over());
    }
    if (!still) return {};
  }
  return base::WrapAs(fmt::format("{}: the person's text alone is {} bytes, over {}; shorten what "
                                  "happened, the steps or the last error",
                                  ErrTooBig.Message(), json.size(), kReportBytes),
                      ErrTooBig);
}

}  // namespace

base::Status Fit(Report& r, bool* counted) { return fit(r, true, counted); }
base::Status FitOneTrimAtATime(Report& r) { return fit(r, false, nullptr); }

}  // namespace orvane::bugreport::detail
