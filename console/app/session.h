// The current profile as the console core sees it: a Session opens an admin client (a Caller),
// a step-up prover and a keep function for each run. The core only ever talks to these
// interfaces, so it runs against fakes in tests and against the real profile in the program.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "control/adminclient/client.h"
#include "control/base/context.h"
#include "control/base/result.h"

namespace orvane::app {

using adminclient::Prover;
using adminclient::StepUpTicket;

// The prompt handed to the profile's prover for one run.
struct Prompt {
  // Called with control's ticket before the passkey is asked; an error refuses it.
  std::function<base::Status(const base::Context&, const StepUpTicket&)> Confirm;
  // Called with the issuer when a system browser is opened for SSO.
  std::function<void(const std::string& issuer)> Browser;
  // Called with the org id when the administrator will have to pick a passkey.
  std::function<void(const std::string& org)> Choose;
};

// The admin API as the core calls it.
class Caller {
 public:
  virtual ~Caller() = default;
  virtual adminclient::BatchOutcome CallBatch(const base::Context& ctx,
                                              const std::vector<adminclient::BatchItem>& items,
                                              const Prover& prover) = 0;
  virtual base::Result<adminclient::Answer> CallStepUp(const base::Context& ctx,
                                                       const std::string& noun,
                                                       const std::string& verb,
                                                       const adminclient::Request& req,
                                                       const Prover& prover) = 0;
  virtual base::Result<std::vector<adminclient::VerbInfo>> Verbs(const base::Context& ctx) = 0;
};

// Writes back what the calls changed in the profile (counter, session token); called once the
// calls made through the Caller are over.
using Keep = std::function<base::Status()>;

struct Opened {
  std::shared_ptr<app::Caller> Caller;
  app::Prover Prover;  // empty: this profile can't step up
  app::Keep Keep;
};

struct OpenedReads {
  // Safe for use by several tasks at once: its counter hands out values reserved beforehand
  // and its signer serialises Sign.
  std::shared_ptr<app::Caller> Caller;
  std::function<base::Status()> Done;
};

class Session {
 public:
  virtual ~Session() = default;
  virtual base::Result<Opened> Open(const Prompt& prompt) = 0;
  // The org in use: the one chosen in this window, else the profile's.
  virtual std::string Org() = 0;
  // The org id pinned beside the profile (handle, id), read when the core is made or switched.
  virtual std::optional<std::pair<std::string, std::string>> PinnedOrg() { return std::nullopt; }
};

// Optional: a session that can get an SSO access token without user interaction.
class SilentTokenSource {
 public:
  virtual ~SilentTokenSource() = default;
  virtual std::string SilentToken(const base::Context& ctx) = 0;
};

// Optional: a session that can send several reads in parallel.
class ReadOpener {
 public:
  virtual ~ReadOpener() = default;
  // Reserves n counter values in the profile in one step.
  virtual base::Result<OpenedReads> OpenReads(int n) = 0;
};

// The real admin client behind the Caller interface.
class ClientCaller : public Caller {
 public:
  explicit ClientCaller(std::shared_ptr<adminclient::Client> c) : c_(std::move(c)) {}
  adminclient::BatchOutcome CallBatch(const base::Context& ctx,
                                      const std::vector<adminclient::BatchItem>& items,
                                      const Prover& prover) override {
    return c_->CallBatch(ctx, items, prover);
  }
  base::Result<adminclient::Answer> CallStepUp(const base::Context& ctx, const std::string& noun,
                                               const std::string& verb,
                                               const adminclient::Request& req,
                                               const Prover& prover) override {
    return c_->CallStepUp(ctx, noun, verb, req, prover);
  }
  base::Result<std::vector<adminclient::VerbInfo>> Verbs(const base::Context& ctx) override {
    return c_->Verbs(ctx);
  }
  adminclient::Client& Client() { return *c_; }

 private:
  std::shared_ptr<adminclient::Client> c_;
};

}  // namespace orvane::app
