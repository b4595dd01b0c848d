/*
 * Implements the bug desk: it serialises the desk's records for the web UI, parses the page's
 * request, builds markdown drafts, and holds the rules that count redactions and guard the passkey
 * prompt. Collect gives each non-probe preview a number under mu_ and keeps its collection in
 * last_ only if no later preview took a number meanwhile. Save, Files and Send look that
 * collection up by number and refuse any other. Send marks sending_ while a send is in flight and
 * sent_ once control accepts it, so one preview goes out at most once. App::SubmitBug holds the
 * App's lock through the step-up and accepts control's answer only after its own Confirm check
 * passed.
 */
#include "console/app/bugdesk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "console/agent/agent.h"
#include "control/base/http.h"
#include "control/base/quote.h"
#include "control/bugreport/guide.h"
#include "control/bugreport/limits.h"

namespace orvane::app {

namespace json = base::json;
using json::Ordered;

// ---- records --------------------------------------------------------------------------------

namespace {

// An absent map becomes JSON null and a present one, even an empty one, becomes an object, so the
// page can tell "no counts" from "zero counts".
template <class Map>
Ordered mapJSON(const std::optional<Map>& m) {
  if (!m) return Ordered(nullptr);
  Ordered o = Ordered::object();
  for (const auto& [k, v] : *m) o[k] = v;
  return o;
}

}  // namespace

Ordered ToJSON(const BugGuide& g) {
  Ordered o = Ordered::object();
  o["prompt"] = g.Prompt;
  return o;
}

// Error, id, preview, agent, os and send are left out when empty or zero, while bytes, budget and
// device are always written. An error-only answer from Collect leaves the four count fields unset,
// so they come out as null.
Ordered ToJSON(const BugReport& r) {
  Ordered o = Ordered::object();
  o["ok"] = r.OK;
  if (!r.Error.empty()) o["error"] = r.Error;
  if (r.ID != 0) o["id"] = r.ID;
  if (!r.Preview.empty()) o["preview"] = r.Preview;
  o["bytes"] = r.Bytes;
  o["budget"] = r.Budget;
  o["removed"] = mapJSON(r.Removed);
  o["masked"] = mapJSON(r.Masked);
  o["unmasked"] = r.Unmasked ? Ordered(*r.Unmasked) : Ordered(nullptr);
  o["prefilter"] = mapJSON(r.Prefilter);
  o["device"] = r.Device;
  if (!r.Agent.empty()) o["agent"] = r.Agent;
  if (!r.OS.empty()) o["os"] = r.OS;
  // Facts are set only for a successful non-probe collection, so probes and errors carry no
  // "facts" key.
  if (r.Facts) {
    Ordered f = Ordered::object();
    f["title"] = r.Facts->Title;
    f["component"] = r.Facts->Component;
    f["kind"] = r.Facts->Kind;
    f["frequency"] = r.Facts->Frequency;
    f["steps"] = r.Facts->Steps;
    f["error_code"] = r.Facts->ErrorCode;
    o["facts"] = std::move(f);
  }
  if (!r.Send.empty()) o["send"] = r.Send;
  return o;
}

Ordered ToJSON(const BugSaved& s) {
  Ordered o = Ordered::object();
  o["ok"] = s.OK;
  if (s.Canceled) o["canceled"] = true;
  if (!s.Dir.empty()) o["dir"] = s.Dir;
  if (!s.Error.empty()) o["error"] = s.Error;
  if (!s.Code.empty()) o["code"] = s.Code;
  return o;
}

Ordered ToJSON(const BugFiles& f) {
  Ordered o = Ordered::object();
  o["ok"] = f.OK;
  if (!f.Folder.empty()) o["folder"] = f.Folder;
  // The "files" key appears only on success; an error answer has just ok, folder when set, and
  // error.
  if (f.OK) {
    Ordered files = Ordered::array();
    for (const auto& file : f.Files) files.push_back(Ordered{{"name", file.Name}, {"text", file.Text}});
    o["files"] = std::move(files);
  }
  if (!f.Error.empty()) o["error"] = f.Error;
  return o;
}

Ordered ToJSON(const BugDraftText& d) {
  Ordered o = Ordered::object();
  o["ok"] = d.OK;
  if (d.Canceled) o["canceled"] = true;
  if (!d.Text.empty()) o["text"] = d.Text;
  if (!d.Name.empty()) o["name"] = d.Name;
  if (!d.Error.empty()) o["error"] = d.Error;
  if (!d.Code.empty()) o["code"] = d.Code;
  return o;
}

Ordered ToJSON(const BugSendState& s) {
  Ordered o = Ordered::object();
  o["send"] = s.Send;
  if (!s.Code.empty()) o["code"] = s.Code;
  return o;
}

Ordered ToJSON(const BugSent& s) {
  Ordered o = Ordered::object();
  o["ok"] = s.OK;
  if (!s.ID.empty()) o["id"] = s.ID;
  if (!s.Status.empty()) o["status"] = s.Status;
  if (!s.Code.empty()) o["code"] = s.Code;
  if (!s.Error.empty()) o["error"] = s.Error;
  if (s.NotEnabled) o["not_enabled"] = true;
  return o;
}

// Each helper treats a missing or null key as "keep the default" and a wrong type as failure. For
// example, {"device": null} leaves Device false, while {"device": "yes"} refuses the whole
// request.
base::Result<BugRequest> BugRequestFromJSON(const json::Value& v) {
  if (!v.is_object()) return base::Error("bug request: not an object");
  BugRequest r;
  auto text = [](const json::Value& o, const char* key, std::string& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto flag = [](const json::Value& o, const char* key, bool& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  // A single non-string element fails the array, and with it the request.
  auto texts = [](const json::Value& o, const char* key, std::vector<std::string>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_array()) return false;
    for (const auto& e : *it) {
      if (!e.is_string()) return false;
      out.push_back(e.get<std::string>());
    }
    return true;
  };
  if (!text(v, "draft", r.Draft) || !flag(v, "device", r.Device) ||
      !texts(v, "unmask", r.Unmask) || !flag(v, "probe", r.Probe))
    return base::Error("bug request: a field has the wrong type");
  // A present form with no fields still yields an empty BugForm, and Collect then builds the draft
  // from the form, not from Draft.
  if (auto f = v.find("form"); f != v.end() && !f->is_null()) {
    if (!f->is_object()) return base::Error("bug request: the form isn't an object");
    BugForm form;
    if (!text(*f, "title", form.Title) || !text(*f, "component", form.Component) ||
        !text(*f, "what", form.What) || !text(*f, "expected", form.Expected) ||
        !texts(*f, "steps", form.Steps) || !text(*f, "frequency", form.Frequency))
      return base::Error("bug request: a form field has the wrong type");
    r.Form = std::move(form);
  }
  return r;
}

// ---- the desk's rules ----------------------------------------------------------------------

namespace {

// Only these ASCII bytes count as space, so bytes of multibyte UTF-8 text are never trimmed or
// split.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// One line: runs of white space (line breaks included) become one space, none at the ends.
std::string oneLine(std::string_view s) {
  // The gap is recorded only after a visible character, so leading space is dropped, and trailing
  // space never gets a following character. For example, "  a \n b  " becomes "a b".
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (isSpace(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

// A line that would open a section, a title or a fence is escaped.
bool opensMarkup(std::string_view trimmed) {
  // Callers pass trimmed text, so an indented "  # x" is caught too.
  return trimmed.starts_with("#") || trimmed.starts_with("```");
}

// Trims the whole text, then keeps each line as it is, unless its trimmed form opens markup; such
// a line becomes a backslash plus the trimmed line and loses its indentation. For example, "a\n
// ## b" becomes "a\n\\## b".
std::string freeText(std::string_view s) {
  s = trim(s);
  std::string out;
  std::size_t start = 0;
  // The "<=" lets an empty text run once and return "". The loop ends through the break when the
  // last line reaches the end of the text.
  while (start <= s.size()) {
    std::size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view line = s.substr(start, end - start);
    std::string_view t = trim(line);
    if (opensMarkup(t)) {
      out += '\\';
      out += t;
    } else {
      out += line;
    }
    if (end == s.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

// At most one byte over the limit, so a larger file is known to be too large without reading
// it all; a folder or an unreadable file is an error.
base::Result<std::string> readBugDraft(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of any program this process starts.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error("open failed");
  // The buffer holds at most one byte more than kBugDraftBytes. A 1 MiB file reads 262145 bytes,
  // and Open then refuses it.
  std::string text(kBugDraftBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    // A read interrupted by a signal is retried, not taken as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return base::Error("read failed");
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

// Each newline ends a line, and a last line without one counts too. For example, "a\nb" gives 2,
// "a\n" gives 1 and "" gives 1.
std::size_t lineCount(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += c == '\n';
  if (s.empty() || s.back() != '\n') ++n;
  return n;
}

}  // namespace

// Builds the prompt in a fixed order: the request, the guide's rules and questions as bullets, one
// line of limits, the paste instructions, then the guide's template verbatim.
std::string BugPrompt() {
  const auto& g = bugreport::TheGuide();
  std::string s =
      "Help me report a bug in Orvane. Ask me these questions, one or two at a time, then fill in "
      "the draft below with my answers, in my words. Don't add guesses.\n\nRules:\n";
  for (const auto& r : g.Rules) s += "- " + r + "\n";
  s += "\nQuestions:\n";
  for (const auto& q : g.Questions) s += "- " + q + "\n";
  s += fmt::format(
      "\nLimits: title {} characters, what happened {}, expected {}, up to {} steps of {}.\n",
      g.Limits.Title, g.Limits.WhatHappened, g.Limits.Expected, g.Limits.Steps, g.Limits.Step);
  s +=
      "\nWhen it's done, give me the filled-in draft as one markdown block (report.md). I paste it "
      "into the Orvane console, which adds this computer's diagnostics, removes secrets, masks "
      "names and shows me the report before anything is sent.\n\nThe draft:\n\n";
  s += g.Template;
  return s;
}

// The title heading is always written, even when empty ("# \n\n"), and so are the kind line and
// the "What happened" section. Component, frequency, expected and steps appear only when non-empty
// after cleaning.
std::string BugDraftOf(const BugForm& f) {
  std::string d = "# " + oneLine(f.Title) + "\n\n";
  if (auto c = oneLine(f.Component); !c.empty()) d += "- component: " + c + "\n";
  d += "- kind: bug\n";
  if (auto q = oneLine(f.Frequency); !q.empty()) d += "- frequency: " + q + "\n";
  d += "\n## What happened\n" + freeText(f.What) + "\n";
  if (auto e = freeText(f.Expected); !e.empty()) d += "\n## What I expected\n" + e + "\n";
  std::vector<std::string> steps;
  for (const auto& s : f.Steps)
    if (auto one = oneLine(s); !one.empty()) steps.push_back(opensMarkup(one) ? "\\" + one : one);
  if (!steps.empty()) {
    d += "\n## Steps\n";
    for (std::size_t i = 0; i < steps.size(); ++i) d += fmt::format("{}. {}\n", i + 1, steps[i]);
  }
  return d;
}

// Checks the whole report JSON first. Then each piece of the person's text counts only when its
// trimmed form is over 7 bytes, so a short title like "Crash" in control's summary is not treated
// as an echo.
bool BugEchoes(std::string_view summary, std::string_view reportJSON,
               const bugreport::Report& report) {
  if (!reportJSON.empty() && summary.find(reportJSON) != std::string_view::npos) return true;
  auto echoes = [&](std::string_view text) {
    text = trim(text);
    return text.size() > 7 && summary.find(text) != std::string_view::npos;
  };
  if (echoes(report.Title) || echoes(report.WhatHappened) || echoes(report.Expected)) return true;
  for (const auto& s : report.Steps)
    if (echoes(s)) return true;
  return false;
}

// The session's org is added only when it is non-empty and differs from the app's, so the same org
// is never listed twice. Empty inputs give an empty map.
std::map<redact::Kind, std::vector<std::string>> BugKnown(
    const std::string& appOrg, const std::optional<SessionNames>& sess) {
  std::map<redact::Kind, std::vector<std::string>> known;
  if (!appOrg.empty()) known[redact::Kind::kOrg].push_back(appOrg);
  if (sess) {
    if (!sess->Org.empty() && sess->Org != appOrg) known[redact::Kind::kOrg].push_back(sess->Org);
    if (!sess->Ident.empty()) known[redact::Kind::kUser].push_back(sess->Ident);
  }
  return known;
}

void BugCounts(const bugreport::Report& r, bool probe, std::map<std::string, int>& removed,
               std::map<std::string, int>& masked) {
  // Every kind is seeded at 0 in masked, so the page lists all kinds. Removed gets only the kinds
  // actually counted.
  for (auto k : redact::kKinds) masked[std::string(redact::KindName(k))] = 0;
  // A probe's text is the fixed kProbeDraft, so its own counts are skipped; only the agent's
  // counts below are shown.
  if (!probe) {
    for (const auto& [k, n] : r.Redaction.Removed) removed[k] += n;
    for (const auto& [k, n] : r.Redaction.Masked) masked[k] += n;
  }
  if (!r.Diag || !r.Diag->is_object()) return;
  auto red = r.Diag->find("redaction");
  if (red == r.Diag->end() || !red->is_object()) return;
  auto add = [&](const char* key, std::map<std::string, int>& into) {
    auto m = red->find(key);
    if (m == red->end() || !m->is_object()) return;
    for (auto it = m->begin(); it != m->end(); ++it) {
      if (!it->is_number()) continue;
      double n = it->get<double>();
      // Only positive numbers under 1e9 are taken, so each cast fits an int. Fractions are
      // truncated, and non-numbers and out-of-range values are skipped.
      if (n > 0 && n < 1e9) into[it.key()] += static_cast<int>(n);
    }
  };
  add("removed", removed);
  add("masked", masked);
}

base::Result<std::string> BugBytes(const bugreport::Collection* c) {
  if (c == nullptr) return bugreport::ErrNotBuilt;
  // Sealed JSON is the only success path. The fallback marshals a copy just to say why it is
  // missing, leaving the shared collection as it is.
  if (auto sealed = c->Report.Sealed()) return *sealed;
  bugreport::Report copy = c->Report;
  auto js = copy.Marshal();
  if (js && js->size() > bugreport::kReportBytes)
    return base::Error(fmt::format("the report is over {} KiB", bugreport::kReportBytes / 1024));
  return base::Error("the report changed since the preview: build it again");
}

std::string BugFolderName(base::TimePoint t) { return bugreport::FolderName(t); }

// ---- the App's side -------------------------------------------------------------------------

BugSendState App::BugSendable(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  bool listed = false;
  // The verb must be in verbs_ before anything is run.
  for (const auto& v : verbs_) listed = listed || (v.Noun == "bug" && v.Verb == "submit");
  if (!listed) return BugSendState{false, "not_listed"};
  Result r = runLocked(ctx, "bug", "submit", {}, true);
  // Only a "not_enabled" code makes the report unsendable. Any other outcome, errors included,
  // leaves Send true.
  if (r.Code == "not_enabled") return BugSendState{false, "not_enabled"};
  return BugSendState{true, ""};
}

// Holds the App's lock for the whole step-up, passkey prompt included. Whatever run() decides, the
// result is finished, logged and attended to.
Result App::SubmitBug(const base::Context& ctx, const std::string& reportJSON,
                      const bugreport::Report& report) {
  std::lock_guard lock(mu_);
  const auto start = now_();
  Result r;
  r.Command = std::string(kBugSubmitLine);
  r.At = base::FormatRFC3339UTC(start);

  auto run = [&]() {
    bool listed = false;
    for (const auto& v : verbs_) listed = listed || (v.Noun == "bug" && v.Verb == "submit");
    if (!listed) {
      r.Code = "error";
      r.Error = "this control has no bug submit";
      return;
    }
    adminclient::Request req;
    req.Args.Set("report", reportJSON);
    // The hash ties the step-up ticket to this exact report argument; Confirm compares it with the
    // ticket's ArgsHash.
    const std::string hash = adminclient::ArgsHash(req.Args);
    bool confirmed = false;
    Prompt prompt;
    // Only a ticket for "bug submit", with the same arguments hash and words that don't echo the
    // report, reaches the passkey. Only that path sets confirmed.
    prompt.Confirm = [&](const base::Context&, const StepUpTicket& t) -> base::Status {
      if (t.Verb != "bug submit")
        return base::Error(
            fmt::format("the step-up is for {}, not \"bug submit\"", base::Quote(t.Verb)));
      if (t.ArgsHash != hash) return base::Error("the step-up is for another report than the one shown");
      // The prompt shows control's words: they must not carry the person's text to it.
      if (BugEchoes(t.Summary, reportJSON, report))
        return base::Error("control's step-up words carry the report's text: not sent");
      if (Passkey) Passkey(r.Command);
      confirmed = true;
      return {};
    };
    prompt.Browser = browserCallback();
    auto opened = sess_->Open(prompt);
    if (!opened) {
      r.Code = "error";
      r.Error = opened.error().Message();
      return;
    }
    Answer ans = opened->Caller->CallStepUp(ctx, "bug", "submit", req, opened->Prover);
    // Keep runs after the call. Its error replaces the answer only when the call itself succeeded,
    // so an earlier call error is kept.
    if (opened->Keep) {
      auto kept = opened->Keep();
      if (!kept && ans) ans = kept.error();
    }
    if (!ans) {
      // A network failure is reported as "unreachable", so the page can tell it apart from control
      // refusing.
      r.Code = base::Is(ans.error(), base::http::ErrUnreachable) ? "unreachable" : "error";
      r.Error = ans.error().Message();
      return;
    }
    const auto& resp = ans->Response;
    if (!resp.OK) {
      r.Code = resp.Code;
      r.Error = resp.Error;
      return;
    }
    // An OK response counts as sent only if Confirm accepted a ticket during this call.
    if (!confirmed) {
      r.Code = "error";
      r.Error = "control answered without asking your passkey: not taken as sent";
      return;
    }
    r.OK = true;
    // A response without a result is stored as JSON null.
    r.ResultJSON = json::Marshal(resp.Result ? *resp.Result : json::Value(nullptr));
  };
  run();
  finish(r, start);
  log_.push_back(r.AsEntry());
  attend();
  return r;
}

// ---- the desk -------------------------------------------------------------------------------

BugDesk::BugDesk(BugDeskOptions opts) : opts_(std::move(opts)) {
  // Each option left empty gets its default here, so later calls never test for a missing
  // function.
  if (!opts_.FindAgent) opts_.FindAgent = [] { return agent::Installed(); };
  if (!opts_.Version)
    opts_.Version = [](const base::Context& ctx, const std::string& path) {
      agent::Runner r;
      r.Exe = path;
      return r.Version(ctx);
    };
  if (!opts_.Now) opts_.Now = [] { return base::Clock::now(); };
}

BugGuide BugDesk::Guide() const { return BugGuide{BugPrompt()}; }

std::string BugDesk::Fence(std::string_view label, std::string_view text) {
  // The text is passed through Visible before it is fenced.
  return bugreport::Fence(label, bugreport::Visible(text));
}

BugReport BugDesk::Collect(const base::Context& ctx, App* app,
                           const std::optional<SessionNames>& names, const BugRequest& req) {
  BugReport out;
  std::string joined;
  // Unmask names are joined with commas for ParseKinds; an empty list gives an empty string. An
  // unknown kind returns an error-only answer.
  for (const auto& k : req.Unmask) joined += (joined.empty() ? "" : ",") + k;
  auto kinds = redact::ParseKinds(joined);
  if (!kinds) {
    out.Error = kinds.error().Message();
    return out;
  }

  bugreport::CollectInput in;
  // A probe wins over the form, and the form wins over the pasted draft.
  if (req.Probe) {
    in.Draft = std::string(kProbeDraft);
  } else if (req.Form) {
    in.Draft = BugDraftOf(*req.Form);
  } else {
    in.Draft = req.Draft;
  }
  in.Unmask = *kinds;
  in.Versions.CLI = "console " + opts_.ConsoleVersion;
  in.Now = opts_.Now();
  in.OS = opts_.OS;
  in.Timeout = opts_.AgentTimeout;
  // Without an app, the session names are ignored too, so nothing is masked by name.
  in.Known = BugKnown(app != nullptr ? app->Org() : std::string(), app != nullptr ? names : std::nullopt);
  std::string agentPath;
  bool agentThere = false;
  if (req.Device) {
    agentPath = opts_.FindAgent();
    std::error_code ec;
    std::filesystem::path p(agentPath);
    // The agent counts as present only if its path is absolute, exists and is not a directory. The
    // error_code overloads turn file-system errors into "not there" instead of throwing. Device is
    // then asked of the collector only when the agent is present.
    agentThere = !agentPath.empty() && p.is_absolute() && std::filesystem::exists(p, ec) &&
                 !std::filesystem::is_directory(p, ec);
    in.Device = agentThere;
    in.AgentExe = agentPath;
  }

  std::int64_t number = 0;
  // A probe takes no number (it stays 0) and never becomes last_, so it can't replace the preview
  // that can be saved or sent.
  if (!req.Probe) {
    std::lock_guard lock(mu_);
    // The number is taken under the lock, but collecting runs without it, so two Collects can
    // overlap.
    number = ++id_;
  }

  auto got = bugreport::Collect(ctx, in);
  if (!got) {
    out.Error = got.error().Message();
    return out;
  }
  auto c = std::make_shared<const bugreport::Collection>(std::move(*got));
  const auto& rep = c->Report;

  out.OK = true;
  out.Budget = static_cast<std::int64_t>(bugreport::kReportBytes);
  out.Bytes = rep.Bytes;
  out.OS = rep.OS;
  std::map<std::string, int> removed, masked;
  BugCounts(rep, req.Probe, removed, masked);
  out.Removed = std::move(removed);
  out.Masked = std::move(masked);
  out.Unmasked = rep.Redaction.Unmasked;
  out.Prefilter = rep.Prefilter.Hits;

  // Picks one device status in order: not asked, agent missing, diagnostics included, admin rights
  // needed, or an agent that gave no diagnostics.
  if (!req.Device) {
    out.Device = "off";
  } else if (!agentThere) {
    out.Device = "none";
  } else if (rep.Diag) {
    out.Device = "included";
    out.Agent = rep.Versions.Agent;
  } else if (c->NeedsAdmin) {
    out.Device = "admin";
  } else {
    out.Device = "nodiag";
    // With no diagnostics, the agent's version is asked separately; an unknown version leaves
    // Agent empty.
    out.Agent = opts_.Version(ctx, agentPath).value_or("");
  }

  // A probe answer has an empty prefilter map and no facts, preview, send words or number.
  if (req.Probe) {
    out.Prefilter = std::map<std::string, int>{};
    return out;
  }
  out.Facts = BugFacts{rep.Title,     rep.Component, rep.KindHint, rep.Frequency,
                       static_cast<int>(rep.Steps.size()), rep.ErrorCode};
  out.Preview = bugreport::Preview(*c);
  // The send words appear only when sealed bytes exist, with KiB rounded up. For example, 1500
  // bytes shows 2 KiB and 1024 bytes shows 1.
  if (auto js = BugBytes(c.get())) {
    std::size_t kib = (js->size() + 1023) / 1024;
    out.Send = fmt::format("Send bug report: {} lines, {} KiB, to Orvane", lineCount(rep.Markdown()),
                           kib);
  }
  {
    std::lock_guard lock(mu_);
    // Stored only if no later Collect took a number meanwhile. For example, if #1 finishes after
    // #2 started, id_ is 2, so #1 is not kept.
    if (id_ == number) last_ = c;
  }
  // The number is returned even when not stored; Save, Files and Send then answer that the preview
  // changed.
  out.ID = number;
  return out;
}

namespace {

// The latest preview when id names it; none once another preview was built since. Both fields
// are read under mu.
std::shared_ptr<const bugreport::Collection> latestPreview(std::mutex& mu,
                                                           const std::shared_ptr<const bugreport::Collection>& last,
                                                           const std::int64_t& latest, std::int64_t id) {
  std::lock_guard lock(mu);
  if (!last || id != latest) return nullptr;
  return last;
}

constexpr std::string_view kPreviewChanged = "the preview changed: save again";

}  // namespace

BugSaved BugDesk::Save(std::int64_t id, BugDeskHost* host) {
  BugSaved out;
  // The preview is checked before the picker is shown, so a stale number never opens a dialog.
  Shared c = latestPreview(mu_, last_, id_, id);
  if (!c) {
    out.Error = kPreviewChanged;
    return out;
  }
  if (host == nullptr) {
    out.Error = "the folder picker failed";
    return out;
  }
  auto picked = host->PickFolder(kSaveTitle);
  if (!picked) {
    out.Error = "the folder picker failed";
    if (base::Is(picked.error(), ErrBugNoFacility)) out.Code = "unavailable";
    return out;
  }
  if (!*picked) {
    out.Canceled = true;
    return out;
  }
  const std::string base = BugFolderName(opts_.Now());
  std::string dir;
  // Tries base, base-2, up to base-99. mkdir with 0700 makes the folder owner-only. EEXIST moves
  // on to the next name, and any other error stops at once.
  for (int n = 1; n <= 99 && dir.empty(); ++n) {
    std::string name = n == 1 ? base : fmt::format("{}-{}", base, n);
    std::string path = (std::filesystem::path(**picked) / name).string();
    if (::mkdir(path.c_str(), 0700) == 0) {
      dir = path;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (dir.empty()) {
    out.Error = "the report folder couldn't be made";
    return out;
  }
  if (auto w = bugreport::WriteReport(dir, c.get()); !w) {
    out.Error = "the report folder couldn't be written";
    return out;
  }
  out.OK = true;
  out.Dir = dir;
  return out;
}

BugFiles BugDesk::Files(std::int64_t id) {
  BugFiles out;
  Shared c = latestPreview(mu_, last_, id_, id);
  if (!c) {
    out.Error = kPreviewChanged;
    return out;
  }
  auto files = bugreport::ReportFiles(c.get());
  if (!files) {
    out.Error = "the report folder couldn't be written";
    return out;
  }
  out.OK = true;
  // The name comes from the clock at this call, so a later Save of the same preview may pick a
  // different name.
  out.Folder = BugFolderName(opts_.Now());
  out.Files = std::move(*files);
  return out;
}

BugDraftText BugDesk::Paste(BugDeskHost* host) {
  BugDraftText out;
  // A missing host is a failed clipboard, without the "unavailable" code.
  auto text = host != nullptr ? host->ClipboardText() : base::Result<std::string>(base::Error("no window"));
  if (!text) {
    out.Error = "the clipboard couldn't be read";
    if (base::Is(text.error(), ErrBugNoFacility)) out.Code = "unavailable";
    return out;
  }
  // White space alone counts as no text. The size check and the returned text use the untrimmed
  // clipboard text.
  if (trim(*text).empty()) {
    out.Error = "the clipboard has no text";
    return out;
  }
  if (text->size() > kBugDraftBytes) {
    out.Error = fmt::format("the clipboard holds over {} KiB: copy only the draft", kBugDraftBytes / 1024);
    return out;
  }
  out.OK = true;
  out.Text = std::move(*text);
  out.Name = "pasted";
  return out;
}

BugDraftText BugDesk::Open(BugDeskHost* host) {
  BugDraftText out;
  if (host == nullptr) {
    out.Error = "the file picker failed";
    return out;
  }
  auto picked = host->PickFile(kOpenTitle, kDraftFilter, {"*.md", "*.txt"});
  if (!picked) {
    out.Error = "the file picker failed";
    if (base::Is(picked.error(), ErrBugNoFacility)) out.Code = "unavailable";
    return out;
  }
  if (!*picked) {
    out.Canceled = true;
    return out;
  }
  // At most kBugDraftBytes + 1 bytes come back, so the check below catches any larger file.
  auto text = readBugDraft(**picked);
  if (!text) {
    out.Error = "the file couldn't be read";
    return out;
  }
  if (text->size() > kBugDraftBytes) {
    out.Error = fmt::format("the file is over {} KiB: it should be the draft", kBugDraftBytes / 1024);
    return out;
  }
  out.OK = true;
  out.Text = std::move(*text);
  out.Name = std::filesystem::path(**picked).filename().string();
  return out;
}

BugSendState BugDesk::Sendable(const base::Context& ctx, App* app) {
  // Without a profile, the verb can't be listed, so the answer is "not_listed".
  if (app == nullptr) return BugSendState{false, "not_listed"};
  return app->BugSendable(ctx);
}

BugSent BugDesk::Send(const base::Context& ctx, App* app, std::int64_t id) {
  BugSent out;
  if (app == nullptr) {
    out.Code = "error";
    out.Error = "no profile on this computer yet: set it up first";
    return out;
  }
  Shared c;
  {
    std::lock_guard lock(mu_);
    // Checks the number and the sent and sending marks and sets sending_ under one lock, so two
    // concurrent Sends of one preview can't both go on.
    if (!last_ || id != id_) {
      out.Error = "the preview changed: send again";
      return out;
    }
    c = last_;
    if (sent_ == c) {
      out.Error = "this report was sent";
      return out;
    }
    if (sending_ == c) {
      out.Error = "this report is being sent";
      return out;
    }
    sending_ = c;
  }
  // The destructor clears sending_ on every return below, success or failure, so a failed send can
  // be tried again.
  struct Clear {
    BugDesk* d;
    ~Clear() {
      std::lock_guard lock(d->mu_);
      d->sending_.reset();
    }
  } clear{this};

  // The sealed bytes are taken again; a collection without them is refused before anything reaches
  // control.
  auto js = BugBytes(c.get());
  if (!js) {
    out.Code = "error";
    out.Error = js.error().Message();
    return out;
  }
  // The desk's lock is not held here, so Collect, Save and Files keep working while the passkey
  // prompt is open.
  Result r = app->SubmitBug(ctx, *js, c->Report);
  if (!r.OK) {
    out.Code = r.Code;
    out.Error = r.Error;
    out.NotEnabled = r.Code == "not_enabled";
    return out;
  }
  {
    std::lock_guard lock(mu_);
    // The sent mark is set only after control accepted, so a refused send leaves the preview
    // sendable.
    sent_ = c;
  }
  out.OK = true;
  auto res = json::Parse(r.ResultJSON);
  if (res && res->is_object()) {
    auto idIt = res->find("id");
    // ID and Status are taken only with a non-empty string id; otherwise the answer is just Status
    // "sent", with no ID.
    if (idIt != res->end() && idIt->is_string() && !idIt->get<std::string>().empty()) {
      out.ID = idIt->get<std::string>();
      if (auto st = res->find("status"); st != res->end() && st->is_string())
        out.Status = st->get<std::string>();
      return out;
    }
  }
  out.Status = "sent";
  return out;
}

}  // namespace orvane::app
