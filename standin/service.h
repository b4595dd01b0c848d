// The stand-in control plane's admin API, apart from HTTP: a request path and body in, a
// status and a JSON answer out. Every signed request is checked as a real control plane
// checks it: the envelope (strict JSON, purpose "dev-req", a registered key or, for sign-in
// and sign-up, the carried one), the common fields (op, aud, ts window), the replay counter,
// the session, the role, the arguments against the verb table, and step-up proofs (tickets
// bound to org, verb and arguments, WebAuthn assertions, window SSO).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "control/adminclient/client.h"
#include "control/base/result.h"
#include "control/base/time.h"
#include "standin/db.h"
#include "standin/oidc.h"

namespace orvane::standin {

struct Options {
  std::string DB = ":memory:";
  std::string Seed = "demo";  // "demo" or "empty"
  std::string SeedFile;       // JSON, read at start (README.md)
  std::string Aud = "orvane-standin";
  std::string RPID = "localhost";
  std::string Origin = "https://localhost";
  std::chrono::milliseconds TsWindow{5 * 60 * 1000};
  std::chrono::milliseconds SessionTTL{16LL * 3600 * 1000};
  std::chrono::milliseconds IdleTTL{16LL * 3600 * 1000};
  std::chrono::milliseconds TicketTTL{5 * 60 * 1000};
  std::function<base::TimePoint()> Now;  // none: the system clock
};

struct Reply {
  int Status = 200;
  std::string Body;  // JSON
};

// What a handler sees of one authorised call.
struct CallCtx {
  Db& db;
  std::string org;   // org id
  std::string user;  // user id
  std::string role;
  std::string kid;
  std::string sessionHash;
  std::string noun, verb;
  adminclient::Args args;
  bool dryRun = false;
  std::int64_t nowMs = 0;
};

// A handler's answer: control's Response and the HTTP status beside it. A large list may come
// as its JSON text already written (ResultText), which the answer carries as it stands.
struct Outcome {
  int Status = 200;
  adminclient::Response Resp;
  std::string ResultText;
};
Outcome Ok(base::json::Value result);
// An ok answer whose result is the given JSON text, written compactly with keys in byte order.
Outcome OkText(std::string resultJSON);
Outcome Refuse(int status, std::string code, std::string message);

using Handler = std::function<base::Result<Outcome>(CallCtx&)>;

class Service {
 public:
  static base::Result<std::unique_ptr<Service>> Open(Options opts);

  Reply Post(const std::string& path, std::string_view body);
  Reply Get(const std::string& path);

  // Later verbs join here: one handler per "noun verb" of the verb table.
  void Handle(const std::string& nounVerb, Handler h) { handlers_[nounVerb] = std::move(h); }

  // Reads a seed file's JSON into the store (orgs, users, keys, sessions, passkeys, ...).
  base::Status SeedJSON(std::string_view json);

  const Options& Opts() const { return opts_; }

  // The development OpenID provider served beside the admin API (oidc.h).
  DevOIDC& OIDC() { return *oidc_; }

 private:
  explicit Service(Options opts, Db db) : opts_(std::move(opts)), db_(std::move(db)) {}
  base::Status schema();
  base::Status seedDemo();
  void registerHandlers();
  std::int64_t nowMs() const;
  base::Result<Reply> post(const std::string& path, std::string_view body);

  Options opts_;
  Db db_;
  std::map<std::string, Handler> handlers_;
  std::shared_ptr<DevOIDC> oidc_ = std::make_shared<DevOIDC>();
  std::mutex mu_;  // one request at a time against the store
};

}  // namespace orvane::standin
