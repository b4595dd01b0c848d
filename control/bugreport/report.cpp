/*
 * Turns a parsed Draft, the versions and optional agent diagnostics into one sealed Report, and
 * writes a Report back out as JSON or markdown. Build first scans the raw text with the
 * pre-filter, then passes every field through one Redactor, derives the fingerprint inputs from
 * the scrubbed fields, fits the report to its budget, marshals it and keeps the SHA-256 of that
 * JSON in seal_. Sealed marshals a copy again and hands out the JSON only while that hash still
 * matches, so changing any marshalled field after Build makes it return nothing. Marshal writes
 * members through ObjectWriter in a fixed order and repeats until the "bytes" member equals the
 * JSON's own length.
 */
#include "control/bugreport/report.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <re2/re2.h>

#include "control/base/crypto.h"
#include "control/bugreport/fit.h"
#include "control/bugreport/prefilter.h"
#include "control/bugreport/text.h"

namespace orvane::bugreport {

namespace {

// Writes one JSON object member by member, commas between.
class ObjectWriter {
 public:
  // The constructor writes '{' at once, so close must be called exactly once, after the last
  // member; raw appends v unescaped, so v must already be valid JSON.
  explicit ObjectWriter(std::string& out) : o_(out) { o_ += '{'; }
  void key(std::string_view k) {
    // first_ puts a comma only between members, never before the first.
    if (!first_) o_ += ',';
    first_ = false;
    base::json::AppendString(o_, k);
    o_ += ':';
  }
  void str(std::string_view k, std::string_view v) {
    key(k);
    base::json::AppendString(o_, v);
  }
  void strOmit(std::string_view k, std::string_view v) {
    if (!v.empty()) str(k, v);
  }
  void raw(std::string_view k, std::string_view v) {
    key(k);
    o_ += v;
  }
  // A nested object of name to number, in std::map order, so sorted by name; an empty map gives
  // {}.
  void counts(std::string_view k, const std::map<std::string, int>& m) {
    key(k);
    std::string inner;
    ObjectWriter w(inner);
    for (const auto& [name, n] : m) w.raw(name, std::to_string(n));
    w.close();
    o_ += inner;
  }
  void close() { o_ += '}'; }

 private:
  std::string& o_;
  bool first_ = true;
};

// Schema, created_at, component, kind_hint, versions, os, title and what_happened are always
// written; expected, when, frequency and error_code are left out when empty, as are steps,
// last_error and diag when absent. The versions object may come out as {}.
std::string marshalOnce(const Report& r) {
  std::string o;
  o.reserve(4096);
  ObjectWriter w(o);
  w.str("schema", r.Schema);
  w.str("created_at", r.CreatedAt);
  w.str("component", r.Component);
  w.str("kind_hint", r.KindHint);
  {
    std::string v;
    ObjectWriter vw(v);
    vw.strOmit("cli", r.Versions.CLI);
    vw.strOmit("agent", r.Versions.Agent);
    vw.strOmit("nebula", r.Versions.Nebula);
    vw.strOmit("control", r.Versions.Control);
    vw.close();
    w.raw("versions", v);
  }
  w.str("os", r.OS);
  w.str("title", r.Title);
  w.str("what_happened", r.WhatHappened);
  w.strOmit("expected", r.Expected);
  if (!r.Steps.empty()) {
    std::string s = "[";
    for (std::size_t i = 0; i < r.Steps.size(); ++i) {
      if (i) s += ',';
      base::json::AppendString(s, r.Steps[i]);
    }
    s += ']';
    w.raw("steps", s);
  }
  w.strOmit("when", r.When);
  w.strOmit("frequency", r.Frequency);
  w.strOmit("error_code", r.ErrorCode);
  if (r.LastError) {
    std::string e;
    ObjectWriter ew(e);
    ew.raw("ok", r.LastError->OK ? "true" : "false");
    ew.strOmit("error", r.LastError->Error);
    ew.strOmit("code", r.LastError->Code);
    ew.close();
    w.raw("last_error", e);
  }
  if (r.Diag) w.raw("diag", base::json::Marshal(*r.Diag));
  {
    const auto& f = r.FingerprintInputs;
    std::string s;
    ObjectWriter fw(s);
    fw.str("component", f.Component);
    fw.str("version", f.Version);
    fw.str("error_code", f.ErrorCode);
    fw.str("log_signature", f.LogSignature);
    fw.str("local_hash", f.LocalHash);
    fw.close();
    w.raw("fingerprint_inputs", s);
  }
  {
    std::string s;
    ObjectWriter rw(s);
    rw.counts("removed", r.Redaction.Removed);
    std::map<std::string, int> masked(r.Redaction.Masked.begin(), r.Redaction.Masked.end());
    rw.counts("masked", masked);
    // The unmasked list is always written, as [] when nothing was unmasked.
    std::string un = "[";
    for (std::size_t i = 0; i < r.Redaction.Unmasked.size(); ++i) {
      if (i) un += ',';
      base::json::AppendString(un, r.Redaction.Unmasked[i]);
    }
    un += ']';
    rw.raw("unmasked", un);
    rw.close();
    w.raw("redaction", s);
  }
  {
    std::string s;
    ObjectWriter pw(s);
    pw.counts("hits", r.Prefilter.Hits);
    pw.raw("total", std::to_string(r.Prefilter.Total));
    pw.close();
    w.raw("prefilter", s);
  }
  w.raw("bytes", std::to_string(r.Bytes));
  w.close();
  return o;
}

// True for Unicode white space and a set of invisible format characters; only trimInvisible uses
// it, on the ends of a string.
bool isFormatOrSpace(char32_t c) {
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0x85 ||
      c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
      c == 0x202F || c == 0x205F || c == 0x3000)
    return true;
  // Invisible format characters (category Cf) that a copy and paste drags along.
  return c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F ||
         c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

// The front is trimmed by decoding forward. For the back it steps over continuation bytes
// (10xxxxxx) to the start of the last code point and stops unless that point decodes and ends
// exactly at e. A byte that doesn't decode stops trimming on its side and stays in the result.
std::string trimInvisible(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e) {
    auto r = base::utf8::Decode(s, b);
    if (!r.valid || !isFormatOrSpace(r.value)) break;
    b += r.width;
  }
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto r = base::utf8::Decode(s, start);
    if (!r.valid || start + r.width != e || !isFormatOrSpace(r.value)) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

}  // namespace

base::Result<std::string> Report::Marshal() {
  std::string json;
  // "bytes" is part of the JSON it measures, so writing it can change the length. If "bytes":0
  // gives 998 bytes, writing 998 adds two digits (1000), writing 1000 adds one (1001), writing
  // 1001 keeps 1001 and the loop stops. Round 4 ends the loop whatever the lengths.
  for (int round = 0; round < 5; ++round) {
    json = marshalOnce(*this);
    if (static_cast<std::int64_t>(json.size()) == Bytes || round == 4) break;
    Bytes = static_cast<std::int64_t>(json.size());
  }
  return json;
}

// Works on a copy because Marshal may rewrite Bytes and this method is const. It gives nothing
// when the JSON is over kReportBytes or its hash differs from seal_.
std::optional<std::string> Report::Sealed() const {
  static constexpr std::array<std::uint8_t, 32> kZero{};
  if (seal_ == kZero) return std::nullopt;
  Report copy = *this;
  auto json = copy.Marshal();
  if (!json.has_value() || json->size() > kReportBytes) return std::nullopt;
  std::string sum = base::Sha256(*json);
  if (std::memcmp(sum.data(), seal_.data(), 32) != 0) return std::nullopt;
  return *json;
}

base::Result<Report> Build(const Input& in) {
  ORVANE_CHECK(in.Draft.Check());
  const Draft& d = in.Draft;

  // The pre-filter reads the text as the person and the agent wrote it, before any scrubbing.
  Prefilter pf;
  for (const std::string* s : {&d.Title, &d.WhatHappened, &d.Expected, &d.When, &d.ErrorCode, &d.Control})
    pf.Scan(*s);
  for (const auto& s : d.Steps) pf.Scan(s);
  if (d.LastError) {
    pf.Scan(d.LastError->Error);
    pf.Scan(d.LastError->Code);
  }
  // Diagnostics that aren't a JSON object are dropped whole: neither scanned nor kept.
  bool hasDiag = in.Diag && in.Diag->is_object();
  if (hasDiag) WalkStrings(*in.Diag, [&](std::string_view s) { pf.Scan(s); });

  redact::Options opts;
  opts.Unmask = in.Unmask;
  opts.Known = in.Known;
  redact::Redactor red(opts);

  Report r;
  if (hasDiag) {
    red.Reserve(base::json::Marshal(*in.Diag));
    r.Diag = red.Any(*in.Diag);
  }
  // CreatedAt is floored to whole seconds.
  r.CreatedAt = base::FormatRFC3339UTC(std::chrono::floor<std::chrono::seconds>(in.Now));
  // An empty component or kind gets a default; Frequency is copied without going through the
  // redactor.
  r.Component = d.Component.empty() ? "unknown" : d.Component;
  r.KindHint = d.KindHint.empty() ? "bug" : d.KindHint;
  r.Versions.CLI = red.String(in.Versions.CLI);
  r.Versions.Agent = red.String(in.Versions.Agent);
  r.Versions.Nebula = red.String(in.Versions.Nebula);
  r.Versions.Control = red.String(d.Control);
  r.OS = red.String(in.OS);
  r.Title = red.String(d.Title);
  r.WhatHappened = red.String(d.WhatHappened);
  r.Expected = red.String(d.Expected);
  r.When = red.String(d.When);
  r.ErrorCode = red.String(d.ErrorCode);
  r.Frequency = d.Frequency;
  // The hits are counts over the raw text scanned above, not over the scrubbed fields.
  r.Prefilter.Hits = pf.Hits();
  r.Prefilter.Total = pf.Total();
  for (const auto& s : d.Steps) r.Steps.push_back(red.String(s));
  if (d.LastError) {
    ErrorEnvelope e;
    e.OK = d.LastError->OK;
    e.Error = red.String(d.LastError->Error);
    e.Code = red.String(d.LastError->Code);
    r.LastError = e;
  }
  // With no error code of its own, the report takes the last error's code, which is already
  // redacted.
  if (r.ErrorCode.empty() && r.LastError) r.ErrorCode = r.LastError->Code;
  // Must come after every field above is set, since it reads the redacted ErrorCode, versions,
  // Diag and LastError.
  r.FingerprintInputs = r.Inputs();
  // Read last, once every field has gone through red.
  r.Redaction = red.Summary();

  // Fit can cut the report, so the seal is taken afterwards, over the JSON Marshal gives once
  // Bytes has settled.
  ORVANE_CHECK(detail::Fit(r));
  ORVANE_TRY(std::string json, r.Marshal());
  std::string sum = base::Sha256(json);
  std::memcpy(r.seal_.data(), sum.data(), 32);
  return r;
}

std::string Report::Markdown() const {
  std::string o = "# " + Title + "\n\n";
  o += fmt::format("- component: {}\n- kind: {}\n", Component, KindHint);
  // Only metadata lines with a value are written.
  for (auto [k, v] : {std::pair<const char*, const std::string*>{"frequency", &Frequency},
                      {"when", &When}, {"error_code", &ErrorCode},
                      {"control_version", &Versions.Control}})
    if (!v->empty()) o += fmt::format("- {}: {}\n", k, *v);
  o += "\n## What happened\n" + WhatHappened + "\n";
  if (!Expected.empty()) o += "\n## What I expected\n" + Expected + "\n";
  if (!Steps.empty()) {
    o += "\n## Steps\n";
    for (std::size_t i = 0; i < Steps.size(); ++i) o += fmt::format("{}. {}\n", i + 1, Steps[i]);
  }
  if (LastError) {
    std::string e;
    ObjectWriter ew(e);
    ew.raw("ok", LastError->OK ? "true" : "false");
    ew.strOmit("error", LastError->Error);
    ew.strOmit("code", LastError->Code);
    ew.close();
    // The last error is shown as compact JSON inside a json code block.
    o += "\n## Last error\n```json\n" + e + "\n```\n";
  }
  return o;
}

// The version is picked by component; console, mobile, unknown and any other component use the
// CLI's version.
FingerprintInputs Report::Inputs() const {
  bugreport::FingerprintInputs f;
  f.Component = Component;
  // Trimmed so a code pasted with, say, a trailing zero-width space fingerprints the same as
  // without it.
  f.ErrorCode = trimInvisible(ErrorCode);
  if (Component == "agent") f.Version = Versions.Agent;
  else if (Component == "nebula") f.Version = Versions.Nebula;
  else if (Component == "control") f.Version = Versions.Control;
  else f.Version = Versions.CLI;

  // Case-insensitive whole words: "Dial FAILED" matches, "errors" doesn't, since the s leaves no
  // word boundary after "error".
  static const RE2 errorLine(R"((?i)\b(error|err|fatal|panic|failed|fail)\b)");
  std::vector<std::string> lines;
  // Walks diag.logs[*].lines[*], skipping any entry of the wrong JSON type.
  if (Diag && Diag->is_object()) {
    auto logs = Diag->find("logs");
    if (logs != Diag->end() && logs->is_array()) {
      for (const auto& log : *logs) {
        if (!log.is_object()) continue;
        auto ls = log.find("lines");
        if (ls == log.end() || !ls->is_array()) continue;
        for (const auto& l : *ls)
          if (l.is_string() && RE2::PartialMatch(l.get_ref<const std::string&>(), errorLine))
            lines.push_back(l.get<std::string>());
      }
    }
  }
  // With no matching log line, the last error's message stands in as the only line.
  if (lines.empty() && LastError) lines.push_back(LastError->Error);
  f.LogSignature = Signature(lines);
  // Set after LogSignature so the unsalted hash covers it; LocalHash itself is not among the
  // hashed parts.
  f.LocalHash = Fingerprint("", f);
  return f;
}

}  // namespace orvane::bugreport
