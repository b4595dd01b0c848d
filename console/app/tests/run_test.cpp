// The single-command run path: build, step-up check, learning from answers, exit statuses and
// history.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/app/app.h"
#include "console/app/tests/fakes.h"
#include "control/base/http.h"

namespace orvane::app {
namespace {

using namespace testing;  // NOLINT
using ::testing::HasSubstr;

// The fixture records each Passkey label, each Attention call and each Browser URL. Passing load
// false leaves the verb table unloaded.
struct Fixture {
  std::shared_ptr<FakeCaller> caller = std::make_shared<FakeCaller>();
  std::shared_ptr<SSOSession> sess = std::make_shared<SSOSession>(caller);
  FakeClock clock;
  std::unique_ptr<App> app;
  std::vector<std::string> passkeys;
  int attention = 0;
  std::vector<std::string> browsers;

  explicit Fixture(bool load = true) {
    app = std::make_unique<App>(sess, clock.Fn());
    app->Passkey = [this](const std::string& l) { passkeys.push_back(l); };
    app->Attention = [this] { ++attention; };
    app->Browser = [this](const std::string& i) { browsers.push_back(i); };
    if (load) {
      EXPECT_TRUE(app->LoadVerbs(Ctx()));
    }
  }
};

// Before LoadVerbs, Run fails with exit 1 without opening the session, yet the failure enters
// history. Preview still builds the command line and reports the same error.
TEST(Run, BeforeTheVerbTableLoads) {
  Fixture f(false);
  auto r = f.app->Run(Ctx(), "device", "list", {});
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Code, "error");
  EXPECT_EQ(r.Error, "the verb table isn't loaded");
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Command, "orvane device list");
  auto h = f.app->History();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0], r.AsEntry());
  EXPECT_EQ(f.sess->opens.load(), 0);
  auto p = f.app->Preview("device", "list", {});
  EXPECT_EQ(p.Command, "orvane device list");
  EXPECT_EQ(p.Error, "the verb table isn't loaded");
}

// The load opens the session once and keeps it once. Each map holds only the rows its test covers:
// VerbRoles has no entry for device show because its role is empty, and ReadVerbs includes me show
// but no write.
TEST(Run, LoadVerbsKeepsAndFillsTheMaps) {
  Fixture f;
  EXPECT_EQ(f.sess->keeps.load(), 1);
  EXPECT_EQ(f.app->VerbRoles().at("device list"), "viewer");
  EXPECT_EQ(f.app->VerbRoles().count("device show"), 0u);
  EXPECT_EQ(f.app->StepUpExempt(),
            (std::map<std::string, bool>{{"approval approve", true}, {"device tag", true},
                                         {"session add", true}}));
  EXPECT_TRUE(f.app->ReadVerbs().at("me show"));
  EXPECT_EQ(f.app->ReadVerbs().count("device suspend"), 0u);
  EXPECT_EQ(f.app->BatchVerbs(),
            (std::map<std::string, bool>{{"device suspend", true}, {"device tag", true}}));
}

// A failed reload returns the open error and leaves the earlier table in place.
TEST(Run, LoadVerbsErrorKeepsTheOldTable) {
  Fixture f;
  f.sess->openErr = base::Error("profile: can't read");
  auto s = f.app->LoadVerbs(Ctx());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "profile: can't read");
  EXPECT_FALSE(f.app->ReadVerbs().empty());
}

// device suspend needs a step-up. The Passkey callback gets the command line, the prover runs
// once, and keeps reaches 2 (the load plus the run). The default answer gives "{}".
TEST(Run, WriteWithStepUp) {
  Fixture f;
  auto r = f.app->Run(Ctx(), "device", "suspend", {{"id", "dev_1", false}});
  EXPECT_TRUE(r.OK) << r.Error;
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Command, "orvane device suspend --id dev_1");
  EXPECT_EQ(r.ResultJSON, "{}");
  EXPECT_EQ(f.passkeys, std::vector<std::string>{"orvane device suspend --id dev_1"});
  EXPECT_EQ(f.sess->passkeys.load(), 1);
  EXPECT_EQ(f.sess->keeps.load(), 2);
  auto calls = f.caller->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argsJSON, R"({"id":"dev_1"})");
  EXPECT_FALSE(calls[0].dryRun);
  EXPECT_EQ(f.attention, 0);
}

// A dry run is sent without a prover, so FakeCaller refuses it with "step_up", exit 2, and never
// asks for a passkey. Only the dry run's command line gains --dry-run.
TEST(Run, DryRunNeverAsksThePasskey) {
  Fixture f;
  auto r = f.app->DryRun(Ctx(), "device", "suspend", {{"id", "dev_1", false}});
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Code, "step_up");
  EXPECT_EQ(r.Exit, 2);
  EXPECT_EQ(r.Command, "orvane device suspend --id dev_1 --dry-run");
  EXPECT_TRUE(f.passkeys.empty());
  EXPECT_EQ(f.sess->passkeys.load(), 0);
  auto calls = f.caller->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].dryRun);
  EXPECT_FALSE(calls[0].withProver);
  EXPECT_EQ(f.app->History().back().Command, "orvane device suspend --id dev_1 --dry-run");
}

// Flag checks fail before anything is sent, so the line lacks --dry-run and no session opens
// beyond the load.
TEST(Run, DryRunWithBadFlagsHasNoDryRunMark) {
  Fixture f;
  auto r = f.app->DryRun(Ctx(), "device", "list", {{"limit", "many", false}});
  EXPECT_EQ(r.Command, "orvane device list --limit many");
  EXPECT_EQ(r.Error, "--limit must be an integer");
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(f.sess->opens.load(), 1);  // the load only
}

// Peek refuses a write before doing anything. The command shows no flags, Ms is 0 and At is the
// current clock, and nothing is opened, sent or recorded.
TEST(Run, PeekOnAWriteTouchesNothing) {
  Fixture f;
  auto before = f.app->History().size();
  auto opens = f.sess->opens.load();
  auto r = f.app->Peek(Ctx(), "device", "suspend", {{"id", "dev_1", false}});
  EXPECT_EQ(r.Command, "orvane device suspend");
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Code, "error");
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Ms, 0);
  EXPECT_EQ(r.Error, "orvane device suspend is a write: it runs through Run");
  EXPECT_EQ(r.At, base::FormatRFC3339(f.clock.Now()));
  EXPECT_EQ(f.sess->opens.load(), opens);
  EXPECT_TRUE(f.caller->Calls().empty());
  EXPECT_EQ(f.app->History().size(), before);
}

// On a read, Peek returns the same result Run would, but it writes no history.
TEST(Run, PeekOnAReadMatchesRunWithoutHistory) {
  Fixture f;
  f.caller->answer = [](const Call&) { return Ans(Ok(json::Value::parse(R"([{"id":"a"},{"id":"b"}])"))); };
  auto peek = f.app->Peek(Ctx(), "device", "list", {});
  EXPECT_EQ(f.app->History().size(), 0u);
  auto run = f.app->Run(Ctx(), "device", "list", {});
  EXPECT_EQ(peek, run);
  EXPECT_EQ(run.Summary, "2 devices");
  EXPECT_EQ(f.app->History().size(), 1u);
  // Not in the table: takes the run path and fails there, still without history.
  auto unknown = f.app->Peek(Ctx(), "nope", "show", {});
  EXPECT_EQ(unknown.Error, "unknown command \"nope\" \"show\"");
  EXPECT_EQ(f.app->History().size(), 1u);
}

// Each tamper alters the ticket so the core's Confirm check rejects it. The passkey is never
// asked, and the command is never recorded.
TEST(Run, StepUpCheckRefusesOtherTickets) {
  struct Case {
    std::string name;
    std::function<void(StepUpTicket&)> tamper;
    std::string error;
  };
  std::vector<Case> cases = {
      {"other verb", [](StepUpTicket& t) { t.Verb = "device delete"; },
       "the step-up is for \"device delete\", not \"device suspend\""},
      {"other args", [](StepUpTicket& t) { t.ArgsHash = adminclient::ArgsHash({}); },
       "the step-up is for other arguments than orvane device suspend --id dev_1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.caller->tamper = c.tamper;
    auto r = f.app->Run(Ctx(), "device", "suspend", {{"id", "dev_1", false}});
    EXPECT_EQ(r.Code, "error");
    EXPECT_EQ(r.Error, c.error);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_TRUE(f.passkeys.empty());
    EXPECT_EQ(f.sess->passkeys.load(), 0);
    EXPECT_EQ(f.caller->CountOf("device suspend"), 0);
  }
}

TEST(Run, LearnsFromTheAnswer) {
  struct Case {
    std::string name;
    std::string noun, verb;
    std::function<base::Result<Answer>(const Call&)> answer;
    bool ok;
    std::string code, error, summary, result, approval;
    int exit;
  };
  // An error wrapped as ErrUnreachable yields code "unreachable" with the error's own message. A
  // plain error yields "error".
  auto unreachable = base::WrapAs("Post http://127.0.0.1:1/v1/admin/device/list: connection refused",
                                  base::http::ErrUnreachable);
  std::vector<Case> cases = {
      {"empty array", "device", "list", [](const Call&) { return Ans(Ok(json::Value::array())); },
       true, "", "", "0 devices", "[]", "", 0},
      {"one row", "device", "list",
       [](const Call&) { return Ans(Ok(json::Value::parse(R"([{"n":1}])"))); }, true, "", "",
       "1 device", R"([{"n":1}])", "", 0},
      {"null result", "tag", "list", [](const Call&) { return Ans(Ok(nullptr)); }, true, "", "",
       "0 tags", "null", "", 0},
      {"object result", "device", "list",
       [](const Call&) { return Ans(Ok(json::Value::parse(R"({"z":2,"a":1.5})"))); }, true, "",
       "", "", R"({"a":1.5,"z":2})", "", 0},
      {"pending: approval.id first", "device", "list",
       [](const Call&) {
         return Ans(Refuse("pending", "needs the Owner",
                           json::Value::parse(R"({"approval":{"id":"apr_1"},"approval_id":"apr_2"})")));
       },
       false, "pending", "needs the Owner", "", "", "apr_1", 3},
      {"pending: approval_id", "device", "list",
       [](const Call&) {
         return Ans(Refuse("pending", "wait", json::Value::parse(R"({"approval":{"id":""},"approval_id":"apr_2"})")));
       },
       false, "pending", "wait", "", "", "apr_2", 3},
      {"not found", "device", "list", [](const Call&) { return Ans(Refuse("not_found", "no such")); },
       false, "not_found", "no such", "", "", "", 4},
      {"conflict", "device", "list", [](const Call&) { return Ans(Refuse("name_taken", "taken")); },
       false, "name_taken", "taken", "", "", "", 5},
      {"refused", "device", "list", [](const Call&) { return Ans(Refuse("counter_stale", "old")); },
       false, "counter_stale", "old", "", "", "", 2},
      {"other code", "device", "list", [](const Call&) { return Ans(Refuse("boom", "odd")); },
       false, "boom", "odd", "", "", "", 1},
      {"not ok without code", "device", "list", [](const Call&) { return Ans(Refuse("", "hm")); },
       false, "", "hm", "", "", "", 1},
      {"unreachable", "device", "list",
       [unreachable](const Call&) -> base::Result<Answer> { return unreachable; }, false,
       "unreachable", unreachable.Message(), "", "", "", 1},
      {"other error", "device", "list",
       [](const Call&) -> base::Result<Answer> { return base::Error("admin API: HTTP 502: bad gateway"); },
       false, "error", "admin API: HTTP 502: bad gateway", "", "", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.caller->answer = c.answer;
    f.clock.Advance(std::chrono::milliseconds(0));
    auto r = f.app->Run(Ctx(), c.noun, c.verb, {});
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(r.Code, c.code);
    EXPECT_EQ(r.Error, c.error);
    EXPECT_EQ(r.Summary, c.summary);
    EXPECT_EQ(r.ResultJSON, c.result);
    EXPECT_EQ(r.Approval, c.approval);
    EXPECT_EQ(r.Exit, c.exit);
    EXPECT_EQ(f.app->History().back(), r.AsEntry());
  }
}

// Exit 0 means success, 3 pending, 4 not_found, and 5 conflict or name_taken. The listed refusals
// give 2. Everything else gives 1, including "unreachable", an empty code and unknown codes.
TEST(Run, ExitTable) {
  struct Case {
    bool ok;
    std::string code;
    int exit;
  };
  std::vector<Case> cases = {
      {true, "", 0},          {false, "", 1},          {false, "unreachable", 1},
      {false, "pending", 3},  {false, "refused", 2},   {false, "step_up", 2},
      {false, "not_enabled", 2}, {false, "secret_found", 2}, {false, "session_idle", 2},
      {false, "counter_stale", 2}, {false, "counter_replay", 2}, {false, "device_revoked", 2},
      {false, "session_expired", 2}, {false, "session_revoked", 2}, {false, "not_found", 4},
      {false, "conflict", 5}, {false, "name_taken", 5}, {false, "error", 1}, {false, "weird", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ExitOf(c.ok, c.code), c.exit) << c.code;
}

// The call was sent and answered (CountOf 1), but a failed Keep afterwards still turns the run
// into an error with exit 1.
TEST(Run, KeepFailureTurnsSuccessIntoError) {
  Fixture f;
  f.sess->keepErr = base::Error("profile: couldn't save the counter");
  auto r = f.app->Run(Ctx(), "device", "list", {});
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Code, "error");
  EXPECT_EQ(r.Error, "profile: couldn't save the counter");
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(f.caller->CountOf("device list"), 1);
}

// When Open fails, the run is an error and nothing reaches the caller.
TEST(Run, OpenFailureIsAnError) {
  Fixture f;
  f.sess->openErr = base::Error("profile: no such file");
  auto r = f.app->Run(Ctx(), "device", "list", {});
  EXPECT_EQ(r.Code, "error");
  EXPECT_EQ(r.Error, "profile: no such file");
  EXPECT_TRUE(f.caller->Calls().empty());
}

// The silent token is added to the args of me show and session add unless an sso_token flag is
// given, and it never appears in the command line. Other verbs get no token.
TEST(Run, SSOTokenRidesOnMeShowUnseen) {
  struct Case {
    std::string noun, verb;
    std::vector<Flag> flags;
    std::string args;
    std::string line;
  };
  std::vector<Case> cases = {
      {"me", "show", {}, R"({"sso_token":"sso-secret-token"})", "orvane me show"},
      {"me", "show", {{"sso_token", "mine", false}}, R"({"sso_token":"mine"})",
       "orvane me show --sso_token mine"},
      {"session", "add", {}, R"({"sso_token":"sso-secret-token"})", "orvane session add"},
      {"device", "list", {}, "{}", "orvane device list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noun + " " + c.verb);
    Fixture f;
    auto r = f.app->Run(Ctx(), c.noun, c.verb, c.flags);
    EXPECT_TRUE(r.OK) << r.Error;
    EXPECT_EQ(r.Command, c.line);
    EXPECT_THAT(r.Command, Not(HasSubstr("sso-secret-token")));
    auto calls = f.caller->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argsJSON, c.args);
  }
  // A session without a silent token source sends no token.
  auto caller = std::make_shared<FakeCaller>();
  App plain(std::make_shared<FakeSession>(caller));
  ASSERT_TRUE(plain.LoadVerbs(Ctx()));
  plain.Run(Ctx(), "me", "show", {});
  EXPECT_EQ(caller->Calls().at(0).argsJSON, "{}");
}

TEST(Run, BrowserDuringARunBringsTheWindowBack) {
  Fixture f;
  // Calling the prompt's Browser during a run passes the URL to Browser and raises Attention once.
  // A run without it leaves the count unchanged.
  f.caller->during = [&] { f.sess->lastPrompt.Browser("https://idp.example"); };
  f.app->Run(Ctx(), "device", "list", {});
  EXPECT_EQ(f.attention, 1);
  EXPECT_EQ(f.browsers, std::vector<std::string>{"https://idp.example"});
  f.caller->during = nullptr;
  f.app->Run(Ctx(), "device", "list", {});
  EXPECT_EQ(f.attention, 1);
}

// At is the time the run started, and Ms is the time that passed during the call: 1234 here.
TEST(Run, MsAndAtComeFromTheClock) {
  Fixture f;
  auto start = f.clock.Now();
  f.caller->during = [&] { f.clock.Advance(std::chrono::milliseconds(1234)); };
  auto r = f.app->Run(Ctx(), "device", "list", {});
  EXPECT_EQ(r.Ms, 1234);
  EXPECT_EQ(r.At, base::FormatRFC3339(start));
}

// An entry's JSON holds only command, ok, exit, ms and at. ToJSON of the full result adds result,
// with its object keys sorted.
TEST(Run, MeShowLearnsOrgIDsAndEntryJSON) {
  Fixture f;
  f.caller->answer = [](const Call&) {
    return Ans(Ok(json::Value::parse(
        R"({"orgs":[{"org":"org_A1","handle":"acme"},{"org":"org_B2","handle":"other"}]})")));
  };
  auto r = f.app->Run(Ctx(), "me", "show", {});
  ASSERT_TRUE(r.OK);
  EXPECT_EQ(json::Marshal(ToJSON(r.AsEntry())),
            R"({"command":"orvane me show","ok":true,"exit":0,"ms":0,"at":")" + r.At + R"("})");
  EXPECT_EQ(json::Marshal(ToJSON(r)),
            R"({"command":"orvane me show","ok":true,"exit":0,"ms":0,"at":")" + r.At +
                R"(","result":{"orgs":[{"handle":"acme","org":"org_A1"},{"handle":"other","org":"org_B2"}]}})");
}

// AdoptHistory places the adopted entries before the ones already recorded.
TEST(Run, HistoryIsOldestFirstAndAdoptsEarlyEntries) {
  Fixture f;
  f.app->Run(Ctx(), "device", "list", {});
  f.app->Run(Ctx(), "site", "list", {});
  Entry early;
  early.Command = "orvane profile init";
  f.app->AdoptHistory({early});
  auto h = f.app->History();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].Command, "orvane profile init");
  EXPECT_EQ(h[1].Command, "orvane device list");
  EXPECT_EQ(h[2].Command, "orvane site list");
}

// CmdFromJSON reads each flag's name, value and empty mark. A noun that isn't a string makes it
// fail.
TEST(Run, FlagsFromTheWebUI) {
  auto cmd = CmdFromJSON(json::Value::parse(
      R"({"noun":"device","verb":"tag","flags":[{"name":"id","value":"d1"},{"name":"tags","value":"","empty":true}]})"));
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->Noun, "device");
  ASSERT_EQ(cmd->Flags.size(), 2u);
  EXPECT_TRUE(cmd->Flags[1].Empty);
  EXPECT_FALSE(CmdFromJSON(json::Value::parse(R"({"noun":1})")));
}

}  // namespace
}  // namespace orvane::app
