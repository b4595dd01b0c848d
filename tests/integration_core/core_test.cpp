// The console core against the real stand-in control plane over loopback HTTP: a session made
// of the admin client, a device key, an in-memory counter and the development authenticator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "console/app/app.h"
#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/protocol/envelope.h"
#include "control/protocol/keys.h"
#include "control/signin/dev_authenticator.h"
#include "control/signin/webauthn_verify.h"
#include "standin/server.h"
#include "standin/service.h"

namespace orvane::app {
namespace {

namespace json = base::json;

constexpr const char* kSession = "sess-core-1";
constexpr const char* kAud = "orvane-standin";
const signin::RP kRP{"localhost", "https://localhost", "Orvane"};
constexpr int kDevices = 45;

// Signs once at a time: parallel reads share one device key.
class OneSigner : public protocol::Signer {
 public:
  explicit OneSigner(std::shared_ptr<protocol::Signer> s) : s_(std::move(s)) {}
  protocol::PublicKey Public() const override { return s_->Public(); }
  base::Result<std::string> Sign(std::string_view m) override {
    std::lock_guard lock(mu_);
    return s_->Sign(m);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<protocol::Signer> s_;
};

// The profile for these tests: everything a real profile gives, kept in memory.
class StandinSession : public Session, public ReadOpener {
 public:
  std::string url;
  std::shared_ptr<protocol::Signer> key;
  std::shared_ptr<protocol::DeviceCounter> counter;
  signin::DevAuthenticator* dev = nullptr;
  std::string credID;
  std::atomic<int> passkeys{0}, readOpens{0};

  std::shared_ptr<adminclient::Client> client(std::shared_ptr<protocol::Signer> signer) {
    auto c = std::make_shared<adminclient::Client>();
    c->BaseURL = url;
    c->Key = std::move(signer);
    c->Counter = counter;
    c->Aud = kAud;
    c->Org = "acme";
    c->Session = kSession;
    return c;
  }

  base::Result<Opened> Open(const Prompt& prompt) override {
    Opened o;
    o.Caller = std::make_shared<ClientCaller>(client(key));
    o.Prover = [this, prompt](const base::Context& ctx, const StepUpTicket& t)
        -> base::Result<adminclient::ProverAnswer> {
      if (prompt.Confirm) ORVANE_CHECK(prompt.Confirm(ctx, t));
      ++passkeys;
      ORVANE_TRY(auto challenge, base::Base64URLDecode(t.Challenge));
      ORVANE_TRY(auto a, dev->Assert(kRP, challenge, {credID}));
      return adminclient::ProverAnswer{a, ""};
    };
    o.Keep = [] { return base::Status{}; };
    return o;
  }
  base::Result<OpenedReads> OpenReads(int) override {
    ++readOpens;
    OpenedReads o;
    o.Caller = std::make_shared<ClientCaller>(client(std::make_shared<OneSigner>(key)));
    o.Done = [] { return base::Status{}; };
    return o;
  }
  std::string Org() override { return "acme"; }
};

// The body an Owner approval in the seed covers.
const std::string kOwnerBody = R"({"owner":"kid_owner_new","reason":"new laptop"})";

class CoreStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvane-coretest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    auto dev = signin::DevAuthenticator::Open(tmp_ + "/dev-authenticator.json");
    ASSERT_TRUE(dev) << dev.error().Message();
    dev_ = std::move(*dev);
    auto reg = dev_->Register(kRP, signin::User{"usr_ann", "ann", "Ann Admin"}, "enrol");
    ASSERT_TRUE(reg) << reg.error().Message();
    auto parsed = signin::ParseRegistration(*reg);
    ASSERT_TRUE(parsed) << parsed.error().Message();

    auto key = std::make_shared<protocol::Ed25519Signer>(protocol::NewEd25519Signer());
    auto pub = key->Public();
    json::Value devices = json::Value::array();
    for (int i = 1; i <= kDevices; ++i)
      devices.push_back({{"id", fmt::format("dev_{:02}", i)},
                         {"org", "org_acme"},
                         {"name", fmt::format("box-{}", i)},
                         {"status", "active"}});
    json::Value view = {
        {"purpose", "owner-bind"},
        {"approval",
         {{"id", "apr_own1"},
          {"org", "org_acme"},
          {"kind", "anchor-use"},
          {"hashes", {protocol::BodyHash(kOwnerBody)}},
          {"not_after", "2099-01-01T00:00:00Z"}}},
        {"detail", {{"body", base::Base64Encode(kOwnerBody)}}}};
    json::Value seed = {
        {"orgs", {{{"id", "org_acme"}, {"handle", "acme"}, {"name", "Acme"}}}},
        {"users",
         {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}}}}}},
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
        {"devices", devices},
        {"approvals",
         {{{"id", "apr_own1"},
           {"org", "org_acme"},
           {"kind", "anchor-use"},
           {"subject", view},
           {"requested_by", "user:usr_ann"},
           {"created_at", "2026-12-15T06:00:00Z"},
           {"expires_at", "2099-01-01T00:00:00Z"}}}},
    };
    std::ofstream(tmp_ + "/seed.json") << json::Marshal(seed);

    standin::Options opts;
    opts.SeedFile = tmp_ + "/seed.json";
    auto svc = standin::Service::Open(opts);
    ASSERT_TRUE(svc) << svc.error().Message();
    server_ = std::make_unique<standin::Server>(std::shared_ptr<standin::Service>(std::move(*svc)));
    auto st = server_->Start("127.0.0.1", 0);
    ASSERT_TRUE(st) << st.error().Message();

    sess_ = std::make_shared<StandinSession>();
    sess_->url = server_->URL();
    sess_->key = key;
    sess_->counter = std::make_shared<protocol::DeviceCounter>(0);
    sess_->dev = dev_.get();
    sess_->credID = parsed->CredentialID;
    app_ = std::make_unique<App>(sess_);
    app_->Passkey = [this](const std::string& l) {
      std::lock_guard lock(mu_);
      passkeyLines_.push_back(l);
    };
    app_->PasskeyBatch = [this](const std::vector<std::string>& l) {
      std::lock_guard lock(mu_);
      batchPrompts_.push_back(l);
    };
    auto loaded = app_->LoadVerbs(base::Context::Background());
    ASSERT_TRUE(loaded) << loaded.error().Message();
  }
  void TearDown() override {
    if (server_) server_->Stop();
    std::error_code ec;
    std::filesystem::remove_all(tmp_, ec);
  }

  base::Context ctx() { return base::Context::Background().WithTimeout(std::chrono::seconds(60)); }

  std::string tmp_;
  std::unique_ptr<signin::DevAuthenticator> dev_;
  std::unique_ptr<standin::Server> server_;
  std::shared_ptr<StandinSession> sess_;
  std::unique_ptr<App> app_;
  std::mutex mu_;
  std::vector<std::string> passkeyLines_;
  std::vector<std::vector<std::string>> batchPrompts_;
};

TEST_F(CoreStandin, BatchOfFortyFiveSuspendsWithOnePasskeyPerChunk) {
  std::vector<BatchCmd> cmds;
  for (int i = 1; i <= kDevices; ++i)
    cmds.push_back({"device", "suspend", {{"device", fmt::format("dev_{:02}", i), false}}});
  auto b = app_->RunBatch(ctx(), cmds);
  ASSERT_TRUE(b.OK) << b.Code << ": " << b.Error;
  EXPECT_EQ(b.Summary, "45 writes");
  EXPECT_EQ(b.Exit, 0);
  for (const auto& item : b.Items) EXPECT_EQ(item.Status, "done") << item.Command;
  EXPECT_EQ(sess_->passkeys.load(), 3);
  ASSERT_EQ(batchPrompts_.size(), 3u);
  EXPECT_EQ(batchPrompts_[0].size(), 20u);
  EXPECT_EQ(batchPrompts_[1].size(), 20u);
  EXPECT_EQ(batchPrompts_[2].size(), 5u);
  EXPECT_EQ(batchPrompts_[2].back(), "orvane device suspend --device dev_45");

  // Control now lists every device suspended.
  auto list = app_->Run(ctx(), "device", "list", {});
  ASSERT_TRUE(list.OK) << list.Error;
  auto rows = json::Value::parse(list.ResultJSON);
  int suspended = 0;
  for (const auto& r : rows) suspended += r.value("status", "") == "suspended";
  EXPECT_EQ(suspended, kDevices);

  // Again: control refuses the first (already suspended), the rest stay not run.
  auto again = app_->RunBatch(ctx(), {cmds[0], cmds[1]});
  EXPECT_FALSE(again.OK);
  EXPECT_EQ(again.Items[0].Status, "refused");
  EXPECT_EQ(again.Items[1].Status, "not_run");
  EXPECT_NE(again.Exit, 0);
}

TEST_F(CoreStandin, SingleWriteStepsUpAndDryRunDoesNot) {
  auto dry = app_->DryRun(ctx(), "device", "suspend", {{"device", "dev_01", false}});
  EXPECT_EQ(dry.Code, "step_up");
  EXPECT_EQ(dry.Exit, 2);
  EXPECT_EQ(sess_->passkeys.load(), 0);
  auto r = app_->Run(ctx(), "device", "suspend", {{"device", "dev_01", false}});
  ASSERT_TRUE(r.OK) << r.Code << ": " << r.Error;
  EXPECT_EQ(passkeyLines_, std::vector<std::string>{"orvane device suspend --device dev_01"});
  EXPECT_EQ(sess_->passkeys.load(), 1);
  auto h = app_->History();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].Command, "orvane device suspend --device dev_01 --dry-run");
}

TEST_F(CoreStandin, PageReadsInParallel) {
  std::vector<ReadCmd> reads = {
      {"device", "list", {}},
      {"approval", "list", {}},
      {"device", "show", {{"device", "dev_07", false}}},
      {"device", "suspend", {{"device", "dev_07", false}}},
      {"me", "show", {}},
      {"device", "show", {{"device", "dev_nope", false}}},
  };
  auto rs = app_->RunReads(ctx(), reads);
  ASSERT_EQ(rs.size(), reads.size());
  EXPECT_TRUE(rs[0].OK) << rs[0].Error;
  EXPECT_EQ(rs[0].Summary, "45 devices");
  EXPECT_TRUE(rs[1].OK) << rs[1].Error;
  EXPECT_TRUE(rs[2].OK) << rs[2].Error;
  EXPECT_EQ(rs[3].Error,
            "orvane device suspend --device dev_07 is a write: it runs on its own, never with a "
            "page's reads");
  EXPECT_EQ(rs[4].Error, "orvane me show carries the SSO token: it runs on its own");
  EXPECT_FALSE(rs[5].OK);
  EXPECT_EQ(rs[5].Exit, 4) << rs[5].Code;
  EXPECT_EQ(sess_->readOpens.load(), 1);
  for (const auto& r : rs) EXPECT_EQ(r.At, rs[0].At);
  EXPECT_EQ(app_->History().size(), reads.size());
}

TEST_F(CoreStandin, OwnerApprovalShownApprovedAndSent) {
  auto me = app_->Run(ctx(), "me", "show", {});
  ASSERT_TRUE(me.OK) << me.Error;  // pins acme → org_acme
  auto list = app_->Run(ctx(), "approval", "list", {});
  ASSERT_TRUE(list.OK) << list.Error;
  auto rows = json::Value::parse(list.ResultJSON);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].value("state", ""), "pending");
  auto shown = app_->OwnerApproval("apr_own1");
  ASSERT_EQ(shown.Error, "");
  ASSERT_EQ(shown.Statements.size(), 1u);
  EXPECT_EQ(shown.Statements[0].What, "Owner binding change");
  auto r = app_->ApproveOwner(ctx(), "apr_own1");
  EXPECT_EQ(passkeyLines_, std::vector<std::string>{"orvane approval approve --id apr_own1"});
  EXPECT_EQ(sess_->passkeys.load(), 1);
  ASSERT_TRUE(r.OK) << r.Code << ": " << r.Error;
  EXPECT_EQ(r.Exit, 0);

  // Control recorded it: the row is approved and carries the Owner's assertion.
  auto after = app_->Run(ctx(), "approval", "list", {});
  ASSERT_TRUE(after.OK) << after.Error;
  auto row = json::Value::parse(after.ResultJSON)[0];
  EXPECT_EQ(row.value("state", ""), "approved");
  EXPECT_EQ(row.value("decided_by", ""), "user:usr_ann");
  EXPECT_FALSE(row["subject"]["approval"].value("assertion", "").empty());

  // No longer pending: showing it again says so, and approving needs it shown.
  auto again = app_->OwnerApproval("apr_own1");
  EXPECT_EQ(again.Error, "approval apr_own1 is approved, not pending");
  auto twice = app_->ApproveOwner(ctx(), "apr_own1");
  EXPECT_FALSE(twice.OK);
  EXPECT_EQ(twice.Error, "approval apr_own1 wasn't shown: open it first");
  EXPECT_EQ(sess_->passkeys.load(), 1);
}

}  // namespace
}  // namespace orvane::app
