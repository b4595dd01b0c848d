#include "console/session/console.h"

#include <memory>

#include "console/bridge/bridge.h"
#include "console/session/accounts.h"
#include "console/session/from_env.h"
#include "console/session/pin_prompt.h"

namespace orvane::session {

Console MakeConsole() {
  Console c;
  auto started = FromEnv();
  std::shared_ptr<ProfileSession> sess;
  if (started) {
    sess = started->Session;
    c.bridge = std::make_shared<app::Bridge>(started->App, started->Session, std::nullopt);
  } else {
    c.bridge = std::make_shared<app::Bridge>(nullptr, nullptr, started.error());
  }
  auto bridge = c.bridge;
  bridge->Bind(c.bindings);
  // Sign-ins, saved profiles, creating and joining an org; they follow the Bridge's current
  // profile as it switches.
  c.accounts = std::make_shared<Accounts>(*bridge);
  // Passkeys ask their PIN through the window (this computer's passkey, a security key's PIN).
  c.pin = std::make_shared<PinPrompt>([bridge] { return bridge->Emitter(); });
  c.pin->Bind(c.bindings);
  c.accounts->Deps.Platform = [pin = c.pin] { return pin->Platform(); };
  if (sess) sess->ProverOpts.Platform = c.accounts->Deps.Platform;
  c.accounts->Bind(c.bindings);
  c.onStartup = [bridge](const base::Context& ctx, shell::Host& host, shell::EventSender emit) {
    bridge->StartShell(ctx, host, std::move(emit));
  };
  return c;
}

}  // namespace orvane::session
