// Signing in from the window: the passkey first, then the SSO step behind a gate that the
// person opens (ContinueSSO), all within ten minutes; the outcome becomes a history entry.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "console/app/app.h"
#include "console/bridge/bridge.h"
#include "console/session/profile_session.h"
#include "console/shell/bindings.h"
#include "control/base/context.h"

namespace orvane::session {

// The whole sign-in's time limit.
inline constexpr std::chrono::minutes kSignInLimit{10};

// A one-shot gate: closed until opened once; opening again does nothing.
class SSOGate {
 public:
  void Open();
  bool IsOpen();
  // Until the gate opens or the context ends (its error).
  base::Status Wait(const base::Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The entry of a sign-in's outcome (code "unreachable", "not_in_org", "refused", "error", or
// control's own), without the command, time and exit status.
app::Entry SignInResult(const base::Result<adminclient::Response>& r);

class WindowSignIn {
 public:
  // Runs the sign-in for the App's session and records the entry in its history.
  app::Entry SignIn(app::App& a, ProfileSession& s, bool sso, const SignInDeps& deps = {});
  // Lets a waiting sign-in go on to its SSO step.
  void ContinueSSO();

 private:
  std::mutex run_;  // one sign-in at a time
  std::mutex gateMu_;
  std::shared_ptr<SSOGate> gate_;
};

// Binds "SignIn" (SSO flag) and "ContinueSSO". current gives the session of the Bridge's
// current App (none when there is none).
void BindSignIn(shell::Bindings& b, app::Bridge& bridge, std::shared_ptr<WindowSignIn> w,
                std::function<std::shared_ptr<ProfileSession>()> current);

}  // namespace orvane::session
