// Which orgs a session opens: an org gained after the sign-in waits for `session add` (one
// passkey), one only an SSO sign-in opens is never added that way, and `me show` tells them
// apart from the orgs the session opens.
#include <gtest/gtest.h>

#include "standin/orgreach.h"
#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;

// Ann is the Owner of acme and calls beta home; she gained delta after signing in; gamma opens
// only with its SSO sign-in; epsilon isn't hers.
const json::Value kOrgs = {
    {"orgs", {{{"id", "org_beta"}, {"handle", "beta"}, {"name", "Beta Works"}},
              {{"id", "org_gamma"}, {"handle", "gamma"}, {"name", "Gamma"}},
              {{"id", "org_delta"}, {"handle", "delta"}, {"name", "Delta"}},
              {{"id", "org_eps"}, {"handle", "epsilon"}, {"name", "Epsilon"}}}},
    {"users", {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"home_org", "org_beta"},
                {"roles", {{"org_acme", "owner"}, {"org_beta", "admin"}, {"org_gamma", "tech"}, {"org_delta", "viewer"}}}}}},
    {"session_needs", {{{"user", "usr_ann"}, {"org", "org_delta"}, {"need", "passkey"}},
                       {{"user", "usr_ann"}, {"org", "org_gamma"}, {"need", "sso"}}}},
};

class OrgReach : public Harness {
 protected:
  void SetUp() override { Start(kOrgs); }
  json::Value me() {
    auto r = Plain("me show");
    EXPECT_TRUE(r.OK) << r.Code << " " << r.Error;
    return r.Result.value_or(json::Value());
  }
  static std::vector<std::string> handles(const json::Value& list) {
    std::vector<std::string> out;
    for (const auto& o : list) out.push_back(o["handle"].get<std::string>() + (o.contains("need") ? ":" + o["need"].get<std::string>() : ""));
    return out;
  }
};

TEST_F(OrgReach, MeShowTellsOpenOrgsFromOthers) {
  auto m = me();
  EXPECT_EQ(handles(m["orgs"]), (std::vector<std::string>{"acme", "beta"}));
  EXPECT_EQ(handles(m["others"]), (std::vector<std::string>{"delta:passkey", "gamma:sso"}));
  EXPECT_EQ(m["home_org"], "beta") << "the org the person calls home, not the first joined";
  for (const auto& o : m["others"]) EXPECT_TRUE(o.contains("role")) << o.dump();
  // Nothing is registered here, so every display name is its owner's own.
  for (const auto& o : m["orgs"]) EXPECT_EQ(o["named_by_owner"], true) << o.dump();
}

TEST_F(OrgReach, CommandsInAnOrgTheSessionDoesntOpenAreRefused) {
  struct Case {
    std::string org, words;
  } cases[] = {
      {"delta", "delta isn't in this session yet: add it with orvane session add --to delta (one passkey)"},
      {"gamma", "gamma opens only with its SSO sign-in: sign in with single sign-on"},
  };
  for (const auto& c : cases) {
    auto r = Plain("device list", {}, c.org);
    EXPECT_FALSE(r.OK) << c.org;
    EXPECT_EQ(r.Code, "refused") << c.org;
    EXPECT_EQ(r.Error, c.words);
    // Who you are still answers there.
    EXPECT_TRUE(Plain("me show", {}, c.org).OK) << c.org;
  }
  EXPECT_TRUE(Plain("device list", {}, "beta").OK);
}

TEST_F(OrgReach, SessionAddBringsInAGainedOrgWithOnePasskey) {
  const int before = prompts();
  auto added = Run("session add", {{"to", "delta"}});
  ASSERT_TRUE(added.OK) << added.Code << " " << added.Error;
  EXPECT_EQ(prompts(), before + 1) << "one passkey adds it";
  EXPECT_EQ((*added.Result)["org"], "org_delta");
  EXPECT_EQ((*added.Result)["role"], "viewer");
  auto m = me();
  EXPECT_EQ(handles(m["orgs"]), (std::vector<std::string>{"acme", "beta", "delta"}));
  EXPECT_EQ(handles(m["others"]), (std::vector<std::string>{"gamma:sso"}));
  EXPECT_TRUE(Plain("device list", {}, "delta").OK);

  // Without the passkey nothing is added.
  auto bare = Plain("session add", {{"to", "gamma"}});
  EXPECT_EQ(bare.Code, "step_up");

  struct Case {
    std::string to, code, words;
  } refusals[] = {
      {"delta", "conflict", "delta is already in this session"},
      {"org_gamma", "refused", "gamma opens only with its SSO sign-in: sign in with single sign-on"},
      {"epsilon", "not_found", "no org \"epsilon\" of yours"},
  };
  for (const auto& c : refusals) {
    auto r = Run("session add", {{"to", c.to}});
    EXPECT_FALSE(r.OK) << c.to;
    EXPECT_EQ(r.Code, c.code) << c.to;
    EXPECT_EQ(r.Error, c.words);
  }
  EXPECT_EQ(handles(me()["others"]), (std::vector<std::string>{"gamma:sso"})) << "refusals change nothing";
}

TEST_F(OrgReach, ASeedNeedIsPasskeyOrSSO) {
  auto st = svc_->SeedJSON(R"({"session_needs":[{"user":"usr_ann","org":"org_beta","need":"later"}]})");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("need is passkey or sso"), std::string::npos) << st.error().Message();
}

}  // namespace
}  // namespace orvane::standin::testing
