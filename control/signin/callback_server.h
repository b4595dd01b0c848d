// The loopback listener of one SSO sign-in: it serves /callback on 127.0.0.1 (a free port),
// hands the first code or error to the waiting sign-in, and shows the browser the outcome.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "control/base/context.h"
#include "control/base/result.h"

namespace orvane::signin {

class CallbackServer {
 public:
  // What the callback hands the sign-in: a code, or an error.
  struct Result {
    std::string Code;
    std::optional<base::Error> Err;
    std::uint64_t Id = 0;  // to report the exchange's outcome to the right request
  };

  // Listens on 127.0.0.1:0 and starts serving; state is the value a callback must carry.
  static base::Result<std::unique_ptr<CallbackServer>> Start(std::string state);
  ~CallbackServer();  // shuts down

  int Port() const;
  // Connections with a request being served now.
  int ActiveConnections() const;
  std::string RedirectURI() const;

  // The first result, or the context's error when it ends first.
  base::Result<Result> Wait(const base::Context& ctx);
  // The token exchange's outcome for the result with this id, shown in the browser.
  void Report(std::uint64_t id, const base::Status& outcome);
  // Stops further results, closes the listener, waits (at most 2 s) for the pages still
  // being sent, then closes the server. Safe to call twice.
  void Shutdown();

  struct Impl;

 private:
  explicit CallbackServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::signin
