#include "tests/integration_adminclient/fixture.h"

#include <httplib.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/signin/webauthn_verify.h"

namespace orvane::testing {

namespace {
const signin::RP kRP{"localhost", "https://localhost", "Orvane"};
}

struct RawServer::Impl {
  httplib::Server http;
  std::thread thread;
  int port = 0;
};

RawServer::RawServer(Fn fn) : impl_(std::make_unique<Impl>()) {
  auto handle = [fn](const httplib::Request& req, httplib::Response& res) {
    auto a = fn(req.method, req.path, req.body);
    res.status = a.status;
    res.set_content(a.body, a.type);
  };
  impl_->http.set_tcp_nodelay(true);
  impl_->http.Get(R"(/.*)", handle);
  impl_->http.Post(R"(/.*)", handle);
  impl_->port = impl_->http.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->http.listen_after_bind(); });
  while (!impl_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RawServer::~RawServer() {
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string RawServer::URL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

RawServer::Answer Forward(const std::string& base, const std::string& method,
                          const std::string& path, const std::string& body) {
  httplib::Client cli(base);
  auto res = method == "GET" ? cli.Get(path) : cli.Post(path, body, "application/json");
  if (!res) return {599, "forward failed", "text/plain"};
  return {res->status, res->body, "application/json"};
}

void StandinTest::SetUp() {
  char tmpl[] = "/tmp/orvane-aitest-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  tmp_ = tmpl;

  auto dev = signin::DevAuthenticator::Open(tmp_ + "/dev-authenticator.json");
  ASSERT_TRUE(dev) << dev.error().Message();
  dev_ = std::move(*dev);
  auto reg = dev_->Register(kRP, signin::User{"usr_ann", "ann", "Ann Admin"}, "enrol");
  ASSERT_TRUE(reg) << reg.error().Message();
  auto parsed = signin::ParseRegistration(*reg);
  ASSERT_TRUE(parsed) << parsed.error().Message();
  credID_ = parsed->CredentialID;

  key_ = std::make_shared<protocol::Ed25519Signer>(protocol::NewEd25519Signer());
  counter_ = std::make_shared<protocol::DeviceCounter>(0);
  auto pub = key_->Public();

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
      {"device_keys",
       {{{"user", "usr_ann"},
         {"alg", pub.Alg},
         {"raw", base::Base64URLEncode(pub.Raw)},
         {"kid", pub.Kid()},
         {"name", "ann-laptop"}}}},
      {"sessions", {{{"token", kSession}, {"user", "usr_ann"}, {"kid", pub.Kid()}}}},
      {"passkeys",
       {{{"user", "usr_ann"},
         {"credential_id", base::Base64URLEncode(parsed->CredentialID)},
         {"public_key", base::Base64URLEncode(parsed->PublicKey)}}}},
      {"devices",
       {{{"id", "dev_a1"}, {"org", "org_acme"}, {"name", "acme-1"}, {"status", "active"}},
        {{"id", "dev_a2"}, {"org", "org_acme"}, {"name", "acme-2"}, {"status", "active"}}}},
  };
  seedPath_ = tmp_ + "/seed.json";
  std::ofstream(seedPath_) << base::json::Marshal(seed);

  standin::Options opts;
  opts.DB = ":memory:";
  opts.Seed = "demo";
  opts.SeedFile = seedPath_;
  auto svc = standin::Service::Open(opts);
  ASSERT_TRUE(svc) << svc.error().Message();
  svc_ = std::shared_ptr<standin::Service>(std::move(*svc));
  server_ = std::make_unique<standin::Server>(svc_);
  auto st = server_->Start("127.0.0.1", 0);
  ASSERT_TRUE(st) << st.error().Message();
  url_ = server_->URL();
}

void StandinTest::TearDown() {
  if (server_) server_->Stop();
  std::error_code ec;
  std::filesystem::remove_all(tmp_, ec);
}

adminclient::Client StandinTest::NewClient(const std::string& org) {
  adminclient::Client c;
  c.BaseURL = url_ + "/";
  c.Key = key_;
  c.Counter = counter_;
  c.Aud = kAud;
  c.Org = org;
  c.Session = kSession;
  return c;
}

adminclient::Prover StandinTest::Prover() {
  return [this](const base::Context&,
                const adminclient::StepUpTicket& t) -> base::Result<adminclient::ProverAnswer> {
    ++prompts_;
    tickets_.push_back(t);
    ORVANE_TRY(auto challenge, base::Base64URLDecode(t.Challenge));
    ORVANE_TRY(auto a, dev_->Assert(kRP, challenge, {credID_}));
    return adminclient::ProverAnswer{a, ""};
  };
}

adminclient::Prover StandinTest::WrongChallengeProver() {
  return [this](const base::Context&,
                const adminclient::StepUpTicket& t) -> base::Result<adminclient::ProverAnswer> {
    ++prompts_;
    tickets_.push_back(t);
    ORVANE_TRY(auto a, dev_->Assert(kRP, "another challenge entirely", {credID_}));
    return adminclient::ProverAnswer{a, ""};
  };
}

}  // namespace orvane::testing
