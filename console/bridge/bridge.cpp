/*
 * Forwards each page call to the current App, or answers with the no-profile text while there is
 * none, and turns the answers into the JSON the page reads. Bind parses each call's JSON argument
 * array, calls the matching Bridge method and encodes what it returns. StartShell and SetApp wire
 * the window's event sender into each App's callbacks, so agent events, passkey lines and sign-in
 * steps reach the page as named events. mu_ guards only the held fields; command methods copy what
 * they need under it and call the App after releasing it, so a long command doesn't block other
 * calls. History recorded before any App waits in pre_ until SetApp hands it to an App.
 */
#include "console/bridge/bridge.h"

#include <unistd.h>

#include <chrono>

#include "console/bridge/qr.h"
#include "control/signin/platform.h"
#include "control/signin/platform_words.h"

namespace orvane::app {
namespace {

using base::json::Ordered;
using base::json::Value;

// A record's text for the page. A Result's answer is our own encoding already: it goes in as
// it stands rather than being read and written again (a page's list can be megabytes).
std::string pageText(const Result& r) {
  // The Entry fields are encoded as usual; the raw result and the approval are then spliced in by
  // hand before the object's closing brace.
  std::string out = base::json::Marshal(ToJSON(r.AsEntry()));
  // With neither extra, the encoded entry is the whole answer.
  if (r.ResultJSON.empty() && r.Approval.empty()) return out;
  // Relies on the encoded entry being an object whose last character is '}': {"command":"x"}
  // becomes {"command":"x","result":{...}} once the brace is put back.
  out.pop_back();  // the closing brace
  if (!r.ResultJSON.empty()) {
    // One reservation up front, with headroom for the keys and the brace, so a large result isn't
    // copied through repeated regrowth.
    out.reserve(out.size() + r.ResultJSON.size() + 64);
    out += ",\"result\":";
    // Inserted verbatim, so ResultJSON must already be valid JSON, e.g.
    // {"orgs":[{"handle":"acme","state":"up"}]}.
    out += r.ResultJSON;
  }
  if (!r.Approval.empty()) {
    out += ",\"approval\":";
    // Unlike the result, the approval is plain text and is escaped as a JSON string.
    base::json::AppendString(out, r.Approval);
  }
  out.push_back('}');
  return out;
}
// A Preview has no pre-encoded parts, so it is marshalled whole.
std::string pageText(const app::Preview& p) { return base::json::Marshal(ToJSON(p)); }

// Copies any key/value map into a JSON object; for StartInfo's std::map fields the keys come out
// in sorted order.
template <class Map>
Ordered mapJSON(const Map& m) {
  Ordered o = Ordered::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}

// Page calls pass their arguments as a JSON array. Extra elements are accepted; fewer than want
// fails, e.g. want 3 with ["a","b"] gives "bridge: expected 3 arguments". A non-array gives
// ErrBadArguments and unparsable text fails with the parser's error.
base::Result<Value> argsArray(std::string_view json, std::size_t want) {
  ORVANE_TRY(Value v, base::json::Parse(json));
  if (!v.is_array()) return shell::ErrBadArguments;
  if (v.size() < want) return base::Error("bridge: expected " + std::to_string(want) + " arguments");
  return v;
}

// A non-string argument (a number, null) reads as the empty string rather than failing the call.
std::string strArg(const Value& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

// Passing one byte less than the zeroed buffer keeps a terminating zero even if the name is
// truncated.
std::string HostName() {
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

// org and host are always present; every other key appears only when set, so the page must read a
// missing key as empty, false or zero.
Ordered ToJSON(const StartInfo& s) {
  Ordered o;
  o["org"] = s.Org;
  o["host"] = s.Host;
  if (!s.Roles.empty()) o["roles"] = mapJSON(s.Roles);
  if (!s.Batch.empty()) o["batch"] = mapJSON(s.Batch);
  if (!s.Exempt.empty()) o["exempt"] = mapJSON(s.Exempt);
  if (!s.Reads.empty()) o["reads"] = mapJSON(s.Reads);
  if (!s.Error.empty()) o["error"] = s.Error;
  if (s.NoProfile) o["no_profile"] = true;
  if (s.SignedIn) o["signed_in"] = true;
  if (!s.Issuer.empty()) o["issuer"] = s.Issuer;
  if (s.Ms != 0) o["ms"] = s.Ms;
  if (!s.DevAuthenticator.empty()) o["dev_authenticator"] = s.DevAuthenticator;
  if (!s.Authenticator.empty()) o["authenticator"] = s.Authenticator;
  if (!s.Creating.empty()) o["creating"] = s.Creating;
  return o;
}

// err matters only while app is null; SetApp clears it.
Bridge::Bridge(std::shared_ptr<App> app, std::shared_ptr<Session> sess,
               std::optional<base::Error> err)
    : app_(std::move(app)), sess_(std::move(sess)), err_(std::move(err)) {}

// Attaches to an App that already exists; Apps given later are attached by SetApp.
void Bridge::StartShell(const base::Context& ctx, shell::Host& host, shell::EventSender emit) {
  std::lock_guard lock(mu_);
  ctx_ = ctx;
  host_ = &host;
  emit_ = std::move(emit);
  attachLocked();
}

// With no App yet there is nothing to attach; callers hold mu_.
void Bridge::attachLocked() {
  if (app_) attachToLocked(*app_);
}

void Bridge::attachToLocked(App& a) {
  // Before StartShell there is no sender, so the App's callbacks are left unchanged.
  if (!emit_) return;
  // The sender and host are captured by value, so the callbacks never read Bridge fields or take
  // mu_ when they fire.
  auto emit = emit_;
  shell::Host* host = host_;
  // Each callback emits a named event whose payload is JSON: one string here, an array of strings
  // for a batch.
  a.Passkey = [emit](const std::string& line) { emit("orvane:passkey", base::json::String(line)); };
  a.PasskeyBatch = [emit](const std::vector<std::string>& lines) {
    emit("orvane:passkey-batch", base::json::Marshal(Value(lines)));
  };
  a.Browser = [emit](const std::string& issuer) {
    emit("orvane:browser", base::json::String(issuer));
  };
  a.SignInStep = [emit](const std::string& step) {
    emit("orvane:signin", base::json::String(step));
  };
  a.TechEvent = [emit](const agent::Event& e) {
    emit("orvane:tech", base::json::Marshal(agent::EventToJSON(e)));
  };
  // host is the pointer held at attach time; when it is null the request is dropped.
  a.Attention = [host] {
    if (host != nullptr) host->Attention();
  };
}

// The early history moves only into a non-null App and only once: pre_ is cleared so it is neither
// adopted again nor returned by History.
void Bridge::SetApp(std::shared_ptr<App> app, std::shared_ptr<Session> sess) {
  std::lock_guard lock(mu_);
  if (app && !pre_.empty()) {
    app->AdoptHistory(pre_);
    pre_.clear();
  }
  app_ = std::move(app);
  sess_ = std::move(sess);
  // With a null app, Start now falls back to ErrNoProfile instead of an older error.
  err_.reset();
  // The new App gets the window's events at once if the shell has started.
  attachLocked();
}

// With an App the entry goes straight into its history; otherwise it waits in pre_ for SetApp.
void Bridge::RecordEarly(const Entry& e) {
  std::lock_guard lock(mu_);
  if (app_) {
    app_->Record(e);
  } else {
    pre_.push_back(e);
  }
}

// One lock for all three, so the App, session and error returned belong to the same SetApp.
Bridge::Current Bridge::current() {
  std::lock_guard lock(mu_);
  return Current{app_, sess_, err_};
}

std::shared_ptr<App> Bridge::CurrentApp() { return current().app; }

std::shared_ptr<Session> Bridge::CurrentSession() { return current().sess; }

// A copy; it is an empty function until StartShell runs.
shell::EventSender Bridge::Emitter() {
  std::lock_guard lock(mu_);
  return emit_;
}

void Bridge::AttachEvents(App& a) {
  std::lock_guard lock(mu_);
  attachToLocked(a);
}

// The host is read under the lock but called after releasing it, so its call doesn't hold mu_.
void Bridge::Attention() {
  shell::Host* host;
  {
    std::lock_guard lock(mu_);
    host = host_;
  }
  if (host != nullptr) host->Attention();
}

base::Context Bridge::Ctx() {
  std::lock_guard lock(mu_);
  return ctx_;
}

// A failed Result with code "error" and exit 1, carrying the command line the call would have run.
Result Bridge::noAppResult(const std::string& line) {
  Result r;
  r.Command = line;
  r.Code = "error";
  r.Error = std::string(kNoProfileText);
  r.Exit = 1;
  return r;
}

// The host name and authenticator words are filled before the App check, so the page has them even
// without a profile.
StartInfo Bridge::Start() {
  StartInfo s;
  s.Host = HostName();
  if (signin::DevAuthenticatorInUse()) s.DevAuthenticator = signin::words::kDevAuthenticatorInUse;
  const auto words = signin::WordsFor(signin::ChooseAuthenticator(signin::DetectAuthenticators()));
  s.Authenticator = words.Who;
  s.Creating = words.Creating;
  Current cur = current();
  if (!cur.app) {
    // A missing App with no stored error counts as no profile; NoProfile tells the page which case
    // it is.
    base::Error err = cur.err.value_or(ErrNoProfile);
    s.Error = err.Message();
    s.NoProfile = base::Is(err, ErrNoProfile);
    return s;
  }
  s.Org = cur.app->Org();
  ProfileState state;
  // A session without ProfileInfo keeps the defaults (signed in, no issuer); a failed Info returns
  // with only org, host and words set.
  if (auto* info = dynamic_cast<ProfileInfo*>(cur.sess.get())) {
    auto got = info->Info();
    if (!got) {
      s.Error = got.error().Message();
      return s;
    }
    state = *got;
  }
  // Ms times only LoadVerbs and is reported only when the verbs load.
  auto t0 = std::chrono::steady_clock::now();
  auto loaded = cur.app->LoadVerbs(Ctx());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - t0)
                .count();
  // SignedIn and Issuer are set even when loading the verbs fails.
  s.SignedIn = state.SignedIn;
  s.Issuer = state.Issuer;
  if (!loaded) {
    s.Error = loaded.error().Message();
    return s;
  }
  // The role and verb maps come only from a successful load.
  s.Roles = cur.app->VerbRoles();
  s.Batch = cur.app->BatchVerbs();
  s.Exempt = cur.app->StepUpExempt();
  s.Reads = cur.app->ReadVerbs();
  s.Ms = ms;
  return s;
}

app::Preview Bridge::Preview(const std::string& noun, const std::string& verb,
                             const std::vector<Flag>& flags) {
  // The shared_ptr copy keeps this App alive for the call even if SetApp replaces it meanwhile.
  if (auto a = CurrentApp()) return a->Preview(noun, verb, flags);
  return app::Preview{"", std::string(kNoProfileText)};
}

Result Bridge::Run(const std::string& noun, const std::string& verb,
                   const std::vector<Flag>& flags) {
  if (auto a = CurrentApp()) return a->Run(Ctx(), noun, verb, flags);
  return noAppResult("orvane " + noun + " " + verb);
}

Result Bridge::Peek(const std::string& noun, const std::string& verb,
                    const std::vector<Flag>& flags) {
  if (auto a = CurrentApp()) return a->Peek(Ctx(), noun, verb, flags);
  return noAppResult("orvane " + noun + " " + verb);
}

Result Bridge::DryRun(const std::string& noun, const std::string& verb,
                      const std::vector<Flag>& flags) {
  if (auto a = CurrentApp()) return a->DryRun(Ctx(), noun, verb, flags);
  // The no-profile line carries --dry-run so it reads as the command that was asked for.
  return noAppResult("orvane " + noun + " " + verb + " --dry-run");
}

BatchResult Bridge::RunBatch(const std::vector<BatchCmd>& cmds) {
  if (auto a = CurrentApp()) return a->RunBatch(Ctx(), cmds);
  BatchResult b;
  // Only the Entry part of the answer is filled; the batch-specific fields stay default.
  static_cast<Entry&>(b) = noAppResult("orvane batch run --file -");
  return b;
}

BatchResult Bridge::RunSetup() {
  if (auto a = CurrentApp()) return a->RunSetup(Ctx());
  BatchResult b;
  static_cast<Entry&>(b) = noAppResult("orvane org register");
  return b;
}

std::vector<Result> Bridge::RunReads(const std::vector<ReadCmd>& cmds) {
  if (auto a = CurrentApp()) return a->RunReads(Ctx(), cmds);
  std::vector<Result> out;
  // One failed result per requested read, in the same order and count.
  for (const auto& c : cmds) out.push_back(noAppResult("orvane " + c.Noun + " " + c.Verb));
  return out;
}

// The App's History runs after unlocking, so mu_ isn't held while the App takes its own lock; pre_
// is copied out under it.
std::vector<Entry> Bridge::History() {
  std::unique_lock lock(mu_);
  if (app_) {
    auto a = app_;
    lock.unlock();
    return a->History();
  }
  return pre_;
}

// Without an App the prompt echoes the id with the no-profile text.
OwnerPrompt Bridge::OwnerApproval(const std::string& id) {
  if (auto a = CurrentApp()) return a->OwnerApproval(id);
  OwnerPrompt p;
  p.ID = id;
  p.Error = std::string(kNoProfileText);
  return p;
}

Result Bridge::ApproveOwner(const std::string& id) {
  if (auto a = CurrentApp()) return a->ApproveOwner(Ctx(), id);
  return noAppResult("orvane approval approve --id " + id);
}

app::Preview Bridge::TechPreview(const std::string& verb, const agent::Flags& flags) {
  if (auto a = CurrentApp()) return a->TechPreview(verb, flags);
  return app::Preview{"", std::string(kNoProfileText)};
}

Result Bridge::TechRun(const std::string& verb, const agent::Flags& flags) {
  if (auto a = CurrentApp()) return a->TechRun(Ctx(), verb, flags);
  return noAppResult("orvane tech " + verb);
}

// Argument errors come back as failed calls; command failures come back inside the returned
// record.
void Bridge::Bind(shell::Bindings& b) {
  // Arguments are noun, verb, flags; a flags error fails the call, while non-string noun or verb
  // become empty.
  auto cmd3 = [](const Value& v) -> base::Result<std::tuple<std::string, std::string, std::vector<Flag>>> {
    ORVANE_TRY(auto flags, FlagsFromJSON(v[2]));
    return std::make_tuple(strArg(v[0]), strArg(v[1]), std::move(flags));
  };
  // The handler captures this, cmd3 and fn by value because it outlives Bind; fn takes the Bridge
  // so the four commands share one parse path.
  auto bindCmd = [&](const std::string& name, auto fn) {
    b.Bind(name, [this, cmd3, fn](std::string_view json) -> base::Result<std::string> {
      ORVANE_TRY(Value v, argsArray(json, 3));
      ORVANE_TRY(auto t, cmd3(v));
      auto& [noun, verb, flags] = t;
      // The pageText overload follows fn's return type: Result for Run, Peek and DryRun, Preview
      // for Preview.
      return pageText(fn(this, noun, verb, flags));
    });
  };
  bindCmd("Preview", [](Bridge* br, auto& n, auto& v, auto& f) { return br->Preview(n, v, f); });
  bindCmd("Run", [](Bridge* br, auto& n, auto& v, auto& f) { return br->Run(n, v, f); });
  bindCmd("Peek", [](Bridge* br, auto& n, auto& v, auto& f) { return br->Peek(n, v, f); });
  bindCmd("DryRun", [](Bridge* br, auto& n, auto& v, auto& f) { return br->DryRun(n, v, f); });

  // One element failing CmdFromJSON fails the whole call, so no command in the list runs.
  auto cmdList = [](const Value& v) -> base::Result<std::vector<BatchCmd>> {
    if (!v.is_array()) return shell::ErrBadArguments;
    std::vector<BatchCmd> cmds;
    for (const auto& c : v) {
      ORVANE_TRY(BatchCmd bc, CmdFromJSON(c));
      cmds.push_back(std::move(bc));
    }
    return cmds;
  };
  b.Bind("Start", [this](std::string_view) -> base::Result<std::string> {
    return base::json::Marshal(ToJSON(Start()));
  });
  b.Bind("RunBatch", [this, cmdList](std::string_view json) -> base::Result<std::string> {
    ORVANE_TRY(Value v, argsArray(json, 1));
    ORVANE_TRY(auto cmds, cmdList(v[0]));
    return base::json::Marshal(ToJSON(RunBatch(cmds)));
  });
  b.Bind("RunSetup", [this](std::string_view) -> base::Result<std::string> {
    return base::json::Marshal(ToJSON(RunSetup()));
  });
  b.Bind("RunReads", [this, cmdList](std::string_view json) -> base::Result<std::string> {
    ORVANE_TRY(Value v, argsArray(json, 1));
    ORVANE_TRY(auto cmds, cmdList(v[0]));
    // Built by hand so each result's raw JSON goes in unparsed; a comma precedes every element
    // after the first, giving [a,b] for two results and [] for none.
    std::string out = "[";
    for (const auto& r : RunReads(cmds)) {
      if (out.size() > 1) out.push_back(',');
      out += pageText(r);
    }
    out.push_back(']');
    return out;
  });
  b.Bind("History", [this](std::string_view) -> base::Result<std::string> {
    Ordered out = Ordered::array();
    for (const auto& e : History()) out.push_back(ToJSON(e));
    return base::json::Marshal(out);
  });
  b.Bind("OwnerApproval", [this](std::string_view json) -> base::Result<std::string> {
    ORVANE_TRY(Value v, argsArray(json, 1));
    return base::json::Marshal(ToJSON(OwnerApproval(strArg(v[0]))));
  });
  b.Bind("ApproveOwner", [this](std::string_view json) -> base::Result<std::string> {
    ORVANE_TRY(Value v, argsArray(json, 1));
    return pageText(ApproveOwner(strArg(v[0])));
  });
  b.Bind("TechPreview", [this](std::string_view json) -> base::Result<std::string> {
    ORVANE_TRY(Value v, argsArray(json, 2));
    // agent::FlagsFromJSON returns flags directly, so only a short argument array fails this call.
    return base::json::Marshal(ToJSON(TechPreview(strArg(v[0]), agent::FlagsFromJSON(v[1]))));
  });
  b.Bind("TechRun", [this](std::string_view json) -> base::Result<std::string> {
    ORVANE_TRY(Value v, argsArray(json, 2));
    return pageText(TechRun(strArg(v[0]), agent::FlagsFromJSON(v[1])));
  });
  b.Bind("QR", [](std::string_view json) -> base::Result<std::string> {
    ORVANE_TRY(Value v, argsArray(json, 1));
    return base::json::Marshal(Value(QR(strArg(v[0]))));
  });
  // An address opened in the system browser (an installer's download); the shell opens only
  // http and https addresses.
  b.Bind("OpenURL", [this](std::string_view json) -> base::Result<std::string> {
    ORVANE_TRY(Value v, argsArray(json, 1));
    shell::Host* host;
    {
      std::lock_guard lock(mu_);
      host = host_;
    }
    // Without a host the answer is a message string, not a failed call; success answers the empty
    // string.
    if (host == nullptr) return base::json::String("no window to open it from");
    auto st = host->OpenURL(strArg(v[0]));
    return base::json::String(st ? "" : st.error().Message());
  });
  b.Bind("Version", [](std::string_view) -> base::Result<std::string> {
    return base::json::String(kVersion);
  });
  // The bug desk's handlers are registered by bindBug.
  bindBug(b);
}

}  // namespace orvane::app
