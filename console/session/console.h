// The console put together: the current profile's App (or why there is none) inside the Bridge,
// the sign-in and saved-profile methods, the passkey PIN prompt, all bound for the page, and the
// hook the window calls once it has started. The program's entry runs it; the window benchmark
// runs the same set-up.
#pragma once

#include <memory>

#include "console/shell/bindings.h"
#include "console/shell/shell.h"

namespace orvane::app {
class Bridge;
}

namespace orvane::session {

class Accounts;
class PinPrompt;

struct Console {
  // The bound methods call into these: they live as long as the Console.
  std::shared_ptr<app::Bridge> bridge;
  std::shared_ptr<Accounts> accounts;
  std::shared_ptr<PinPrompt> pin;
  shell::Bindings bindings;
  shell::StartupHook onStartup;
};

Console MakeConsole();

}  // namespace orvane::session
