// The console's entry: find the current profile and make its App (or keep why there is none),
// wrap it in the Bridge, bind the Bridge's methods and run the window (or browser mode).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "console/bridge/bridge.h"
#include "console/session/from_env.h"
#include "console/session/accounts.h"
#include "console/session/pin_prompt.h"
#include "console/shell/entry/entry.h"

int main(int argc, char** argv) {
  using namespace orvane;
  auto started = session::FromEnv();
  std::shared_ptr<app::Bridge> bridge;
  std::shared_ptr<session::ProfileSession> sess;
  if (started) {
    sess = started->Session;
    bridge = std::make_shared<app::Bridge>(started->App, started->Session, std::nullopt);
  } else {
    bridge = std::make_shared<app::Bridge>(nullptr, nullptr, started.error());
  }
  // Development only: the agent program a bug report asks for this computer's diagnostics,
  // when ORVANE_DEV_AGENT names one (the fake agent in tests and the demo).
  if (const char* devAgent = std::getenv("ORVANE_DEV_AGENT"); devAgent != nullptr && *devAgent != '\0') {
    app::BugDeskOptions opts;
    opts.FindAgent = [path = std::string(devAgent)] { return path; };
    bridge->ConfigureBugDesk(std::move(opts));
  }
  shell::Bindings bindings;
  bridge->Bind(bindings);
  // Sign-ins, saved profiles, creating and joining an org; they follow the Bridge's current
  // profile as it switches.
  auto accounts = std::make_shared<session::Accounts>(*bridge);
  // Passkeys ask their PIN through the window (this computer's passkey, a security key's PIN).
  auto pin = std::make_shared<session::PinPrompt>([bridge] { return bridge->Emitter(); });
  pin->Bind(bindings);
  accounts->Deps.Platform = [pin] { return pin->Platform(); };
  if (sess) sess->ProverOpts.Platform = accounts->Deps.Platform;
  accounts->Bind(bindings);
  return shell::Main(argc, argv, bindings,
                     [bridge](const base::Context& ctx, shell::Host& host, shell::EventSender emit) {
                       bridge->StartShell(ctx, host, std::move(emit));
                     });
}
