// The console core against the real stand-in control plane over loopback HTTP: a session made
// of the admin client, a device key, an in-memory counter and the development authenticator.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "console/app/app.h"
#include "console/session/profile_session.h"
#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/protocol/envelope.h"
#include "tests/support/admin.h"
#include "tests/support/app_session.h"
#include "tests/support/env.h"
#include "tests/support/standin.h"

namespace orvane::app {
namespace {

namespace json = base::json;

// 45 devices, so the batch test expects three passkey prompts of 20, 20 and 5 lines.
constexpr int kDevices = 45;

// The profile for these tests, kept in memory; parallel reads share its device key.
class StandinSession : public testsupport::AdminSession, public ReadOpener {
 public:
  using AdminSession::AdminSession;
  // Counts OpenReads calls; PageReadsInParallel expects one for a whole page of reads.
  std::atomic<int> readOpens{0};

  // The int argument is ignored. Each opened caller signs with the admin's device key, and Done
  // reports a default status.
  base::Result<OpenedReads> OpenReads(int) override {
    ++readOpens;
    OpenedReads o;
    o.Caller = std::make_shared<ClientCaller>(Client(std::make_shared<session::OneSigner>(admin().Key)));
    o.Done = [] { return base::Status{}; };
    return o;
  }
};

// The body an Owner approval in the seed covers.
const std::string kOwnerBody = R"({"owner":"kid_owner_new","reason":"new laptop"})";

class CoreStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The admin's key and identity live under tmp_; its rows are merged into the seed below.
    auto ann = testsupport::Admin::Make(tmp_.Path(), {"usr_ann", "ann", "Ann Admin", "sess-core-1"});
    ASSERT_TRUE(ann) << ann.error().Message();
    ann_ = std::move(*ann);

    json::Value devices = json::Value::array();
    // Ids are zero-padded to two digits (dev_01 to dev_45), which later command lines such as
    // dev_45 rely on; names are box-1 to box-45.
    for (int i = 1; i <= kDevices; ++i)
      devices.push_back({{"id", fmt::format("dev_{:02}", i)},
                         {"org", "org_acme"},
                         {"name", fmt::format("box-{}", i)},
                         {"status", "active"}});
    // The subject lists the BodyHash of kOwnerBody and carries the same body in base64, so the
    // body shown and the hash approved agree.
    json::Value view = {
        {"purpose", "owner-bind"},
        {"approval",
         {{"id", "apr_own1"},
          {"org", "org_acme"},
          {"kind", "anchor-use"},
          {"hashes", {protocol::BodyHash(kOwnerBody)}},
          {"not_after", "2099-01-01T00:00:00Z"}}},
        {"detail", {{"body", base::Base64Encode(kOwnerBody)}}}};
    // One org with handle acme, Ann as its owner, and one pending Owner approval.
    json::Value seed = {
        {"orgs", {{{"id", "org_acme"}, {"handle", "acme"}, {"name", "Acme"}}}},
        {"users",
         {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}}}}}},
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
    // MergeSeed adds the admin's own rows, which must be present for its key to be accepted.
    auto started = testsupport::Standin::Start(standin::Options{},
                                               testsupport::MergeSeed(seed, ann_->SeedRows()));
    ASSERT_TRUE(started) << started.error().Message();
    standin_ = std::move(*started);

    // The session names the org by its handle acme.
    sess_ = std::make_shared<StandinSession>(*ann_, standin_->URL(), "acme");
    app_ = std::make_unique<App>(sess_);
    // Both prompt callbacks lock mu_ because they may be called from other threads during batches
    // or parallel reads.
    app_->Passkey = [this](const std::string& l) {
      std::lock_guard lock(mu_);
      passkeyLines_.push_back(l);
    };
    app_->PasskeyBatch = [this](const std::vector<std::string>& l) {
      std::lock_guard lock(mu_);
      batchPrompts_.push_back(l);
    };
    // The verbs must be loaded before any Run, DryRun or batch.
    auto loaded = app_->LoadVerbs(base::Context::Background());
    ASSERT_TRUE(loaded) << loaded.error().Message();
  }
  // Each call gets a 60-second deadline.
  base::Context ctx() { return base::Context::Background().WithTimeout(std::chrono::seconds(60)); }

  testsupport::TempDir tmp_{"orvane-coretest"};
  std::unique_ptr<testsupport::Admin> ann_;
  std::unique_ptr<testsupport::Standin> standin_;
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
  // One write per device.
  EXPECT_EQ(b.Summary, "45 writes");
  EXPECT_EQ(b.Exit, 0);
  for (const auto& item : b.Items) EXPECT_EQ(item.Status, "done") << item.Command;
  // Prompts counts passkey uses: one per chunk, not one per write.
  EXPECT_EQ(ann_->Prompts.load(), 3);
  ASSERT_EQ(batchPrompts_.size(), 3u);
  EXPECT_EQ(batchPrompts_[0].size(), 20u);
  EXPECT_EQ(batchPrompts_[1].size(), 20u);
  EXPECT_EQ(batchPrompts_[2].size(), 5u);
  // The last line of the last chunk is the 45th device's command.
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
  // A dry run of a write reports that it needs a step-up, exits 2 and never prompts.
  EXPECT_EQ(dry.Code, "step_up");
  EXPECT_EQ(dry.Exit, 2);
  EXPECT_EQ(ann_->Prompts.load(), 0);
  auto r = app_->Run(ctx(), "device", "suspend", {{"device", "dev_01", false}});
  ASSERT_TRUE(r.OK) << r.Code << ": " << r.Error;
  EXPECT_EQ(passkeyLines_, std::vector<std::string>{"orvane device suspend --device dev_01"});
  EXPECT_EQ(ann_->Prompts.load(), 1);
  auto h = app_->History();
  // History holds both runs, the dry run first with --dry-run on its command line.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].Command, "orvane device suspend --device dev_01 --dry-run");
}

TEST_F(CoreStandin, PageReadsInParallel) {
  // Mixed on purpose: the write and me show are refused before running, and dev_nope is unknown to
  // control.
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
  // Exit 4 for the unknown device.
  EXPECT_EQ(rs[5].Exit, 4) << rs[5].Code;
  // One OpenReads for the whole page, so the reads share one opened caller.
  EXPECT_EQ(sess_->readOpens.load(), 1);
  // Every result of one page carries the same At.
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
  // The statement shown for the approval must be the one that ApproveOwner then signs.
  auto shown = app_->OwnerApproval("apr_own1");
  ASSERT_EQ(shown.Error, "");
  ASSERT_EQ(shown.Statements.size(), 1u);
  EXPECT_EQ(shown.Statements[0].What, "Owner binding change");
  auto r = app_->ApproveOwner(ctx(), "apr_own1");
  // Approving prompts once with the equivalent approve command line.
  EXPECT_EQ(passkeyLines_, std::vector<std::string>{"orvane approval approve --id apr_own1"});
  EXPECT_EQ(ann_->Prompts.load(), 1);
  ASSERT_TRUE(r.OK) << r.Code << ": " << r.Error;
  EXPECT_EQ(r.Exit, 0);

  // Control recorded it: the row is approved and carries the Owner's assertion.
  auto after = app_->Run(ctx(), "approval", "list", {});
  ASSERT_TRUE(after.OK) << after.Error;
  auto row = json::Value::parse(after.ResultJSON)[0];
  EXPECT_EQ(row.value("state", ""), "approved");
  EXPECT_EQ(row.value("decided_by", ""), "user:usr_ann");
  // The recorded row carries the Owner's assertion in its subject.
  EXPECT_FALSE(row["subject"]["approval"].value("assertion", "").empty());

  // No longer pending: showing it again says so, and approving needs it shown.
  auto again = app_->OwnerApproval("apr_own1");
  EXPECT_EQ(again.Error, "approval apr_own1 is approved, not pending");
  // The approval is no longer a shown pending one, so ApproveOwner refuses with exit 1 and the
  // prompt count stays at 1.
  auto twice = app_->ApproveOwner(ctx(), "apr_own1");
  EXPECT_FALSE(twice.OK);
  EXPECT_EQ(twice.Code, "error");
  EXPECT_EQ(twice.Exit, 1);
  EXPECT_EQ(twice.Error, "approval apr_own1 wasn't shown: open it first");
  EXPECT_EQ(ann_->Prompts.load(), 1);
}

}  // namespace
}  // namespace orvane::app
