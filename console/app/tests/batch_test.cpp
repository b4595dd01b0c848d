// Batches of writes and the org setup: counts, chunks of 20, the batch step-up check,
// outcomes and the setup pre-check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "console/app/app.h"
#include "console/app/tests/fakes.h"
#include "control/base/http.h"

namespace orvane::app {
namespace {

using namespace testing;  // NOLINT

// Shared setup: a fake caller and session, a fake clock, and records of every batch prompt (one
// list of lines per prompt) and every single passkey prompt. Verbs are loaded before each test.
struct Fixture {
  std::shared_ptr<FakeCaller> caller = std::make_shared<FakeCaller>();
  std::shared_ptr<FakeSession> sess = std::make_shared<FakeSession>(caller);
  FakeClock clock;
  std::unique_ptr<App> app;
  std::vector<std::vector<std::string>> batchPrompts;
  std::vector<std::string> passkeys;

  Fixture() {
    app = std::make_unique<App>(sess, clock.Fn());
    app->PasskeyBatch = [this](const std::vector<std::string>& l) { batchPrompts.push_back(l); };
    app->Passkey = [this](const std::string& l) { passkeys.push_back(l); };
    EXPECT_TRUE(app->LoadVerbs(Ctx()));
  }
};

// Makes n "device suspend" writes with ids dev_1 to dev_n; line(i) is the command line expected
// for the i-th one.
std::vector<BatchCmd> suspends(int n) {
  std::vector<BatchCmd> out;
  for (int i = 1; i <= n; ++i)
    out.push_back({"device", "suspend", {{"id", fmt::format("dev_{}", i), false}}});
  return out;
}

std::string line(int i) { return fmt::format("orvane device suspend --id dev_{}", i); }

// Counts outside 2 to 100 are refused first, before any command is built, before the session is
// opened, and before any call is made. The refusal is still recorded in history with the batch
// command line.
TEST(Batch, CountRule) {
  struct Case {
    int n;
    bool setup;
    std::string error;
  };
  std::vector<Case> cases = {
      {0, false, "a batch is 2 to 100 writes (it has 0)"},
      {1, false, "a batch is 2 to 100 writes (it has 1)"},
      {101, false, "a batch is 2 to 100 writes (it has 101)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    Fixture f;
    auto cmds = suspends(c.n);
    // A write that can't be built: the count must refuse before anything is built.
    if (!cmds.empty()) cmds[0].Noun = "nope";
    auto opens = f.sess->opens.load();
    auto b = f.app->RunBatch(Ctx(), cmds);
    EXPECT_EQ(b.Code, "error");
    EXPECT_EQ(b.Error, c.error);
    EXPECT_EQ(b.Exit, 1);
    EXPECT_EQ(b.Command, "orvane batch run --file -");
    EXPECT_TRUE(b.Items.empty());
    EXPECT_EQ(f.sess->opens.load(), opens);
    EXPECT_TRUE(f.caller->Calls().empty());
    EXPECT_EQ(f.app->History().back().Error, c.error);
  }
}

// 45 writes are split into chunks of 20, 20 and 5: three batch tickets, three passkeys and three
// prompts, each prompt listing its own chunk's lines in order.
TEST(Batch, FortyFiveWritesInThreeChunks) {
  Fixture f;
  auto b = f.app->RunBatch(Ctx(), suspends(45));
  EXPECT_TRUE(b.OK) << b.Error;
  EXPECT_EQ(b.Summary, "45 writes");
  EXPECT_EQ(b.Exit, 0);
  ASSERT_EQ(b.Items.size(), 45u);
  for (int i = 0; i < 45; ++i) {
    EXPECT_EQ(b.Items[i].Index, i + 1);
    EXPECT_EQ(b.Items[i].Command, line(i + 1));
    EXPECT_EQ(b.Items[i].Status, "done");
  }
  // One ticket and one passkey prompt per chunk, the prompt listing that chunk's writes.
  EXPECT_EQ(f.caller->batches.load(), 3);
  EXPECT_EQ(f.sess->passkeys.load(), 3);
  ASSERT_EQ(f.batchPrompts.size(), 3u);
  EXPECT_EQ(f.batchPrompts[0].size(), 20u);
  EXPECT_EQ(f.batchPrompts[1].size(), 20u);
  EXPECT_EQ(f.batchPrompts[2].size(), 5u);
  EXPECT_EQ(f.batchPrompts[1].front(), line(21));
  EXPECT_EQ(f.batchPrompts[2].back(), line(45));
  auto calls = f.caller->Calls();
  ASSERT_EQ(calls.size(), 45u);
  // Calls are made one per write in order, so call 44 is the 45th write.
  EXPECT_EQ(calls[44].argsJSON, R"({"id":"dev_45"})");
  EXPECT_EQ(f.app->History().back().Summary, "45 writes");
}

// Write 25 is the fifth in the second chunk (21 to 40). Writes 1 to 25 are called and write 25 is
// refused; writes 26 to 45 are marked not_run. The third chunk never gets a ticket, so there are
// two batches, and the refusal's code maps to exit 5.
TEST(Batch, RefusalInTheSecondChunkLeavesTheThirdNotRun) {
  Fixture f;
  f.caller->answer = [](const Call& c) {
    if (c.argsJSON == R"({"id":"dev_25"})") return Ans(Refuse("conflict", "dev_25 is busy"));
    return Ans(Ok(json::Value::object()));
  };
  auto b = f.app->RunBatch(Ctx(), suspends(45));
  EXPECT_FALSE(b.OK);
  EXPECT_EQ(b.Code, "conflict");
  EXPECT_EQ(b.Exit, 5);
  EXPECT_EQ(b.Error, "write 25 (" + line(25) +
                         ") was refused: dev_25 is busy; the writes after it didn't run");
  EXPECT_EQ(b.Summary, "");
  for (int i = 1; i <= 45; ++i) {
    SCOPED_TRACE(i);
    const auto& it = b.Items[i - 1];
    std::string want = i < 25 ? "done" : i == 25 ? "refused" : "not_run";
    EXPECT_EQ(it.Status, want);
  }
  EXPECT_EQ(b.Items[24].Code, "conflict");
  EXPECT_EQ(b.Items[24].Error, "dev_25 is busy");
  EXPECT_EQ(f.caller->batches.load(), 2);
  EXPECT_EQ(f.batchPrompts.size(), 2u);
  EXPECT_EQ(f.caller->CountOf("device suspend"), 25);
}

// The two "device tag" writes need no step-up and run first; the one batch prompt lists only the
// two suspends.
TEST(Batch, ExemptWritesRunFirstAndThePromptListsTheRest) {
  Fixture f;
  std::vector<BatchCmd> cmds = {
      {"device", "tag", {{"id", "d1", false}, {"tags", "a,b", false}}},
      {"device", "tag", {{"id", "d2", false}}},
      {"device", "suspend", {{"id", "d3", false}}},
      {"device", "suspend", {{"id", "d4", false}}},
  };
  auto b = f.app->RunBatch(Ctx(), cmds);
  EXPECT_TRUE(b.OK) << b.Error;
  ASSERT_EQ(f.batchPrompts.size(), 1u);
  EXPECT_EQ(f.batchPrompts[0], (std::vector<std::string>{"orvane device suspend --id d3",
                                                        "orvane device suspend --id d4"}));
}

// With the exempt write removed, a single write needing step-up is left. It goes through a single
// step-up with the Passkey prompt, and no batch prompt is shown.
TEST(Batch, LastWriteAloneTakesASingleTicket) {
  Fixture f;
  std::vector<BatchCmd> cmds = {
      {"device", "tag", {{"id", "d1", false}}},
      {"device", "suspend", {{"id", "d2", false}}},
  };
  auto b = f.app->RunBatch(Ctx(), cmds);
  EXPECT_TRUE(b.OK) << b.Error;
  EXPECT_TRUE(f.batchPrompts.empty());
  EXPECT_EQ(f.passkeys, std::vector<std::string>{"orvane device suspend --id d2"});
}

// 21 writes are split into a chunk of 20 and a chunk of 1. Only the first is a batch; the 21st
// gets a single step-up of its own.
TEST(Batch, ChunkOfOneGoesThroughASingleStepUp) {
  Fixture f;
  auto b = f.app->RunBatch(Ctx(), suspends(21));
  EXPECT_TRUE(b.OK) << b.Error;
  EXPECT_EQ(f.caller->batches.load(), 1);
  EXPECT_EQ(f.passkeys, std::vector<std::string>{line(21)});
  EXPECT_EQ(b.Items[20].Status, "done");
}

// The fake caller lets each case change the batch ticket. The core compares the ticket with the
// three picked writes (deadline, count, and each write's line in order) and refuses before any
// prompt, passkey or write.
TEST(Batch, TicketChecks) {
  struct Case {
    std::string name;
    std::function<void(StepUpTicket&)> tamper;
    std::string error;
  };
  std::vector<Case> cases = {
      {"expired", [](StepUpTicket& t) { t.RunUntil = "2020-01-01T00:00:00Z"; },
       "the step-up's time to run the batch is over (2020-01-01T00:00:00Z): pick them again"},
      {"unreadable run_until", [](StepUpTicket& t) { t.RunUntil = "soon"; },
       "the step-up's time to run the batch is over (soon): pick them again"},
      {"too many", [](StepUpTicket& t) { t.Items.push_back(t.Items.back()); },
       "the step-up is for 4 writes, not the 3 you picked"},
      {"one item", [](StepUpTicket& t) { t.Items.resize(1); },
       "the step-up is for 1 writes, not the 3 you picked"},
      {"reordered", [](StepUpTicket& t) { std::swap(t.Items[0], t.Items[1]); },
       "the step-up's write 1 isn't " + line(1)},
      {"other verb", [](StepUpTicket& t) { t.Items[2].Verb = "device delete"; },
       "the step-up's write 3 isn't " + line(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.caller->tamper = c.tamper;
    auto b = f.app->RunBatch(Ctx(), suspends(3));
    EXPECT_EQ(b.Code, "error");
    EXPECT_EQ(b.Error, c.error);
    EXPECT_EQ(b.Exit, 1);
    EXPECT_TRUE(f.batchPrompts.empty());
    EXPECT_EQ(f.sess->passkeys.load(), 0);
    EXPECT_EQ(f.caller->CountOf("device suspend"), 0);
  }
  // A run_until still ahead passes.
  Fixture f;
  f.caller->tamper = [](StepUpTicket& t) { t.RunUntil = "2099-01-01T00:00:00Z"; };
  EXPECT_TRUE(f.app->RunBatch(Ctx(), suspends(3)).OK);
}

// The tag write runs without a ticket; the suspend then gets a single ticket changed to another
// verb or other arguments. Only the suspend is refused, and the passkey is never asked.
TEST(Batch, SingleTicketChecks) {
  struct Case {
    std::string name;
    std::function<void(StepUpTicket&)> tamper;
    std::string error;
  };
  std::vector<Case> cases = {
      {"verb", [](StepUpTicket& t) { t.Verb = "device tag"; }, "the step-up isn't for " + line(2)},
      {"args", [](StepUpTicket& t) { t.ArgsHash = "x"; },
       "the step-up is for other arguments than " + line(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.caller->tamper = c.tamper;
    std::vector<BatchCmd> cmds = {{"device", "tag", {{"id", "d1", false}}},
                                  {"device", "suspend", {{"id", "dev_2", false}}}};
    auto b = f.app->RunBatch(Ctx(), cmds);
    EXPECT_EQ(b.Error, c.error);
    EXPECT_EQ(b.Items[0].Status, "done");  // the write already done stays done
    EXPECT_EQ(b.Items[1].Status, "refused");
    EXPECT_TRUE(f.passkeys.empty());
  }
}

// A write answered "pending" with an approval id counts as run. The batch stays OK, the item
// carries the approval id and no code, and ToJSON leaves out the empty fields.
TEST(Batch, PendingWriteKeepsTheBatchOK) {
  Fixture f;
  f.caller->answer = [](const Call& c) {
    if (c.argsJSON == R"({"id":"dev_2"})")
      return Ans(Refuse("pending", "needs the Owner", json::Value::parse(R"({"approval_id":"apr_9"})")));
    return Ans(Ok(json::Value::object()));
  };
  auto b = f.app->RunBatch(Ctx(), suspends(3));
  EXPECT_TRUE(b.OK);
  EXPECT_EQ(b.Summary, "3 writes");
  EXPECT_EQ(b.Items[1].Status, "pending");
  EXPECT_EQ(b.Items[1].Approval, "apr_9");
  EXPECT_EQ(b.Items[1].Code, "");
  EXPECT_EQ(json::Marshal(ToJSON(b.Items[1])),
            R"({"index":2,"command":"orvane device suspend --id dev_2","status":"pending","approval":"apr_9"})");
}

// Each bad second write is refused with its one-based index and its noun and verb, before the
// session is opened or anything is called. Naming the session's own org with --org is still
// accepted.
TEST(Batch, BuildFailuresAndOtherOrgs) {
  struct Case {
    std::string name;
    BatchCmd bad;
    std::string error;
  };
  std::vector<Case> cases = {
      {"unknown", {"device", "zap", {}}, "write 2 (device zap): unknown command \"device\" \"zap\""},
      {"bad flag", {"device", "suspend", {{"nope", "1", false}}},
       "write 2 (device suspend): orvane device suspend has no --nope"},
      {"missing", {"device", "suspend", {}}, "write 2 (device suspend): --id is required"},
      {"other org", {"device", "suspend", {{"id", "d", false}, {"org", "globex", false}}},
       "write 2 (device suspend) names another org (globex): a batch runs in acme only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto cmds = suspends(3);
    cmds[1] = c.bad;
    auto opens = f.sess->opens.load();
    auto b = f.app->RunBatch(Ctx(), cmds);
    EXPECT_EQ(b.Code, "error");
    EXPECT_EQ(b.Error, c.error);
    EXPECT_EQ(f.sess->opens.load(), opens);
    EXPECT_TRUE(f.caller->Calls().empty());
  }
  Fixture f;
  auto cmds = suspends(2);
  cmds[1].Flags.push_back({"org", "acme", false});
  EXPECT_TRUE(f.app->RunBatch(Ctx(), cmds).OK);
}

// A transport error wrapped as unreachable becomes code "unreachable" with exit 1, under the
// setup's command line.
TEST(Batch, TransportFailureIsUnreachable) {
  Fixture f;
  f.caller->answer = [](const Call&) -> base::Result<Answer> {
    return base::WrapAs("connection refused", base::http::ErrUnreachable);
  };
  auto b = f.app->RunSetup(Ctx());
  EXPECT_EQ(b.Code, "unreachable");
  EXPECT_EQ(b.Exit, 1);
  EXPECT_EQ(b.Command, "orvane org register");
}

// The setup pre-check: me show's registry state decides.
TEST(Setup, PreCheck) {
  struct Case {
    std::string name;
    std::string me;      // me show's result
    std::string pin;     // a pinned id for "acme", if any
    std::string code, error;
    bool registers;
  };
  std::vector<Case> cases = {
      {"unregistered", R"({"orgs":[{"org":"org_A","handle":"acme","registry_state":"unregistered"}]})",
       "", "", "", true},
      {"registered", R"({"orgs":[{"org":"org_A","handle":"acme","registry_state":"registered"}]})",
       "", "refused", "the org is already registered: there is nothing to set up", false},
      {"pending", R"({"orgs":[{"org":"org_A","handle":"acme","registry_state":"pending"}]})", "",
       "refused",
       "the org's registration request is pending: approve it, then finish it; don't run the setup again",
       false},
      {"missing", R"({"orgs":[{"org":"org_B","handle":"other","registry_state":"unregistered"}]})",
       "", "error", "me show doesn't give the org's registry state (acme)", false},
      {"empty state", R"({"orgs":[{"org":"org_A","handle":"acme"}]})", "", "error",
       "me show doesn't give the org's registry state (acme)", false},
      {"twice", R"({"orgs":[{"org":"org_A","handle":"acme","registry_state":"unregistered"},{"org":"org_A","handle":"acme","registry_state":"registered"}]})",
       "", "error", "me show gives the org acme more than once: its registry state isn't certain",
       false},
      // Pinned to org_A: the entry is found by its id even under another handle.
      {"pinned id", R"({"orgs":[{"org":"org_A","handle":"acme-old","registry_state":"unregistered"}]})",
       "org_A", "", "", true},
      // A second id for the pinned label makes the pin a conflict: both entries match.
      {"conflicting ids", R"({"orgs":[{"org":"org_A","handle":"acme","registry_state":"unregistered"},{"org":"org_Z","handle":"acme","registry_state":"registered"}]})",
       "org_A", "error",
       "me show gives the org acme more than once: its registry state isn't certain", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // A pin lets the entry be matched by id as well as by handle. That is why "pinned id" finds
    // org_A under another handle, and why "conflicting ids" matches two entries.
    if (!c.pin.empty()) f.app->KnowOrg("acme", c.pin);
    std::string me = c.me;
    f.caller->answer = [me](const Call& call) {
      if (call.verb == "me show") return Ans(Ok(json::Value::parse(me)));
      return Ans(Ok(json::Value::object()));
    };
    auto b = f.app->RunSetup(Ctx());
    EXPECT_EQ(b.Code, c.code);
    EXPECT_EQ(b.Error, c.error);
    EXPECT_EQ(b.OK, c.registers);
    EXPECT_EQ(f.caller->CountOf("org register"), c.registers ? 1 : 0);
    auto calls = f.caller->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].verb, "me show");
    EXPECT_EQ(calls[0].argsJSON, R"({"org":"acme"})");
    if (c.code == "refused") {
      EXPECT_EQ(b.Exit, 2);
    }
    if (c.registers) {
      EXPECT_EQ(b.Summary, "1 writes");
      ASSERT_EQ(b.Items.size(), 1u);
      EXPECT_EQ(b.Items[0].Command, "orvane org register");
      EXPECT_EQ(b.Items[0].Status, "done");
      EXPECT_EQ(f.passkeys, std::vector<std::string>{"orvane org register"});
    }
  }
}

// A refused "me show" stops the setup with code "error" and the refusal's message prefixed with
// the verb. Nothing is registered.
TEST(Setup, MeShowRefused) {
  Fixture f;
  f.caller->answer = [](const Call&) { return Ans(Refuse("session_expired", "sign in again")); };
  auto b = f.app->RunSetup(Ctx());
  EXPECT_EQ(b.Code, "error");
  EXPECT_EQ(b.Error, "me show: sign in again");
  EXPECT_EQ(f.caller->CountOf("org register"), 0);
}

}  // namespace
}  // namespace orvane::app
