// The console's session on one profile file: it opens the real admin client with the
// profile's key and counter, the step-up prover and the keep function for each run, reserves
// counter values for parallel reads in one save, and signs the profile in from the window.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/app/bugdesk.h"
#include "console/app/session.h"
#include "console/bridge/bridge.h"
#include "control/adminclient/client.h"
#include "control/base/context.h"
#include "control/base/result.h"
#include "control/cliprofile/login.h"
#include "control/cliprofile/saved.h"

namespace orvane::session {

// What a sign-in from the window tells the person, and where it waits.
struct SignInPrompt {
  std::function<void()> Passkey;                    // just before the passkey prompt
  std::function<base::Status()> Continue;           // waits until the SSO step may start
  std::function<void(const std::string&)> Browser;  // with the issuer, before the browser opens
};

// What the sign-in uses besides the prompt; empty members mean the real ones.
struct SignInDeps {
  cliprofile::PlatformFunc Platform;
  cliprofile::FlowFunc Flow;
  std::string DeviceName;  // empty: this computer's host name
};

class ProfileSession : public app::Session,
                       public app::ReadOpener,
                       public app::SilentTokenSource,
                       public app::ProfileInfo,
                       public app::BugNameSource {
 public:
  // The profile must load.
  static base::Result<std::shared_ptr<ProfileSession>> Make(const std::string& path);

  base::Result<app::Opened> Open(const app::Prompt& prompt) override;
  std::string Org() override;
  std::optional<std::pair<std::string, std::string>> PinnedOrg() override;
  base::Result<app::OpenedReads> OpenReads(int n) override;
  std::string SilentToken(const base::Context& ctx) override;
  base::Result<app::ProfileState> Info() override;

  base::Result<adminclient::Response> SignIn(const base::Context& ctx, const SignInPrompt& prompt,
                                             const SignInDeps& deps = {});
  void Use(const std::string& org);
  // Names that bug reports hide: the profile's org and Ident.
  std::vector<std::string> KnownNames();
  // The same, told apart, for the bug desk.
  app::SessionNames BugNames() override;

  const std::string& Path() const { return path_; }

  // Tests: what the prover uses instead of the platform authenticator and the browser flow.
  cliprofile::ProverOptions ProverOpts;

 private:
  ProfileSession(std::string path, std::string org) : path_(std::move(path)), org_(std::move(org)) {}

  std::string path_;
  std::mutex mu_;
  std::string org_;  // the profile's org when opened
  std::string use_;  // the org chosen in the window
};

// A signer that signs once at a time, for parallel reads sharing one device key.
class OneSigner : public protocol::Signer {
 public:
  explicit OneSigner(std::shared_ptr<protocol::Signer> s) : s_(std::move(s)) {}
  protocol::PublicKey Public() const override { return s_->Public(); }
  base::Result<std::string> Sign(std::string_view message) override {
    std::lock_guard g(mu_);
    return s_->Sign(message);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<protocol::Signer> s_;
};

// Side files beside a profile file (shared with the command-line tool).
using cliprofile::NameFile;
using cliprofile::OrgIDFile;
// The (handle, org id) pinned in ".orgid" for org, when the file says exactly that.
std::optional<std::pair<std::string, std::string>> ReadOrgID(const std::string& profilePath,
                                                             const std::string& org);

}  // namespace orvane::session
