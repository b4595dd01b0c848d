/*
 * Stands between callers and a `Session`: loads the verb table, builds commands from noun, verb
 * and flags, sends them through the session's caller and logs each as an `Entry`. The App's public
 * methods lock `mu_`, and the `...Locked` helpers expect it already held. `runLocked` is the one
 * path for `Run`, `DryRun` and `Peek`: build, request, optional SSO token, step-up check, call,
 * learn, then time, log and attend. It also keeps a map from org handle to "org_" id, fed by the
 * session's pin and by "me show" answers. The `ToJSON` functions turn the records into ordered
 * JSON and leave empty fields out.
 */
#include "console/app/app.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "console/app/internal.h"
#include "control/base/http.h"
#include "control/base/json_floats.h"
#include "control/base/quote.h"

namespace orvane::app {

namespace json = base::json;

// ---- records ------------------------------------------------------------------------------

namespace {

// Shared by the entry, result and batch encodings, so all three start with the same fields.
// "command", "ok", "exit", "ms" and "at" are always written.
void entryFields(json::Ordered& o, const Entry& e) {
  o["command"] = e.Command;
  o["ok"] = e.OK;
  if (!e.Code.empty()) o["code"] = e.Code;
  if (!e.Error.empty()) o["error"] = e.Error;
  o["exit"] = e.Exit;
  if (!e.Summary.empty()) o["summary"] = e.Summary;
  o["ms"] = e.Ms;
  o["at"] = e.At;
  if (!e.AdminDevice.empty()) o["admin_device"] = e.AdminDevice;
}

}  // namespace

json::Ordered ToJSON(const Entry& e) {
  json::Ordered o = json::Ordered::object();
  entryFields(o, e);
  return o;
}

// `ResultJSON` is text, so it is parsed back to nest "result" as JSON rather than as a string.
json::Ordered ToJSON(const Result& r) {
  json::Ordered o = json::Ordered::object();
  entryFields(o, r);
  if (!r.ResultJSON.empty()) {
    try {
      o["result"] = json::Ordered::parse(r.ResultJSON);
    } catch (const std::exception&) {
      // ResultJSON is always our own encoding; an unreadable one is left out.
    }
  }
  if (!r.Approval.empty()) o["approval"] = r.Approval;
  return o;
}

json::Ordered ToJSON(const app::Preview& p) {
  json::Ordered o = json::Ordered::object();
  o["command"] = p.Command;
  if (!p.Error.empty()) o["error"] = p.Error;
  return o;
}

json::Ordered ToJSON(const BatchItem& i) {
  json::Ordered o = json::Ordered::object();
  o["index"] = i.Index;
  o["command"] = i.Command;
  o["status"] = i.Status;
  if (!i.Code.empty()) o["code"] = i.Code;
  if (!i.Error.empty()) o["error"] = i.Error;
  if (!i.Approval.empty()) o["approval"] = i.Approval;
  return o;
}

json::Ordered ToJSON(const BatchResult& b) {
  json::Ordered o = json::Ordered::object();
  entryFields(o, b);
  json::Ordered items = json::Ordered::array();
  for (const auto& i : b.Items) items.push_back(ToJSON(i));
  o["items"] = std::move(items);
  return o;
}

// Each statement's fields become a list of {key, value} objects in the order `Fields` gives them.
json::Ordered ToJSON(const OwnerPrompt& p) {
  json::Ordered o = json::Ordered::object();
  o["id"] = p.ID;
  if (!p.Purpose.empty()) o["purpose"] = p.Purpose;
  o["command"] = p.Command;
  if (!p.NotAfter.empty()) o["not_after"] = p.NotAfter;
  if (!p.Statements.empty()) {
    json::Ordered list = json::Ordered::array();
    for (const auto& s : p.Statements) {
      json::Ordered so = json::Ordered::object();
      so["what"] = s.What;
      if (!s.Kind.empty()) so["kind"] = s.Kind;
      json::Ordered fields = json::Ordered::array();
      for (const auto& [k, v] : s.Fields) {
        json::Ordered f = json::Ordered::object();
        f["key"] = k;
        f["value"] = v;
        fields.push_back(std::move(f));
      }
      so["fields"] = std::move(fields);
      list.push_back(std::move(so));
    }
    o["statements"] = std::move(list);
  }
  if (!p.Error.empty()) o["error"] = p.Error;
  return o;
}

// A null value gives no flags, and anything but a list is an error. In each object, a missing or
// null field keeps its default, and a field of the wrong type fails the whole list. Example:
// [{"name":"org","value":"acme"}] gives one `Flag`.
base::Result<std::vector<Flag>> FlagsFromJSON(const json::Value& v) {
  std::vector<Flag> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return base::Error("flags: not a list");
  for (const auto& f : v) {
    if (!f.is_object()) return base::Error("flags: a flag isn't an object");
    Flag flag;
    try {
      if (auto it = f.find("name"); it != f.end() && !it->is_null()) flag.Name = it->get<std::string>();
      if (auto it = f.find("value"); it != f.end() && !it->is_null()) flag.Value = it->get<std::string>();
      if (auto it = f.find("empty"); it != f.end() && !it->is_null()) flag.Empty = it->get<bool>();
    } catch (const std::exception&) {
      return base::Error("flags: a flag field has the wrong type");
    }
    out.push_back(std::move(flag));
  }
  return out;
}

// Noun and verb may be missing or null and stay empty. "flags" is read only when present.
base::Result<BatchCmd> CmdFromJSON(const json::Value& v) {
  if (!v.is_object()) return base::Error("command: not an object");
  BatchCmd c;
  try {
    if (auto it = v.find("noun"); it != v.end() && !it->is_null()) c.Noun = it->get<std::string>();
    if (auto it = v.find("verb"); it != v.end() && !it->is_null()) c.Verb = it->get<std::string>();
  } catch (const std::exception&) {
    return base::Error("command: noun and verb must be texts");
  }
  if (auto it = v.find("flags"); it != v.end()) {
    ORVANE_TRY(c.Flags, FlagsFromJSON(*it));
  }
  return c;
}

int ExitOf(bool ok, const std::string& code) { return adminclient::ExitOf(ok, code); }

// ---- helpers shared by the core's files ---------------------------------------------------

namespace detail {

// "noun verb" with one space. This key names verbs in the role, exempt, read and batch maps and in
// the step-up ticket check.
std::string Key(const std::string& noun, const std::string& verb) { return noun + " " + verb; }

}  // namespace detail

// ---- the App ------------------------------------------------------------------------------

App::App(std::shared_ptr<Session> sess, std::function<base::TimePoint()> now)
    : now_(std::move(now)), sess_(std::move(sess)) {
  // The agent path is read once, here. Pins are read under the lock, like every later change to
  // `orgIDs_`.
  tech_.Exe = agent::Installed();
  std::lock_guard lock(mu_);
  readPinsLocked();
}

// The session is asked without `mu_` held. The copied pointer keeps it alive if `UseSession` swaps
// it meanwhile.
std::string App::Org() {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(mu_);
    s = sess_;
  }
  return s ? s->Org() : "";
}

// The table is stored before `Keep` runs, so a `Keep` failure is returned but the verbs stay
// loaded.
base::Status App::LoadVerbs(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  ORVANE_TRY(auto opened, sess_->Open(Prompt{}));
  ORVANE_TRY(auto verbs, opened.Caller->Verbs(ctx));
  verbs_ = std::move(verbs);
  if (opened.Keep) return opened.Keep();
  return {};
}

std::map<std::string, std::string> App::VerbRoles() {
  std::lock_guard lock(mu_);
  std::map<std::string, std::string> m;
  for (const auto& v : verbs_)
    if (!v.Role.empty()) m[detail::Key(v.Noun, v.Verb)] = v.Role;
  return m;
}

// Only write verbs with a non-empty `StepUpExempt` value appear.
std::map<std::string, bool> App::StepUpExempt() {
  std::lock_guard lock(mu_);
  std::map<std::string, bool> m;
  for (const auto& v : verbs_)
    if (v.Write && !v.StepUpExempt.empty()) m[detail::Key(v.Noun, v.Verb)] = true;
  return m;
}

std::map<std::string, bool> App::ReadVerbs() {
  std::lock_guard lock(mu_);
  std::map<std::string, bool> m;
  for (const auto& v : verbs_)
    if (!v.Write) m[detail::Key(v.Noun, v.Verb)] = true;
  return m;
}

std::map<std::string, bool> App::BatchVerbs() {
  std::lock_guard lock(mu_);
  std::map<std::string, bool> m;
  for (const auto& v : verbs_)
    if (v.Write && v.Batch) m[detail::Key(v.Noun, v.Verb)] = true;
  return m;
}

// Needs `LoadVerbs` first. Flags apply in order; an `Empty` flag is set empty, and any other flag
// is set to its value.
base::Result<command::Command> App::build(const std::string& noun, const std::string& verb,
                                          const std::vector<Flag>& flags) const {
  if (verbs_.empty()) return base::Error("the verb table isn't loaded");
  ORVANE_TRY(auto cmd, command::New(verbs_, noun, verb));
  for (const auto& f : flags) cmd = f.Empty ? cmd.Empty(f.Name) : cmd.With(f.Name, f.Value);
  return cmd;
}

// A noun and verb missing from the table count as a read.
bool App::isWrite(const std::string& noun, const std::string& verb) const {
  for (const auto& v : verbs_)
    if (v.Noun == noun && v.Verb == verb) return v.Write;
  return false;
}

// Builds without calling anything. If building fails, `Command` is the bare "orvane noun verb".
// Otherwise it is the full line, and `Error` carries the command's own check.
app::Preview App::Preview(const std::string& noun, const std::string& verb,
                          const std::vector<Flag>& flags) {
  std::lock_guard lock(mu_);
  app::Preview p;
  auto cmd = build(noun, verb, flags);
  if (!cmd) {
    p.Command = "orvane " + noun + " " + verb;
    p.Error = cmd.error().Message();
    return p;
  }
  p.Command = cmd->String();
  if (auto err = cmd->Err(); !err) p.Error = err.error().Message();
  return p;
}

Result App::Run(const base::Context& ctx, const std::string& noun, const std::string& verb,
                const std::vector<Flag>& flags) {
  std::lock_guard lock(mu_);
  return runLocked(ctx, noun, verb, flags, false);
}

Result App::DryRun(const base::Context& ctx, const std::string& noun, const std::string& verb,
                   const std::vector<Flag>& flags) {
  std::lock_guard lock(mu_);
  return runLocked(ctx, noun, verb, flags, true);
}

// Refuses write verbs outright. For reads, and for pairs missing from the table, it runs normally
// and then trims the log back, so `Peek` leaves no history.
Result App::Peek(const base::Context& ctx, const std::string& noun, const std::string& verb,
                 const std::vector<Flag>& flags) {
  std::lock_guard lock(mu_);
  for (const auto& v : verbs_) {
    if (v.Noun != noun || v.Verb != verb) continue;
    if (!v.Write) break;
    Result r;
    r.Command = "orvane " + noun + " " + verb;
    r.Code = "error";
    r.Exit = 1;
    r.Error = r.Command + " is a write: it runs through Run";
    r.At = base::FormatRFC3339(now_());
    return r;
  }
  auto before = log_.size();
  Result r = runLocked(ctx, noun, verb, flags, false);
  log_.resize(before);
  return r;
}

std::vector<Entry> App::History() {
  std::lock_guard lock(mu_);
  return log_;
}

void App::Record(const Entry& e) {
  std::lock_guard lock(mu_);
  log_.push_back(e);
}

// Earlier entries go in front, keeping the log in time order.
void App::AdoptHistory(const std::vector<Entry>& early) {
  std::lock_guard lock(mu_);
  log_.insert(log_.begin(), early.begin(), early.end());
}

// Everything learned from the old session is dropped, including the verb table. `LoadVerbs` must
// run again before `build` works.
void App::UseSession(std::shared_ptr<Session> sess) {
  std::lock_guard lock(mu_);
  sess_ = std::move(sess);
  verbs_.clear();
  approvals_.reset();
  shown_.clear();
  orgIDs_.clear();
  readPinsLocked();
}

// Marks that a browser was opened during this run. `attend` clears the mark with `exchange`, so
// `Attention` fires at most once per run.
std::function<void(const std::string&)> App::browserCallback() {
  return [this](const std::string& issuer) {
    browsed_.store(true);
    if (Browser) Browser(issuer);
  };
}

void App::attend() {
  if (browsed_.exchange(false) && Attention) Attention();
}

// `Ms` comes from the same clock as `start`, and the exit code from the ok flag and error code.
void App::finish(Entry& e, base::TimePoint start) {
  e.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(now_() - start).count();
  e.Exit = ExitOf(e.OK, e.Code);
}

// Without an answer, the code is "unreachable" for an unreachable error and "error" otherwise.
// With an OK answer, the result is kept as JSON text with a summary. "approval list" also caches
// that text, and "me show" teaches org ids. With a refusal, the server's code and message are
// kept, and "pending" also keeps the approval id.
void App::learn(Result& r, const std::string& noun, const std::string& verb, const Answer& ans) {
  if (!ans) {
    r.Code = base::Is(ans.error(), base::http::ErrUnreachable) ? "unreachable" : "error";
    r.Error = ans.error().Message();
    return;
  }
  const auto& resp = ans->Response;
  if (resp.OK) {
    static const json::Value kNull;
    const json::Value& result = resp.Result ? *resp.Result : kNull;
    r.OK = true;
    r.Code.clear();
    // Written straight from the answer with its numbers as floats: no copy of a big list.
    r.ResultJSON = json::MarshalFloats(result);
    r.Summary = detail::Summary(result, noun);
    if (noun == "approval" && verb == "list") approvals_ = r.ResultJSON;
    if (noun == "me" && verb == "show") learnOrgsLocked(detail::AsFloats(result));
    return;
  }
  r.Code = resp.Code;
  r.Error = resp.Error;
  if (r.Code == "pending") r.Approval = detail::ApprovalIDOf(resp.Result);
}

// `run` returns early at the first failure. Timing, logging and `attend` still happen after it, so
// every call leaves exactly one log entry.
Result App::runLocked(const base::Context& ctx, const std::string& noun, const std::string& verb,
                      const std::vector<Flag>& flags, bool dryRun) {
  const auto start = now_();
  Result r;
  r.Command = "orvane " + noun + " " + verb;
  r.At = base::FormatRFC3339(start);

  auto run = [&]() {
    auto cmd = build(noun, verb, flags);
    if (!cmd) {
      r.Code = "error";
      r.Error = cmd.error().Message();
      return;
    }
    const std::string line = cmd->String();
    r.Command = line;
    auto req = cmd->Request();
    if (!req) {
      r.Code = "error";
      r.Error = req.error().Message();
      return;
    }
    // The suffix goes on after the request is built, so only the printed command shows it.
    if (dryRun) r.Command += " --dry-run";
    // A token is added only when the session can give one silently, the verb sends SSO and the
    // caller gave none. An empty token is left out.
    if (auto* ts = dynamic_cast<SilentTokenSource*>(sess_.get());
        ts && detail::SendsSSO(noun, verb) && !req->Args.Has("sso_token")) {
      std::string tok = ts->SilentToken(ctx);
      if (!tok.empty()) req->Args.Set("sso_token", json::String(tok));
    }
    // Hashed after the SSO token is set, so the hash covers the arguments as sent.
    const std::string hash = adminclient::ArgsHash(req->Args);
    const std::string key = detail::Key(noun, verb);
    Prompt prompt;
    // Accepts a step-up ticket only for this noun and verb and these exact arguments. `Passkey`
    // then sees the printed line.
    prompt.Confirm = [this, key, hash, line](const base::Context&,
                                             const StepUpTicket& t) -> base::Status {
      if (t.Verb != key)
        return base::Error(fmt::format("the step-up is for {}, not {}", base::Quote(t.Verb),
                                       base::Quote(key)));
      if (t.ArgsHash != hash)
        return base::Error(fmt::format("the step-up is for other arguments than {}", line));
      if (Passkey) Passkey(line);
      return {};
    };
    prompt.Browser = browserCallback();
    auto opened = sess_->Open(prompt);
    if (!opened) {
      r.Code = "error";
      r.Error = opened.error().Message();
      return;
    }
    req->DryRun = dryRun;
    req->IdempotencyKey.clear();
    Answer ans = opened->Caller->CallStepUp(ctx, noun, verb, *req,
                                            dryRun ? Prover{} : opened->Prover);
    if (opened->Keep) {
      auto kept = opened->Keep();
      // A `Keep` failure replaces only a successful answer. A failed answer keeps its own error.
      if (!kept && ans) ans = kept.error();
    }
    learn(r, noun, verb, ans);
  };
  run();
  finish(r, start);
  log_.push_back(r.AsEntry());
  attend();
  return r;
}

// ---- org ids ------------------------------------------------------------------------------

void App::KnowOrg(const std::string& handle, const std::string& id) {
  std::lock_guard lock(mu_);
  pinOrgLocked(handle, id);
}

// The handle must be non-empty and not itself an "org_" id, and the id must start with "org_".
// Example: pinning acme to org_1 and then to org_2 stores "conflict", which `orgIDLocked` never
// returns, so "acme" is used as is.
void App::pinOrgLocked(const std::string& handle, const std::string& id) {
  if (handle.empty() || handle.starts_with("org_") || !id.starts_with("org_")) return;
  auto it = orgIDs_.find(handle);
  if (it == orgIDs_.end()) {
    orgIDs_[handle] = id;
  } else if (it->second != id) {
    // Two ids for one label: neither is trusted, and "conflict" is never an id.
    it->second = "conflict";
  }
}

// An org already given as an id is used directly. A handle with one known id becomes that id, and
// anything else stays the handle.
std::string App::orgIDLocked() {
  std::string org = sess_->Org();
  if (org.starts_with("org_")) return org;
  if (auto it = orgIDs_.find(org); it != orgIDs_.end() && it->second.starts_with("org_"))
    return it->second;
  return org;
}

// Any entry that isn't an object, or has a non-string org or handle, discards the whole list. Only
// the entry whose handle is the session's current org is pinned, and a missing id is dropped by
// `pinOrgLocked`.
void App::learnOrgsLocked(const json::Value& result) {
  // The whole answer must read as {"orgs": [{"org", "handle"}]}; anything else teaches nothing.
  if (!result.is_object()) return;
  auto orgs = result.find("orgs");
  if (orgs == result.end() || !orgs->is_array()) return;
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& o : *orgs) {
    if (!o.is_object()) return;
    std::string org, handle;
    for (auto [key, out] : {std::pair{"org", &org}, std::pair{"handle", &handle}}) {
      auto it = o.find(key);
      if (it == o.end() || it->is_null()) continue;
      if (!it->is_string()) return;
      *out = it->get<std::string>();
    }
    seen.emplace_back(handle, org);
  }
  const std::string inUse = sess_->Org();
  for (const auto& [handle, org] : seen)
    if (handle == inUse) pinOrgLocked(inUse, org);
}

// A pin for another org than the session's current one is ignored.
void App::readPinsLocked() {
  if (!sess_) return;
  auto pin = sess_->PinnedOrg();
  if (pin && pin->first == sess_->Org()) pinOrgLocked(pin->first, pin->second);
}

}  // namespace orvane::app
