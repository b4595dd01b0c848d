// The stand-in control plane on a free loopback port, in this process, stopped when it goes.
#pragma once

#include <memory>
#include <string>

#include "control/base/json.h"
#include "control/base/result.h"
#include "standin/server.h"
#include "standin/service.h"
#include "tests/support/env.h"

namespace orvane::testsupport {

class Standin {
 public:
  // Opens the store with opts and serves it on 127.0.0.1. A seed object, when given, is written
  // to a file of its own and read at start (opts.SeedFile), after opts.Seed.
  static base::Result<std::unique_ptr<Standin>> Start(standin::Options opts,
                                                      const base::json::Value& seed = nullptr);
  // The same with the default options but the named built-in seed ("demo" or "empty").
  static base::Result<std::unique_ptr<Standin>> Seeded(const std::string& name,
                                                       const base::json::Value& seed = nullptr);
  ~Standin();
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  int Port() const { return server_->Port(); }
  // "http://127.0.0.1:P", where clients send requests.
  std::string URL() const { return server_->URL(); }
  // "http://localhost:P": the address a profile keeps (the passkeys' relying party is localhost).
  std::string API() const { return "http://localhost:" + std::to_string(Port()); }
  const std::shared_ptr<standin::Service>& Service() const { return svc_; }
  void Stop();

 private:
  Standin() = default;
  std::unique_ptr<TempDir> dir_;
  std::shared_ptr<standin::Service> svc_;
  std::unique_ptr<standin::Server> server_;
};

// base with extra's keys: an array extends the array of the same key, anything else replaces.
base::json::Value MergeSeed(base::json::Value base, const base::json::Value& extra);

}  // namespace orvane::testsupport
