// The page's methods for sign-ins and saved profiles, creating an org and joining one. They sit
// beside the Bridge (which owns the current App) because they make profile sessions; the
// Bridge's lock guards the current App, and this object's lock the new org's App kept aside
// while its registration approval waits.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console/bridge/bridge.h"
#include "console/session/profile_session.h"
#include "console/session/join.h"
#include "console/session/profiles.h"
#include "console/session/signup.h"
#include "console/session/window_signin.h"
#include "console/shell/bindings.h"

namespace orvane::session {

// The outcome of approving a new org's registration.
struct Made2 {
  app::Result Approve;
  std::optional<app::Result> Register;
};
base::json::Ordered ToJSON(const Made2& m);

class Accounts {
 public:
  explicit Accounts(app::Bridge& bridge) : bridge_(bridge) {}

  // Where saved sign-ins live; none: cliprofile::DefaultDir.
  std::function<base::Result<std::string>()> ProfileDir;
  // What the sign-in, sign-up and join use besides the defaults (tests).
  SignInDeps Deps;
  // The agent program that proves its tunnel key in a join; empty: the installed path.
  std::string AgentExe;

  app::Entry SignIn(bool sso);
  void ContinueSSO();
  std::string UseOrg(const std::string& org);
  std::vector<SavedProfile> Profiles();
  app::StartInfo UseProfile(const std::string& file);
  std::string RemoveProfile(const std::string& file);
  std::string DropSession();
  Made MakeProfile(const NewProfile& np);
  bool RememberName(const std::string& org, const std::vector<OrgName>& names);

  SignupLegal GetSignupLegal(const std::string& api);
  Made CreateOrg(const NewOrg& n, bool agreed, const std::vector<adminclient::LegalText>& shown,
                 bool use);
  app::OwnerPrompt MadeApproval(const std::string& id);
  Made2 MadeApprove(const std::string& id);
  void MadeDone(const std::string& id);

  JoinCard GetJoinCard(const std::string& link);
  Joined JoinLink(const std::string& link, const std::string& name, const JoinCard& shown);

  // Switches the console to the profile at path (a new App when there is none).
  base::Status Use(const std::string& path);

  // Binds every method above for the page.
  void Bind(shell::Bindings& b);

 private:
  std::string folder();
  std::shared_ptr<ProfileSession> currentSession();
  std::string currentPath();
  void record(const app::Entry& e);
  std::function<void()> passkeyEvent();
  // The new org's App kept aside for approval id, or why there is none.
  base::Result<std::shared_ptr<app::App>> madeFor(const std::string& id);

  app::Bridge& bridge_;
  std::shared_ptr<WindowSignIn> signIn_ = std::make_shared<WindowSignIn>();
  std::mutex mu_;  // guards made_, madeID_; serialises switches and removals
  std::shared_ptr<app::App> made_;
  std::string madeID_;
};

}  // namespace orvane::session
