// The draft format: a title line, meta lines ("- component: agent") and the sections What
// happened, What I expected, Steps and Last error. Template placeholders read as empty.
#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <re2/re2.h>

#include "control/base/quote.h"
#include "control/bugreport/report.h"
#include "control/bugreport/text.h"

namespace orvane::bugreport {

namespace {

// The three patterns are compiled once and shared by every parse; RE2 matching does not change a
// compiled pattern, so concurrent parses can share them.
struct DraftPatterns {
  // A meta line is a "-" or "*" bullet, a key of letters, underscores and spaces, a colon and a
  // value, and the lazy groups keep surrounding blanks out of both captures. Example: "  * Error
  // Code :  E42 " gives key "Error Code" and value "E42", which ParseDraft turns into error_code.
  RE2 meta{R"(^\s*[-*]\s*([A-Za-z_ ]+?)\s*:\s*(.*?)\s*$)"};
  // A step line starts with "1." or "1)" numbering or with a bullet, followed by at least one
  // blank, and the capture is the rest of the line. "2)text" has no blank after the marker and
  // does not match.
  RE2 step{R"(^\s*(?:[0-9]+[.)]|[-*])\s+(.*?)\s*$)"};
  // Only text that is wholly one angle-bracketed span with no inner brackets counts, such as "<the
  // next step>"; "<a> and <b>" does not.
  RE2 placeholder{R"(^<[^<>]*>$)"};
};

const DraftPatterns& dpat() {
  static const DraftPatterns p;
  return p;
}

bool isPlaceholder(std::string_view s) {
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), dpat().placeholder);
}

// Trims first, so a placeholder with blanks or newlines around it still reads as empty.
std::string clean(std::string_view s) {
  std::string_view t = detail::TrimSpace(s);
  if (isPlaceholder(t)) return "";
  return std::string(t);
}

// The checks run in this order, so a heading that fits two of them takes the earlier one:
// "Expected error" gives "expected" and "What happened with the error" gives "what". Headings that
// fit none go to "other", whose lines are collected but never read.
std::string sectionName(std::string_view heading) {
  std::string h = detail::LowerASCII(heading);
  if (h.starts_with("what happened")) return "what";
  if (h.find("expected") != std::string::npos) return "expected";
  if (h.starts_with("steps")) return "steps";
  if (h.find("error") != std::string::npos) return "error";
  return "other";
}

std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

std::string_view stripPrefix(std::string_view s, std::string_view p) {
  return s.starts_with(p) ? s.substr(p.size()) : s;
}

// Reads {"ok":..,"error":..,"code":..}, member names in any case, other members ignored.
base::Result<ErrorEnvelope> readEnvelope(std::string_view text) {
  base::json::Value v;
  try {
    v = base::json::Value::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
  if (!v.is_object()) return base::Error("not a JSON object");
  ErrorEnvelope env;
  // Members are matched after lowercasing, so "OK" and "ok" both set OK, and when two fold to the
  // same name the one visited later overwrites. A null value keeps the default, and any other
  // wrong type fails the whole read.
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string k = detail::LowerASCII(it.key());
    const auto& val = it.value();
    if (k == "ok") {
      if (val.is_null()) continue;
      if (!val.is_boolean()) return base::Error("\"ok\" isn't true or false");
      env.OK = val.get<bool>();
    } else if (k == "error" || k == "code") {
      if (val.is_null()) continue;
      if (!val.is_string()) return base::Error(fmt::format("\"{}\" isn't a text", k));
      (k == "error" ? env.Error : env.Code) = val.get<std::string>();
    }
  }
  return env;
}

}  // namespace

// Reads the draft line by line into the title, the meta fields and raw section bodies, then turns
// each body into its field. Only a Last error block that is not one valid envelope makes the parse
// fail.
base::Result<Draft> ParseDraft(std::string_view markdown) {
  std::string text(markdown);
  // Only CRLF pairs become LF, by erasing the CR. The search resumes at the same position, which
  // now holds the LF, and a lone CR stays in the text.
  for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p))
    text.erase(p, 1);
  std::vector<std::string_view> lines;
  // Empty lines are kept, so text that ends in a newline yields a final empty line. The views
  // point into text, which outlives the loop, and body stores copies of them.
  for (std::size_t start = 0;;) {
    std::size_t nl = text.find('\n', start);
    lines.push_back(std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }

  Draft d;
  bool titled = false, inFence = false;
  std::string section;  // empty until the first "## "
  std::map<std::string, std::vector<std::string>> body;
  for (std::string_view line : lines) {
    std::string_view trimmed = detail::TrimSpace(line);
    // A fence line flips the fenced state and is itself kept in the current section, so the Last
    // error block still has its ``` lines for the stripping below. Inside a fence, "## " lines and
    // meta lines are plain body text.
    if (trimmed.starts_with("```")) {
      inFence = !inFence;
      if (!section.empty()) body[section].emplace_back(line);
      continue;
    }
    if (!inFence) {
      if (trimmed.starts_with("## ")) {
        section = sectionName(trimmed.substr(3));
        continue;
      }
      // Before the first section heading only the first "# " line and meta lines are used;
      // anything else there, including a second title, is dropped.
      if (section.empty()) {
        if (!titled && trimmed.starts_with("# ")) {
          d.Title = clean(trimmed.substr(2));
          titled = true;
          continue;
        }
        std::string key, value;
        if (RE2::FullMatch(re2::StringPiece(line.data(), line.size()), dpat().meta, &key, &value)) {
          key = detail::LowerASCII(key);
          std::replace(key.begin(), key.end(), ' ', '_');
          value = clean(value);
          // Unknown keys are ignored, and a repeated key overwrites the earlier value. Kind,
          // component and frequency are lowercased because Check compares them with its lists as
          // exact strings.
          if (key == "code" || key == "error_code") d.ErrorCode = value;
          else if (key == "kind" || key == "kind_hint") d.KindHint = detail::LowerASCII(value);
          else if (key == "component") d.Component = detail::LowerASCII(value);
          else if (key == "frequency") d.Frequency = detail::LowerASCII(value);
          else if (key == "when") d.When = value;
          else if (key == "control_version") d.Control = value;
        }
        continue;
      }
    }
    // A line before any section heading reaches this point only inside a fence, and it is dropped.
    if (!section.empty()) body[section].emplace_back(line);
  }

  // Each section is cleaned as a whole, so a body that is only the template's placeholder line,
  // with blank lines around it, becomes empty. A placeholder mixed with other text stays.
  d.WhatHappened = clean(join(body["what"], "\n"));
  d.Expected = clean(join(body["expected"], "\n"));

  // A numbered or bulleted line starts a new step, and any other non-empty line is added to the
  // last step after a space. Example: "1. Open app", "   then wait", "2. <the next step>" gives
  // the single step "Open app then wait", because the placeholder step is dropped. Lines that come
  // before the first step are lost.
  for (const auto& line : body["steps"]) {
    std::string rest;
    if (RE2::FullMatch(line, dpat().step, &rest)) {
      std::string s = clean(rest);
      if (!s.empty()) d.Steps.push_back(s);
      continue;
    }
    std::string s = clean(line);
    if (s.empty() || d.Steps.empty()) continue;
    d.Steps.back() += " " + s;
  }

  // Example: "```json\n{...}\n```" loses both the opening marker with its language word and the
  // closing marker, which leaves the trimmed object for readEnvelope.
  std::string err = clean(join(body["error"], "\n"));
  if (!err.empty()) {
    std::string_view e = err;
    if (e.starts_with("```json")) e = stripPrefix(e, "```json");
    else e = stripPrefix(e, "```");
    if (e.ends_with("```")) e.remove_suffix(3);
    e = detail::TrimSpace(e);
    auto env = readEnvelope(e);
    if (!env.has_value())
      return base::Error("the draft's Last error isn't one {ok,error,code} JSON object: " +
                         env.error().Message());
    // The template's own envelope has placeholder error and code, so an unfilled template yields
    // no LastError instead of a parse error.
    if (isPlaceholder(env->Error)) env->Error.clear();
    if (isPlaceholder(env->Code)) env->Code.clear();
    if (!env->Error.empty() || !env->Code.empty()) d.LastError = *env;
  }
  return d;
}

// Every problem is gathered before returning, so the one error lists them all, joined with "; ".
// Lengths are counted by RuneCount in characters, not bytes: a 121-character title gives "title is
// 121 characters, over 120".
base::Status Draft::Check() const {
  std::vector<std::string> problems;
  if (detail::TrimSpace(Title).empty()) problems.push_back("title is empty");
  if (detail::TrimSpace(WhatHappened).empty()) problems.push_back("what happened is empty");
  auto over = [&](std::string_view name, std::string_view v, std::size_t limit) {
    std::size_t n = detail::RuneCount(v);
    if (n > limit) problems.push_back(fmt::format("{} is {} characters, over {}", name, n, limit));
  };
  over("title", Title, kTitleChars);
  over("what happened", WhatHappened, kWhatHappenedChars);
  over("expected", Expected, kExpectedChars);
  over("when", When, kWhenChars);
  over("error_code", ErrorCode, kErrorCodeChars);
  over("control_version", Control, kControlVersionChars);
  // Too many steps is reported, and the length of each step is still checked.
  if (Steps.size() > kMaxSteps) problems.push_back(fmt::format("{} steps, over {}", Steps.size(), kMaxSteps));
  for (std::size_t i = 0; i < Steps.size(); ++i) over(fmt::format("step {}", i + 1), Steps[i], kStepChars);
  if (LastError) {
    over("last error", LastError->Error, kLastErrorChars);
    over("last error code", LastError->Code, kLastErrorCodeChars);
  }
  // An empty value passes, so an unset meta field is never a problem. Any other value must equal
  // an entry exactly, and the message lists every entry.
  auto oneOf = [&](std::string_view name, const std::string& v, auto list) {
    if (v.empty() || std::find(list.begin(), list.end(), v) != list.end()) return;
    std::string all;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) all += ", ";
      all += list[i];
    }
    problems.push_back(fmt::format("{} {} isn't one of {}", name, base::Quote(v), all));
  };
  oneOf("component", Component, kComponents);
  oneOf("kind", KindHint, kKindHints);
  oneOf("frequency", Frequency, kFrequencies);
  if (problems.empty()) return {};
  return base::Error("the draft: " + join(problems, "; "));
}

}  // namespace orvane::bugreport
