#include "console/session/accounts.h"

#include <filesystem>

#include <fmt/format.h>

#include "control/base/quote.h"
#include "control/cliprofile/folder.h"

namespace orvane::session {

namespace fs = std::filesystem;
using base::json::Ordered;
using base::json::Value;

namespace {

base::Result<Value> argsArray(std::string_view json) {
  ORVANE_TRY(Value v, base::json::Parse(json));
  if (!v.is_array()) return shell::ErrBadArguments;
  return v;
}

const Value& at(const Value& v, std::size_t i) {
  static const Value null;
  return i < v.size() ? v[i] : null;
}

std::string strArg(const Value& v, std::size_t i) {
  const Value& x = at(v, i);
  return x.is_string() ? x.get<std::string>() : std::string();
}

bool boolArg(const Value& v, std::size_t i) {
  const Value& x = at(v, i);
  return x.is_boolean() && x.get<bool>();
}

}  // namespace

std::string Accounts::folder() {
  auto d = ProfileDir ? ProfileDir() : cliprofile::DefaultDir();
  return d ? *d : std::string();
}

std::shared_ptr<ProfileSession> Accounts::currentSession() {
  return std::dynamic_pointer_cast<ProfileSession>(bridge_.CurrentSession());
}

std::string Accounts::currentPath() {
  auto s = currentSession();
  return s ? s->Path() : std::string();
}

void Accounts::record(const app::Entry& e) { bridge_.RecordEarly(e); }

std::function<void()> Accounts::passkeyEvent() {
  auto emit = bridge_.Emitter();
  if (!emit) return {};
  return [emit] { emit("orvane:signin", base::json::String("passkey")); };
}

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

std::string Accounts::UseOrg(const std::string& org) {
  auto s = currentSession();
  if (!bridge_.CurrentApp() || !s) return "";
  s->Use(org);
  return s->Org();
}

std::vector<SavedProfile> Accounts::Profiles() { return ListProfiles(folder(), currentPath()); }

base::Status Accounts::Use(const std::string& path) {
  std::lock_guard g(mu_);
  ORVANE_TRY(auto sess, ProfileSession::Make(path));
  sess->ProverOpts.Platform = Deps.Platform;
  sess->ProverOpts.Flow = Deps.Flow;
  if (auto a = bridge_.CurrentApp()) {
    // The same App carries on with its history; what it knew of the old profile goes.
    a->UseSession(sess);
    bridge_.SetApp(a, sess);
    return {};
  }
  bridge_.SetApp(std::make_shared<app::App>(sess), sess);
  return {};
}

app::StartInfo Accounts::UseProfile(const std::string& file) {
  if (!BareJSONName(file)) {
    app::StartInfo s;
    s.Error = fmt::format("{} isn't a sign-in saved on this computer", base::Quote(file));
    return s;
  }
  auto st = Use((fs::path(folder()) / file).string());
  app::StartInfo s = bridge_.Start();
  if (!st) s.Error = st.error().Message();
  return s;
}

std::string Accounts::RemoveProfile(const std::string& file) {
  std::lock_guard g(mu_);
  return session::RemoveProfile(folder(), file, currentPath());
}

std::string Accounts::DropSession() {
  auto path = currentPath();
  if (!bridge_.CurrentApp() || path.empty()) return "";
  return session::DropSession(path);
}

Made Accounts::MakeProfile(const NewProfile& np) {
  auto [entry, file] = session::MakeProfile(folder(), base::Clock::now(), np);
  Made m;
  static_cast<app::Entry&>(m) = entry;
  if (entry.OK) {
    const std::string path = fs::path(file).is_absolute() ? file : (fs::path(folder()) / file).string();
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
  m.File = fs::path(file).is_absolute() ? std::string() : file;
  return m;
}

bool Accounts::RememberName(const std::string& org, const std::vector<OrgName>& names) {
  auto path = currentPath();
  if (!bridge_.CurrentApp() || path.empty()) return false;
  return session::RememberName(path, org, names);
}

void Accounts::Bind(shell::Bindings& b) {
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
}

}  // namespace orvane::session
