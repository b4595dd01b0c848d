// Owner approvals in the core: showing, approving exactly what was shown, one-shot per
// showing, and org-id pinning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/app/app.h"
#include "console/app/tests/fakes.h"
#include "control/base/encoding.h"
#include "control/protocol/envelope.h"

namespace orvane::app {
namespace {

using namespace testing;  // NOLINT
using ::testing::HasSubstr;

// The approval list control would give for one anchor-use approval over `body`.
std::string approvalList(const std::string& body, const std::string& notAfter = "2099-01-01T00:00:00Z",
                         const std::string& purpose = "owner-bind", const std::string& hashOf = "") {
  // Builds the subject control shows for one approval: purpose, the approval with its org, kind,
  // the hash of the body (or of hashOf when given, to force a mismatch) and expiry, plus the body
  // itself in base64 for the core to show.
  json::Value view = {
      {"purpose", purpose},
      {"approval",
       {{"id", "apr_1"},
        {"org", "org_A"},
        {"kind", "anchor-use"},
        {"hashes", {protocol::BodyHash(hashOf.empty() ? body : hashOf)}},
        {"not_after", notAfter}}},
      {"detail", {{"body", base::Base64Encode(body)}}}};
  // The list holds one pending row for apr_1 whose subject is the view above.
  json::Value row = {{"id", "apr_1"}, {"kind", "anchor-use"}, {"state", "pending"}, {"subject", view}};
  return json::Marshal(json::Value::array({row}));
}

// Shared setup: a fake caller and session for org "acme", a fake clock, and a record of every
// passkey prompt. Approvals are loaded before each test begins.
struct Fixture {
  std::shared_ptr<FakeCaller> caller = std::make_shared<FakeCaller>();
  std::shared_ptr<FakeSession> sess = std::make_shared<FakeSession>(caller, "acme");
  FakeClock clock;
  std::unique_ptr<App> app;
  std::vector<std::string> passkeys;
  std::string list;  // what control's approval list says now

  // The default body has one scalar field and one array field, so the shown statement exercises
  // how lists are joined ("a, b").
  explicit Fixture(std::string body = R"({"owner":"kid_1","tags":["a","b"]})") {
    list = approvalList(body);
    // Pins "acme" to org_A, the approval's org, so the org check passes unless a test changes the
    // session or its pins.
    sess->pin = std::make_pair(std::string("acme"), std::string("org_A"));
    app = std::make_unique<App>(sess, clock.Fn());
    app->Passkey = [this](const std::string& l) { passkeys.push_back(l); };
    // Answers "approval list" from the current value of list, so a test can change what control
    // says between showing and approving; every other verb gets an empty object.
    caller->answer = [this](const Call& c) {
      if (c.verb == "approval list") return Ans(Ok(json::Value::parse(list)));
      return Ans(Ok(json::Value::object()));
    };
    EXPECT_TRUE(app->LoadVerbs(Ctx()));
    // OwnerApproval reads the approvals loaded by an earlier list, so the list is run once here.
    EXPECT_TRUE(app->Run(Ctx(), "approval", "list", {}).OK);
  }
};

// An approve of an approval not opened (or already used) is refused here, before control: the
// refusal's code and exit, its words, and control asked approvals times in all.
void expectRefusedUnopened(Fixture& f, const Result& r, int approvals) {
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Code, "error");
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Error, "approval apr_1 wasn't shown: open it first");
  EXPECT_EQ(f.app->History().back(), r.AsEntry());
  EXPECT_EQ(f.caller->CountOf("approval approve"), approvals);
}

TEST(Approvals, ShowThenApprove) {
  Fixture f;
  auto p = f.app->OwnerApproval("apr_1");
  EXPECT_EQ(p.Error, "");
  EXPECT_EQ(p.ID, "apr_1");
  EXPECT_EQ(p.Purpose, "owner-bind");
  EXPECT_EQ(p.NotAfter, "2099-01-01T00:00:00Z");
  EXPECT_EQ(p.Command, "orvane approval approve --id apr_1");
  ASSERT_EQ(p.Statements.size(), 1u);
  EXPECT_EQ(p.Statements[0].What, "Owner binding change");
  EXPECT_EQ(p.Statements[0].Fields,
            (std::vector<std::pair<std::string, std::string>>{{"owner", "kid_1"}, {"tags", "a, b"}}));
  EXPECT_EQ(json::Marshal(ToJSON(p)),
            R"({"id":"apr_1","purpose":"owner-bind","command":"orvane approval approve --id apr_1","not_after":"2099-01-01T00:00:00Z","statements":[{"what":"Owner binding change","fields":[{"key":"owner","value":"kid_1"},{"key":"tags","value":"a, b"}]}]})");

  // Approving re-fetches the list and checks it against what was shown before asking the passkey.
  auto r = f.app->ApproveOwner(Ctx(), "apr_1");
  EXPECT_TRUE(r.OK) << r.Error;
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Command, "orvane approval approve --id apr_1");
  EXPECT_EQ(r.Summary, "");
  // The Passkey callback is called exactly once, with the approve command's line.
  EXPECT_EQ(f.passkeys, std::vector<std::string>{"orvane approval approve --id apr_1"});
  auto calls = f.caller->Calls();
  ASSERT_GE(calls.size(), 3u);
  // The last two calls are a fresh "approval list" followed by "approval approve".
  EXPECT_EQ(calls[calls.size() - 2].verb, "approval list");  // fetched afresh
  EXPECT_EQ(calls.back().verb, "approval approve");
  // The assertion produced by the fake passkey travels inside the approve arguments next to the
  // id.
  EXPECT_EQ(calls.back().argsJSON, R"({"assertion":{"id":"cred1","sig":"c2ln"},"id":"apr_1"})");
  // The approve call is sent without a prover, so the passkey is used only for the assertion in
  // its arguments.
  EXPECT_FALSE(calls.back().withProver);
  EXPECT_EQ(f.app->History().back(), r.AsEntry());

  // One-shot: approving again needs another opening.
  expectRefusedUnopened(f, f.app->ApproveOwner(Ctx(), "apr_1"), 1);
}

// An approve with no OwnerApproval before it is refused, and control is never asked to approve
// (count 0).
TEST(Approvals, ApproveWithoutShowing) {
  Fixture f;
  expectRefusedUnopened(f, f.app->ApproveOwner(Ctx(), "apr_1"), 0);
}

// Showing twice opens the approval once: the first approve uses up that opening, and the second
// approve is refused while the approve count stays at 1.
TEST(Approvals, OpenTwiceApproveOnce) {
  Fixture f;
  f.app->OwnerApproval("apr_1");
  f.app->OwnerApproval("apr_1");
  EXPECT_TRUE(f.app->ApproveOwner(Ctx(), "apr_1").OK);
  // Showing it twice opened it once: the second approve is refused.
  expectRefusedUnopened(f, f.app->ApproveOwner(Ctx(), "apr_1"), 1);
}

// In each case the approval is shown and then changed before approving. The refusal must come
// before any passkey prompt, before the session's passkey is used, and before any approve call
// reaches control.
TEST(Approvals, ChangesBetweenShowingAndApproving) {
  struct Case {
    std::string name;
    std::function<void(Fixture&)> change;
    std::string error;
  };
  std::vector<Case> cases = {
      {"body changed",
       [](Fixture& f) { f.list = approvalList(R"({"owner":"kid_EVIL","tags":["a","b"]})"); },
       "approval apr_1 changed since it was shown: open it again"},
      {"expired", [](Fixture& f) { f.clock.Advance(std::chrono::hours(48)); },
       "approval apr_1 expired at 2027-01-16T00:00:00Z"},
      {"gone", [](Fixture& f) { f.list = "[]"; }, "no pending approval apr_1"},
      {"list refused",
       [](Fixture& f) {
         // Every call is refused from this point, including the fresh list fetched during the
         // approve.
         f.caller->answer = [](const Call&) { return Ans(Refuse("refused", "not the Owner")); };
       },
       "approval list: not the Owner"},
      {"no passkey", [](Fixture& f) { f.sess->hasPasskey = false; },
       "missing --assertion: this profile has no passkey to approve with (orvane login on the "
       "Owner's machine)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The fake clock reads 2027-01-15T08:00:00Z: open while the approval runs until the
    // next midnight, then approve two days later; expiry is checked afresh when approving.
    if (c.name == "expired") {
      // Reloads the list with a nearer expiry so that showing still succeeds before the clock
      // moves.
      f.list = approvalList(R"({"owner":"kid_1","tags":["a","b"]})", "2027-01-16T00:00:00Z");
      ASSERT_TRUE(f.app->Run(Ctx(), "approval", "list", {}).OK);
    }
    ASSERT_EQ(f.app->OwnerApproval("apr_1").Error, "");
    c.change(f);
    auto r = f.app->ApproveOwner(Ctx(), "apr_1");
    EXPECT_EQ(r.Code, "error");
    EXPECT_EQ(r.Error, c.error);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_TRUE(f.passkeys.empty());
    EXPECT_EQ(f.sess->passkeys.load(), 0);
    EXPECT_EQ(f.caller->CountOf("approval approve"), 0);
  }
}

// A prover that alters the ticket before the core's Confirm sees it. The core must notice that the
// ticket isn't this approval's and refuse before the passkey is asked.
TEST(Approvals, OwnerCheckRefusesStepUpTicketsAndOtherChallenges) {
  // A session whose prover hands the Owner check something other than what was shown.
  struct Case {
    std::string name;
    std::function<void(StepUpTicket&)> change;
    std::string error;
  };
  std::vector<Case> cases = {
      {"step-up", [](StepUpTicket& t) { t.Verb = "device suspend"; },
       "the passkey was asked for a step-up (\"device suspend\"), not approval apr_1"},
      {"challenge", [](StepUpTicket& t) { t.Challenge = "AAAA"; },
       "the passkey was asked over another challenge than approval apr_1's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture g;
    struct Tampering : FakeSession {
      using FakeSession::FakeSession;
      std::function<void(StepUpTicket&)> change;
      // Wraps the core's Confirm so each ticket is changed by the case's function before the core
      // checks it; everything else is FakeSession's.
      base::Result<Opened> Open(const Prompt& p) override {
        Prompt q = p;
        auto confirm = p.Confirm;
        auto ch = change;
        q.Confirm = [confirm, ch](const base::Context& ctx, const StepUpTicket& t) {
          StepUpTicket u = t;
          ch(u);
          return confirm(ctx, u);
        };
        return FakeSession::Open(q);
      }
    };
    auto tampering = std::make_shared<Tampering>(g.caller, "acme");
    tampering->change = c.change;
    tampering->pin = std::make_pair(std::string("acme"), std::string("org_A"));
    // After switching sessions, verbs and the approval list are loaded again before showing.
    g.app->UseSession(tampering);
    ASSERT_TRUE(g.app->LoadVerbs(Ctx()));
    ASSERT_TRUE(g.app->Run(Ctx(), "approval", "list", {}).OK);
    ASSERT_EQ(g.app->OwnerApproval("apr_1").Error, "");
    auto r = g.app->ApproveOwner(Ctx(), "apr_1");
    EXPECT_EQ(r.Error, c.error);
    EXPECT_TRUE(g.passkeys.empty());
    EXPECT_EQ(g.caller->CountOf("approval approve"), 0);
  }
}

TEST(Approvals, ShowingRefusals) {
  {
    auto caller = std::make_shared<FakeCaller>();
    // A fresh App that never ran "approval list": showing is refused, but the Preview still
    // carries the approve command.
    App app(std::make_shared<FakeSession>(caller));
    auto p = app.OwnerApproval("apr_1");
    EXPECT_EQ(p.Error, "the approvals aren't loaded");
    EXPECT_EQ(p.Command, "orvane approval approve --id apr_1");
  }
  {
    Fixture f;
    f.list = approvalList("{}", "2099-01-01T00:00:00Z", "owner-rotate");
    f.app->Run(Ctx(), "approval", "list", {});
    auto p = f.app->OwnerApproval("apr_1");
    EXPECT_EQ(p.Command, "orvane owner rotate");
    // An owner-rotate approval is shown with the CLI command and an error, and it is not opened,
    // so a later approve is refused as unshown.
    EXPECT_EQ(p.Error, "Owner rotate is CLI-only (decision 480): orvane owner rotate");
    EXPECT_EQ(f.app->ApproveOwner(Ctx(), "apr_1").Error, "approval apr_1 wasn't shown: open it first");
  }
  {
    Fixture f;
    // The body is hashed as "something else", so its hash doesn't match the approval's. Showing
    // refuses, and nothing is opened.
    f.list = approvalList("{}", "2099-01-01T00:00:00Z", "owner-bind", "something else");
    f.app->Run(Ctx(), "approval", "list", {});
    EXPECT_EQ(f.app->OwnerApproval("apr_1").Error,
              "approval apr_1: its bodies don't hash to the approval's hashes; refusing to sign "
              "what can't be shown");
    EXPECT_EQ(f.app->ApproveOwner(Ctx(), "apr_1").Error, "approval apr_1 wasn't shown: open it first");
  }
  {
    // A long value: cut by characters in the fields.
    Fixture f(R"({"note":")" + std::string(100, 'n') + R"("})");
    auto p = f.app->OwnerApproval("apr_1");
    ASSERT_EQ(p.Statements.size(), 1u);
    // A 100-character value is cut to its first 24 characters followed by an ellipsis and the full
    // length.
    EXPECT_EQ(p.Statements[0].Fields[0].second, std::string(24, 'n') + "\u2026(100 chars)");
  }
}

// Switching sessions drops the fixture's pin; the case's pins are then taught through KnowOrg. The
// approval for org_A is shown only when "acme" maps to org_A without conflict, or when the org in
// use is the id org_A itself.
TEST(OrgIDs, Pinning) {
  struct Case {
    std::string name;
    std::string org;  // org in use
    std::vector<std::pair<std::string, std::string>> pins;
    std::string shownError;
  };
  // In "conflict", acme maps to both org_A and org_B, so even the repeated org_A pin doesn't
  // count. In "ignored pins", none of the three pairs maps the handle acme to org_A.
  std::vector<Case> cases = {
      {"pinned", "acme", {{"acme", "org_A"}}, ""},
      {"id in use", "org_A", {}, ""},
      {"same pin twice", "acme", {{"acme", "org_A"}, {"acme", "org_A"}}, ""},
      {"unpinned label", "acme", {}, "approval apr_1 is for org org_A, not this profile's org acme"},
      {"conflict", "acme", {{"acme", "org_A"}, {"acme", "org_B"}, {"acme", "org_A"}},
       "approval apr_1 is for org org_A, not this profile's org acme"},
      {"ignored pins", "acme", {{"", "org_A"}, {"org_X", "org_A"}, {"acme", "A"}},
       "approval apr_1 is for org org_A, not this profile's org acme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.app->UseSession(std::make_shared<FakeSession>(f.caller, c.org));  // forgets the side-file pin
    ASSERT_TRUE(f.app->LoadVerbs(Ctx()));
    for (const auto& [h, id] : c.pins) f.app->KnowOrg(h, id);
    ASSERT_TRUE(f.app->Run(Ctx(), "approval", "list", {}).OK);
    EXPECT_EQ(f.app->OwnerApproval("apr_1").Error, c.shownError);
  }
}

TEST(OrgIDs, LearnedFromMeShowAndSideFile) {
  Fixture f;
  auto other = std::make_shared<FakeSession>(f.caller, "acme");
  f.app->UseSession(other);
  ASSERT_TRUE(f.app->LoadVerbs(Ctx()));
  ASSERT_TRUE(f.app->Run(Ctx(), "approval", "list", {}).OK);
  EXPECT_THAT(f.app->OwnerApproval("apr_1").Error, HasSubstr("not this profile's org acme"));
  // "me show" lists each org's id and handle; after it runs, acme maps to org_A and the approval
  // can be shown.
  f.caller->answer = [&f](const Call& c) {
    if (c.verb == "me show")
      return Ans(Ok(json::Value::parse(R"({"orgs":[{"org":"org_Q","handle":"beta"},{"org":"org_A","handle":"acme"}]})")));
    return Ans(Ok(json::Value::parse(f.list)));
  };
  ASSERT_TRUE(f.app->Run(Ctx(), "me", "show", {}).OK);
  EXPECT_EQ(f.app->OwnerApproval("apr_1").Error, "");
  // A side-file pin for another org is not read.
  auto wrong = std::make_shared<FakeSession>(f.caller, "acme");
  wrong->pin = std::make_pair(std::string("beta"), std::string("org_A"));
  f.app->UseSession(wrong);
  ASSERT_TRUE(f.app->LoadVerbs(Ctx()));
  ASSERT_TRUE(f.app->Run(Ctx(), "approval", "list", {}).OK);
  EXPECT_THAT(f.app->OwnerApproval("apr_1").Error, HasSubstr("not this profile's org acme"));
}

}  // namespace
}  // namespace orvane::app
