/*
 * Provides the shared fixtures for the admin-client integration tests. RawServer runs an httplib
 * server on a background thread and answers every GET and POST path from one callback. Forward
 * relays a single request to another base URL, so a RawServer callback can pass traffic through
 * and change the answer. StandinTest::SetUp makes a development administrator in the temporary
 * folder, then starts an in-memory standin service seeded with the demo data, extra orgs, users
 * and devices, and that administrator's rows. Clients and provers are built from that
 * administrator, and each prover appends the ticket it sees to tickets_ and bumps prompts_ so
 * tests can count step-up prompts.
 */
#include "tests/integration_adminclient/fixture.h"

#include <httplib.h>

#include <chrono>

#include <thread>

#include "control/base/json.h"

namespace orvane::testing {

struct RawServer::Impl {
  httplib::Server http;
  std::thread thread;
  int port = 0;
};

// The order matters. Binding first makes the port known before the thread starts. The spin loop
// returns only once the server is running, so URL() is usable and an early request is not refused.
RawServer::RawServer(Fn fn) : impl_(std::make_unique<Impl>()) {
  // The callback's Answer supplies the status, body and content type verbatim.
  auto handle = [fn](const httplib::Request& req, httplib::Response& res) {
    auto a = fn(req.method, req.path, req.body);
    res.status = a.status;
    res.set_content(a.body, a.type);
  };
  impl_->http.set_tcp_nodelay(true);
  // The pattern matches every path, so one callback serves the whole server for both methods.
  impl_->http.Get(R"(/.*)", handle);
  impl_->http.Post(R"(/.*)", handle);
  impl_->port = impl_->http.bind_to_any_port("127.0.0.1");
  // The thread captures this and reaches the server through impl_, so the destructor must stop and
  // join it before impl_ is freed.
  impl_->thread = std::thread([this] { impl_->http.listen_after_bind(); });
  while (!impl_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RawServer::~RawServer() {
  // stop() must come before join(), otherwise listen_after_bind never returns and the join blocks
  // forever.
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string RawServer::URL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

RawServer::Answer Forward(const std::string& base, const std::string& method,
                          const std::string& path, const std::string& body) {
  httplib::Client cli(base);
  // Every method other than GET is sent as a JSON POST. A transport failure becomes status 599
  // with a plain-text body, so the caller still gets an Answer. A successful reply is always
  // labelled JSON, whatever its upstream type.
  auto res = method == "GET" ? cli.Get(path) : cli.Post(path, body, "application/json");
  if (!res) return {599, "forward failed", "text/plain"};
  return {res->status, res->body, "application/json"};
}

void StandinTest::SetUp() {
  // The administrator is made first because the seed merges its rows, and key_ and counter_ share
  // its signer and counter.
  auto ann = testsupport::Admin::Make(tmp_, {"usr_ann", "ann", "Ann Admin", kSession});
  ASSERT_TRUE(ann) << ann.error().Message();
  ann_ = std::move(*ann);
  key_ = ann_->Key;
  counter_ = ann_->Counter;

  // These rows add an org with a silent SSO token, give the administrator roles in both orgs, add
  // a viewer-only second user, and add two active devices in the added org.
  base::json::Value seed = {
      {"orgs",
       {{{"id", "org_acme"},
         {"handle", "acme"},
         {"name", "Acme"},
         {"window_sso", true},
         {"sso_tokens", {kSilentToken}}}}},
      {"users",
       {{{"id", "usr_ann"},
         {"name", "Ann Admin"},
         {"upn", "ann@acme.example"},
         {"roles", {{"org_demo", "owner"}, {"org_acme", "admin"}}}},
        {{"id", "usr_vic"}, {"name", "Vic Viewer"}, {"roles", {{"org_demo", "viewer"}}}}}},
      {"devices",
       {{{"id", "dev_a1"}, {"org", "org_acme"}, {"name", "acme-1"}, {"status", "active"}},
        {{"id", "dev_a2"}, {"org", "org_acme"}, {"name", "acme-2"}, {"status", "active"}}}},
  };
  standin::Options opts;
  opts.DB = ":memory:";
  opts.Seed = "demo";
  // A fatal ASSERT inside SetUp skips the test body, so tests may assume standin_, svc_ and url_
  // are set.
  auto started = testsupport::Standin::Start(opts, testsupport::MergeSeed(seed, ann_->SeedRows()));
  ASSERT_TRUE(started) << started.error().Message();
  standin_ = std::move(*started);
  svc_ = standin_->Service();
  url_ = standin_->URL();
}

adminclient::Client StandinTest::NewClient(const std::string& org) { return ann_->Client(url_, org); }

adminclient::Prover StandinTest::Prover() {
  // The callback only records the ticket and counts the prompt; returning an empty Status lets the
  // prompt go ahead.
  return ann_->Prover([this](const base::Context&, const adminclient::StepUpTicket& t) {
    ++prompts_;
    tickets_.push_back(t);
    return base::Status{};
  });
}

// This prover asserts over a fixed string instead of the ticket's challenge. ORVANE_TRY hands back
// any Assert error as the prover's result.
adminclient::Prover StandinTest::WrongChallengeProver() {
  return [this](const base::Context&,
                const adminclient::StepUpTicket& t) -> base::Result<adminclient::ProverAnswer> {
    ++prompts_;
    tickets_.push_back(t);
    ORVANE_TRY(auto a, ann_->Assert("another challenge entirely"));
    return adminclient::ProverAnswer{a, ""};
  };
}

}  // namespace orvane::testing
