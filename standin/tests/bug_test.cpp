// Bug reports at the stand-in: submitting needs the passkey and a well-formed report, a person
// sees their own reports in the org and an Admin every report filed there, and withdrawing
// happens once, by the reporter.
#include <gtest/gtest.h>

#include "standin/bug.h"
#include "standin/db.h"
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

// Ann is the Owner of acme and a Viewer in beta; Bob is a Tech in both; Cy filed in acme and left.
class BugsInTheOrg : public Harness {
 protected:
  void SetUp() override {
    Start({{"orgs", {{{"id", "org_beta"}, {"handle", "beta"}, {"name", "Beta"}}}},
           {"users",
            {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}, {"org_beta", "viewer"}}}},
             {{"id", "usr_bob"}, {"name", "Bob Tech"}, {"roles", {{"org_acme", "tech"}, {"org_beta", "tech"}}}},
             {{"id", "usr_cy"}, {"name", "Cy Gone"}}}}},
          "empty", [this](Options& o) { o.DB = tmp_.Path() + "/store.db"; });
  }
  // A report someone else filed, written into the store as control would have kept it.
  void filed(const std::string& id, const std::string& org, const std::string& user, std::int64_t ms) {
    auto db = Db::Open(tmp_.Path() + "/store.db");
    ASSERT_TRUE(db) << db.error().Message();
    ASSERT_TRUE(db->Exec("INSERT INTO bug_reports(id, org, user, created_ms, status, title, report) "
                         "VALUES(?, ?, ?, ?, 'received', ?, ?)",
                         {id, org, user, ms, "From " + user, json::Marshal(report("From " + user))}));
  }
  std::string submit(const std::string& title, const std::string& org) {
    auto r = Run("bug submit", {{"report", report(title)}}, org);
    EXPECT_TRUE(r.OK) << r.Code << " " << r.Error;
    return r.OK ? (*r.Result)["id"].get<std::string>() : std::string();
  }
};

TEST_F(BugsInTheOrg, AnAdminSeesEveryReportOfTheOrgAndWhoFiledIt) {
  const std::string annAcme = submit("Agent stops after update", "acme");
  const std::string annBeta = submit("Tunnel drops at night", "beta");
  filed("bug_bob_acme", "org_acme", "usr_bob", 1'000);
  filed("bug_cy_acme", "org_acme", "usr_cy", 2'000);
  filed("bug_bob_beta", "org_beta", "usr_bob", 3'000);

  struct Want {
    std::string id;
    bool mine;
    const char* reporter;  // nullptr: the row names no reporter (not an Admin's view)
  };
  struct Case {
    const char* org;
    std::vector<Want> rows;
  };
  const Case cases[] = {
      // The Owner of acme: the org's three reports, oldest first, each with its reporter; one
      // who has left the org is named by nobody.
      {"acme", {{"bug_bob_acme", false, "Bob Tech"}, {"bug_cy_acme", false, ""}, {annAcme, true, "Ann Owner"}}},
      // A Viewer in beta: her own report alone, with no reporter column.
      {"beta", {{annBeta, true, nullptr}}},
  };
  for (const auto& c : cases) {
    auto list = Plain("bug list", {}, c.org);
    ASSERT_TRUE(list.OK) << c.org << ": " << list.Error;
    ASSERT_EQ(list.Result->size(), c.rows.size()) << c.org << ": " << list.Result->dump();
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const auto& got = (*list.Result)[i];
      const auto& want = c.rows[i];
      EXPECT_EQ(got.value("id", ""), want.id) << c.org << " row " << i;
      EXPECT_EQ(got.value("mine", !want.mine), want.mine) << c.org << " " << want.id;
      if (want.reporter == nullptr) {
        EXPECT_FALSE(got.contains("reporter")) << c.org << " " << got.dump();
      } else {
        EXPECT_EQ(got.value("reporter", "?"), want.reporter) << c.org << " " << want.id;
      }
    }
  }

  // The Owner opens another's report as filed; a Viewer can't open one that isn't hers.
  auto show = Plain("bug show", {{"id", "bug_bob_acme"}});
  ASSERT_TRUE(show.OK) << show.Error;
  EXPECT_EQ((*show.Result)["report"], report("From usr_bob"));
  EXPECT_EQ((*show.Result)["reporter"], "Bob Tech");
  EXPECT_EQ((*show.Result)["mine"], false);
  EXPECT_EQ(Plain("bug show", {{"id", "bug_bob_beta"}}, "beta").Code, "not_found");
  EXPECT_EQ(Plain("bug show", {{"id", "bug_bob_beta"}}).Code, "not_found") << "another org's report";

  // Only the reporter withdraws: the Owner's withdraw of Bob's report is refused and changes
  // nothing; her own goes.
  auto w = Plain("bug withdraw", {{"id", "bug_bob_acme"}});
  EXPECT_EQ(w.Code, "refused") << w.Error;
  EXPECT_EQ((*Plain("bug show", {{"id", "bug_bob_acme"}}).Result)["status"], "received");
  ASSERT_TRUE(Plain("bug withdraw", {{"id", annAcme}}).OK);
  EXPECT_EQ((*Plain("bug show", {{"id", annAcme}}).Result)["status"], "withdrawn");
}

}  // namespace
}  // namespace orvane::standin::testing
