// Bug reports at the stand-in: submitting needs the passkey and a well-formed report, each person
// sees only their own reports in the org, and withdrawing happens once.
#include <gtest/gtest.h>

#include "standin/bug.h"
#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;

// A report whose "bytes" holds its own JSON's length, as the console seals it.
json::Value report(const std::string& title, const std::string& what = "it broke") {
  json::Value r = {{"schema", "orvane.bugreport.v1"}, {"title", title}, {"what_happened", what},
                   {"prefilter", {{"hits", json::Value::object()}, {"total", 0}}}, {"bytes", 0}};
  for (int i = 0; i < 5; ++i) r["bytes"] = json::Marshal(r).size();
  return r;
}

class Bugs : public Harness {
 protected:
  void SetUp() override {
    Start({{"orgs", {{{"id", "org_beta"}, {"handle", "beta"}, {"name", "Beta"}}}},
           {"users",
            {{{"id", "usr_ann"},
              {"name", "Ann Owner"},
              {"roles", {{"org_acme", "owner"}, {"org_beta", "viewer"}}}}}}});
  }
};

TEST_F(Bugs, SubmitNeedsThePasskeyAndNamesOnlyTheSize) {
  auto plain = Plain("bug submit", {{"report", report("Agent stops after update")}});
  EXPECT_EQ(plain.Code, "step_up");
  auto ok = Run("bug submit", {{"report", report("Agent stops after update")}});
  ASSERT_TRUE(ok.OK) << ok.Error;
  EXPECT_EQ(prompts(), 1);
  EXPECT_EQ((*ok.Result)["status"], "received");
  EXPECT_TRUE((*ok.Result)["id"].get<std::string>().starts_with("bug_"));

  adminclient::Args args;
  args.Set("report", json::Marshal(report("Agent stops after update")));
  std::string words = BugSubmitSummary(args);
  EXPECT_EQ(words.find("Agent stops"), std::string::npos);
  EXPECT_NE(words.find(std::to_string(args.Raw().at("report").size()) + " bytes"), std::string::npos);
}

TEST_F(Bugs, SubmitRefusesWhatIsntAReport) {
  json::Value wrongBytes = report("Agent stops after update");
  wrongBytes["bytes"] = 12;
  json::Value noTitle = report("");
  json::Value otherSchema = report("Agent stops after update");
  otherSchema["schema"] = "orvane.bugreport.v2";
  json::Value big = report("Agent stops after update", std::string(44000, 'x'));
  struct Case {
    const char* name;
    json::Value report;
    const char* code;
  };
  std::vector<Case> cases = {
      {"a list", json::Value::array({1}), "invalid"},
      {"bytes that aren't its length", wrongBytes, "invalid"},
      {"no title", noTitle, "invalid"},
      {"another schema", otherSchema, "invalid"},
      {"over the budget", big, "too_big"},
  };
  for (const auto& c : cases) {
    auto r = Run("bug submit", {{"report", c.report}});
    EXPECT_FALSE(r.OK) << c.name;
    EXPECT_EQ(r.Code, c.code) << c.name << ": " << r.Error;
  }
  auto list = Plain("bug list");
  ASSERT_TRUE(list.OK);
  EXPECT_TRUE(list.Result->empty());
}

TEST_F(Bugs, FlaggedReportsAreHeldForAPerson) {
  json::Value r = report("Sync stops at night");
  r["prefilter"] = {{"hits", {{"ignore_previous", 1}}}, {"total", 1}};
  for (int i = 0; i < 5; ++i) r["bytes"] = json::Marshal(r).size();
  auto ok = Run("bug submit", {{"report", r}});
  ASSERT_TRUE(ok.OK) << ok.Error;
  EXPECT_EQ((*ok.Result)["status"], "held_for_review");
}

TEST_F(Bugs, ListShowAndWithdrawStayInTheOrg) {
  auto sent = Run("bug submit", {{"report", report("Agent stops after update")}});
  ASSERT_TRUE(sent.OK) << sent.Error;
  const std::string id = (*sent.Result)["id"].get<std::string>();

  auto list = Plain("bug list");
  ASSERT_TRUE(list.OK);
  ASSERT_EQ(list.Result->size(), 1u);
  EXPECT_EQ((*list.Result)[0]["title"], "Agent stops after update");
  EXPECT_EQ((*list.Result)[0]["status"], "received");

  auto show = Plain("bug show", {{"id", id}});
  ASSERT_TRUE(show.OK) << show.Error;
  EXPECT_EQ((*show.Result)["report"], report("Agent stops after update"));

  // Another org of the same person doesn't hold it.
  EXPECT_TRUE(Plain("bug list", {}, "beta").Result->empty());
  EXPECT_EQ(Plain("bug show", {{"id", id}}, "beta").Code, "not_found");
  EXPECT_EQ(Plain("bug withdraw", {{"id", id}}, "beta").Code, "not_found");

  // Withdrawing takes no passkey, and happens once.
  int before = prompts();
  auto w = Plain("bug withdraw", {{"id", id}});
  ASSERT_TRUE(w.OK) << w.Error;
  EXPECT_EQ((*w.Result)["status"], "withdrawn");
  EXPECT_EQ(prompts(), before);
  EXPECT_EQ(Plain("bug withdraw", {{"id", id}}).Code, "conflict");
  EXPECT_EQ((*Plain("bug list").Result)[0]["status"], "withdrawn");
  // Its text is gone from control at once.
  auto gone = Plain("bug show", {{"id", id}});
  ASSERT_TRUE(gone.OK) << gone.Error;
  EXPECT_TRUE((*gone.Result)["report"].is_null());
  EXPECT_EQ((*gone.Result)["bytes"], 0);
  EXPECT_EQ((*gone.Result)["title"], "Agent stops after update");
}

}  // namespace
}  // namespace orvane::standin::testing
