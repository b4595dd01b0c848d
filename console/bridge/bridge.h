// The one object the web UI calls. It owns the current App (none until a profile exists), the
// history recorded before any App, and the event sender the window hands it at start-up. Its
// lock guards only those fields; the long work runs under the App's own lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console/app/app.h"
#include "console/app/bugdesk.h"
#include "console/bridge/version.h"
#include "console/shell/bindings.h"
#include "console/shell/host.h"
#include "control/base/context.h"
#include "control/base/json.h"
#include "control/cliprofile/choose.h"

namespace orvane::app {

// The text every method answers with while there is no profile.
inline constexpr std::string_view kNoProfileText = cliprofile::kNoProfileText;
inline const base::Error& ErrNoProfile = cliprofile::ErrNoProfile;

// What the profile says about itself when the page starts.
struct ProfileState {
  bool SignedIn = true;  // a session kind that can't tell counts as signed in
  std::string Issuer;
};

// Optional on a Session: whether the profile holds a session and which SSO issuer it names.
class ProfileInfo {
 public:
  virtual ~ProfileInfo() = default;
  virtual base::Result<ProfileState> Info() = 0;
};

// What the page gets when it opens.
struct StartInfo {
  std::string Org;
  std::string Host;
  std::map<std::string, std::string> Roles;
  std::map<std::string, bool> Batch;
  std::map<std::string, bool> Exempt;
  std::map<std::string, bool> Reads;
  std::string Error;
  bool NoProfile = false;
  bool SignedIn = false;
  std::string Issuer;
  std::int64_t Ms = 0;
  // Set while passkey prompts are answered by the development authenticator: the window says so.
  std::string DevAuthenticator;
  // Which authenticator answers passkey prompts, in the window's words ("your security key",
  // "this computer's passkey"), and what the screens say while a passkey is made.
  std::string Authenticator;
  std::string Creating;
};
base::json::Ordered ToJSON(const StartInfo& s);

class Bridge {
 public:
  // err says why there is no App (ErrNoProfile when there is no profile at all).
  Bridge(std::shared_ptr<App> app, std::shared_ptr<Session> sess, std::optional<base::Error> err);

  // The shell's start-up hook: the window's context, its host and the event sender.
  void StartShell(const base::Context& ctx, shell::Host& host, shell::EventSender emit);

  // Replaces the current App (a new sign-in, another profile); the early history moves into the
  // first one, and it is attached to the window's events.
  void SetApp(std::shared_ptr<App> app, std::shared_ptr<Session> sess);
  // A history entry made while no App exists (first-run steps).
  void RecordEarly(const Entry& e);

  StartInfo Start();
  app::Preview Preview(const std::string& noun, const std::string& verb,
                       const std::vector<Flag>& flags);
  Result Run(const std::string& noun, const std::string& verb, const std::vector<Flag>& flags);
  Result Peek(const std::string& noun, const std::string& verb, const std::vector<Flag>& flags);
  Result DryRun(const std::string& noun, const std::string& verb, const std::vector<Flag>& flags);
  BatchResult RunBatch(const std::vector<BatchCmd>& cmds);
  BatchResult RunSetup();
  std::vector<Result> RunReads(const std::vector<ReadCmd>& cmds);
  std::vector<Entry> History();
  OwnerPrompt OwnerApproval(const std::string& id);
  Result ApproveOwner(const std::string& id);
  app::Preview TechPreview(const std::string& verb, const agent::Flags& flags);
  Result TechRun(const std::string& verb, const agent::Flags& flags);

  // The bug desk (bug.cpp); the desk is made on first use.
  app::BugGuide BugGuide();
  BugReport BugCollect(const BugRequest& req);
  BugSaved BugSave(std::int64_t id);
  app::BugFiles BugFiles(std::int64_t id);
  BugDraftText BugPaste();
  BugDraftText BugOpen();
  BugSendState BugSendable();
  BugSent BugSend(std::int64_t id);
  std::string BugFence(const std::string& label, const std::string& text);
  // Options for the desk before its first use (tests: the agent program, the clock).
  void ConfigureBugDesk(BugDeskOptions opts);

  // Binds every method above (and QR, Version) for the page.
  void Bind(shell::Bindings& b);

  // The current App and session, for the sign-in methods bound beside these.
  std::shared_ptr<App> CurrentApp();
  base::Context Ctx();
  // The current App's session (none without an App).
  std::shared_ptr<Session> CurrentSession();
  // The window's event sender (empty until the shell starts).
  shell::EventSender Emitter();
  // Attaches the window's events to an App the Bridge doesn't hold as current (a new org's
  // sign-in kept aside while its registration waits).
  void AttachEvents(App& a);
  // Brings the window back to the front (after a system browser was used).
  void Attention();

 private:
  struct Current {
    std::shared_ptr<App> app;
    std::shared_ptr<Session> sess;
    std::optional<base::Error> err;
  };
  Current current();
  void attachLocked();
  void attachToLocked(App& a);
  static Result noAppResult(const std::string& line);
  BugDesk& bugDesk();
  std::unique_ptr<BugDeskHost> bugHost();
  void bindBug(shell::Bindings& b);

  std::mutex mu_;
  std::shared_ptr<App> app_;
  std::shared_ptr<Session> sess_;
  base::Context ctx_ = base::Context::Background();
  std::optional<base::Error> err_;
  shell::EventSender emit_;
  shell::Host* host_ = nullptr;
  std::vector<Entry> pre_;
  std::unique_ptr<BugDesk> bug_;
  std::optional<BugDeskOptions> bugOpts_;
};

// This computer's host name; empty when it can't be read.
std::string HostName();

}  // namespace orvane::app
