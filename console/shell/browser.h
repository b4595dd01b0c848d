// Browser mode: the embedded page and the same bindings over loopback HTTP, so the window can
// be shown in any browser and the bindings driven from scripts.
//
//   GET  /...              the page's files (the index with the OrvaneBridge shim put in)
//   POST /bridge/<Method>  body: the JSON array of arguments; answer: the JSON result
//   GET  /events           server-sent events, one JSON {"name","payload"} per message
//
// Every request must carry this run's random token (the page's address has it as ?token=;
// scripts may send it as X-Orvane-Token; the page's own file requests may use the cookie set
// with the index), come from a loopback peer, and name this server in Host (and in Origin
// when it sends one). Anything else gets 403 and runs nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "console/shell/shell.h"
#include "control/base/result.h"

namespace orvane::shell {

class BrowserShell : public Shell {
 public:
  // Binds the listening socket (loopback only) and makes the token; serves nothing until Run.
  static base::Result<std::unique_ptr<BrowserShell>> Listen(const Bindings& bindings,
                                                           BrowserOptions options);
  ~BrowserShell() override;

  // "http://127.0.0.1:<port>/?token=<token>"
  virtual const std::string& URL() const = 0;
  virtual const std::string& Token() const = 0;
  virtual int Port() const = 0;
  // Stops a running server; any thread.
  virtual void Stop() = 0;

 protected:
  BrowserShell() = default;
};

// The listen address split into a loopback host and a port, or why it is refused.
struct ListenAddress {
  std::string host;  // as the socket binds it: "127.0.0.1" or "::1"
  int port = 0;
};
base::Result<ListenAddress> ParseListenAddress(std::string_view listen);

// A peer address as the server reports it, accepted only from this machine.
bool LoopbackPeer(std::string_view addr);

}  // namespace orvane::shell
