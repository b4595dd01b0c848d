/*
 * Serves the console's session on one profile file by loading the file again for each operation
 * instead of keeping a copy: Make checks the profile loads and records its org, Open and OpenReads
 * build an admin client from the file and apply the org chosen with Use, and SignIn wraps the
 * login flow with the window's prompts. The Keep and Done closures they return pass the client's
 * last counter and session to the profile's Keep. mu_ guards use_.
 */
#include "console/session/profile_session.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "control/cliprofile/profile.h"

namespace orvane::session {


std::optional<std::pair<std::string, std::string>> ReadOrgID(const std::string& profilePath,
                                                             const std::string& org) {
  std::ifstream in(OrgIDFile(profilePath), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  std::istringstream words(buf.str());
  std::vector<std::string> w;
  for (std::string s; words >> s;) w.push_back(s);
  // The side file must hold exactly two whitespace-separated words, the first equal to org; for
  // example "acme 42" read for org "acme" gives (acme, 42), while three words or another org give
  // nothing.
  if (w.size() != 2 || w[0] != org || org.empty()) return std::nullopt;
  return std::pair{w[0], w[1]};
}

base::Result<std::shared_ptr<ProfileSession>> ProfileSession::Make(const std::string& path) {
  if (path.empty()) {
    return base::Error(
        "no profile: set ORVANE_PROFILE to the profile `orvane profile init` made and `orvane "
        "login` signed into");
  }
  ORVANE_TRY(cliprofile::Profile p, cliprofile::Load(path));
  // The session's own org is taken from the file only here; a later change of the file's org
  // doesn't reach Org().
  return std::shared_ptr<ProfileSession>(new ProfileSession(path, p.Org));
}

std::string ProfileSession::Org() {
  std::lock_guard g(mu_);
  // The org chosen in the window wins over the one the file had when the session was made.
  return use_.empty() ? org_ : use_;
}

void ProfileSession::Use(const std::string& org) {
  std::lock_guard g(mu_);
  if (!org.empty()) use_ = org;
}

std::optional<std::pair<std::string, std::string>> ProfileSession::PinnedOrg() {
  return ReadOrgID(path_, Org());
}

base::Result<app::Opened> ProfileSession::Open(const app::Prompt& prompt) {
  ORVANE_TRY(cliprofile::Profile p, cliprofile::Load(path_));
  ORVANE_TRY(auto client, cliprofile::Client(p));
  {
    std::lock_guard g(mu_);
    // Only the client's org changes; the profile file keeps its own org.
    if (!use_.empty()) client->Org = use_;
  }
  app::Opened out;
  if (!p.KeyName.empty()) {
    cliprofile::Prompt pp{prompt.Confirm, prompt.Browser, prompt.Choose};
    out.Prover = cliprofile::NewProver(path_, std::move(pp), ProverOpts);
  }
  const std::string path = path_;
  // The token source reloads the file on each call, so a sign-in saved after Open is picked up; a
  // file that no longer loads gives an empty token.
  client->SSOToken = [path](const base::Context& ctx) {
    auto fresh = cliprofile::Load(path);
    return fresh ? cliprofile::SilentAccessToken(*fresh, ctx, path) : std::string();
  };
  // Keep loads the file again, so it saves over the file as it is when Keep runs, not the copy
  // loaded above.
  out.Keep = [path, client]() -> base::Status {
    ORVANE_TRY(cliprofile::Profile now, cliprofile::Load(path));
    return now.Keep(path, client->Counter->Last(), client->Session);
  };
  out.Caller = std::make_shared<app::ClientCaller>(client);
  return out;
}

base::Result<app::OpenedReads> ProfileSession::OpenReads(int n) {
  // A negative n reserves nothing.
  if (n < 0) n = 0;
  ORVANE_TRY(cliprofile::Profile p, cliprofile::Load(path_));
  // Example: with Ctr 100 and n 3, the file is saved with 103 before any read, while the client
  // counts up from 100, so the three reads stay within what the file already records.
  const std::uint64_t start = p.Ctr;
  const std::uint64_t end = start + static_cast<std::uint64_t>(n);
  p.Ctr = end;
  ORVANE_CHECK(p.Save(path_));  // the block is reserved before any read goes out
  p.Ctr = start;
  ORVANE_TRY(auto client, cliprofile::Client(p));
  client->Counter = std::make_shared<protocol::DeviceCounter>(start);
  // Parallel reads share one key; OneSigner lets only one Sign run at a time.
  client->Key = std::make_shared<OneSigner>(client->Key);
  {
    std::lock_guard g(mu_);
    if (!use_.empty()) client->Org = use_;
  }
  const std::string path = path_;
  app::OpenedReads out;
  out.Caller = std::make_shared<app::ClientCaller>(client);
  out.Done = [path, client, end]() -> base::Status {
    // Only counters beyond the reserved block were not yet in the file.
    if (client->Counter->Last() <= end) return {};
    ORVANE_TRY(cliprofile::Profile now, cliprofile::Load(path));
    return now.Keep(path, client->Counter->Last(), client->Session);
  };
  return out;
}

std::string ProfileSession::SilentToken(const base::Context& ctx) {
  auto p = cliprofile::Load(path_);
  if (!p) return "";
  return cliprofile::SilentAccessToken(*p, ctx, path_);
}

base::Result<app::ProfileState> ProfileSession::Info() {
  ORVANE_TRY(cliprofile::Profile p, cliprofile::Load(path_));
  app::ProfileState s;
  s.SignedIn = cliprofile::SignedIn(p);
  if (p.SSO) s.Issuer = p.SSO->Issuer;
  return s;
}

std::vector<std::string> ProfileSession::KnownNames() {
  auto p = cliprofile::Load(path_);
  if (!p) return {};
  std::vector<std::string> out;
  if (!p->Org.empty()) out.push_back(p->Org);
  if (!p->Ident.empty()) out.push_back(p->Ident);
  return out;
}

app::SessionNames ProfileSession::BugNames() {
  auto p = cliprofile::Load(path_);
  if (!p) return {};
  return {p->Org, p->Ident};
}

base::Result<adminclient::Response> ProfileSession::SignIn(const base::Context& ctx,
                                                           const SignInPrompt& prompt,
                                                           const SignInDeps& deps) {
  cliprofile::LoginPrompt lp;
  lp.Passkey = prompt.Passkey;
  cliprofile::LoginOptions opts;
  opts.DeviceName = deps.DeviceName.empty() ? cliprofile::DeviceName() : deps.DeviceName;
  opts.Platform = deps.Platform;
  // The browser opens only once the person lets the SSO step start.
  cliprofile::FlowFunc inner = deps.Flow ? deps.Flow : cliprofile::FlowFunc(cliprofile::DefaultFlow);
  opts.Flow = [inner, prompt](const cliprofile::SSO& sso, const std::string& hint) {
    cliprofile::SSOSignIn f = inner(sso, hint);
    auto run = f.SignIn;
    f.SignIn = [run, prompt, issuer = sso.Issuer](
                   const base::Context& c, std::string_view nonce) -> base::Result<signin::Tokens> {
      // When Continue fails, the sign-in stops with its error before the browser or the inner flow
      // runs.
      if (prompt.Continue) ORVANE_CHECK(prompt.Continue());
      if (prompt.Browser) prompt.Browser(issuer);
      return run(c, nonce);
    };
    return f;
  };
  return cliprofile::Login(ctx, path_, lp, opts);
}

}  // namespace orvane::session
