#include "standin/tests/harness.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "control/base/encoding.h"
#include "control/signin/webauthn_verify.h"

namespace orvane::standin::testing {

namespace json = base::json;

constexpr const char* kSession = "sess-harness-1";

void Harness::Start(const json::Value& extra, const std::string& seed,
                    std::function<void(Options&)> tune) {
  char tmpl[] = "/tmp/orvane-standin-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  tmp_ = tmpl;
  auto dev = signin::DevAuthenticator::Open(tmp_ + "/dev-authenticator.json");
  ASSERT_TRUE(dev) << dev.error().Message();
  dev_ = std::move(*dev);
  auto reg = dev_->Register(kRP, signin::User{"usr_ann", "ann", "Ann Owner"}, "enrol");
  ASSERT_TRUE(reg) << reg.error().Message();
  auto parsed = signin::ParseRegistration(*reg);
  ASSERT_TRUE(parsed) << parsed.error().Message();
  credID_ = parsed->CredentialID;
  key_ = std::make_shared<protocol::Ed25519Signer>(protocol::NewEd25519Signer());
  counter_ = std::make_shared<protocol::DeviceCounter>(0);
  auto pub = key_->Public();

  json::Value s = {
      {"orgs", {{{"id", "org_acme"}, {"handle", "acme"}, {"name", "Acme"}}}},
      {"users",
       {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}}}}}},
      {"device_keys",
       {{{"user", "usr_ann"},
         {"alg", pub.Alg},
         {"raw", base::Base64URLEncode(pub.Raw)},
         {"name", "ann-laptop"}}}},
      {"sessions", {{{"token", kSession}, {"user", "usr_ann"}, {"kid", pub.Kid()}}}},
      {"passkeys",
       {{{"user", "usr_ann"},
         {"credential_id", base::Base64URLEncode(parsed->CredentialID)},
         {"public_key", base::Base64URLEncode(parsed->PublicKey)}}}},
  };
  if (extra.is_object())
    for (const auto& [k, v] : extra.items()) {
      if (v.is_array() && s.contains(k) && s[k].is_array()) {
        for (const auto& e : v) s[k].push_back(e);
      } else {
        s[k] = v;
      }
    }
  std::ofstream(tmp_ + "/seed.json") << json::Marshal(s);

  Options opts;
  opts.Seed = seed;
  opts.SeedFile = tmp_ + "/seed.json";
  if (tune) tune(opts);
  auto svc = Service::Open(opts);
  ASSERT_TRUE(svc) << svc.error().Message();
  svc_ = std::shared_ptr<Service>(std::move(*svc));
  server_ = std::make_unique<Server>(svc_);
  auto st = server_->Start("127.0.0.1", 0);
  ASSERT_TRUE(st) << st.error().Message();
  url_ = server_->URL();
}

void Harness::TearDown() {
  if (server_) server_->Stop();
  std::error_code ec;
  if (!tmp_.empty()) std::filesystem::remove_all(tmp_, ec);
}

adminclient::Client Harness::NewClient(const std::string& org) {
  adminclient::Client c;
  c.BaseURL = url_ + "/";
  c.Key = key_;
  c.Counter = counter_;
  c.Aud = "orvane-standin";
  c.Org = org;
  c.Session = kSession;
  return c;
}

adminclient::Prover Harness::Prover() {
  return [this](const base::Context&,
                const adminclient::StepUpTicket& t) -> base::Result<adminclient::ProverAnswer> {
    ++prompts_;
    ORVANE_TRY(auto challenge, base::Base64URLDecode(t.Challenge));
    ORVANE_TRY(auto a, dev_->Assert(kRP, challenge, {credID_}));
    return adminclient::ProverAnswer{a, ""};
  };
}

std::string Harness::Assert(const std::string& challenge) {
  auto a = dev_->Assert(kRP, challenge, {credID_});
  EXPECT_TRUE(a) << a.error().Message();
  return a ? *a : std::string();
}

namespace {
adminclient::Response call(Harness* h, adminclient::Client c, const std::string& nounVerb,
                           const json::Value& args, const adminclient::Prover& prover) {
  auto sp = nounVerb.find(' ');
  std::string noun = nounVerb.substr(0, sp), verb = nounVerb.substr(sp + 1);
  adminclient::Request req{adminclient::ArgsOf(args.is_null() ? json::Value::object() : args), "",
                           false};
  auto a = c.CallStepUp(base::Context::Background().WithTimeout(std::chrono::seconds(120)), noun,
                        verb, req, prover);
  (void)h;
  if (!a) {
    adminclient::Response r;
    r.Code = "transport";
    r.Error = a.error().Message();
    return r;
  }
  return a->Response;
}
}  // namespace

adminclient::Response Harness::Run(const std::string& nounVerb, const json::Value& args,
                                   const std::string& org) {
  return call(this, NewClient(org), nounVerb, args, Prover());
}

adminclient::Response Harness::Plain(const std::string& nounVerb, const json::Value& args,
                                     const std::string& org) {
  return call(this, NewClient(org), nounVerb, args, nullptr);
}

}  // namespace orvane::standin::testing
