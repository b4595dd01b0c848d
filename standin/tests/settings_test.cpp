// The org's settings on the stand-in: the posture's version (a stale one refused), the write
// window checked against the value read and then enforced, presets and their dry run computed
// from the settings, the least role to loosen or tighten, sharing intake and partners, and the
// org's deletion from its dry run to the keys handed to the signer.
#include <gtest/gtest.h>

#include "standin/handlers.h"
#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;

// Ann is the Owner of acme and an Admin of beta; gamma is an org she isn't in.
const json::Value kOrgs = {
    {"orgs", {{{"id", "org_beta"}, {"handle", "beta"}, {"name", "Beta Works"}},
              {{"id", "org_gamma"}, {"handle", "gamma"}, {"name", "Gamma"}}}},
    {"users", {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}, {"org_beta", "admin"}}}}}},
};

class Settings : public Harness {
 protected:
  void SetUp() override { Start(kOrgs); }
  json::Value posture(const std::string& org = "acme") {
    auto r = Plain("posture show", {}, org);
    EXPECT_TRUE(r.OK) << r.Code << " " << r.Error;
    return r.Result.value_or(json::Value());
  }
  static json::Value setting(const json::Value& p, const std::string& key) {
    for (const auto& s : p["settings"])
      if (s["key"] == key) return s;
    ADD_FAILURE() << "no setting " << key;
    return {};
  }
};

TEST_F(Settings, AChangeMovesTheVersionAndAStaleOneIsRefused) {
  auto p = posture();
  EXPECT_EQ(p["posture"], "standard");
  EXPECT_EQ(setting(p, "resume")["source"], "posture");
  const auto v = p["version"].get<std::int64_t>();
  EXPECT_EQ(setting(p, "resume")["value"], "ride");

  auto ok = Run("org set", {{"key", "resume"}, {"value", "ask"}, {"version", v}});
  ASSERT_TRUE(ok.OK) << ok.Error;
  auto after = posture();
  EXPECT_EQ(after["version"], v + 1);
  EXPECT_EQ(after["custom"], true);
  EXPECT_EQ(setting(after, "resume")["value"], "ask");
  EXPECT_EQ(setting(after, "resume")["source"], "own");

  // The same version again is stale now, and changes nothing.
  auto again = Run("org set", {{"key", "resume"}, {"value", "ride"}, {"version", v}});
  EXPECT_FALSE(again.OK);
  EXPECT_EQ(again.Code, "conflict");
  EXPECT_EQ(setting(posture(), "resume")["value"], "ask");

  // Reset: the posture's value again, no longer set here.
  auto reset = Run("org set", {{"key", "resume"}, {"reset", true}, {"version", v + 1}});
  ASSERT_TRUE(reset.OK) << reset.Error;
  EXPECT_EQ(setting(posture(), "resume")["source"], "posture");
  EXPECT_EQ(setting(posture(), "resume")["value"], "ride");
}

TEST_F(Settings, TheWriteWindowIsCheckedAgainstTheValueReadAndEnforced) {
  // The harness org keeps no write window: set here, apart from the posture's.
  EXPECT_EQ(setting(posture(), "write_window")["value"], "0");
  EXPECT_EQ(setting(posture(), "write_window")["source"], "own");
  struct Case {
    json::Value args;
    std::string code;
  } cases[] = {
      {{{"key", "write_window"}, {"value", "15m"}}, "invalid"},                          // no --from
      {{{"key", "write_window"}, {"value", "15m"}, {"from", "10m"}}, "conflict"},         // not what it is
      {{{"key", "write_window"}, {"value", "11h"}, {"from", "0"}}, "invalid"},            // past 10 hours
      {{{"key", "write_window"}, {"value", "soon"}, {"from", "0"}}, "invalid"},           // not a duration
      {{{"key", "no_such_setting"}, {"value", "1"}, {"version", 1}}, "not_found"},
  };
  for (const auto& c : cases) {
    auto r = Run("org set", c.args);
    EXPECT_FALSE(r.OK) << json::Marshal(c.args);
    EXPECT_EQ(r.Code, c.code) << json::Marshal(c.args) << ": " << r.Error;
  }
  auto ok = Run("org set", {{"key", "write_window"}, {"value", "15m"}, {"from", "0"}});
  ASSERT_TRUE(ok.OK) << ok.Error;
  // The window now opens on the next passkey: the write after that needs none.
  int before = prompts();
  ASSERT_TRUE(Run("org set", {{"key", "discoverable"}, {"value", false}}).OK);
  EXPECT_EQ(prompts(), before + 1);
  before = prompts();
  ASSERT_TRUE(Run("org set", {{"key", "discoverable"}, {"value", true}}).OK);
  EXPECT_EQ(prompts(), before);
  EXPECT_EQ(Plain("org settings").Result.value_or(json::Value())["discoverable"], true);
}

TEST_F(Settings, LooseningAndTighteningByRole) {
  // Ann is an Admin of beta.
  struct Case {
    const char* key;
    json::Value value;
    bool ok;
  } cases[] = {
      {"resume", "ask", true},              // tighter: an Admin may
      {"resume", "ride", false},            // looser again: Owners only
      {"browser_console", "view", false},   // tighter, but only Owners touch it
      {"tech_connects_per_day", 5, true},   // an Admin may both ways
      {"tech_connects_per_day", 12, true},
      {"session_ttl", "16h", false},        // looser
      {"session_ttl", "8h", true},          // tighter
  };
  for (const auto& c : cases) {
    auto v = posture("beta")["version"].get<std::int64_t>();
    auto r = Run("org set", {{"key", c.key}, {"value", c.value}, {"version", v}}, "beta");
    EXPECT_EQ(r.OK, c.ok) << c.key << " " << json::Marshal(c.value) << ": " << r.Code << " " << r.Error;
    if (!c.ok) {
      EXPECT_EQ(r.Code, "refused") << c.key;
    }
  }
  // Intake's mode is the Owners' alone.
  EXPECT_EQ(Run("grant intake set", {{"mode", "off"}}, "beta").Code, "refused");
}

TEST_F(Settings, APresetsDryRunIsComputedFromTheSettingsAndChangesNothing) {
  auto v = posture()["version"].get<std::int64_t>();
  ASSERT_TRUE(Run("org set", {{"key", "warp"}, {"value", "allow"}, {"version", v}}).OK);
  v += 1;
  // A dry run asks no passkey.
  const int asked = prompts();
  auto dry = NewClient().CallStepUp(base::Context::Background(), "posture", "set",
                                    {adminclient::ArgsOf({{"preset", "strict"}, {"version", v}}), "", true}, nullptr);
  ASSERT_TRUE(dry);
  ASSERT_TRUE(dry->Response.OK) << dry->Response.Error;
  std::map<std::string, json::Value> changes;
  for (const auto& ch : (*dry->Response.Result)["changes"]) changes[ch["key"].get<std::string>()] = ch;
  EXPECT_EQ(changes["resume"]["from"], "ride");
  EXPECT_EQ(changes["resume"]["to"], "ask");
  EXPECT_EQ(changes["resume"]["looser"], false);
  EXPECT_EQ(changes["warp"]["from"], "allow");  // set here: it follows the posture again
  EXPECT_EQ(changes["warp"]["to"], "deny");
  EXPECT_EQ(changes["join_tpm"]["to"], true);
  EXPECT_EQ(changes["join_tpm"]["looser"], false);
  EXPECT_EQ(changes["admin_approve"]["to"], "manual");
  for (const auto& [key, ch] : changes) EXPECT_EQ(ch["looser"], false) << key;
  EXPECT_EQ(prompts(), asked);
  // The dry run moved nothing.
  EXPECT_EQ(posture()["posture"], "standard");
  EXPECT_EQ(posture()["version"], v);

  // Relaxed loosens: an Admin's move is refused before anything changes.
  auto bv = posture("beta")["version"].get<std::int64_t>();
  auto relaxed = Run("posture set", {{"preset", "relaxed"}, {"version", bv}}, "beta");
  EXPECT_EQ(relaxed.Code, "refused") << relaxed.Error;
  EXPECT_EQ(posture("beta")["posture"], "standard");

  auto applied = Run("posture set", {{"preset", "strict"}, {"version", v}});
  ASSERT_TRUE(applied.OK) << applied.Error;
  auto p = posture();
  EXPECT_EQ(p["posture"], "strict");
  EXPECT_EQ(p["custom"], false);
  EXPECT_EQ(setting(p, "warp")["value"], "deny");
  EXPECT_EQ(setting(p, "intake_mode")["value"], "off");
  EXPECT_EQ(Run("posture set", {{"preset", "standard"}, {"version", v}}).Code, "conflict");
}

TEST_F(Settings, IntakeListAndPartners) {
  auto show = Plain("grant intake show");
  ASSERT_TRUE(show.OK) << show.Error;
  EXPECT_EQ((*show.Result)["mode"], "allowed");
  EXPECT_TRUE((*show.Result)["allowed"].empty());

  auto partner = Plain("partner show", {{"partner", "gamma.orvane.net"}});
  ASSERT_TRUE(partner.OK) << partner.Error;
  EXPECT_EQ((*partner.Result)["handle"], "gamma");
  EXPECT_EQ((*partner.Result)["display_name"], "Gamma");
  EXPECT_EQ(Plain("partner show", {{"partner", "nobody"}}).Code, "not_found");

  struct Case {
    const char* verb;
    const char* partner;
    std::string code;  // "" when it goes through
  } cases[] = {
      {"grant intake allow", "gamma.orvane.net", ""},
      {"grant intake allow", "gamma", "conflict"},
      {"grant intake allow", "acme", "invalid"},
      {"grant intake allow", "nobody", "not_found"},
      {"grant intake remove", "beta", "not_found"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.verb, {{"partner", c.partner}});
    EXPECT_EQ(r.Code, c.code) << c.verb << " " << c.partner << ": " << r.Error;
  }
  auto listed = (*Plain("grant intake show").Result)["allowed"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["handle"], "gamma");
  ASSERT_TRUE(Run("grant intake remove", {{"partner", "gamma"}}).OK);
  EXPECT_TRUE((*Plain("grant intake show").Result)["allowed"].empty());

  auto set = Run("grant intake set", {{"mode", "anyone"}, {"version", posture()["version"]}});
  ASSERT_TRUE(set.OK) << set.Error;
  EXPECT_EQ((*set.Result)["mode"], "anyone");
  EXPECT_EQ(setting(posture(), "intake_mode")["source"], "own");
}

TEST_F(Settings, TheOrgIsDeletedInItsSteps) {
  auto none = Plain("org deletion");
  ASSERT_TRUE(none.OK) << none.Error;
  EXPECT_EQ((*none.Result)["state"], "none");

  // The handle must be typed exactly; the dry run changes nothing.
  EXPECT_EQ(Run("org delete", {{"confirm", "Acme"}}).Code, "invalid");
  EXPECT_EQ(Run("org delete").Code, "invalid");
  auto dry = NewClient().CallStepUp(base::Context::Background(), "org", "delete",
                                    {adminclient::ArgsOf({{"confirm", "acme"}}), "", true}, nullptr);
  ASSERT_TRUE(dry && dry->Response.OK);
  EXPECT_EQ((*Plain("org deletion").Result)["state"], "none");
  // Only an Owner deletes.
  EXPECT_EQ(Run("org delete", {{"confirm", "beta"}}, "beta").Code, "refused");

  auto del = Run("org delete", {{"confirm", "acme"}});
  ASSERT_TRUE(del.OK) << del.Error;
  const auto approval = del.Result->value("approval_id", "");
  ASSERT_FALSE(approval.empty());
  auto rec = *Plain("org deletion", {{"org", "acme"}}).Result;
  EXPECT_EQ(rec["state"], "leaving");
  EXPECT_EQ(rec["class"], "owner");
  EXPECT_EQ(rec["started_by"], "Ann Owner");
  EXPECT_EQ(rec["approval_id"], approval);

  // Writes are refused now, before any passkey; the deletion's own steps aren't.
  const int before = prompts();
  EXPECT_EQ(Run("org set", {{"key", "discoverable"}, {"value", true}}).Code, "org_deleting");
  EXPECT_EQ(prompts(), before);
  EXPECT_EQ(Run("org delete", {{"confirm", "acme"}}).Code, "conflict");
  EXPECT_EQ(Run("org delete", {{"approval", approval}}).Code, "pending");
  // Another org's record only for its members.
  auto other = Plain("org deletion", {{"org", "gamma"}});
  EXPECT_FALSE(other.OK);
  EXPECT_EQ(other.Code, "refused") << other.Error;

  json::Value assertion;
  const auto approvals = Plain("approval list").Result.value_or(json::Value::array());
  for (const auto& row : approvals)
    if (row.value("id", "") == approval) {
      EXPECT_EQ(row["subject"]["purpose"], "org-retire");
      assertion = *json::Parse(Assert(ApprovalChallengeOf(row["subject"]["approval"])));
    }
  ASSERT_FALSE(assertion.is_null());
  ASSERT_TRUE(Plain("approval approve", {{"id", approval}, {"assertion", assertion}}).OK);
  auto fin = Run("org delete", {{"approval", approval}});
  ASSERT_TRUE(fin.OK) << fin.Error;
  EXPECT_EQ((*fin.Result)["state"], "purging");
  auto last = *Plain("org deletion").Result;
  EXPECT_EQ(last["state"], "purging");
  EXPECT_FALSE(last.contains("approval_id"));
}

}  // namespace
}  // namespace orvane::standin::testing
