/*
 * Implements the page's account methods on top of the Bridge. Each method asks the Bridge for the
 * current App and ProfileSession and calls a session helper for sign-in, profiles, sign-up or
 * join. It records the resulting entry early through the Bridge, and when a profile file comes out
 * it switches to that file through Use. CreateOrg can keep a hidden App for a new org whose
 * registration waits for approval; MadeApproval, MadeApprove and MadeDone find it by approval id
 * through madeFor. Bind wraps every method so the page passes a JSON array of arguments and gets
 * JSON back.
 */
#include "console/session/accounts.h"

#include <filesystem>

#include <fmt/format.h>

#include "control/base/quote.h"
#include "control/command/command.h"
#include "control/cliprofile/folder.h"
#include "control/protocol/labels.h"
#include "control/protocol/org_name.h"
#include <sys/stat.h>

namespace orvane::session {

namespace fs = std::filesystem;
using base::json::Ordered;
using base::json::Value;

namespace {

// Anything but a JSON array is rejected with ErrBadArguments before a method runs, so every bound
// method reads its arguments from an array.
base::Result<Value> argsArray(std::string_view json) {
  ORVANE_TRY(Value v, base::json::Parse(json));
  if (!v.is_array()) return shell::ErrBadArguments;
  return v;
}

// An index past the end yields a static null instead of reading out of range, so a page that sends
// fewer arguments than expected gets null for the missing ones.
const Value& at(const Value& v, std::size_t i) {
  static const Value null;
  return i < v.size() ? v[i] : null;
}

// Missing or non-string arguments read as an empty string; for example, [42] at index 0 gives "".
std::string strArg(const Value& v, std::size_t i) {
  const Value& x = at(v, i);
  return x.is_string() ? x.get<std::string>() : std::string();
}

// Only a JSON true counts; a missing argument, null, "true" or 1 all read as false.
bool boolArg(const Value& v, std::size_t i) {
  const Value& x = at(v, i);
  return x.is_boolean() && x.get<bool>();
}

}  // namespace

// ProfileDir, when set, replaces DefaultDir. A failed lookup gives an empty folder, which Join
// rejects and the other helpers receive as is.
std::string Accounts::folder() {
  auto d = ProfileDir ? ProfileDir() : cliprofile::DefaultDir();
  return d ? *d : std::string();
}

// The cast gives null when the Bridge has no session or its session isn't a ProfileSession;
// callers treat null as having no profile.
std::shared_ptr<ProfileSession> Accounts::currentSession() {
  return std::dynamic_pointer_cast<ProfileSession>(bridge_.CurrentSession());
}

std::string Accounts::currentPath() {
  auto s = currentSession();
  return s ? s->Path() : std::string();
}

void Accounts::record(const app::Entry& e) { bridge_.RecordEarly(e); }

// Returns an empty function while the Bridge has no emitter. Otherwise the callback keeps its own
// copy of the emitter and sends "orvane:signin" with "passkey" on each call.
std::function<void()> Accounts::passkeyEvent() {
  auto emit = bridge_.Emitter();
  if (!emit) return {};
  return [emit] { emit("orvane:signin", base::json::String("passkey")); };
}

// Without both an App and a profile session, this returns an entry shaped like a failed "orvane
// login" with exit 1, and the window sign-in is not started.
app::Entry Accounts::SignIn(bool sso) {
  auto a = bridge_.CurrentApp();
  auto s = currentSession();
  if (!a || !s) {
    app::Entry e;
    e.Command = "orvane login";
    e.Code = "error";
    e.Error = "no profile";
    e.Exit = 1;
    return e;
  }
  return signIn_->SignIn(*a, *s, sso, Deps);
}

void Accounts::ContinueSSO() { signIn_->ContinueSSO(); }

// The returned org is whatever the session reports after Use, which need not be the one asked for.
// It is empty when there is no App or session.
std::string Accounts::UseOrg(const std::string& org) {
  auto s = currentSession();
  if (!bridge_.CurrentApp() || !s) return "";
  s->Use(org);
  return s->Org();
}

std::vector<SavedProfile> Accounts::Profiles() { return ListProfiles(folder(), currentPath()); }

// The whole switch holds mu_, so Use and RemoveProfile never interleave. Platform and Flow are
// copied into the new session before any App sees it.
base::Status Accounts::Use(const std::string& path) {
  std::lock_guard g(mu_);
  ORVANE_TRY(auto sess, ProfileSession::Make(path));
  sess->ProverOpts.Platform = Deps.Platform;
  sess->ProverOpts.Flow = Deps.Flow;
  if (auto a = bridge_.CurrentApp()) {
    // The same App carries on with its history; what it knew of the old profile goes.
    a->UseSession(sess);
    // SetApp is still called with the same App so the Bridge also holds the new session.
    bridge_.SetApp(a, sess);
    return {};
  }
  // With no App yet, for example when the console started without a profile, a fresh App is made
  // around the session.
  bridge_.SetApp(std::make_shared<app::App>(sess), sess);
  return {};
}

app::StartInfo Accounts::UseProfile(const std::string& file) {
  // A name BareJSONName rejects never reaches Use; the StartInfo then carries only the error.
  if (!BareJSONName(file)) {
    app::StartInfo s;
    s.Error = fmt::format("{} isn't a sign-in saved on this computer", base::Quote(file));
    return s;
  }
  auto st = Use((fs::path(folder()) / file).string());
  // Start runs even when Use failed, so the page gets the start info of whichever profile is
  // current, with Use's error added.
  app::StartInfo s = bridge_.Start();
  if (!st) s.Error = st.error().Message();
  return s;
}

std::string Accounts::RemoveProfile(const std::string& file) {
  std::lock_guard g(mu_);
  // The current path is passed along so the helper can tell which saved file is in use.
  return session::RemoveProfile(folder(), file, currentPath());
}

std::string Accounts::DropSession() {
  auto path = currentPath();
  // Returns an empty string when there is no App or no profile path.
  if (!bridge_.CurrentApp() || path.empty()) return "";
  return session::DropSession(path);
}

// Creates the profile file and switches to it. If the org asked for differs, ignoring case, from
// the org in the saved file (or the session's org when the file can't be loaded), the session
// switches to the requested org.
Made Accounts::MakeProfile(const NewProfile& np) {
  auto [entry, file] = session::MakeProfile(folder(), base::Clock::now(), np);
  Made m;
  // Copies the Entry part of the result into m; the Made-only fields are filled below.
  static_cast<app::Entry&>(m) = entry;
  if (entry.OK) {
    // A relative file name is resolved under the folder; an absolute one is used as it is.
    const std::string path = fs::path(file).is_absolute() ? file : (fs::path(folder()) / file).string();
    // A failed switch turns a successful creation into an error with exit 1 and clears the file
    // name.
    if (auto st = Use(path); !st) {
      m.OK = false;
      m.Code = "error";
      m.Exit = 1;
      m.Error = st.error().Message();
      file.clear();
    } else if (auto s = currentSession()) {
      const std::string org = OrgRef(np.Org);
      auto p = cliprofile::Load(path);
      std::string have = p ? p->Org : s->Org();
      auto lower = [](std::string x) {
        for (char& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return x;
      };
      if (lower(org) != lower(have)) s->Use(org);
    }
  }
  record(m);
  // The page gets File only when it is relative; an absolute path comes back as "".
  m.File = fs::path(file).is_absolute() ? std::string() : file;
  return m;
}

bool Accounts::RememberName(const std::string& org, const std::vector<OrgName>& names) {
  auto path = currentPath();
  // Returns false without an App or a profile path.
  if (!bridge_.CurrentApp() || path.empty()) return false;
  return session::RememberName(path, org, names);
}

Ordered ToJSON(const Made2& m) {
  Ordered o = Ordered::object();
  o["approve"] = app::ToJSON(m.Approve);
  // The "register" key appears only when MadeApprove ran the registration.
  if (m.Register) o["register"] = app::ToJSON(*m.Register);
  return o;
}

SignupLegal Accounts::GetSignupLegal(const std::string& api) { return FetchLegal(bridge_.Ctx(), api); }

Made Accounts::CreateOrg(const NewOrg& n, bool agreed,
                         const std::vector<adminclient::LegalText>& shown, bool use) {
  Made m;
  {
    std::lock_guard g(mu_);
    // mu_ is held only for this check. Signup below runs without it.
    if (made_ && !use) {
      m.Command = "orvane signup --new-org " + command::Quote(n.Handle);
      m.At = base::FormatRFC3339UTC(base::Clock::now());
      m.Code = "refused";
      m.Exit = 2;
      m.Error = "another new org's registration waits for its approval: approve or cancel it first";
      return m;
    }
  }
  const std::string dir = folder();
  auto out = Signup(bridge_.Ctx(), dir, n, agreed, shown, passkeyEvent(), base::Clock::now(), Deps);
  static_cast<app::Entry&>(m) = out.Entry;
  // Trims surrounding whitespace and lowercases the handle: "  Acme\n" becomes "acme". An
  // all-whitespace handle becomes "", because the first erase clears the string and the second
  // erases from 0.
  const std::string handle = [&] {
    std::string h = n.Handle;
    h.erase(0, h.find_first_not_of(" \t\r\n"));
    h.erase(h.find_last_not_of(" \t\r\n") + 1);
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return h;
  }();
  // Stays empty when Signup produced no file.
  const std::string path = out.File.empty() ? "" : (fs::path(dir) / out.File).string();
  if (out.Entry.OK && use) {
    if (auto st = Use(path); !st) {
      m.UseError = st.error().Message();
    } else if (auto a = bridge_.CurrentApp(); a && !out.Registering.Org.empty()) {
      a->KnowOrg(handle, out.Registering.Org);
    }
  }
  record(out.Entry);
  m.Register = out.Registering.Approval;
  m.RegisterError = out.Registering.Error;
  // A hidden App is built only when the person stays on the current profile and an approval id
  // came back.
  if (out.Entry.OK && !use && !m.Register.empty()) {
    auto hidden = [&]() -> base::Result<std::shared_ptr<app::App>> {
      ORVANE_TRY(auto sess, ProfileSession::Make(path));
      sess->ProverOpts.Platform = Deps.Platform;
      sess->ProverOpts.Flow = Deps.Flow;
      auto a = std::make_shared<app::App>(sess);
      // A LoadVerbs error leaves this lambda as the Result's error.
      ORVANE_CHECK(a->LoadVerbs(bridge_.Ctx()));
      bridge_.AttachEvents(*a);
      return a;
    }();
    // On failure the approval id is dropped, so the page is never offered an approval that no App
    // could act on.
    if (!hidden) {
      m.RegisterError = hidden.error().Message();
      m.Register.clear();
    } else {
      (*hidden)->KnowOrg(handle, out.Registering.Org);
      std::lock_guard g(mu_);
      made_ = *hidden;
      madeID_ = m.Register;
    }
  }
  m.File = out.File;
  if (out.Entry.OK) m.OrgLabel = protocol::OrgLabel(n.Name, handle, "");
  return m;
}

// Returns made_ only for the id it was kept for; any other id gives an error naming it.
base::Result<std::shared_ptr<app::App>> Accounts::madeFor(const std::string& id) {
  std::lock_guard g(mu_);
  if (made_ && madeID_ == id) return made_;
  return base::Error("approval " + id + " isn't the new org's registration");
}

app::OwnerPrompt Accounts::MadeApproval(const std::string& id) {
  app::OwnerPrompt p;
  p.ID = id;
  p.Command = "orvane approval approve --id " + id;
  auto a = madeFor(id);
  if (!a) {
    p.Error = a.error().Message();
    return p;
  }
  // Runs "approval list" on the hidden App first and stops with that error if it fails, before the
  // owner prompt is read.
  auto list = (*a)->Run(bridge_.Ctx(), "approval", "list", {});
  if (!list.OK) {
    p.Error = list.Error;
    return p;
  }
  return (*a)->OwnerApproval(id);
}

// On approval, runs "org register" with the approval id as a flag. MadeDone then drops the hidden
// App whatever the outcome, so a retry needs a new CreateOrg. An unknown id returns early and
// leaves any waiting App alone.
Made2 Accounts::MadeApprove(const std::string& id) {
  Made2 out;
  auto a = madeFor(id);
  if (!a) {
    out.Approve.Command = "orvane approval approve --id " + command::Quote(id);
    out.Approve.At = base::FormatRFC3339(base::Clock::now());
    out.Approve.Code = "error";
    out.Approve.Exit = 1;
    out.Approve.Error = a.error().Message();
    return out;
  }
  out.Approve = (*a)->ApproveOwner(bridge_.Ctx(), id);
  record(out.Approve);
  if (out.Approve.OK) {
    auto reg = (*a)->Run(bridge_.Ctx(), "org", "register", {app::Flag{"approval", id, false}});
    record(reg);
    out.Register = reg;
  }
  MadeDone(id);
  return out;
}

void Accounts::MadeDone(const std::string& id) {
  std::lock_guard g(mu_);
  // Clears only on a matching id, so a stale id never discards another waiting registration.
  if (id == madeID_) {
    made_.reset();
    madeID_.clear();
  }
}

// A link that fails to parse returns a card holding only the error. Otherwise the org name lookup
// is bounded by kOrgNameTimeout, and the label falls back to the org id.
JoinCard Accounts::GetJoinCard(const std::string& link) {
  JoinCard c = ReadJoinLink(link);
  if (!c.Error.empty()) return c;
  auto ctx = bridge_.Ctx().WithTimeout(protocol::kOrgNameTimeout);
  c.Name = protocol::OrgLabel(
      protocol::OrgName(ctx, nullptr, c.Control, c.Controller, c.Org, base::Clock::now()), "", c.Org);
  ctx.Cancel();
  // Only links that carry a role get the computer name and the agent check.
  if (!c.Role.empty()) {
    c.Computer = Deps.DeviceName.empty() ? cliprofile::DeviceName() : Deps.DeviceName;
    struct stat st {};
    const std::string exe = AgentExe.empty() ? cliprofile::kAgentPath : AgentExe;
    // Agent is true when stat succeeds on the path. Nothing beyond the file's presence is checked.
    c.Agent = ::stat(exe.c_str(), &st) == 0;
  }
  return c;
}

Joined Accounts::JoinLink(const std::string& link, const std::string& name, const JoinCard& shown) {
  const std::string dir = folder();
  auto emit = bridge_.Emitter();
  std::function<void()> passkey = passkeyEvent();
  std::atomic<bool> browsed{false};
  // Records whether the sign-up opened a browser, so the window can ask for attention once Join
  // returns.
  std::function<void(const std::string&)> browser = [emit, &browsed](const std::string& issuer) {
    browsed = true;
    if (emit) emit("orvane:browser", base::json::String(issuer));
  };
  JoinDeps deps;
  deps.SignIn = Deps;
  deps.AgentExe = AgentExe;
  auto ctxBase = bridge_.Ctx();
  // Each org-name lookup parses the link again and gets its own timeout. The lambda captures
  // locals by reference and is used only inside the Join call.
  deps.OrgName = [&](const std::string& org) {
    auto l = ReadJoinLink(link);
    auto c = ctxBase.WithTimeout(protocol::kOrgNameTimeout);
    auto n = protocol::OrgName(c, nullptr, l.Control, l.Controller, org, base::Clock::now());
    c.Cancel();
    return n;
  };
  auto out = Join(ctxBase, dir, link, shown, name, passkey, browser, base::Clock::now(), deps);
  if (browsed) bridge_.Attention();
  Joined j;
  static_cast<app::Entry&>(j) = out.Entry;
  j.File = out.File;
  j.Pending = out.Pending;
  j.Done = out.Done;
  // Only a successful join switches profiles. A pending join keeps its file without switching.
  if (out.Entry.OK) {
    if (auto st = Use((fs::path(dir) / out.File).string()); !st) j.UseError = st.error().Message();
  }
  record(out.Entry);
  return j;
}

void Accounts::Bind(shell::Bindings& b) {
  // Each bound name parses the argument array and marshals the method's Ordered result. A bad
  // argument list fails before the method runs.
  auto bind = [&](const std::string& name, std::function<Ordered(const Value&)> fn) {
    b.Bind(name, [fn](std::string_view json) -> base::Result<std::string> {
      ORVANE_TRY(Value v, argsArray(json));
      return base::json::Marshal(fn(v));
    });
  };
  bind("SignIn", [this](const Value& v) { return app::ToJSON(SignIn(boolArg(v, 0))); });
  bind("ContinueSSO", [this](const Value&) {
    ContinueSSO();
    return Ordered();
  });
  bind("UseOrg", [this](const Value& v) { return Ordered(UseOrg(strArg(v, 0))); });
  bind("Profiles", [this](const Value&) {
    Ordered out = Ordered::array();
    for (const auto& p : Profiles()) out.push_back(ToJSON(p));
    return out;
  });
  bind("UseProfile", [this](const Value& v) { return app::ToJSON(UseProfile(strArg(v, 0))); });
  bind("RemoveProfile", [this](const Value& v) { return Ordered(RemoveProfile(strArg(v, 0))); });
  bind("DropSession", [this](const Value&) { return Ordered(DropSession()); });
  bind("MakeProfile",
       [this](const Value& v) { return ToJSON(MakeProfile(NewProfileFromJSON(at(v, 0)))); });
  bind("RememberName", [this](const Value& v) {
    return Ordered(RememberName(strArg(v, 0), OrgNamesFromJSON(at(v, 1))));
  });
  bind("SignupLegal", [this](const Value& v) { return ToJSON(GetSignupLegal(strArg(v, 0))); });
  bind("CreateOrg", [this](const Value& v) {
    return ToJSON(CreateOrg(NewOrgFromJSON(at(v, 0)), boolArg(v, 1), LegalTextsFromJSON(at(v, 2)),
                            boolArg(v, 3)));
  });
  bind("MadeApproval", [this](const Value& v) { return app::ToJSON(MadeApproval(strArg(v, 0))); });
  bind("MadeApprove", [this](const Value& v) { return ToJSON(MadeApprove(strArg(v, 0))); });
  bind("JoinCard", [this](const Value& v) { return ToJSON(GetJoinCard(strArg(v, 0))); });
  bind("JoinLink", [this](const Value& v) {
    return ToJSON(JoinLink(strArg(v, 0), strArg(v, 1), JoinCardFromJSON(at(v, 2))));
  });
  bind("MadeDone", [this](const Value& v) {
    MadeDone(strArg(v, 0));
    return Ordered();
  });
}

}  // namespace orvane::session
